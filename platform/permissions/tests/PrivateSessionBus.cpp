/*
 * Runs a private dbus-daemon for a test and serves a fake permission store on it from a thread of
 * its own. The constructor writes the daemon's config into the temporary folder, starts the daemon
 * and reads its address and pid, then points DBUS_SESSION_BUS_ADDRESS at it. It connects with a
 * fresh GMainContext, registers the store object and owns the store's name. A thread runs that
 * context's loop, and each incoming Lookup reaches lookUp there. Setters called from the test
 * share tables_, answers_ and unanswered_ with that thread under lock_. The destructor stops the
 * loop before it answers held calls, closes the connection, kills the daemon and restores the old
 * address.
 */
#include "platform/permissions/tests/PrivateSessionBus.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace permissions::test_support {

namespace {

constexpr const char* kStoreName = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* kStorePath = "/org/freedesktop/impl/portal/PermissionStore";
// Introspection data for the one method served; registration uses its first interface, so calls of
// any other method are not routed to methodCalled.
constexpr const char* kStoreInterface = R"(<node>
  <interface name="org.freedesktop.impl.portal.PermissionStore">
    <method name="Lookup">
      <arg name="table" type="s" direction="in"/>
      <arg name="id" type="s" direction="in"/>
      <arg name="permissions" type="a{sas}" direction="out"/>
      <arg name="data" type="v" direction="out"/>
    </method>
  </interface>
</node>)";

// No service folders: a name nobody owns stays unowned, so no desktop service of this machine
// is started in the test's place.
constexpr const char* kConfig = R"(<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Dispatched on the service thread by the loop; `bus` is the PrivateSessionBus passed as user data
// at registration.
void methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer bus) noexcept {
  const gchar* table = nullptr;
  const gchar* id = nullptr;
  g_variant_get(parameters, "(&s&s)", &table, &id);
  if (std::string(method) == "Lookup") static_cast<PrivateSessionBus*>(bus)->lookUp(invocation, table, id);
}

// Only method calls are handled: no property getter or setter.
const GDBusInterfaceVTable kVTable = {methodCalled, nullptr, nullptr, {}};

// The one id a table answers for: "notifications" gives "notification", and any other table its
// own name, so "location" gives "location".
std::string idOfTable(const std::string& table) { return table == "notifications" ? "notification" : table; }

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  const std::string config = folder_.file("bus.conf");
  {
    char text[1024];
    // The bus listens on a socket in the test's own temporary folder.
    std::snprintf(text, sizeof text, kConfig, folder_.path().c_str());
    std::ofstream(config) << text;
  }
  // With --fork the daemon keeps running after printing its address and pid, so reading the pipe
  // and pclose do not wait for it to exit; 2>&1 puts its error text on the same pipe.
  const std::string command =
      "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file='" + config + "' 2>&1";
  FILE* daemon = ::popen(command.c_str(), "r");
  char address[512] = {};
  char pid[32] = {};
  if (!daemon || !std::fgets(address, sizeof address, daemon) || !std::fgets(pid, sizeof pid, daemon)) {
    // `address` holds the first line read, which with stderr merged may be the daemon's own error
    // message.
    error_ = std::string("cannot start dbus-daemon: ") + address;
    if (daemon) ::pclose(daemon);
    return;
  }
  ::pclose(daemon);
  daemonPid_ = std::atoi(pid);
  std::string busAddress(address);
  while (!busAddress.empty() && (busAddress.back() == '\n' || busAddress.back() == '\r')) busAddress.pop_back();

  // Kept so the destructor can restore the variable, or unset it when there was none.
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previousAddress_ = previous;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);

  context_ = g_main_context_new();
  // Pushed so the connection made below is tied to context_ and its messages are dispatched by the
  // loop that runs on service_.
  g_main_context_push_thread_default(context_);
  GError* failure = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure);
  if (connection_) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kStoreInterface, nullptr);
    registration_ = g_dbus_connection_register_object(connection_, kStorePath, node->interfaces[0], &kVTable, this,
                                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
  } else {
    error_ = std::string("cannot connect to the test's bus: ") + failure->message;
    g_error_free(failure);
  }
  // Popped here; the service thread pushes the same context on its own.
  g_main_context_pop_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  service_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // Owning the store's name is the default; a test can release it with setStoreOnBus(false).
  if (running()) setStoreOnBus(true);
}

