#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"

using foundation::NotificationCenter;

std::shared_ptr<DozidiNSNotificationCenterWrapper> DozidiNSNotificationCenterWrapper::create() {
  return std::shared_ptr<DozidiNSNotificationCenterWrapper>(new DozidiNSNotificationCenterWrapper());
}

DozidiNSNotificationCenterWrapper::~DozidiNSNotificationCenterWrapper() = default;

void DozidiNSNotificationCenterWrapper::addObserver(const void* observer, std::string name, Handler handler) {
  std::lock_guard lock(lock_);
  const auto token = NotificationCenter::defaultCenter().addObserver(name, nullptr, std::move(handler));
  registrations_[observer].push_back({std::move(name), token});
}

// The removals take the registrations out under the lock and remove them from the centre after
// it: a removal waits for the deliveries running on other threads, and such a delivery may be a
// handler that calls this wrapper itself.

void DozidiNSNotificationCenterWrapper::removeObserver(const void* observer, const std::string& name) {
  std::vector<Registration> removed;
  {
    std::lock_guard lock(lock_);
    auto found = registrations_.find(observer);
    if (found == registrations_.end()) return;
    auto& list = found->second;
    std::erase_if(list, [&](Registration& registration) {
      if (registration.name != name) return false;
      removed.push_back(std::move(registration));
      return true;
    });
    if (list.empty()) registrations_.erase(found);
  }
  for (const auto& registration : removed) NotificationCenter::defaultCenter().removeObserver(registration.token);
}

void DozidiNSNotificationCenterWrapper::removeObserver(const void* observer) {
  std::vector<Registration> removed;
  {
    std::lock_guard lock(lock_);
    auto found = registrations_.find(observer);
    if (found == registrations_.end()) return;
    removed = std::move(found->second);
    registrations_.erase(found);
  }
  for (const auto& registration : removed) NotificationCenter::defaultCenter().removeObserver(registration.token);
}
