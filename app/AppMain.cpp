// fendrel-app: the app with its screens. By default it shows them in a window on the desktop;
// with --headless it runs the same app on the main run loop alone, until interrupted. Both use
// the device root, configuration and browser stand-in that `fendrel` uses.

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/AppLaunch.h"
#include "app/core/AppEnd.h"
#include "app/core/EnabledListDownloads.h"
#include "app/cli/StartChecks.h"
#include "app/core/CrashReporting.h"
#include "app/core/SharedAux.h"
#include "app/cli/CommandLine.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileWatchProblem.h"
#include "platform/foundation/NotificationCenter.h"
#include "app/screens/AppDelegate.h"
#include "app/screens/StyledControls.h"
#include "app/screens/WhitelistEntryViewController.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/browser/WebPageWindow.h"
#include "platform/dispatch/EndSignals.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Log.h"
#include "platform/uikit/desktop/DesktopHost.h"
#include "platform/uikit/desktop/DesktopWindow.h"
#include "platform/uikit/render/FontTextMeasurer.h"
#include "platform/uikit/render/ImageDecoding.h"
#include "platform/uikit/TextMeasurer.h"
#include "platform/uikit/Window.h"
#include "platform/cli/ShownText.h"

namespace {

constexpr const char* kProgram = "fendrel-app";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: fendrel-app [OPTION]...\n"
    "Runs the Fendrel app with its screens, in a window on the desktop.\n"
    "\n"
    "Options:\n"
    "  --device DIR  the device root [default: $FENDREL_DEVICE_ROOT, else\n"
    "                $XDG_DATA_HOME/fendrel, else ~/.local/share/fendrel]\n"
    "  --headless    run the app without a window, on its main run loop only, until interrupted\n"
    "                (SIGINT ends it with status 130, SIGTERM with 143, SIGHUP with 129; closing\n"
    "                the window with 0)\n"
    "  -h, --help    print this text and exit\n"
    "\n"
    "The configuration hosts are $FENDREL_CONFIG_BASES and the crash-reporting address is\n"
    "$FENDREL_DSN when set; a value of either that cannot be used ends the program with status 2.\n";

/// Writes `line` to standard error whole, through the one writer that every line of the process
/// shares: the compile service's threads and the app's console lines write at the same time.
void say(const std::string& line) { (void)foundation::Console::writeLine(STDERR_FILENO, line); }

// An end asked by a signal has the shell's status for it (128 + the signal), as `fendrel`'s does;
// closing the window is the app's ordinary end.
int exitStatusAfterRun() { return dispatch::endSignalExitStatus(); }

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

/// "8 s", "3 min".
std::string secondsText(double seconds) {
  const long whole = std::lround(seconds);
  if (whole >= 120 && whole % 60 == 0) return std::to_string(whole / 60) + " min";
  return std::to_string(whole) + " s";
}

/// What follows a failed attempt, after "the change waits". A failure that may pass is tried
/// again while the app runs; the time-out of the browser's compiler names its own remedy; the
/// end of the program says what applies a change it leaves.
std::string whatFollows(const fendrel::CompilationOutcome& outcome) {
  if (outcome.retryScheduled) return ", and the app tries again in " + secondsText(outcome.retryDelay);
  if (outcome.refusedForGood()) return " for a change of the lists or the whitelist: the browser cannot take this rule file";
  return "";
}

/// Without a window nothing shows what the app does: standard error says when it applies the
/// rules (compiles them and has the browser reload them) and how that ended. The observer runs on
/// the compile service's threads; each line is written whole.
void sayWhatTheHeadlessAppDoes() {
  foundation::NotificationCenter::defaultCenter().addObserver("busyOn", nullptr, [](const foundation::Notification&) {
    say(std::string(kProgram) + ": applying the rules: compiling the enabled lists and the whitelist for the browser");
  });
  // A reload that waits for another program holding the browser's rules (a stopped command keeps
  // them until it is continued) names it, once per holder.
  foundation::NotificationCenter::defaultCenter().addObserver(
      browser::ContentBlockerReloadWaitNotification, nullptr, [](const foundation::Notification& notification) {
        static std::string named;
        const std::string holders = notification.userInfo["holders"].asString().value_or("");
        if (holders.empty() || holders == named) return;
        named = holders;
        say(std::string(kProgram) + ": waiting for the browser's rules, held by " +
            fendrel::cli::shownReason(holders) + "; the rules are applied once it lets go of them");
      });
  fendrel::SharedAux::shared().setCompilationObserver([](const fendrel::CompilationOutcome& outcome) {
    if (outcome.succeeded()) {
      say(std::string(kProgram) + ": finished applying the rules: the browser has them");
      return;
    }
    const foundation::Error& error = outcome.joinJsonsError ? *outcome.joinJsonsError : *outcome.reloadError;
    say(std::string(kProgram) + ": the browser did not take the rules: " +
        fendrel::cli::shownReason(error.localizedDescription()) + "; the change waits" + whatFollows(outcome));
  });
}

/// A watch that tells the app of other programs' changes is said to have met a problem, or to
/// have ended, once, in the program's own words; the app goes on without it.
void reportWatchProblems() {
  foundation::NotificationCenter::defaultCenter().addObserver(
      foundation::FileWatchProblemNotification, nullptr, [](const foundation::Notification& notification) {
        say(std::string(kProgram) + ": warning: " +
            fendrel::cli::shownReason(notification.userInfo["message"].asString().value_or("?")));
      });
}

int fail(const std::string& message) {
  say(std::string(kProgram) + ": error: " + fendrel::cli::terminalSafe(message));
  return kExitFailure;
}

int usageError(const std::string& message) {
  say(std::string(kProgram) + ": " + fendrel::cli::terminalSafe(message) + "\nTry '" + kProgram +
      " --help' for more information.");
  return kExitUsage;
}

int appMain(int argc, char** argv) {
  bool headless = false;
  std::optional<std::string> device;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // The help is the run's whole product: a failed write of it is a failed run.
      const int error = foundation::Console::writeText(STDOUT_FILENO, kUsage);
      if (error == 0 || error == EPIPE) return 0;
      return fail(foundation::Error::posix(error, "cannot write the help to standard output").localizedDescription());
    }
    if (arg == "--headless") {
      headless = true;
      continue;
    }
    if (arg == "--device" || arg.starts_with("--device=")) {
      std::string folder;
      if (arg != "--device") {
        folder = arg.substr(arg.find('=') + 1);
      } else if (i + 1 < argc) {
        folder = argv[++i];
      } else {
        return usageError("option '--device' needs a value");
      }
      if (folder.empty()) return usageError("option '--device' needs a folder");
      device = folder;
      continue;
    }
    if (arg.size() >= 2 && arg[0] == '-') return usageError("unknown option " + fendrel::cli::quotedText(arg));
    // A command of `fendrel`'s given to the app, or a stray word: the app takes none.
    std::string message = "takes no operand, but was given " + fendrel::cli::quotedText(arg);
    if (fendrel::cli::isFendrelCommand(arg)) message += " (the command line is 'fendrel " + std::string(arg) + "')";
    return usageError(message);
  }

  if (auto settings = fendrel::cli::checkStartSettings(); !settings) {
    say(std::string(kProgram) + ": error: " + fendrel::cli::terminalSafe(settings.error().localizedDescription()));
    return kExitUsage;
  }
  if (device) {
    // Set before anything reads it; the browser's extension host inherits it as well.
    std::error_code error;
    auto root = std::filesystem::absolute(*device, error);
    ::setenv("FENDREL_DEVICE_ROOT", (error ? *device : root.string()).c_str(), 1);
  }
  // The window shows web pages: their engine starts while this is the program's only thread.
  if (!headless) browser::WebPageWindow::startEngine();
  // The app runs on from what earlier runs fetched, so this is no reason to stop; but without a
  // word the main screen would wait for hosts that never answer.
  if (fendrel::cli::onlyBuiltInConfigurationHosts()) {
    say(std::string(kProgram) + ": warning: " + fendrel::cli::noConfigurationHostAdvice() +
        "; nothing is fetched, and the app shows the configuration an earlier run fetched, if any");
  }

  dispatch::catchEndSignals();
  // A write past the file-size limit fails with EFBIG and is reported, instead of ending the app.
  ::signal(SIGXFSZ, SIG_IGN);
  dispatch::bindMainThread();

  // In the window, text is laid out with the fonts that draw it.
  if (!headless) uikit::TextMeasurer::setCurrent(std::make_shared<uikit::FontTextMeasurer>());
  // The window shows the screen: its size is a fact of this run, which a headless one lacks.
  uikit::UIScreen::main().setOnDisplay(!headless);
  uikit::useDecodedArchiveImages();
  reportWatchProblems();
  // The screens' and the toolkit's diagnostics (a launch count that cannot be stored, a missing
  // resource) are this program's warnings, said as its other lines are.
  uikit::UIKitLog::setSink(
      [](const std::string& line) { say(std::string(kProgram) + ": warning: " + fendrel::cli::shownReason(line)); });
  // A running app keeps trying a change the browser did not take, for as long as it runs.
  fendrel::SharedAux::shared().setRetryPolicy(fendrel::SharedAux::RetryPolicy::UntilApplied);
  fendrel::AppDelegate delegate;
  // In the window, the first screen goes in when the window is first on the screen, where the
  // app's start ends; headless, at once.
  const auto firstScreen = headless ? fendrel::FirstScreen::Now : fendrel::FirstScreen::WhenOnScreen;
  if (auto launched = fendrel::launchApp(delegate, firstScreen); !launched)
    return fail("cannot start the app: " + fendrel::cli::shownReason(launched.error().localizedDescription()));
  // The reporter runs on without its crash recorder; the user hears of it once.
  if (auto problem = fendrel::crashRecordingProblem())
    say(std::string(kProgram) + ": warning: " + fendrel::cli::shownReason(*problem));

  if (headless) {
    sayWhatTheHeadlessAppDoes();
    say(std::string(kProgram) + ": started without a window on " + fendrel::cli::shownReason(foundation::DeviceRoot::path()) +
        "; SIGINT or SIGTERM ends it");
    while (dispatch::caughtEndSignal() == 0) {
      // The end signals' handler wakes the loop: idle, it sleeps until then.
      dispatch::runMainLoopUntil([] { return dispatch::caughtEndSignal() != 0; }, dispatch::kForever,
                                 dispatch::Recheck::Never);
    }
    say(std::string(kProgram) + ": ending on " + signalName(dispatch::caughtEndSignal()));
    return exitStatusAfterRun();
  }
  uikit::DesktopWindow::Options options;
  options.title = fendrel::appName();
  options.size = uikit::UIScreen::main().bounds().size;
  options.minimumSize = fendrel::kSmallestAppWindow;
  auto host = std::make_shared<uikit::ApplicationDesktopHost>();
  // Closing the window on a whitelist rule typed and not saved asks first, as Escape does.
  host->onCloseRequest = fendrel::whitelistEntryLetsTheWindowClose;
  auto window = uikit::DesktopWindow::open(host, options);
  if (!window) {
    return fail("cannot open the window: " + fendrel::cli::shownReason(window.error().localizedDescription()) +
                " (try --headless)");
  }
  fendrel::useDesktopServices((*window)->nativeWindow());
  (*window)->runUntil([] { return dispatch::caughtEndSignal() != 0; }, dispatch::kForever, dispatch::Recheck::Never);
  if (const int signal = dispatch::caughtEndSignal(); signal != 0) {
    say(std::string(kProgram) + ": ending on " + signalName(signal));
  }
  return exitStatusAfterRun();
}

}  // namespace

int main(int argc, char** argv) {
  foundation::Console::openClosedStandardStreams();
  // Window closed or signal: the same end as `fendrel`'s. The window is gone by now; a list
  // switched just before is compiled and handed to the browser first. Threads of the network, the
  // browser and the configuration may still be running: will-terminate is posted, the registered
  // shutdown work runs (the reporter's session ends and is sent), then the process ends without
  // tearing down what they use.
  foundation::Console::ignoreBrokenPipes();
  const int status = appMain(argc, argv);
  // So is a list switched on whose file is still on its way (the first start's first list).
  if (uikit::UIApplication::shared().hasFinishedLaunching()) fendrel::finishEnabledListDownloads(kProgram, say);
  fendrel::endApp(status, kProgram, fendrel::CompilationInFlight::Finish, say);
}
