#include "platform/permissions/CLLocationManager.h"

#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/permissions/DesktopPermissionStore.h"

namespace permissions {

namespace {

constexpr const char* kDidBecomeActive = "UIApplicationDidBecomeActiveNotification";

using S = CLAuthorizationStatus;

// The last authorization any read found: a new manager starts from it, so that it reports only
// what changes after the program last looked.
std::atomic<S>& lastRead() {
  static std::atomic<S> status{S::NotDetermined};
  return status;
}

S statusFromDesktop(const DesktopPermissions& desktop) {
  if (!desktop.location || desktop.location->empty()) return S::NotDetermined;
  const std::string& accuracy = desktop.location->front();
  if (accuracy == "NONE") return S::Denied;
  if (accuracy == "EXACT") return S::AuthorizedAlways;
  if (accuracy == "COUNTRY" || accuracy == "CITY" || accuracy == "NEIGHBORHOOD" || accuracy == "STREET") {
    return S::AuthorizedWhenInUse;
  }
  // An accuracy this program does not know says nothing it could report.
  return S::NotDetermined;
}

}  // namespace

CLAuthorizationStatus CLLocationManager::authorizationStatus() {
  const S status = statusFromDesktop(readDesktopPermissions(desktopAppId()));
  lastRead().store(status);
  return status;
}

std::shared_ptr<CLLocationManager> CLLocationManager::create() {
  std::shared_ptr<CLLocationManager> manager(new CLLocationManager());
  manager->lastStatus_.store(lastRead().load());
  std::weak_ptr<CLLocationManager> weak = manager;
  manager->becameActive_ = foundation::NotificationCenter::defaultCenter().addObserver(
      kDidBecomeActive, nullptr, [weak](const foundation::Notification&) {
        if (auto strong = weak.lock()) strong->readAgain();
      });
  return manager;
}

CLLocationManager::~CLLocationManager() { foundation::NotificationCenter::defaultCenter().removeObserver(becameActive_); }

void CLLocationManager::readAgain() {
  std::weak_ptr<CLLocationManager> weak = weak_from_this();
  // The read may wait on the bus: it runs on the global queue, and only a change goes back to
  // the main queue.
  dispatch::DispatchQueue::global()->async([weak] {
    const S status = authorizationStatus();
    auto strong = weak.lock();
    if (!strong || strong->lastStatus_.exchange(status) == status) return;
    dispatch::DispatchQueue::main()->async([weak, status] {
      if (auto manager = weak.lock()) manager->tellDelegate(status);
    });
  });
}

void CLLocationManager::tellDelegate(CLAuthorizationStatus status) {
  if (auto delegate = delegate_.lock()) delegate->locationManager(*this, status);
}

}  // namespace permissions
