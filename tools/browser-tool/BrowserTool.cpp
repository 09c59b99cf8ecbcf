// fendrel-browser: the command line of the browser stand-in.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/ShownText.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/browser/ExtensionFiles.h"
#include "platform/browser/ExtensionRegistry.h"
#include "platform/browser/WebPageWindow.h"
#include "platform/browser/BrowserError.h"
#include "platform/dispatch/CallbackGuard.h"
#include "platform/dispatch/EndSignals.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ShutdownWork.h"
#include "platform/cli/CommandLineSuggestion.h"

namespace {

constexpr const char* kTool = "fendrel-browser";
// How long `reload` and `state` wait for the browser's answer before giving up; a browser told
// to never answer (control.json) would otherwise hold the tool for ever.
constexpr double kAnswerTimeLimitSeconds = 120;

constexpr const char* kUsage =
    "Usage: fendrel-browser [OPTION]... COMMAND [ARG]...\n"
    "Drives the browser stand-in of the device root ($FENDREL_DEVICE_ROOT, else\n"
    "$XDG_DATA_HOME/fendrel, else ~/.local/share/fendrel).\n"
    "\n"
    "Commands:\n"
    "  install ID PLUGIN BUNDLE   install the content-blocker extension ID: PLUGIN a shared object that\n"
    "                             exports BrowserExtensionBeginRequest, BUNDLE a folder with Info.json\n"
    "  set-enabled ID on|off      switch the extension on or off in the browser's settings\n"
    "  state ID                   print whether the extension is enabled (\"enabled\" or \"disabled\")\n"
    "  reload ID                  reload the extension's rules, as an app asks the browser to\n"
    "  rules ID                   print the rules the browser last applied for the extension\n"
    "  open ADDRESS               show the page at ADDRESS in a window, with the rules applied for\n"
    "                             every enabled extension; Done, Escape, Ctrl-C or SIGTERM closes it;\n"
    "                             a name without a scheme (example.org) is opened as https\n"
    "\n"
    "Options:\n"
    "      --device DIR           use the device root DIR (in place of $FENDREL_DEVICE_ROOT)\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "The device root must exist (`fendrel` makes it on first use); nothing is created in a missing one.\n"
    "Exit status: 0 done, 1 failed, 2 usage error, 129 hung up (SIGHUP), 130 interrupted (SIGINT),\n"
    "143 terminated (SIGTERM).\n";


/// Whether a command works on the browser's state, which `fendrel launch` sets up with the app's
/// extension, or may start the browser on a device root that has none yet.
enum class NeedsBrowser : bool { No, Yes };

struct Command {
  const char* name;
  /// The operands as the usage names them; a command takes as many as are named here.
  std::vector<const char*> operands;
  NeedsBrowser needsBrowser;
  int (*run)(const std::vector<std::string>& args);
};

/// Writes `line` to standard error whole, through the one writer of the process's lines.
void say(const std::string& line) { (void)foundation::Console::writeLine(STDERR_FILENO, line); }

int usageError(const std::string& message) {
  say(std::string(kTool) + ": " + fendrel::cli::terminalSafe(message) + "\nTry '" + kTool +
      " --help' for more information.");
  return 2;
}

int runtimeError(const std::string& message) {
  say(std::string(kTool) + ": error: " + fendrel::cli::terminalSafe(message));
  return 1;
}

/// Writes `text` (whole lines) to standard output. 0 when it is written, and when nobody reads
/// standard output any more (EPIPE: the reader took what it wanted, and the command's work stands);
/// else 1, with the reason said on standard error: a closed standard output (EBADF) or a full
/// device fails the run, whose outcome then reached nobody.
int printResult(std::string_view text) {
  const int error = foundation::Console::writeText(STDOUT_FILENO, text);
  if (error == 0 || error == EPIPE) return 0;
  return runtimeError(foundation::Error::posix(error, "cannot write to standard output").localizedDescription());
}

/// An extension's identifier as a message names it: escaped and, when long, cut as every text
/// from outside is.
std::string shownIdentifier(const std::string& identifier) { return fendrel::cli::shownText(identifier); }

/// The identifier as it stands in a command that a message advises: itself where it is shown
/// as it is, else the usage's placeholder, as a cut or escaped one could not be run.
std::string typedIdentifier(const std::string& identifier) {
  return shownIdentifier(identifier) == identifier ? identifier : "ID";
}

/// What failed, as the browser says it, and what to do about it where the tool knows. The
/// platform's error domains and codes mean nothing to a person and are left out.
std::string explained(const foundation::Error& error, const std::string& rawIdentifier = "ID") {
  const std::string said = fendrel::cli::shownReason(error.localizedDescription());
  const std::string shown = shownIdentifier(rawIdentifier);
  const std::string identifier = typedIdentifier(rawIdentifier);
  const auto is = [&](const char* domain, auto code) { return error.is(domain, static_cast<std::int64_t>(code)); };
  if (is(browser::kSFErrorDomain, browser::SFErrorCode::NoExtensionFound)) {
    return "no extension " + shown + " is installed in the browser; install it first with `fendrel-browser install " +
           identifier + " PLUGIN BUNDLE` (the app's own extension is installed by `fendrel launch`)";
  }
  if (is(browser::kSFErrorDomain, browser::SFErrorCode::NoAttachmentFound)) {
    return said + "; the extension must answer with a readable rule file: check its plug-in, then reload";
  }
  if (is(browser::kSFErrorDomain, browser::SFErrorCode::LoadingInterrupted)) {
    // A reason that says what to do already ends in its advice.
    if (said.find('`') != std::string::npos) return said;
    return said + "; the rules applied before stay in force; try `fendrel-browser reload " + identifier + "` again";
  }
  if (error.domain() == browser::kWebKitRuleListErrorDomain) {
    return "the browser refused the rule file: " + said + "; the rules applied before stay in force; fix the " +
           "rules the extension answers with, then reload";
  }
  if (is(browser::kBrowserErrorDomain, browser::BrowserErrorCode::DamagedStateFile)) {
    return said + "; repair that file, or remove it and install or switch the extensions again";
  }
  if (is(browser::kBrowserErrorDomain, browser::BrowserErrorCode::NoDeviceRoot)) {
    return said + "; name one with --device DIR or $FENDREL_DEVICE_ROOT";
  }
  return said;
}

int interrupted() {
  say(std::string(kTool) + ": interrupted");
  return dispatch::endSignalExitStatus();
}

/// Waits on the main thread for one answer of the browser, which comes on a thread of its own,
/// or for a signal that ends the tool.
template <class Answer>
class AnswerWaiter {
 public:
  void deliver(Answer answer) {
    {
      std::lock_guard lock(mutex_);
      answer_ = std::move(answer);
    }
    dispatch::wakeMainLoop();
  }
  /// The answer; none when a signal came first or the browser took too long.
  std::optional<Answer> wait() {
    dispatch::runMainLoopUntil([&] { return dispatch::caughtEndSignal() != 0 || answered(); }, kAnswerTimeLimitSeconds,
                               dispatch::Recheck::Never);
    std::lock_guard lock(mutex_);
    return dispatch::caughtEndSignal() != 0 ? std::nullopt : answer_;
  }

