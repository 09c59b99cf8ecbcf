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
/// the time limit passed), in which case the change waits. The warning is left to the line that
/// follows when one tells what waits (setChangeVerdictFollows). Then terminateApp(status). Main
/// thread.
[[noreturn]] void endApp(int status, const std::string& program, CompilationInFlight inFlight,
                         const std::function<void(const std::string&)>& say);

/// Says whether the program's last line, said as the app terminates after endApp's own lines,
/// tells whether a stored change waits and what applies it (a command's verdict on its change):
/// endApp then names no command of its own, so that one line, the last, says what to run. Main
/// thread.
void setChangeVerdictFollows(bool follows);

/// What applies a stored change whose reload did not happen or failed, in the words every program
/// ends with: "the next start of the app applies it (`fendrel launch`)", or, when the browser's
/// compiler ran out of time on the rule file it was last handed (a start alone is then refused),
/// "run `fendrel compile --force` to try it again".
std::string whatAppliesAWaitingChange();

}  // namespace fendrel
