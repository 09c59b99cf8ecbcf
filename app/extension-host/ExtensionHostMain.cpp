// fendrel-extension-host: the app's extension host. The browser runs one extension request in it,
// in a process of its own (see browser::runExtensionHostProgram for its arguments and answer).
//
// The host reports crashes as the app does: it starts the crash reporter with FENDREL_DSN's
// address (none or empty: not started) and the request is one session, sent when the host ends.
// The browser waits for the answer, so crashes of earlier hosts are delivered after it.

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/CrashReporting.h"
#include "app/core/CrashReportingDSN.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "platform/browser/ExtensionHost.h"
#include "platform/foundation/Console.h"

namespace {

/// The crash reporter's session for one request: started with the reporter, ended and sent when
/// the host returns, whichever way it returns (after the answer: the browser does not wait for it).
/// The browser waits for the answer, so the reporter starts with the crash integration alone: the
/// host runs no main loop, shows nothing and makes no requests of its own.
class ReporterSession {
 public:
  ReporterSession() {
    running_ = fendrel::startCrashReporter(fendrel::ReporterIntegrations::CrashOnly,
                                          fendrel::StoredCrashReports::WhenAsked);
    if (running_) DozidiSDK::startSession();
  }
  ~ReporterSession() {
    if (!running_) return;
    // The browser has its answer: an earlier host's crash is stored for sending now, and goes
    // with this session's end (or with a later host, when the server does not take it in time).
    fendrel::deliverStoredCrashReports(kFlushSeconds);
    DozidiSDK::endSession();
    DozidiSDK::flush(kFlushSeconds);
  }
  ReporterSession(const ReporterSession&) = delete;
  ReporterSession& operator=(const ReporterSession&) = delete;

 private:
  /// How long the host waits at its end for the session to be sent; the browser waits as long.
  static constexpr double kFlushSeconds = 1.5;
  bool running_ = false;
};

}  // namespace

constexpr const char* kUsage =
    "Usage: fendrel-extension-host PLUGIN BUNDLE\n"
    "Runs one content-blocker request of the extension plug-in PLUGIN (its bundle folder BUNDLE) and\n"
    "reports the rule file it answers. The browser starts it for each reload; it is not meant to be\n"
    "run by hand.\n"
    "\n"
    "Options:\n"
    "  -h, --help  print this text and exit\n"
    "\n"
    "Crashes in the request are reported to $FENDREL_DSN when set.\n";

int main(int argc, char** argv) {
  foundation::Console::openClosedStandardStreams();
  // A browser that has gone before the answer makes the answer's write fail, which ends the
  // request as a failed one: never a crash report of its own.
  foundation::Console::ignoreBrokenPipes();
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    // The help is the run's whole product: a failed write of it is a failed run.
    const int error = foundation::Console::writeText(STDOUT_FILENO, kUsage);
    return error == 0 || error == EPIPE ? 0 : 1;
  }
  if (auto rates = fendrel::readReporterSampleRates(); !rates) {
    (void)foundation::Console::writeLine(STDERR_FILENO,
                                         "fendrel-extension-host: error: " + rates.error().localizedDescription());
    return 2;
  }
  // The browser starts the host, so a bad address cannot stop it: the reason is logged, on the
  // browser's log of the host, and the request is answered without crash reporting.
  if (auto dsn = fendrel::checkCrashReportingDSN(); !dsn) {
    (void)foundation::Console::writeLine(STDERR_FILENO, "fendrel-extension-host: warning: " +
                                                            dsn.error().localizedDescription() +
                                                            "; crash reporting is off");
  }
  std::optional<ReporterSession> session;
  // Started once the main bundle is known (the reporter names the release after it) and before
  // the request: a crash in the request is reported.
  return browser::runExtensionHostProgram(argc, argv, {.beforeRequest = [&] { session.emplace(); }});
}
