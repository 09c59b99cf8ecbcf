/*
 * Tracks the main run loop for the hang watchdog. An observer, installed once, records under lock_
 * whether the loop is asleep and counts each time it goes to sleep; watchdog threads block in
 * waitWhileAsleep until the loop wakes or their cancel flag is set.
 */
#include "dozidi-cocoa/Sources/Dozidi/AppHangs/DozidiMainLoopActivity.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/NeverDestroyed.h"

DozidiMainLoopActivity& DozidiMainLoopActivity::shared() {
  static foundation::NeverDestroyed<DozidiMainLoopActivity> activity;
  return *activity;
}

void DozidiMainLoopActivity::observeMainLoop() {
  std::call_once(observing_, [this] {
    auto install = [this] {
      dispatch::addMainLoopObserver([this](dispatch::MainLoopActivity activity) {
        mainLoopWillSleep(activity == dispatch::MainLoopActivity::BeforeWaiting);
      });
    };
    if (dispatch::isMainThread()) {
      install();
    } else {
      dispatch::DispatchQueue::main()->async(install);
    }
  });
}

void DozidiMainLoopActivity::mainLoopWillSleep(bool willSleep) {
  {
    std::lock_guard guard(lock_);
    asleep_ = willSleep;
  }
  if (willSleep) {
    sleeps_.fetch_add(1);
  } else {
    // Only waking can end a wait, so only waking notifies.
    changed_.notify_all();
  }
}

void DozidiMainLoopActivity::waitWhileAsleep(const std::atomic<bool>& cancelled) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return !asleep_ || cancelled.load(); });
}

// Taking and releasing lock_ before notifying means a waiter that saw its cancel flag unset is
// already waiting, so this notification is not lost.
void DozidiMainLoopActivity::wakeAll() {
  { std::lock_guard guard(lock_); }
  changed_.notify_all();
}
