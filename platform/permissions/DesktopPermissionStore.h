#pragma once
#include <optional>
#include <string>
#include <vector>

namespace permissions {

/// How long a read of the desktop's permissions may take before it gives up. A session bus
/// answers in a few milliseconds; the bound keeps a stuck bus or a permission store that starts
/// slowly from holding up a launch, which then reports what it could not learn as unknown.
inline constexpr double kDesktopAnswerSeconds = 0.25;

/// What the desktop keeps about one program's notification and location permissions, as read
/// from the session bus: the desktop portal's permission store
/// ("org.freedesktop.impl.portal.PermissionStore") and the notification service
/// ("org.freedesktop.Notifications").
struct DesktopPermissions {
  /// A session bus was reached within the time bound.
  bool sessionBus = false;
  /// The permission store answered a lookup (with the program's entry or without).
  bool permissionStore = false;
  /// Whether a program owns "org.freedesktop.Notifications", so that notifications can be shown;
  /// none when the bus did not say.
  std::optional<bool> notificationService;
  /// The store answered the lookup in its table "notifications", in the form it has (with the
  /// program's entry or without); false when it gave no answer, an error or an answer of another
  /// form.
  bool notificationsAnswered = false;
  /// The program's entry in the store's table "notifications" (id "notification"), such as
  /// {"yes"} or {"no"}; none when the store has none or did not answer.
  std::optional<std::vector<std::string>> notifications;
  /// As notificationsAnswered, for the table "location".
  bool locationAnswered = false;
  /// The program's entry in the store's table "location" (id "location"): the accuracy it may use
  /// ("NONE", "COUNTRY", "CITY", "NEIGHBORHOOD", "STREET", "EXACT") and when it last asked.
  std::optional<std::vector<std::string>> location;
};

/// Reads the permissions of the program `appId` from the session bus, all within
/// `timeoutSeconds`: what does not answer in time is left out as if absent. Never starts a bus:
/// the session bus is the one $DBUS_SESSION_BUS_ADDRESS names, else $XDG_RUNTIME_DIR/bus, else
/// there is none. Any thread; blocks the caller for at most the bound.
DesktopPermissions readDesktopPermissions(const std::string& appId, double timeoutSeconds = kDesktopAnswerSeconds);

/// The identifier under which the desktop keeps this program's permissions: the main bundle's
/// identifier; empty when it has none.
std::string desktopAppId();

}  // namespace permissions
