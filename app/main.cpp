// fendrel: the app, headless. Each run is one launch of the app on the device root, driven through
// its screens by the command given on the command line.

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli/AppSession.h"
#include "app/cli/ChangeVerdict.h"
#include "app/cli/CommandLine.h"
#include "app/cli/Commands.h"
#include "app/cli/EventLog.h"
#include "app/core/AppEnd.h"
#include "app/core/CrashReporting.h"
#include "app/core/SettingsWork.h"
#include "app/cli/StartChecks.h"
#include "platform/dispatch/EndSignals.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProgramWorkLock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/cli/ShownText.h"

namespace {

using namespace fendrel::cli;

int usageError(const std::string& message) {
  EventLog::shared().diagnostic(std::string(kProgram) + ": " + message);
  EventLog::shared().diagnostic(std::string("Try '") + kProgram + " --help' for more information.");
  return kExitUsage;
}

/// Says once, on standard error, when the settings store found its file unreadable and set it
/// aside; the app goes on from its defaults.
void reportUnreadableSettings() {
  foundation::NotificationCenter::defaultCenter().addObserver(
      foundation::UserDefaults::kUnreadableFileSetAsideNotification, nullptr, [](const foundation::Notification& n) {
        EventLog::shared().diagnostic(std::string(kProgram) + ": warning: the settings file " +
                                      shownReason(n.userInfo["path"].asString().value_or("?")) +
                                      " cannot be read; it is kept as " +
                                      shownReason(n.userInfo["keptAs"].asString().value_or("?")) +
                                      " and the app starts from its default settings");
      });
}

/// The last line of a command that changes the settings: whether its change is stored and whether
/// the browser has it. Said as the app ends, after the compilation that the end finishes, so that
/// it tells what the browser has then.
void sayChangeVerdictAtTheEnd() {
  foundation::NotificationCenter::defaultCenter().addObserver(
      "UIApplicationWillTerminateNotification", nullptr, [](const foundation::Notification&) {
        if (auto line = ChangeVerdict::shared().line()) EventLog::shared().diagnostic(*line);
      });
}

/// A run whose product is what it prints (a listing, the help) failed when that could not be
/// written, and says why. A reader that has gone (EPIPE) took what it wanted: that is no failure,
/// and nothing is said. A command that changes the settings or launches the app keeps the status
/// of its work, which its last line tells.
int withResultsWritten(int status, bool printingIsTheWork) {
  const int error = EventLog::shared().resultsWriteError();
  if (error == 0 || error == EPIPE) return status;
  const bool failed = printingIsTheWork && status == kExitSuccess;
  EventLog::shared().diagnostic(
      std::string(kProgram) + (failed ? ": error: " : ": warning: ") +
      foundation::Error::posix(error, "cannot write the results to standard output").localizedDescription());
  return failed ? kExitFailure : status;
}

/// Every command but those that only read what is stored, the demo server, which changes nothing
/// and runs until interrupted, and a demo on a device root of its own (one not given).
bool mayChangeSettings(const Invocation& invocation) {
  const std::string_view command = invocation.entry->name;
  if (command == "lists" || command == "state" || command == "demo-server") return false;
  if (command == "demo") return invocation.device.has_value();
  return !(command == "whitelist" && !invocation.arguments.empty() && invocation.arguments[0] == "list");
}

/// Marks this command at work on the device root's settings. A command that cannot is told so:
/// it then runs unmarked, and a running app neither waits for it nor hears of its end. On a device
/// root that does not exist yet no app runs, and there is nothing to tell.
void holdSettingsWorkLock() {
  const std::string path = fendrel::settingsWorkLockPath();
  auto held = foundation::ProgramWorkLock::holdUntilExit(path);
  if (held) return;
  std::error_code ignored;
  if (held.error().is(foundation::kPOSIXErrorDomain, ENOENT) &&
      !std::filesystem::exists(std::filesystem::path(path).parent_path(), ignored)) {
    return;
  }
  EventLog::shared().diagnostic(std::string(kProgram) + ": warning: " + shownReason(held.error().localizedDescription()) +
                                "; this command runs without its mark there, so a running app does not learn of its "
                                "end and does not apply what it leaves waiting until the app starts again");
}

}  // namespace

int main(int argc, char** argv) {
  foundation::Console::openClosedStandardStreams();
  foundation::Console::ignoreBrokenPipes();
  EventLog::shared().takeOverStandardOutput();
  auto invocation = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  int status = kExitSuccess;
  if (!invocation) {
    status = usageError(invocation.error().localizedDescription());
  } else if (invocation->help) {
    std::string usage = usageText();
    if (usage.ends_with('\n')) usage.pop_back();
    EventLog::shared().text(usage);
    status = withResultsWritten(status, true);
  } else if (auto settings = checkStartSettings(); !settings) {
    // A setting the program cannot use is refused before the app starts, not taken as "off".
    EventLog::shared().diagnostic(std::string(kProgram) + ": error: " + settings.error().localizedDescription());
    status = kExitUsage;
  } else {
    if (invocation->device) {
      // Set before anything reads it; the browser's extension host inherits it as well.
      std::error_code error;
      auto root = std::filesystem::absolute(*invocation->device, error);
      ::setenv("FENDREL_DEVICE_ROOT", (error ? *invocation->device : root.string()).c_str(), 1);
    }
    dispatch::catchEndSignals();
    // A write past the file-size limit then fails with EFBIG and is reported like any failed
    // write, instead of the signal ending the program silently with its temporary file left.
    ::signal(SIGXFSZ, SIG_IGN);
    reportUnreadableSettings();
    sayChangeVerdictAtTheEnd();
    // A running app applies what this command leaves waiting once it has ended, not before.
    if (mayChangeSettings(*invocation)) holdSettingsWorkLock();
    status = invocation->entry->run(*invocation);
    // The commands end an interrupted run alike; SIGTERM's end has its own status.
    if (status == kExitInterrupted) status = dispatch::endSignalExitStatus();
    // The commands that only read send their events to standard error and print a listing.
    status = withResultsWritten(status, EventLog::shared().eventsToStandardError());
  }
  // A change the browser is being given is finished first, unless the user's own time limit ran
  // out. Threads of the network, the browser and the configuration's retry timers may still be
  // running: the app's end posts will-terminate, the registered shutdown work runs, then the
  // process ends without tearing down what they use.
  const auto inFlight =
      status == kExitTimeout ? fendrel::CompilationInFlight::Abandon : fendrel::CompilationInFlight::Finish;
  fendrel::endApp(status, kProgram, inFlight, [](const std::string& line) { EventLog::shared().diagnostic(line); });
}
