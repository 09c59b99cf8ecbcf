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
/// `say` is given one line that the program is finishing, and a warning when it ended before the
/// reload was over (a further SIGINT or SIGTERM ends it at once; the time limit passed), in which
/// case the change waits for the next start. Then terminateApp(status). Main thread.
[[noreturn]] void endApp(int status, const std::string& program, CompilationInFlight inFlight,
                         const std::function<void(const std::string&)>& say);

}  // namespace fendrel
