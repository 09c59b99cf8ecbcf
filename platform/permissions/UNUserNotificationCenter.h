#pragma once
#include <cstdint>
#include <functional>

namespace permissions {

/// Whether the program may show notifications, in the platform's values.
enum class UNAuthorizationStatus : std::int64_t {
  NotDetermined = 0,
  Denied = 1,
  Authorized = 2,
  Provisional = 3,
  Ephemeral = 4,
};

/// The program's notification settings.
struct UNNotificationSettings {
  UNAuthorizationStatus authorizationStatus = UNAuthorizationStatus::NotDetermined;
};

/// The program's way to its notification settings, as the desktop keeps them: the user's choice
/// in the portal's permission store (table "notifications": "no" is denied), and whether a
/// notification service is on the session bus to show them at all. Without an entry the desktop
/// lets every program notify, so a running service means authorized. Without a session bus the
/// status is not determined.
class UNUserNotificationCenter {
 public:
  /// The process's centre. Never destroyed.
  static UNUserNotificationCenter& currentNotificationCenter();

  /// Reads the settings off the calling thread and calls `completionHandler` once with them, on a
  /// thread of the global queue; the read is bounded by kDesktopAnswerSeconds.
  void getNotificationSettingsWithCompletionHandler(std::function<void(UNNotificationSettings)> completionHandler);

  /// The settings as the desktop gives them now, read on the calling thread (bounded).
  static UNNotificationSettings readNotificationSettings();

 private:
  UNUserNotificationCenter() = default;
};

}  // namespace permissions