PrivateSessionBus::~PrivateSessionBus() {
  // loop_ is null only when the constructor returned early, before the thread was started, so only
  // then is there no thread to join.
  if (loop_) {
    // Quit from inside the loop: a quit before the thread has started running it would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) noexcept {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    service_.join();
  }
  // Answering releases each held invocation, so calls held under StoreAnswer::Never get an error
  // instead of waiting on the bus until their timeout.
  for (GDBusMethodInvocation* invocation : unanswered_) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
  }
  if (connection_) {
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
  // The daemon is not a child of this process after --fork, so it is stopped by the pid it
  // printed.
  if (daemonPid_ > 0) ::kill(daemonPid_, SIGTERM);
  if (previousAddress_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

void PrivateSessionBus::setEntry(const std::string& table, const std::string& appId,
                                 std::optional<std::vector<std::string>> entry) {
  // lock_ serializes this with lookUp on the service thread.
  std::lock_guard hold(lock_);
  if (entry) {
    tables_[table][appId] = std::move(*entry);
  } else {
    // Leaves an empty map for the table when the last app is removed, which lookUp treats as no
    // entry.
    tables_[table].erase(appId);
  }
}

void PrivateSessionBus::own(const char* name, bool onBus) {
  if (!connection_) return;
  // 4: fail rather than queue behind another owner.
  GVariant* answer = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      onBus ? "RequestName" : "ReleaseName", onBus ? g_variant_new("(su)", name, 4u) : g_variant_new("(s)", name),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (answer) g_variant_unref(answer);
}

void PrivateSessionBus::setStoreOnBus(bool onBus) { own(kStoreName, onBus); }
void PrivateSessionBus::setNotificationServiceOnBus(bool onBus) { own("org.freedesktop.Notifications", onBus); }

void PrivateSessionBus::setStoreAnswer(StoreAnswer answer, const std::string& table) {
  std::lock_guard hold(lock_);
  // An empty name resets every per-table answer, so the new default covers all tables.
  if (table.empty()) answers_.clear();
  answers_[table] = answer;
}

void PrivateSessionBus::lookUp(GDBusMethodInvocation* invocation, const std::string& table, const std::string& id) {
  std::lock_guard hold(lock_);
  auto how = answers_.find(table);
  // A table with no answer of its own uses the "" entry, and with neither it gets Entries.
  if (how == answers_.end()) how = answers_.find("");
  switch (how == answers_.end() ? StoreAnswer::Entries : how->second) {
    case StoreAnswer::Entries:
      break;
    case StoreAnswer::Never:
      unanswered_.push_back(invocation);
      return;
    case StoreAnswer::Failure:
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "refused");
      return;
    case StoreAnswer::WrongForm: {
      // Sent by hand: the invocation itself would refuse a reply that its method's form does not
      // declare.
      GDBusMessage* reply = g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(invocation));
      g_dbus_message_set_body(reply, g_variant_new("(s)", "yes"));
      g_dbus_connection_send_message(g_dbus_method_invocation_get_connection(invocation), reply,
                                     G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
      // The return_* functions release the invocation; a reply sent by hand leaves that to this
      // call.
      g_object_unref(invocation);
      return;
    }
  }
  const auto found = tables_.find(table);
  // For example, Lookup("notifications", "notification") with one app set returns its entry, while
  // Lookup("notifications", "notifications") or a table whose apps were all removed gives
  // NotFound.
  if (id != idOfTable(table) || found == tables_.end() || found->second.empty()) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "No entry");
    return;
  }
  GVariantBuilder entries;
  g_variant_builder_init(&entries, G_VARIANT_TYPE("a{sas}"));
  for (const auto& [appId, values] : found->second) {
    GVariantBuilder strings;
    g_variant_builder_init(&strings, G_VARIANT_TYPE("as"));
    for (const auto& value : values) g_variant_builder_add(&strings, "s", value.c_str());
    g_variant_builder_add(&entries, "{sas}", appId.c_str(), &strings);
  }
  // The "v" data part is always a single byte 0; the builder passed by address is ended by
  // g_variant_new.
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(a{sas}v)", &entries, g_variant_new_byte(0)));
}

}  // namespace permissions::test_support
