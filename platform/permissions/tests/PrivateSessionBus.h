#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/TemporaryFolder.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace permissions::test_support {

/// A session bus of the test's own (a dbus-daemon that activates nothing), named by
/// $DBUS_SESSION_BUS_ADDRESS while it exists, with a permission store and a notification service
/// the test sets up. The store answers "Lookup" as the desktop's does: the entries of a table's
/// one id ("notification" in "notifications", "location" in "location"), or the error
/// "org.freedesktop.portal.Error.NotFound" when the id has none.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  /// False when the daemon could not be started; the reason is in error().
  bool running() const { return connection_ != nullptr; }
  const std::string& error() const { return error_; }

  /// Sets or, with none, removes `appId`'s entry in `table`.
  void setEntry(const std::string& table, const std::string& appId, std::optional<std::vector<std::string>> entry);
  /// Owns or releases "org.freedesktop.impl.portal.PermissionStore".
  void setStoreOnBus(bool onBus);
  /// Owns or releases "org.freedesktop.Notifications".
  void setNotificationServiceOnBus(bool onBus);
  /// How the store answers a lookup in a table.
  enum class StoreAnswer {
    Entries,    ///< as the desktop's store does
    Never,      ///< takes the lookup and never answers it (until the bus goes away)
    WrongForm,  ///< a reply of another form than "(a{sas}v)"
    Failure,    ///< an error other than "not found" (org.freedesktop.DBus.Error.AccessDenied)
  };
  /// How lookups in `table` are answered from now on; with an empty name, in every table.
  void setStoreAnswer(StoreAnswer answer, const std::string& table = "");

  /// Called on the service's thread.
  void lookUp(GDBusMethodInvocation* invocation, const std::string& table, const std::string& id);

 private:
  void own(const char* name, bool onBus);

  testing_support::TemporaryFolder folder_{"fendrel-bus"};
  std::string error_;
  int daemonPid_ = 0;
  std::optional<std::string> previousAddress_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  std::thread service_;

  std::mutex lock_;
  // table -> app id -> entry
  std::map<std::string, std::map<std::string, std::vector<std::string>>> tables_;
  // table -> how its lookups are answered; "" for every table without its own.
  std::map<std::string, StoreAnswer> answers_;
  std::vector<GDBusMethodInvocation*> unanswered_;
};

}  // namespace permissions::test_support
