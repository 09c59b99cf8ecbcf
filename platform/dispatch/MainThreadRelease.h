#pragma once
// Objects that must be destroyed on the main thread (views, view controllers, presenters,
// animators) may still lose their last reference elsewhere: a block on a serial queue that
// captured one, a queue's state cleared on its own thread. These helpers hand that last
// reference to the main queue.

#include <memory>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"

namespace dispatch {

/// Drops `object`: at once on the main thread; elsewhere a main-queue block holds it and drops it
/// there, so that when this was the last reference the object is destroyed on the main thread.
/// Any thread.
template <class T>
void releaseOnMainThread(std::shared_ptr<T>&& object) {
  if (!object) return;
  if (isMainThread()) {
    object.reset();
    return;
  }
  DispatchQueue::main()->async([held = std::move(object)]() mutable { held.reset(); });
}

/// A deleter for std::shared_ptr that destroys the object on the main thread: at once when the
/// last reference goes there, from a main-queue block when it goes on another thread. Weak
/// references have expired by then. A process that ends before the main queue runs again leaves
/// the object undestroyed, as at exit.
struct DeleteOnMainThread {
  template <class T>
  void operator()(T* object) const {
    if (isMainThread()) {
      delete object;
      return;
    }
    DispatchQueue::main()->async([object] { delete object; });
  }
};

}  // namespace dispatch
