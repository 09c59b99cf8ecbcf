#include "app/core/AppEnd.h"

#include <atomic>
#include <optional>

#include "app/core/AppliedSettings.h"
#include "app/core/CrashReporting.h"
#include "app/core/SharedAux.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/dispatch/EndSignals.h"

namespace fendrel {
namespace {

constexpr const char* kForcedCompileCommand = "fendrel compile --force";

std::atomic<bool>& changeVerdictFollows() {
  static std::atomic<bool> follows{false};
  return follows;
}

}  // namespace

void setChangeVerdictFollows(bool follows) { changeVerdictFollows().store(follows); }

std::string whatAppliesAWaitingChange() {
  if (browser::ContentBlockerManager::ranOutOfTimeOnLastRules(SharedAux::kExtensionIdentifier)) {
    return std::string("run `") + kForcedCompileCommand + "` to try it again";
  }
  return "a running `fendrel-app` applies it as soon as the browser takes it; otherwise the next start of the app "
         "does (`fendrel launch`)";
}

std::string withWhatAppliesAWaitingChange(const std::string& reason) {
  // The browser's refusal of a rule file its compiler ran out of time on names the forced compile
  // itself: the same advice twice would only lengthen the line.
  const std::string advice = whatAppliesAWaitingChange();
  if (advice.find(kForcedCompileCommand) != std::string::npos && reason.find(kForcedCompileCommand) != std::string::npos)
    return reason;
  return reason + "; " + advice;
}

void endApp(int status, const std::string& program, CompilationInFlight inFlight,
            const std::function<void(const std::string&)>& say) {
  SharedAux& service = SharedAux::shared();
  // A retry waiting for its delay is tried once more now, and nothing after it: the end waits for
  // that one attempt at most, never for a delay.
  if (inFlight == CompilationInFlight::Finish) service.endRetries();
  if (inFlight == CompilationInFlight::Finish && service.compilationInFlight()) {
    const int signalsBefore = dispatch::endSignalCount();
    say(program + ": finishing the compilation of the rules and the browser's reload before ending (at most " +
        std::to_string(static_cast<int>(SharedAux::kCompilationTimeLimit)) +
        " seconds; interrupt again to end at once)");
    // A reload that waits for another program's hold of the browser's rules (a stopped one keeps
    // it until continued) is not finished: the end comes at once, and says what it waited for.
    std::optional<std::string> waitedFor;
    const bool finished = service.finishCompilationsInFlight([signalsBefore, &waitedFor] {
      waitedFor = browser::ContentBlockerManager::reloadWaitsFor();
      return dispatch::endSignalCount() > signalsBefore || waitedFor.has_value();
    });
    if (!finished && waitedFor) {
      say(program + ": ended while the browser's reload waited for the browser's rules, held by " + *waitedFor);
    }
    if (!finished && !changeVerdictFollows().load()) {
      say(program + ": warning: ended before the browser's reload was over; the change is kept but not applied "
                    "yet: " + whatAppliesAWaitingChange());
    }
  }
  // A running app that kept trying ends with a change the browser did not take: it says so, as
  // a command's last line does. (A command's own lines tell of its failures.)
  if (service.retryPolicy() == SharedAux::RetryPolicy::UntilApplied && !changeVerdictFollows().load() &&
      !service.compilationInFlight()) {
    if (auto failure = service.lastFailure(); failure && !service.appliedSettings().applied()) {
      const foundation::Error& error = failure->joinJsonsError ? *failure->joinJsonsError : *failure->reloadError;
      say(program + ": warning: ending with a change the browser does not have (" +
          withWhatAppliesAWaitingChange(error.localizedDescription()) + ")");
    }
  }
  terminateApp(status);
}

}  // namespace fendrel
