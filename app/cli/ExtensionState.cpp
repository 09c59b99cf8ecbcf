/*
 * Asks the browser whether the extension is switched on and waits up to ten seconds for its
 * answer, giving an unknown state with a reason when none comes. warnWhenExtensionSwitchedOff
 * builds on it and writes a warning to standard error only on a definite "off".
 */
#include "app/cli/ExtensionState.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/cli/CommandLine.h"
#include "app/cli/EventLog.h"
#include "app/core/SharedAux.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/foundation/Error.h"

namespace fendrel::cli {

namespace {

// The browser answers from a small settings file; a browser that has not answered after this long
// is stuck, and the command goes on without the state rather than hang on it.
constexpr auto kStateAnswerLimit = std::chrono::seconds(10);

}  // namespace

ExtensionState askExtensionState() {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<ExtensionState> state;
  };
  // Shared with the callback, so the waiter stays alive if the browser answers after the wait
  // below has timed out and returned.
  auto waiter = std::make_shared<Waiter>();
  browser::ContentBlockerManager::getStateOfContentBlocker(
      SharedAux::kExtensionIdentifier,
      [waiter](std::optional<bool> enabled, std::optional<foundation::Error> error) {
        ExtensionState state{enabled, error ? error->localizedDescription() : std::string()};
        // With neither a state nor an error, callers would otherwise get an unknown state with no
        // reason.
        if (!enabled && state.problem.empty()) state.problem = "the browser gave no state";
        std::lock_guard lock(waiter->mutex);
        waiter->state = std::move(state);
        waiter->answered.notify_all();
      });
  std::unique_lock lock(waiter->mutex);
  // The predicate covers an answer that arrived before the wait began, and spurious wake-ups.
  if (!waiter->answered.wait_for(lock, kStateAnswerLimit, [&] { return waiter->state.has_value(); })) {
    return {std::nullopt, "the browser did not answer"};
  }
  return *waiter->state;
}

void warnWhenExtensionSwitchedOff() {
  // An unknown state (nullopt) gives no warning: only a definite false does.
  if (askExtensionState().enabled != false) return;
  const std::string id = SharedAux::kExtensionIdentifier;
  EventLog::shared().diagnostic(std::string(kProgram) + ": warning: the browser has the extension " + id +
                                " switched off, so nothing is blocked; switch it on with `fendrel-browser set-enabled " +
                                id + " on`");
}

}  // namespace fendrel::cli
