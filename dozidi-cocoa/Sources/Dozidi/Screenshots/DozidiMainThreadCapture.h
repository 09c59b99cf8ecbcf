#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "platform/dispatch/DispatchSemaphore.h"

/// The longest an event captured off the main thread waits for the main thread to draw or
/// describe the windows, in seconds (process clock). A main thread that hangs, or is busy for
/// longer, costs the event its screen attachments, never the event itself.
inline constexpr double kDozidiMainThreadCaptureBound = 1.0;

/// Runs `work` on the main queue (through the dependency container's dispatch-queue wrapper) and
/// waits for its result at most `boundSeconds`; none when the main thread did not run it in time.
/// The work still runs later then, and its result is dropped. Not for the main thread itself.
template <class T>
std::optional<T> dozidi_onMainThreadWithin(double boundSeconds, std::function<T()> work) {
  struct Pending {
    dispatch::DispatchSemaphore done;
    T result;
  };
  auto pending = std::make_shared<Pending>();
  DozidiDependencyContainer::sharedInstance()->dispatchQueueWrapper()->dispatchAsyncOnMainQueue(
      [pending, work = std::move(work)] {
        pending->result = work();
        pending->done.signal();
      });
  if (!pending->done.wait(boundSeconds)) return std::nullopt;
  return std::move(pending->result);
}
