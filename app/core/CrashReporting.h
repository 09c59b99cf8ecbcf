#pragma once
// The crash-reporting address both of the app's programs start the reporter with.

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Result.h"

class DozidiOptions;

namespace fendrel {

/// The address the app starts the crash reporter with: FENDREL_DSN. There is no built-in address:
/// without FENDREL_DSN, or with an empty one, this is "" and the reporter is not started at all,
/// so nothing (sessions, breadcrumbs, crashes) leaves the machine unless the user names a server.
std::string crashReportingDSN();

/// The sample rates the environment asks for: FENDREL_TRACES for transactions, FENDREL_PROFILES
/// for the profiles of sampled transactions; none where the variable is unset or empty.
struct ReporterSampleRates {
  std::optional<double> traces;
  std::optional<double> profiles;
};

/// Reads FENDREL_TRACES and FENDREL_PROFILES. Each is a number from 0 to 1 ("1", "0.25", "1e-1");
/// anything else (text, a sign of its own after the number, a value outside the range, "nan") is
/// an error naming the variable and its value, which a program reports at its start instead of
/// running with tracing silently off.
foundation::Result<ReporterSampleRates> readReporterSampleRates();

/// True when FENDREL_TRACES is a rate above 0: the reporter then also traces screens, user
/// interactions and file work, where the program has registered those integrations.
bool tracesRequested();

/// The app's options of the crash reporter: the address `dsn`, the traces and profiles sample
/// rates of readReporterSampleRates(), and the tracing integrations when tracesRequested().
void configureReporterOptions(DozidiOptions& options, const std::string& dsn);

/// Which of the reporter's integrations a program starts it with.
enum class ReporterIntegrations {
  /// Everything the app's programs use: crashes, app hangs, out-of-memory ends, breadcrumbs, the
  /// app's start, network and file tracing.
  App,
  /// The crash integration alone, for a program with no main run loop, screens or network of its
  /// own (the extension host): the others would have nothing to watch, and their start would
  /// delay the program's work.
  CrashOnly,
};

/// When the crash reports that earlier runs stored are delivered.
enum class StoredCrashReports {
  /// By the start itself (a crash within two seconds of its run's start is delivered before the
  /// start returns, so that a program that keeps crashing at start still reports).
  AtStart,
  /// Only when the program calls deliverStoredCrashReports: a program that someone waits for
  /// (the extension host, whose browser waits for its answer) does its work first.
  WhenAsked,
};

/// Starts the crash reporter with crashReportingDSN() as its only option (and tracing when
/// tracesRequested()), unless the address is empty or readReporterSampleRates() fails (then it
/// returns false and records nothing).
/// The crash integration is installed with it: a crash of this run is recorded and delivered by
/// the next start, as `stored` says. True when the reporter runs afterwards.
bool startCrashReporter(ReporterIntegrations integrations = ReporterIntegrations::App,
                        StoredCrashReports stored = StoredCrashReports::AtStart);

/// With StoredCrashReports::WhenAsked: delivers the crash reports earlier runs stored, waiting at
/// most `timeoutSeconds` until each one's event is stored for sending (a flush then sends it; what
/// is not sent by the end of the program goes with a later start, once).
void deliverStoredCrashReports(double timeoutSeconds);

/// After startCrashReporter(): why crashes of this run are not recorded although the reporter
/// runs (the crash recorder's folders cannot be made); none when they are recorded or the
/// reporter is off. The program goes on either way; a command line says so once as a warning.
std::optional<std::string> crashRecordingProblem();

/// Seconds the end of a program waits for the reporter's last uploads; within the exit's own bound.
inline constexpr double kReporterFlushSeconds = 1.5;

/// One run of a program is one session, started when the app becomes active at the end of its
/// launch: registers its end with the process's shutdown work, once: the session is ended
/// ("exited") and the reporter flushed within kReporterFlushSeconds. Main thread, after
/// startCrashReporter() succeeded.
void startReporterSession();

/// With tracesRequested() and the reporter running: starts the "launch" transaction ("app.launch"),
/// bound to the scope, so that what the command line's launch does (its downloads, its file reads
/// and writes) becomes its spans. Main thread; does nothing otherwise or when one runs already.
void startLaunchTransaction();
/// Finishes the launch transaction and unbinds it from the scope; the reporter sends it, and the
/// end of the session flushes it. Main thread; does nothing when none runs.
void finishLaunchTransaction();

/// Runs `write`, which writes the file at `path` with a stream of its own (not through the data
/// object, whose writes file tracing already sees), and gives its result. With file tracing on and
/// a span bound to the scope, the write is one "file.write" child span, as a data object's write
/// would give: the file's name and size as its description, "file.path" and "file.size" as data.
bool traceStreamedFileWrite(const std::string& path, const std::function<bool()>& write);

/// Runs `read`, which reads the whole file at `path` with a stream of its own (the rule compiler
/// reads each list a window at a time, not through the data object), as traceStreamedFileWrite
/// does a write: one "file.read" child span of the span bound to the scope, with the file's name
/// as its description and "file.path" and "file.size" as data.
void traceStreamedFileRead(const std::string& path, const std::function<void()>& read);

/// The app's end, shared by its programs: posts the will-terminate notification on the calling
/// (main) thread, so that its observers close what they keep open, then ends the process through
/// the shutdown work with `status`.
[[noreturn]] void terminateApp(int status);

}  // namespace fendrel
