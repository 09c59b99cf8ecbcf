#pragma once
// Proving that a folder watch posted nothing more: wait until the watch acted on every change made
// so far, then run the main queue, where whatever those changes posted waits. For tests only.

#include <chrono>
#include <future>
#include <memory>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/FolderWatch.h"

namespace testing_support {

/// Returns once `watch` has acted on every change whose event the kernel queued before the call,
/// and the main queue has run what those changes posted; false when the watch took more than
/// 30 seconds, a bound far above any loaded machine's. Main thread only.
inline bool settle(foundation::FolderWatch& watch) {
  auto acted = std::make_shared<std::promise<void>>();
  auto done = acted->get_future();
  watch.afterPendingChanges([acted] { acted->set_value(); });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
  dispatch::drainMainQueue();
  return true;
}

}  // namespace testing_support
