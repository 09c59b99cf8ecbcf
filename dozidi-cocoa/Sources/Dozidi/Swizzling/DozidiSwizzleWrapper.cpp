/*
 * Lets several listeners, each under a string key, observe every action the application sends,
 * through one shared replacement of UIApplication's sendAction:to:from:forEvent:. The listeners
 * live in one process-wide map guarded by a mutex. Registering the first one installs the
 * replacement. The replacement reports the selector, target, sender and event to sendActionCalled,
 * then forwards to the original implementation. sendActionCalled copies the callbacks under the
 * lock and calls them after releasing it. Removing listeners never uninstalls the replacement, so
 * with an empty map it only forwards.
 */
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSwizzleWrapper.h"

#include <mutex>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSwizzle.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

using SendActionSignature = bool(runtime::SEL, runtime::Object*, runtime::Object*, runtime::Object*);

// The map is ordered by key, so listeners are called in key order, e.g. "a" before "b", whatever
// order they were registered in.
struct Listeners {
  std::mutex lock;
  std::map<std::string, DozidiSwizzleSendActionCallback> byKey;
};

Listeners& listeners() {
  static foundation::NeverDestroyed<Listeners> shared;
  return *shared;
}

// The wrapper's private swizzle key.
const char kSendActionSwizzleKey = 0;

// When the runtime has no UIApplication class, it only logs at debug level and returns, and
// listeners stay registered but are never called.
void swizzleSendActionOfApplication() {
  runtime::Class application = runtime::objc_getClass("UIApplication");
  if (application == nullptr) {
    DOZIDI_LOG_DEBUG("UIApplication class not found: actions are not traced.");
    return;
  }
  DozidiSwizzle::swizzleInstanceMethod(
      runtime::sel_registerName("sendAction:to:from:forEvent:"), application,
      [](const std::shared_ptr<DozidiSwizzleInfo>& info) {
        // The block takes the receiver first, then the selector, matching the method's argument
        // order rather than SendActionSignature's.
        return runtime::imp_implementationWithBlock<SendActionSignature>(
            [info](runtime::Object* self, runtime::SEL action, runtime::Object* target, runtime::Object* sender,
                   runtime::Object* event) {
              DozidiSwizzleWrapper::sendActionCalled(action, target, sender, event);
              const auto* original = info->getOriginalImplementationAs<SendActionSignature>();
              // Yields false when no original implementation is recorded; otherwise it yields
              // whatever the original returns.
              return original != nullptr && original->call(self, action, target, sender, event);
            });
      },
      DozidiSwizzleModeOncePerClassAndSuperclasses, &kSendActionSwizzleKey);
}

}  // namespace

std::shared_ptr<DozidiSwizzleWrapper> DozidiSwizzleWrapper::sharedInstance() {
  static const foundation::NeverDestroyed<std::shared_ptr<DozidiSwizzleWrapper>> instance(
      std::make_shared<DozidiSwizzleWrapper>());
  return *instance;
}

void DozidiSwizzleWrapper::swizzleSendAction(DozidiSwizzleSendActionCallback callback, const std::string& key) {
  bool first = false;
  {
    Listeners& all = listeners();
    std::lock_guard<std::mutex> lock(all.lock);
    // Assigns rather than inserts, so registering an existing key replaces its callback and leaves
    // the map size unchanged.
    all.byKey[key] = std::move(callback);
    // Only a move from 0 to 1 entries sets first: keys "a" then "b" give sizes 1 then 2, so only
    // "a" installs. After removeAllCallbacks, a new key sees size 1 again.
    first = all.byKey.size() == 1;
  }
  // The swizzle's mode and key make this a no-op after the first time.
  if (first) swizzleSendActionOfApplication();
}

void DozidiSwizzleWrapper::removeSwizzleSendActionForKey(const std::string& key) {
  Listeners& all = listeners();
  std::lock_guard<std::mutex> lock(all.lock);
  all.byKey.erase(key);
}

// Reached from every replaced send, before the original runs, so listeners see an action before
// its target handles it.
void DozidiSwizzleWrapper::sendActionCalled(runtime::SEL action, runtime::Object* target, runtime::Object* sender,
                                            runtime::Object* event) {
  std::vector<DozidiSwizzleSendActionCallback> copy;
  {
    Listeners& all = listeners();
    std::lock_guard<std::mutex> lock(all.lock);
    copy.reserve(all.byKey.size());
    for (const auto& [key, callback] : all.byKey) copy.push_back(callback);
  }
  // Called outside the lock: a listener may add or remove listeners.
  std::string name = runtime::sel_getName(action);
  for (const auto& callback : copy) {
    // Empty std::function entries are skipped rather than called.
    if (callback) callback(name, target, sender, event);
  }
}

// Returns a copy of the map, so the caller can inspect it while listeners change.
std::map<std::string, DozidiSwizzleSendActionCallback> DozidiSwizzleWrapper::swizzleSendActionCallbacks() {
  Listeners& all = listeners();
  std::lock_guard<std::mutex> lock(all.lock);
  return all.byKey;
}

// Clears the listeners only; the replacement stays installed and forwards every send.
void DozidiSwizzleWrapper::removeAllCallbacks() {
  Listeners& all = listeners();
  std::lock_guard<std::mutex> lock(all.lock);
  all.byKey.clear();
}

bool DozidiSwizzleWrapper::hasCallbacks() {
  Listeners& all = listeners();
  std::lock_guard<std::mutex> lock(all.lock);
  return !all.byKey.empty();
}