 private:
  bool answered() {
    std::lock_guard lock(mutex_);
    return answer_.has_value();
  }

  std::mutex mutex_;
  std::optional<Answer> answer_;
};

int install(const std::vector<std::string>& args) {
  std::error_code ignored;
  std::string plugin = std::filesystem::absolute(args[1], ignored).lexically_normal().string();
  std::string bundle = std::filesystem::absolute(args[2], ignored).lexically_normal().string();
  // A record of files the extension host cannot use would only fail later, at the first reload:
  // they are refused as the arguments they are, before anything is recorded.
  if (auto checked = browser::checkExtensionPlugIn(plugin); !checked) {
    return usageError("cannot install " + shownIdentifier(args[0]) + ": " +
                      fendrel::cli::shownReason(checked.error().localizedDescription()));
  }
  if (auto checked = browser::checkExtensionBundle(bundle); !checked) {
    return usageError("cannot install " + shownIdentifier(args[0]) + ": " +
                      fendrel::cli::shownReason(checked.error().localizedDescription()));
  }
  auto registry = browser::ExtensionRegistry::forDevice();
  if (!registry) return runtimeError(explained(registry.error(), args[0]));
  if (auto done = registry->install(args[0], plugin, bundle); !done) {
    return runtimeError("cannot install " + shownIdentifier(args[0]) + ": " + explained(done.error(), args[0]));
  }
  // The extension is installed; a line that cannot be written still fails the run, as the
  // caller cannot learn the outcome from it.
  return printResult("installed " + args[0] + "\n");
}

int setEnabled(const std::vector<std::string>& args) {
  if (args[1] != "on" && args[1] != "off") {
    return usageError("set-enabled takes 'on' or 'off', not " + fendrel::cli::quotedText(args[1]));
  }
  auto registry = browser::ExtensionRegistry::forDevice();
  if (!registry) return runtimeError(explained(registry.error(), args[0]));
  if (auto done = registry->setEnabled(args[0], args[1] == "on"); !done) {
    return runtimeError("cannot switch " + shownIdentifier(args[0]) + ": " + explained(done.error(), args[0]));
  }
  return printResult(args[0] + (args[1] == "on" ? " enabled\n" : " disabled\n"));
}

int state(const std::vector<std::string>& args) {
  using Answer = std::pair<std::optional<bool>, std::optional<foundation::Error>>;
  auto waiter = std::make_shared<AnswerWaiter<Answer>>();
  browser::ContentBlockerManager::getStateOfContentBlocker(
      args[0], [waiter](std::optional<bool> enabled, std::optional<foundation::Error> error) {
        waiter->deliver({enabled, std::move(error)});
      });
  auto answer = waiter->wait();
  if (dispatch::caughtEndSignal() != 0) return interrupted();
  if (!answer) return runtimeError("the browser did not answer");
  if (answer->second) {
    return runtimeError("cannot get the state of " + shownIdentifier(args[0]) + ": " +
                        explained(*answer->second, args[0]));
  }
  return printResult(answer->first.value_or(false) ? "enabled\n" : "disabled\n");
}

int reload(const std::vector<std::string>& args) {
  using Answer = std::optional<foundation::Error>;
  auto waiter = std::make_shared<AnswerWaiter<Answer>>();
  browser::ContentBlockerManager::reloadContentBlocker(
      args[0], [waiter](std::optional<foundation::Error> error) { waiter->deliver(std::move(error)); });
  auto answer = waiter->wait();
  // Ending through the shutdown work stops the browser's compile and removes its files.
  if (dispatch::caughtEndSignal() != 0) return interrupted();
  if (!answer) return runtimeError("cannot reload " + shownIdentifier(args[0]) + ": the browser did not answer");
  if (*answer) return runtimeError("cannot reload " + shownIdentifier(args[0]) + ": " + explained(**answer, args[0]));
  return printResult("reloaded " + args[0] + "\n");
}

int rules(const std::vector<std::string>& args) {
  const std::string cannot = "cannot read the rules of " + shownIdentifier(args[0]) + ": ";
  if (!browser::ExtensionRegistry::isValidIdentifier(args[0])) return runtimeError(cannot + "not a valid identifier");
  std::string path = foundation::DeviceRoot::browserPath() + "/applied/" + args[0] + ".json";
  auto data = foundation::FileManager::defaultManager().readRegularFile(path, browser::ContentBlockerManager::kMaxRuleFileLength);
  if (!data) {
    // Say first whether the extension is there to be reloaded at all: an identifier nothing was
    // installed under has no rules, whatever its file name does.
    auto registry = browser::ExtensionRegistry::forDevice();
    if (!registry) return runtimeError(cannot + explained(registry.error(), args[0]));
    if (auto installed = registry->lookup(args[0]); !installed) return runtimeError(cannot + explained(installed.error(), args[0]));
  }
  if (!data && data.error().is(foundation::kCocoaErrorDomain,
                               static_cast<std::int64_t>(foundation::CocoaError::FileReadNoSuchFile))) {
    return runtimeError("the browser has applied no rules of " + shownIdentifier(args[0]) +
                        " yet; `fendrel-browser reload " + typedIdentifier(args[0]) +
                        "` (or `fendrel launch`) applies them");
  }
  if (!data) return runtimeError(cannot + fendrel::cli::shownReason(data.error().localizedDescription()));
  std::string text(data->view());
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return printResult(text);
}

/// Wakes GTK's loop when the main run loop is woken, as the end-signal handler does: the loop
/// then sees the signal at once. Called back by GLib: nothing may unwind into it.
gboolean mainLoopWoken(gint, GIOCondition, gpointer) noexcept {
  dispatch::guardCallback("fendrel-browser: main loop woken", [] { dispatch::drainMainQueue(); }, [](const char*) {});
  return G_SOURCE_CONTINUE;
}

/// Closes the page window for a caught SIGINT or SIGTERM and gives the status to end with.
int closeInterrupted(std::unique_ptr<browser::WebPageWindow> window) {
  window.reset();
  // The window's destruction reaches the display before the process ends.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  gdk_display_flush(gdk_display_get_default());
  return interrupted();
}

/// The address a person means by `typed`: itself when it has a scheme, else the https address
/// of a bare name with an optional port and path ("example.org", "localhost:8080/page"), which
/// is how `fendrel whitelist add` reads a name too. https, as a browser's address bar tries first
/// today: a page that has it is never fetched in the clear, and one that has not fails to load
/// with the reason said, where http would show it without a word.
std::string pageAddress(const std::string& typed) {
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (typed.empty() || !(isLetter(typed.front()) || isDigit(typed.front()))) return typed;
  // Text with white space or a backslash is no name; it is refused as the address it is.
  if (typed.find_first_of(" \t\n\r\\") != std::string::npos) return typed;
  const std::size_t colon = typed.find(':');
  const std::size_t pathStart = typed.find_first_of("/?#");
  if (colon != std::string::npos && colon < pathStart) {
    // "name:digits" is a host with its port; any other word before a colon is a scheme
    // ("http:", "mailto:"), as is a word without a dot ("about:blank").
    const std::string_view port = std::string_view(typed).substr(colon + 1, pathStart - colon - 1);
    const bool hostWithPort = !port.empty() && std::all_of(port.begin(), port.end(), isDigit);
    if (!hostWithPort) return typed;
  }
  return "https://" + typed;
}

int openPage(const std::vector<std::string>& typed) {
  const std::vector<std::string> args = {pageAddress(typed[0])};
  // Before GTK and WebKit start threads of their own.
  browser::WebPageWindow::startEngine();
  if (!gtk_init_check(nullptr, nullptr)) return runtimeError("cannot open a window: no display (is DISPLAY set?)");
  if (const int wake = dispatch::mainLoopWakeDescriptor(); wake >= 0) g_unix_fd_add(wake, G_IO_IN, mainLoopWoken, nullptr);
  bool closed = false;
  auto window = browser::WebPageWindow::open(args[0], foundation::DeviceRoot::browserPath(),
                                             [&closed] { closed = true; }, {});
  if (!window) return runtimeError(explained(window.error()));
  using PageState = browser::WebPageWindow::PageState;
  const auto ending = [] { return dispatch::caughtEndSignal() != 0; };
  while (!closed && !ending() && (*window)->pageState() == PageState::ApplyingRules) gtk_main_iteration_do(TRUE);
  if (ending()) return closeInterrupted(std::move(*window));
  std::string rules;
  for (const auto& identifier : (*window)->appliedRuleLists()) rules += (rules.empty() ? "" : ", ") + identifier;
  // The page stays shown whether or not these lines reach anyone; the run fails at its end when
  // one did not.
  int written = printResult("showing " + fendrel::cli::shownText(args[0]) + " with the rules of: " +
                            (rules.empty() ? "no extension" : fendrel::cli::shownReason(rules)) + "\n");
  for (const auto& reason : (*window)->unappliedRuleLists())
    say(std::string(kTool) + ": no rules applied for " + fendrel::cli::shownReason(reason));
  // A failed load is said at once, while the window shows WebKit's error page, and again in the
  // exit status once the window is closed.
  bool failureSaid = false, loadSaid = false;
  while (!closed) {
    gtk_main_iteration_do(TRUE);
    if (ending()) return closeInterrupted(std::move(*window));
    if ((*window)->pageState() == PageState::Loaded && !loadSaid) {
      loadSaid = true;
      // A standard output that failed once is not tried, nor its failure said, again.
      if (written == 0) written = printResult("loaded " + fendrel::cli::shownText(args[0]) + "\n");
    }
    if ((*window)->pageState() == PageState::Failed && !failureSaid) {
      failureSaid = true;
      say(std::string(kTool) + ": error: cannot load " + fendrel::cli::shownText(args[0]) + ": " +
          fendrel::cli::shownReason(explained(*(*window)->loadError())));
    }
  }
  if ((*window)->pageState() == PageState::Loaded) return written;
  if (failureSaid) return 1;
  return runtimeError("the window was closed before " + fendrel::cli::shownText(args[0]) + " had loaded");
}

const Command kCommands[] = {
    {"install", {"ID", "PLUGIN", "BUNDLE"}, NeedsBrowser::No, install},
    {"set-enabled", {"ID", "on|off"}, NeedsBrowser::Yes, setEnabled},
    {"state", {"ID"}, NeedsBrowser::Yes, state},
    {"reload", {"ID"}, NeedsBrowser::Yes, reload},
    {"rules", {"ID"}, NeedsBrowser::Yes, rules},
    // A root without the browser would show the page with nothing blocked, and gain the browser's
    // website data there: it is refused as the other commands refuse it.
    {"open", {"ADDRESS"}, NeedsBrowser::Yes, openPage},
};

/// Refuses a device root that is missing or not a folder before anything under it is made: a
/// mistyped FENDREL_DEVICE_ROOT must not leave a new device behind.
std::optional<int> checkDeviceRoot() {
  const std::string root = foundation::DeviceRoot::chosenPath();
  std::error_code error;
  const auto status = std::filesystem::status(root, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return runtimeError("no device root at " + root + " (run `fendrel launch` to set one up there)");
  }
  if (error) return runtimeError("cannot use the device root " + root + ": " + error.message());
  if (status.type() != std::filesystem::file_type::directory) return runtimeError(root + " is not a folder");
  return std::nullopt;
}

/// Refuses a command about extensions on a device root whose browser was never set up (no
/// "browser" folder): nothing is installed there, and `fendrel launch` is what sets it up with the
/// app's extension. Nothing is created, so that the device stays as it was.
std::optional<int> checkBrowserFolder() {
  const std::string folder = foundation::DeviceRoot::chosenPath() + "/browser";
  std::error_code error;
  const auto status = std::filesystem::symlink_status(folder, error);
  if (status.type() != std::filesystem::file_type::not_found) return std::nullopt;
  return runtimeError("the device root " + fendrel::cli::shownText(foundation::DeviceRoot::chosenPath()) +
                      " has no browser set up yet, so no extension is installed there: run `fendrel launch`, which " +
                      "sets it up with the app's extension");
}

/// The usage error for an empty operand, which names no extension, file or page.
std::optional<int> checkOperands(const Command& command, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].empty()) {
      return usageError(std::string("the ") + command.operands[i] + " given to '" + command.name + "' is empty");
    }
  }
  return std::nullopt;
}

