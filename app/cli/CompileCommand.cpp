#include "app/cli/Commands.h"
#include "app/cli/EventLog.h"
#include "app/cli/ExtensionState.h"
#include "app/core/SharedAux.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/cli/ShownText.h"

namespace fendrel::cli {

int runCompile(const Invocation& invocation) {
  if (invocation.force) {
    // A forced compile is the user asking again: the browser then also compiles a rule file it ran
    // out of time on before (which it otherwise refuses until the file changes).
    if (auto allowed = browser::ContentBlockerManager::allowRetryOfTimedOutRules(SharedAux::kExtensionIdentifier);
        !allowed) {
      EventLog::shared().diagnostic(std::string(kProgram) + ": warning: " + shownReason(allowed.error().localizedDescription()));
    }
  }
  AppSession session(invocation.timeoutSeconds);
  const auto launchMark = session.compileMark();
  if (auto status = launchAndSettle(session)) return *status;
  warnWhenExtensionSwitchedOff();
  const auto mark = session.compileMark();
  // The launch compiles what waited to be applied. When the browser took that, and nothing waits
  // any more, the forced compile would only do the same work again, and its failure would claim
  // that the compile failed while the browser has the rules. An unforced compile after a launch
  // whose compilation failed would only fail the same way again.
  const auto launched = session.compileOutcomeSince(launchMark);
  const bool launchApplied = launched.anyReloadSucceeded && storedSettingsApplied();
  const bool launchCompiled = launched.reloads > 0 || !launched.ok;
  if (!launchApplied && (invocation.force || !launchCompiled)) {
    const Recompilation recompilation = invocation.force ? Recompilation::Always : Recompilation::IfChanged;
    SharedAux::shared().compileQueue()->addOperationWithBlock(
        [recompilation] { SharedAux::shared().recompileSafari(recompilation); });
  }
  if (auto status = settle(session)) return *status;
  // The work is done when the browser took what is stored during this run: a failed reload after
  // a good one leaves the good one's rules in force (a launch may compile twice when the
  // configuration's answer comes during its first compile).
  if (session.compileOutcomeSince(launchMark).anyReloadSucceeded && storedSettingsApplied()) {
    if (!session.compileOutcomeSince(mark).ok) {
      EventLog::shared().diagnostic(std::string(kProgram) +
                                    ": warning: a repeated compile of the same rules failed; the browser has the "
                                    "rules of the first, which hold the stored lists and whitelist");
    }
    return reportEnabledListsWithoutRules(session);
  }
  if (invocation.force && !session.compileOutcomeSince(mark).ok &&
      browser::ContentBlockerManager::ranOutOfTimeOnLastRules(SharedAux::kExtensionIdentifier)) {
    // Asked once more, the browser's compiler ran out of time again: the same command would only
    // do the same.
    return runtimeError(
        "cannot compile: the browser's compiler ran out of time on the rule file again, even with --force; "
        "the file is too large for this machine's compiler in its time: enable fewer lists ('" +
        std::string(kProgram) + " disable ID'; '" + kProgram +
        " state' names the enabled ones) for a smaller rule file, or try again when the machine is less busy");
  }
  return judgeWhatTheBrowserHas(session, launchMark, "compile");
}

}  // namespace fendrel::cli
