#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/permissions/CLLocationManager.h"

class DozidiNSNotificationCenterWrapper;

/// A permission as events report it.
enum class DozidiPermissionStatus : std::int64_t { Unknown = 0, Granted = 1, Partial = 2, Denied = 3 };

/// "unknown", "granted", "partial" or "not_granted".
std::string nameForDozidiPermissionStatus(DozidiPermissionStatus status);

/// Keeps the app's authorization for push notifications, location and the photo library, so that
/// every event can report it. Made by the client; refreshed at creation and each time the app
/// becomes active, and location also whenever the location manager reports a change.
///
/// The statuses are atomic: any thread may set and read them. The push status is set on the
/// thread where the notification centre answers, the others on the caller's or the
/// notification's thread (normally the main thread).
class DozidiPermissionsObserver : public permissions::CLLocationManagerDelegate,
                                  public std::enable_shared_from_this<DozidiPermissionsObserver> {
 public:
  /// The bundle identifier of the platform's unit-test host, under which nothing is observed.
  static constexpr const char* kTestHostBundleIdentifier = "com.apple.dt.xctest.tool";

  /// Starts observing when the main bundle has an identifier other than the test host's;
  /// otherwise all three stay unknown and nothing is observed. Becoming active is heard through
  /// `notificationCenter` (the dependency container's when none is given). Main thread.
  static std::shared_ptr<DozidiPermissionsObserver> create(
      std::shared_ptr<DozidiNSNotificationCenterWrapper> notificationCenter = nullptr);
  ~DozidiPermissionsObserver() override;
  DozidiPermissionsObserver(const DozidiPermissionsObserver&) = delete;
  DozidiPermissionsObserver& operator=(const DozidiPermissionsObserver&) = delete;

  /// Refreshes the permissions, reads the location authorization, becomes the location
  /// manager's delegate and refreshes again each time the app becomes active.
  void startObserving();
  /// Sets the photo-library status at once and asks for the notification settings, setting the
  /// push status when they arrive.
  void refreshPermissions();

  DozidiPermissionStatus pushPermissionStatus() const { return push_.load(); }
  DozidiPermissionStatus locationPermissionStatus() const { return location_.load(); }
  DozidiPermissionStatus photoLibraryPermissionStatus() const { return photoLibrary_.load(); }

  /// Each takes the platform's authorization value (0 to 4); any other value keeps the status.
  void setPushPermissionFromStatus(std::int64_t status);
  void setLocationPermissionFromStatus(std::int64_t status);
  void setPhotoLibraryPermissionFromStatus(std::int64_t status);

  void locationManager(permissions::CLLocationManager& manager,
                       permissions::CLAuthorizationStatus didChangeAuthorizationStatus) override;
  void locationManagerDidChangeAuthorization(permissions::CLLocationManager& manager) override;

 private:
  explicit DozidiPermissionsObserver(std::shared_ptr<DozidiNSNotificationCenterWrapper> notificationCenter);

  std::shared_ptr<DozidiNSNotificationCenterWrapper> notificationCenter_;
  std::shared_ptr<permissions::CLLocationManager> locationManager_;
  std::atomic<DozidiPermissionStatus> push_{DozidiPermissionStatus::Unknown};
  std::atomic<DozidiPermissionStatus> location_{DozidiPermissionStatus::Unknown};
  std::atomic<DozidiPermissionStatus> photoLibrary_{DozidiPermissionStatus::Unknown};
};
