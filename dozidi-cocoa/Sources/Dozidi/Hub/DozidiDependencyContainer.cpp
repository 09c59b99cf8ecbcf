/*
 * Holds one process-wide container of service objects and hands each out on request, making it on
 * first use. The shared container sits behind its own mutex in a function-local static. Each
 * service slot of a container is guarded by the container's recursive lock_, so a maker running
 * inside a getter can call other getters on the same thread. Most getters go through lazily and
 * most setters through replace. fileManager, uiDeviceWrapper, appStateManager and getANRTracker
 * take their own steps instead.
 */
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"

#include "dozidi-cocoa/Sources/Dozidi/AppHangs/DozidiANRTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppStateManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashDefaultBinaryImageProvider.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiScreenshot.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiViewHierarchy.h"
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSwizzleWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDebugImageProvider.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiRandom.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiSysctl.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiUIApplication.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiUIDeviceWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

// The shared container pointer and the mutex that orders sharedInstance against reset.
struct SharedContainer {
  std::mutex lock;
  std::shared_ptr<DozidiDependencyContainer> instance;
};

// A function-local static: it is built on the first call and is the same object for every later
// call and thread.
SharedContainer& shared() {
  static foundation::NeverDestroyed<SharedContainer> s;
  return *s;
}

// Returns the slot's object, first filling an empty slot with make() while the lock is held. A
// make that calls another getter re-locks the same recursive mutex on this thread without
// blocking. A make that returns null leaves the slot empty, so the next call tries again.
template <class T, class Make>
std::shared_ptr<T> lazily(std::recursive_mutex& lock, std::shared_ptr<T>& slot, Make make) {
  std::lock_guard guard(lock);
  if (!slot) slot = make();
  return slot;
}

// Stores value in the slot under the lock. A null value empties the slot, so a service built by
// lazily is made afresh on its next get.
template <class T>
void replace(std::recursive_mutex& lock, std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
  std::lock_guard guard(lock);
  slot = std::move(value);
}

}  // namespace

// Built with new because the constructor is private, which std::make_shared cannot reach. Threads
// calling at once wait on the shared lock, so only one container is made.
std::shared_ptr<DozidiDependencyContainer> DozidiDependencyContainer::sharedInstance() {
  std::lock_guard lock(shared().lock);
  if (!shared().instance) shared().instance.reset(new DozidiDependencyContainer());
  return shared().instance;
}

// Only the shared pointer is dropped. Callers still holding the old container keep it alive, and
// its services with it.
void DozidiDependencyContainer::reset() {
  std::lock_guard lock(shared().lock);
  shared().instance.reset();
}

std::shared_ptr<DozidiFileManager> DozidiDependencyContainer::fileManager() {
  std::lock_guard guard(lock_);
  // Once found, the file manager stays even if the hub later binds another client; only
  // setFileManager changes it.
  if (fileManager_) return fileManager_;
  // Nothing is kept while no client is bound: the SDK may start after this read.
  if (auto client = DozidiSDK::currentHub()->getClient()) fileManager_ = client->fileManager();
  return fileManager_;
}

// A null argument clears the kept manager, so the next fileManager() asks the client again.
void DozidiDependencyContainer::setFileManager(std::shared_ptr<DozidiFileManager> fileManager) {
  replace(lock_, fileManager_, std::move(fileManager));
}

std::shared_ptr<DozidiRandom> DozidiDependencyContainer::random() {
  return lazily(lock_, random_, [] { return DozidiRandom::create(); });
}

void DozidiDependencyContainer::setRandom(std::shared_ptr<DozidiRandom> random) { replace(lock_, random_, std::move(random)); }

std::shared_ptr<DozidiDispatchQueueWrapper> DozidiDependencyContainer::dispatchQueueWrapper() {
  return lazily(lock_, dispatchQueueWrapper_, [] { return DozidiDispatchQueueWrapper::create(); });
}

void DozidiDependencyContainer::setDispatchQueueWrapper(std::shared_ptr<DozidiDispatchQueueWrapper> wrapper) {
  replace(lock_, dispatchQueueWrapper_, std::move(wrapper));
}

std::shared_ptr<DozidiNSNotificationCenterWrapper> DozidiDependencyContainer::notificationCenterWrapper() {
  return lazily(lock_, notificationCenterWrapper_, [] { return DozidiNSNotificationCenterWrapper::create(); });
}

void DozidiDependencyContainer::setNotificationCenterWrapper(std::shared_ptr<DozidiNSNotificationCenterWrapper> wrapper) {
  replace(lock_, notificationCenterWrapper_, std::move(wrapper));
}

std::shared_ptr<DozidiUIApplication> DozidiDependencyContainer::application() {
  return lazily(lock_, application_, [] { return DozidiUIApplication::create(); });
}

void DozidiDependencyContainer::setApplication(std::shared_ptr<DozidiUIApplication> application) {
  replace(lock_, application_, std::move(application));
}

std::shared_ptr<DozidiUIDeviceWrapper> DozidiDependencyContainer::uiDeviceWrapper() {
  {
    std::lock_guard guard(lock_);
    if (uiDeviceWrapper_) return uiDeviceWrapper_;
  }
  // lock_ is not held here. dispatchQueueWrapper() takes the lock for itself and releases it
  // before the device wrapper is made.
  auto made = DozidiUIDeviceWrapper::initWithDispatchQueueWrapper(dispatchQueueWrapper());
  std::lock_guard guard(lock_);
  // Of two threads that made one at once, the first to come back wins; the other wrapper found
  // the device's switches already on, so dropping it turns nothing off.
  if (!uiDeviceWrapper_) uiDeviceWrapper_ = std::move(made);
  return uiDeviceWrapper_;
}

