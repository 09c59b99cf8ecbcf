#include "app/core/AppEnd.h"

#include "app/core/CrashReporting.h"
#include "app/core/SharedAux.h"
#include "platform/dispatch/EndSignals.h"

namespace fendrel {

void endApp(int status, const std::string& program, CompilationInFlight inFlight,
            const std::function<void(const std::string&)>& say) {
  SharedAux& service = SharedAux::shared();
  if (inFlight == CompilationInFlight::Finish && service.compilationInFlight()) {
    const int signalsBefore = dispatch::endSignalCount();
    say(program + ": finishing the compilation of the rules and the browser's reload before ending (at most " +
        std::to_string(static_cast<int>(SharedAux::kCompilationTimeLimit)) +
        " seconds; interrupt again to end at once)");
    const bool finished =
        service.finishCompilationsInFlight([signalsBefore] { return dispatch::endSignalCount() > signalsBefore; });
    if (!finished) {
      // Whether a later start applies it on its own depends on why this one did not (rules the
      // compiler ran out of time on wait for a forced compile): name the command that always does.
      say(program + ": warning: ended before the browser's reload was over; the change is kept but not applied "
                    "yet: run `fendrel compile --force` to apply it");
    }
  }
  terminateApp(status);
}

}  // namespace fendrel
