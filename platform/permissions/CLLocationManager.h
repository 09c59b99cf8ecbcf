#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/foundation/NotificationCenter.h"

namespace permissions {

/// Whether the program may learn the device's location, in the platform's values.
enum class CLAuthorizationStatus : std::int64_t {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AuthorizedAlways = 3,
  AuthorizedWhenInUse = 4,
};

class CLLocationManager;

/// Told when the program's location authorization changes. Called on the main queue.
class CLLocationManagerDelegate {
 public:
  virtual ~CLLocationManagerDelegate() = default;
  /// The authorization is now `status`.
  virtual void locationManager(CLLocationManager& manager, CLAuthorizationStatus didChangeAuthorizationStatus) = 0;
  /// The authorization changed; CLLocationManager::authorizationStatus() has the new one.
  virtual void locationManagerDidChangeAuthorization(CLLocationManager& manager) = 0;
};

/// The program's location authorization as the desktop keeps it: its entry in the portal's
/// permission store (table "location"): accuracy "NONE" is denied, "EXACT" authorized always, a
/// coarser accuracy authorized as far as it goes (when in use, the platform's partial grant); no
/// entry, no store or no session bus is not determined.
///
/// A manager watches for the user's changes the way the platform shows them to an app: each time
/// the app becomes active ("UIApplicationDidBecomeActiveNotification" on the default centre) it
/// reads the authorization again off the main thread, and when it differs from the last one its
/// delegate hears of it on the main queue. Made and used on the main thread; any thread may
/// release it.
class CLLocationManager : public std::enable_shared_from_this<CLLocationManager> {
 public:
  static std::shared_ptr<CLLocationManager> create();
  ~CLLocationManager();
  CLLocationManager(const CLLocationManager&) = delete;
  CLLocationManager& operator=(const CLLocationManager&) = delete;

  /// The authorization as the desktop gives it now, read on the calling thread within
  /// kDesktopAnswerSeconds.
  static CLAuthorizationStatus authorizationStatus();

  /// The delegate is held weakly.
  void setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  CLLocationManager() = default;
  void readAgain();
  void tellDelegate(CLAuthorizationStatus status);

  std::weak_ptr<CLLocationManagerDelegate> delegate_;
  std::atomic<CLAuthorizationStatus> lastStatus_{CLAuthorizationStatus::NotDetermined};
  foundation::NotificationCenter::ObserverToken becameActive_{};
};

}  // namespace permissions
