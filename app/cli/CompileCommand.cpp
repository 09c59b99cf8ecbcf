#include "app/cli/Commands.h"
#include "app/cli/EventLog.h"
#include "app/cli/ExtensionState.h"
#include "app/core/SharedAux.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/foundation/OperationQueue.h"
#include "tools/common/ShownText.h"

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
  if (auto status = launchAndSettle(session)) return *status;
  warnWhenExtensionSwitchedOff();
  const auto mark = session.compileMark();
  const Recompilation recompilation = invocation.force ? Recompilation::Always : Recompilation::IfChanged;
  SharedAux::shared().compileQueue()->addOperationWithBlock(
      [recompilation] { SharedAux::shared().recompileSafari(recompilation); });
  if (auto status = settle(session)) return *status;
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
  if (const int status = settleAndJudge(session, mark, "compile"); status != kExitSuccess) return status;
  return requireEnabledListFiles(session, "compile");
}

}  // namespace fendrel::cli
