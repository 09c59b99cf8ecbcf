/*
 * Keeps three permission states (push, location and photo library), each in an atomic slot set by
 * looking up the platform's authorization number in a five-entry table. create builds the object
 * inside a shared_ptr and starts observing unless the main bundle is the test host or has no
 * identifier. Once started, photo library and push are read by refreshPermissions, and again on
 * each becoming-active notification. Location is read once at start and afterwards only through
 * the location manager's delegate callbacks. Every asynchronous callback holds a weak reference,
 * so an answer that arrives after the observer is gone does nothing.
 */
#include "dozidi-cocoa/Sources/Dozidi/Permissions/DozidiPermissionsObserver.h"

#include <array>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"
#include "platform/foundation/Bundle.h"
#include "platform/permissions/PHPhotoLibrary.h"
#include "platform/permissions/UNUserNotificationCenter.h"

namespace {

using S = DozidiPermissionStatus;
using Mapping = std::array<S, 5>;

// Indexed by the platform's authorization value.
// Push: not determined, denied, authorized, provisional, ephemeral.
constexpr Mapping kPush = {S::Unknown, S::Denied, S::Granted, S::Partial, S::Partial};
// Photo library and location: not determined, restricted, denied, authorized (always), limited
// (when in use).
constexpr Mapping kPhotoLibraryAndLocation = {S::Unknown, S::Denied, S::Denied, S::Granted, S::Partial};

// The hybrid SDKs' own becoming active counts as the app's.
constexpr const char* kHybridSdkDidBecomeActive = "DozidiHybridSdkDidBecomeActive";

// Writes the state the table gives for status into slot. For example, a status of 3 stores Partial
// through kPush and Granted through kPhotoLibraryAndLocation.
void apply(std::atomic<S>& slot, const Mapping& mapping, std::int64_t status) {
  // A value outside 0 to 4, such as -1 or 5, returns before indexing, so the slot keeps whatever
  // it held.
  if (status < 0 || status >= static_cast<std::int64_t>(mapping.size())) return;
  slot.store(mapping[static_cast<std::size_t>(status)]);
}

}  // namespace

// Denied is written as "not_granted". Unknown falls out of the switch to the shared "unknown"
// return, which also catches any underlying value outside the four enumerators.
std::string nameForDozidiPermissionStatus(DozidiPermissionStatus status) {
  switch (status) {
    case S::Granted: return "granted";
    case S::Partial: return "partial";
    case S::Denied: return "not_granted";
    case S::Unknown: break;
  }
  return "unknown";
}

DozidiPermissionsObserver::DozidiPermissionsObserver(std::shared_ptr<DozidiNSNotificationCenterWrapper> notificationCenter)
    : notificationCenter_(std::move(notificationCenter)) {}

std::shared_ptr<DozidiPermissionsObserver> DozidiPermissionsObserver::create(
    std::shared_ptr<DozidiNSNotificationCenterWrapper> notificationCenter) {
  if (!notificationCenter) notificationCenter = DozidiDependencyContainer::sharedInstance()->notificationCenterWrapper();
  // The constructor is private, so the object is made with new and handed straight to a
  // shared_ptr. startObserving needs that ownership in place, because weak_from_this is empty
  // until a shared_ptr owns the object.
  std::shared_ptr<DozidiPermissionsObserver> observer(new DozidiPermissionsObserver(std::move(notificationCenter)));
  const auto identifier = foundation::Bundle::main()->bundleIdentifier();
  // With no identifier, or under the test host, the observer comes back unstarted: no handler is
  // registered and all three states stay Unknown until a setter is called.
  if (identifier && *identifier != kTestHostBundleIdentifier) observer->startObserving();
  return observer;
}

DozidiPermissionsObserver::~DozidiPermissionsObserver() {
  // The handlers in startObserving are registered under this pointer, so removing by the same
  // pointer covers both notification names.
  if (notificationCenter_) notificationCenter_->removeObserver(this);
}

void DozidiPermissionsObserver::startObserving() {
  refreshPermissions();
  // Location is read from the class-wide status before the manager exists, so the state is set
  // even if no delegate callback ever arrives.
  setLocationPermissionFromStatus(static_cast<std::int64_t>(permissions::CLLocationManager::authorizationStatus()));
  locationManager_ = permissions::CLLocationManager::create();
  // The manager is handed a weak reference rather than ownership of the observer.
  locationManager_->setDelegate(weak_from_this());
  std::weak_ptr<DozidiPermissionsObserver> weak = weak_from_this();
  // One handler serves both notification names. It locks a weak reference, so a notification that
  // arrives after the observer is destroyed does nothing.
  const auto becameActive = [weak](const foundation::Notification&) {
    if (auto observer = weak.lock()) observer->refreshPermissions();
  };
  notificationCenter_->addObserver(this, DozidiNSNotificationCenterWrapper::didBecomeActiveNotificationName(),
                                   becameActive);
  notificationCenter_->addObserver(this, kHybridSdkDidBecomeActive, becameActive);
}

void DozidiPermissionsObserver::refreshPermissions() {
  // Only the photo-library status is read synchronously. Right after this call, the push state may
  // still hold its previous value until the completion handler runs.
  setPhotoLibraryPermissionFromStatus(static_cast<std::int64_t>(permissions::PHPhotoLibrary::authorizationStatus()));
  std::weak_ptr<DozidiPermissionsObserver> weak = weak_from_this();
  permissions::UNUserNotificationCenter::currentNotificationCenter().getNotificationSettingsWithCompletionHandler(
      [weak](permissions::UNNotificationSettings settings) {
        if (auto observer = weak.lock()) {
          // Runs on whatever thread the notification centre answers on. The slot's atomic store
          // lets readers on other threads see the new value without a lock.
          observer->setPushPermissionFromStatus(static_cast<std::int64_t>(settings.authorizationStatus));
        }
      });
}

void DozidiPermissionsObserver::locationManager(permissions::CLLocationManager&,
                                                permissions::CLAuthorizationStatus didChangeAuthorizationStatus) {
  setLocationPermissionFromStatus(static_cast<std::int64_t>(didChangeAuthorizationStatus));
}

void DozidiPermissionsObserver::locationManagerDidChangeAuthorization(permissions::CLLocationManager&) {
  // This callback carries no status, so the class-wide value is read again.
  setLocationPermissionFromStatus(static_cast<std::int64_t>(permissions::CLLocationManager::authorizationStatus()));
}

void DozidiPermissionsObserver::setPushPermissionFromStatus(std::int64_t status) { apply(push_, kPush, status); }
void DozidiPermissionsObserver::setLocationPermissionFromStatus(std::int64_t status) {
  apply(location_, kPhotoLibraryAndLocation, status);
}
void DozidiPermissionsObserver::setPhotoLibraryPermissionFromStatus(std::int64_t status) {
  apply(photoLibrary_, kPhotoLibraryAndLocation, status);
}