void DozidiDependencyContainer::setUIDeviceWrapper(std::shared_ptr<DozidiUIDeviceWrapper> wrapper) {
  replace(lock_, uiDeviceWrapper_, std::move(wrapper));
}

std::shared_ptr<DozidiScreenshot> DozidiDependencyContainer::screenshot() {
  // application() runs inside lazily with lock_ held; the recursive lock lets it re-enter.
  // Screenshot and view hierarchy share one application object unless setApplication changes it
  // between their first uses.
  return lazily(lock_, screenshot_, [this] { return DozidiScreenshot::create(application()); });
}

void DozidiDependencyContainer::setScreenshot(std::shared_ptr<DozidiScreenshot> screenshot) {
  replace(lock_, screenshot_, std::move(screenshot));
}

std::shared_ptr<DozidiViewHierarchy> DozidiDependencyContainer::viewHierarchy() {
  return lazily(lock_, viewHierarchy_, [this] { return DozidiViewHierarchy::create(application()); });
}

void DozidiDependencyContainer::setViewHierarchy(std::shared_ptr<DozidiViewHierarchy> viewHierarchy) {
  replace(lock_, viewHierarchy_, std::move(viewHierarchy));
}

std::shared_ptr<DozidiCrashWrapper> DozidiDependencyContainer::crashWrapper() {
  // The process-wide instance is copied into the slot, so after setCrashWrapper(nullptr) the next
  // call returns to it.
  return lazily(lock_, crashWrapper_, [] { return DozidiCrashWrapper::sharedInstance(); });
}

void DozidiDependencyContainer::setCrashWrapper(std::shared_ptr<DozidiCrashWrapper> wrapper) {
  replace(lock_, crashWrapper_, std::move(wrapper));
}

std::shared_ptr<DozidiThreadWrapper> DozidiDependencyContainer::threadWrapper() {
  return lazily(lock_, threadWrapper_, [] { return std::make_shared<DozidiThreadWrapper>(); });
}

void DozidiDependencyContainer::setThreadWrapper(std::shared_ptr<DozidiThreadWrapper> wrapper) {
  replace(lock_, threadWrapper_, std::move(wrapper));
}

std::shared_ptr<DozidiSwizzleWrapper> DozidiDependencyContainer::swizzleWrapper() {
  return lazily(lock_, swizzleWrapper_, [] { return DozidiSwizzleWrapper::sharedInstance(); });
}

void DozidiDependencyContainer::setSwizzleWrapper(std::shared_ptr<DozidiSwizzleWrapper> wrapper) {
  replace(lock_, swizzleWrapper_, std::move(wrapper));
}

std::shared_ptr<DozidiDebugImageProvider> DozidiDependencyContainer::debugImageProvider() {
  // The binary image provider inside is made new for each provider built here and is not held in
  // any slot.
  return lazily(lock_, debugImageProvider_, [] {
    return std::make_shared<DozidiDebugImageProvider>(std::make_shared<DozidiCrashDefaultBinaryImageProvider>());
  });
}

void DozidiDependencyContainer::setDebugImageProvider(std::shared_ptr<DozidiDebugImageProvider> provider) {
  replace(lock_, debugImageProvider_, std::move(provider));
}

std::shared_ptr<DozidiAppStateManager> DozidiDependencyContainer::appStateManager() {
  // The lock is held through the whole build. fileManager(), crashWrapper() and the other getters
  // re-enter it on this thread.
  std::lock_guard guard(lock_);
  if (appStateManager_) return appStateManager_;
  auto files = fileManager();
  // Returns null and keeps nothing, so a later call made after a client or file manager appears
  // builds the manager.
  if (!files) return nullptr;
  // The release is the client's; a file manager set by a test without a client gets none.
  std::optional<std::string> release;
  if (auto client = DozidiSDK::currentHub()->getClient()) release = client->options()->releaseName;
  // A new DozidiSysctl is made for each manager built here. The other parts come from this
  // container's slots, so doubles set earlier are used.
  appStateManager_ = std::make_shared<DozidiAppStateManager>(release, crashWrapper(), std::move(files),
                                                             std::make_shared<DozidiSysctl>(), dispatchQueueWrapper(),
                                                             notificationCenterWrapper());
  return appStateManager_;
}

void DozidiDependencyContainer::setAppStateManager(std::shared_ptr<DozidiAppStateManager> manager) {
  replace(lock_, appStateManager_, std::move(manager));
}

std::shared_ptr<DozidiANRTracker> DozidiDependencyContainer::getANRTracker(double timeout) {
  std::lock_guard guard(lock_);
  // timeout matters only on this first build. The tracker has no setter, so it lasts as long as
  // the container. Its date provider is always the shared default, not a container slot.
  if (!anrTracker_) {
    anrTracker_ = DozidiANRTracker::create(timeout, DozidiDefaultCurrentDateProvider::sharedInstance(), crashWrapper(),
                                           dispatchQueueWrapper(), threadWrapper());
  }
  return anrTracker_;
}
