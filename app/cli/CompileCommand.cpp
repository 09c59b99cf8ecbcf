#include "app/cli/Commands.h"
#include "app/cli/EventLog.h"
#include "app/cli/ExtensionState.h"
#include "app/core/SharedAux.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/foundation/OperationQueue.h"

namespace fendrel::cli {

int runCompile(const Invocation& invocation) {
  if (invocation.force) {
    // A forced compile is the user asking again: the browser then also compiles a rule file it ran
    // out of time on before (which it otherwise refuses until the file changes).
    if (auto allowed = browser::ContentBlockerManager::allowRetryOfTimedOutRules(SharedAux::kExtensionIdentifier);
        !allowed) {
      EventLog::shared().diagnostic(std::string(kProgram) + ": warning: " + allowed.error().localizedDescription());
    }
  }
  AppSession session(invocation.timeoutSeconds);
  if (auto status = launchAndSettle(session)) return *status;
  warnWhenExtensionSwitchedOff();
  const auto mark = session.compileMark();
  const Recompilation recompilation = invocation.force ? Recompilation::Always : Recompilation::IfChanged;
  SharedAux::shared().compileQueue()->addOperationWithBlock(
      [recompilation] { SharedAux::shared().recompileSafari(recompilation); });
  if (const int status = settleAndJudge(session, mark, "compile"); status != kExitSuccess) return status;
  return requireEnabledListFiles(session, "compile");
}

}  // namespace fendrel::cli
