#pragma once
// The end of the app's programs: a compilation the browser is being given is finished first.

#include <functional>
#include <string>

namespace fendrel {

/// What the end of a program does with a compilation in flight.
enum class CompilationInFlight : bool {
  /// Ends at once: the user's own time limit ran out (the change waits for the next start).
  Abandon,
  /// Lets it finish, bounded by SharedAux::kCompilationTimeLimit.
  Finish,
};

/// Ends a program of the app with `status`. With CompilationInFlight::Finish and a compilation
/// running or waiting (a list switched or a whitelist changed just before the window was closed
/// or the program interrupted), it first runs the main loop until that compilation and the
/// browser's reload are over, so that the browser gets the change the settings already show;
/// `say` is given one line that the program is finishing, and a warning with what applies the
/// change when it ended before the reload was over (a further SIGINT or SIGTERM ends it at once;
/// the time limit passed), in which case the change waits. A retry waiting for its delay is tried
/// once more at once, and no attempt after it. The warning is left to the line that follows when
/// one tells what waits (setChangeVerdictFollows). A running app that kept trying
/// (SharedAux::RetryPolicy::UntilApplied) and ends with a change the browser does not have says
/// so, with why and what applies it. Then terminateApp(status). Main thread.
[[noreturn]] void endApp(int status, const std::string& program, CompilationInFlight inFlight,
                         const std::function<void(const std::string&)>& say);

/// Says whether the program's last line, said as the app terminates after endApp's own lines,
/// tells whether a stored change waits and what applies it (a command's verdict on its change):
/// endApp then names no command of its own, so that one line, the last, says what to run. Main
/// thread.
void setChangeVerdictFollows(bool follows);

/// What applies a stored change whose reload did not happen or failed, in the words every program
/// ends with, the same whichever program tells it: that a running `fendrel-app` applies it as soon
/// as the browser takes it and otherwise the next start of the app (`fendrel launch`); or, when
/// the browser's compiler ran out of time on the rule file it was last handed (it refuses that
/// file until asked again), "run `fendrel compile --force` to try it again".
std::string whatAppliesAWaitingChange();

/// `reason` (why the browser does not have a change) followed by what applies it, on one line;
/// the advice is left out where the reason, in the browser's own words, gives it already.
std::string withWhatAppliesAWaitingChange(const std::string& reason);

}  // namespace fendrel