int unknownCommand(const std::string& name) {
  std::vector<std::string> names;
  for (const Command& command : kCommands) names.emplace_back(command.name);
  std::string message = "unknown command '" + name + "'";
  if (auto match = fendrel::cli::closestMatch(name, names)) message += " (did you mean '" + *match + "'?)";
  return usageError(message);
}

}  // namespace

int main(int argc, char** argv) {
  foundation::Console::openClosedStandardStreams();
  foundation::Console::ignoreBrokenPipes();
  // Options stand anywhere before "--", as in the other programs; words after it are arguments
  // even when they start with '-'.
  std::vector<std::string> words;
  std::optional<std::string> device;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      words.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      return printResult(kUsage);
    }
    const std::string name = word.substr(0, word.find('='));
    if (name != "--device") {
      std::string message = "unknown option " + fendrel::cli::quotedText(word);
      if (auto match = fendrel::cli::closestMatch(name, {"--device", "--help"})) {
        message += " (did you mean '" + *match + "'?)";
      }
      return usageError(message);
    }
    if (name.size() < word.size()) {
      device = word.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      device = argv[++i];
    } else {
      return usageError("option '--device' needs a value");
    }
    if (device->empty()) return usageError("option '--device' needs a folder");
  }
  if (words.empty()) return usageError("missing command");
  if (device) {
    // Set before anything reads it; the browser's extension host and compiler inherit it.
    std::error_code error;
    auto root = std::filesystem::absolute(*device, error);
    ::setenv("FENDREL_DEVICE_ROOT", (error ? *device : root.string()).c_str(), 1);
  }
  for (const Command& command : kCommands) {
    if (words[0] != command.name) continue;
    std::vector<std::string> args(words.begin() + 1, words.end());
    const std::size_t operands = command.operands.size();
    if (args.size() != operands) {
      return usageError(std::string("'") + command.name + "' takes " + std::to_string(operands) +
                        (operands == 1 ? " argument" : " arguments") + ", not " + std::to_string(args.size()));
    }
    if (auto refused = checkOperands(command, args)) return *refused;
    if (auto failed = checkDeviceRoot()) return *failed;
    if (command.needsBrowser == NeedsBrowser::Yes) {
      if (auto failed = checkBrowserFolder()) return *failed;
    }
    dispatch::catchEndSignals();
    // Browser threads may still be parked (a reload told never to answer): the registered shutdown
    // work runs (it ends a reload under way and removes its files), then the process ends without
    // waiting for them.
    foundation::ShutdownWork::exitProcess(command.run(args));
  }
  return unknownCommand(words[0]);
}
