#include "platform/permissions/DesktopPermissionStore.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dispatch/CallbackGuard.h"
#include "platform/foundation/Bundle.h"

namespace permissions {

namespace {

constexpr const char* kStoreName = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* kStorePath = "/org/freedesktop/impl/portal/PermissionStore";
constexpr const char* kNotificationServiceName = "org.freedesktop.Notifications";
// The store's answer when a table or an id in it has no entries at all.
constexpr const char* kStoreNotFound = "org.freedesktop.portal.Error.NotFound";

/// The session bus's address; none when there is no session bus. GIO would otherwise start one
/// through X11 autolaunch, which a read of permissions must never do.
std::optional<std::string> sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat status {};
  if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

/// One read in progress: its private main context runs the asynchronous calls until each has
/// answered or the deadline has cancelled them.
struct Query {
  std::string appId;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  int pending = 0;
  DesktopPermissions result;

  ~Query() {
    if (connection) g_object_unref(connection);
    g_object_unref(cancellable);
  }
};

struct Lookup {
  Query* query;
  bool DesktopPermissions::*answered;
  std::optional<std::vector<std::string>> DesktopPermissions::*entry;
};

/// The strings stored for `appId` in a Lookup answer "(a{sas}v)"; none when it has no entry.
std::optional<std::vector<std::string>> entryFor(GVariant* answer, const std::string& appId) {
  GVariant* table = g_variant_get_child_value(answer, 0);
  std::optional<std::vector<std::string>> found;
  GVariantIter iter;
  g_variant_iter_init(&iter, table);
  const gchar* key = nullptr;
  GVariant* values = nullptr;
  while (g_variant_iter_next(&iter, "{&s@as}", &key, &values)) {
    if (!found && appId == key) {
      gsize count = 0;
      const gchar** strings = g_variant_get_strv(values, &count);
      found.emplace(strings, strings + count);
      g_free(strings);
    }
    g_variant_unref(values);
  }
  g_variant_unref(table);
  return found;
}

// GIO calls these back from C: nothing may unwind through it. The one step that can throw (an
// entry's strings copied into a vector) is guarded, and keeps what it learnt only when it worked.
void lookedUp(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* lookup = static_cast<Lookup*>(data);
  Query& query = *lookup->query;
  GError* error = nullptr;
  // An answer of another form than "(a{sas}v)" fails here as an error of GIO's own (the reply
  // type is checked), and says nothing of the program's entry.
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer) {
    dispatch::guardCallback(
        "permission store: lookup answered",
        [&] {
          query.result.*(lookup->entry) = entryFor(answer, query.appId);
          query.result.*(lookup->answered) = true;
          query.result.permissionStore = true;
        },
        [](const char*) {});
    g_variant_unref(answer);
  } else {
    gchar* remote = g_dbus_error_get_remote_error(error);
    // A table the desktop never wrote is an answer too: the program has no entry in it. Any other
    // error (the store refused, failed or is not on the bus) is no answer.
    if (remote && std::strcmp(remote, kStoreNotFound) == 0) {
      query.result.*(lookup->answered) = true;
      query.result.permissionStore = true;
    }
    g_free(remote);
    g_error_free(error);
  }
  delete lookup;
  --query.pending;
}

void ownerAsked(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto& query = *static_cast<Query*>(data);
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (answer) {
    gboolean hasOwner = FALSE;
    g_variant_get(answer, "(b)", &hasOwner);
    query.result.notificationService = hasOwner != FALSE;
    g_variant_unref(answer);
  }
  --query.pending;
}

void lookUp(Query& query, const char* table, const char* id, bool DesktopPermissions::*answered,
            std::optional<std::vector<std::string>> DesktopPermissions::*entry) noexcept {
  auto* lookup = new (std::nothrow) Lookup{&query, answered, entry};
  if (!lookup) return;
  ++query.pending;
  g_dbus_connection_call(query.connection, kStoreName, kStorePath, kStoreName, "Lookup",
                         g_variant_new("(ss)", table, id), G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         query.cancellable, lookedUp, lookup);
}

void connected(GObject*, GAsyncResult* result, gpointer data) noexcept {
  auto& query = *static_cast<Query*>(data);
  --query.pending;
  query.connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  if (!query.connection) return;
  query.result.sessionBus = true;
  ++query.pending;
  g_dbus_connection_call(query.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", kNotificationServiceName), G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, query.cancellable, ownerAsked, &query);
  lookUp(query, "notifications", "notification", &DesktopPermissions::notificationsAnswered,
         &DesktopPermissions::notifications);
  lookUp(query, "location", "location", &DesktopPermissions::locationAnswered, &DesktopPermissions::location);
}

gboolean deadlinePassed(gpointer cancellable) noexcept {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

}  // namespace

DesktopPermissions readDesktopPermissions(const std::string& appId, double timeoutSeconds) {
  const auto address = sessionBusAddress();
  if (!address) return {};
  Query query;
  query.appId = appId;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // One deadline for the whole read: cancelling ends every call still waiting, and each then
  // completes with an error, so the loop below always finishes.
  const double bounded = std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? std::min(timeoutSeconds, 60.0) : 0.0;
  GSource* deadline = g_timeout_source_new(static_cast<guint>(bounded * 1000.0));
  g_source_set_callback(deadline, deadlinePassed, query.cancellable, nullptr);
  g_source_attach(deadline, context);
  query.pending = 1;
  g_dbus_connection_new_for_address(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, query.cancellable, connected, &query);
  while (query.pending > 0) g_main_context_iteration(context, TRUE);
  g_source_destroy(deadline);
  g_source_unref(deadline);
  if (query.connection) g_dbus_connection_close_sync(query.connection, nullptr, nullptr);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return query.result;
}

std::string desktopAppId() { return foundation::Bundle::main()->bundleIdentifier().value_or(""); }

}  // namespace permissions
