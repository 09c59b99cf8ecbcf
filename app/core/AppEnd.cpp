#include "app/core/AppEnd.h"

#include <atomic>
#include <optional>

#include "app/core/CrashReporting.h"
#include "app/core/SharedAux.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/dispatch/EndSignals.h"

namespace fendrel {
namespace {

std::atomic<bool>& changeVerdictFollows() {
  static std::atomic<bool> follows{false};
  return follows;
}

}  // namespace

void setChangeVerdictFollows(bool follows) { changeVerdictFollows().store(follows); }

std::string whatAppliesAWaitingChange() {
  if (browser::ContentBlockerManager::ranOutOfTimeOnLastRules(SharedAux::kExtensionIdentifier)) {
    return "run `fendrel compile --force` to try it again";
  }
  return "the next start of the app applies it (`fendrel launch`)";
}

void endApp(int status, const std::string& program, CompilationInFlight inFlight,
            const std::function<void(const std::string&)>& say) {
  SharedAux& service = SharedAux::shared();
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
  terminateApp(status);
}

}  // namespace fendrel
