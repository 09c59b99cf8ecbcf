// Runs the fendrel-browser program on a fresh device root and checks what it answers; with the
// app (`fendrel`) against a loopback configuration, how the browser's state and reloads reach a user.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using ToolRun = testing_support::ProgramRun;

// Fixture for the browser tool alone: each test gets a fresh temporary folder holding an empty
// device root and a bundle whose Info.json names ext.id, the identifier the tests install under.
// tool() runs the program against that root, with the work folder as its working folder.
class BrowserToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // root_ is set here rather than at its declaration; by the time SetUp runs, work_ already
    // holds the temporary folder's path.
    root_ = work_ + "/device";
    std::filesystem::create_directories(root_);
    // The only valid bundle in these tests; refused cases keep it as the good side, so that each
    // case has exactly one fault.
    std::filesystem::create_directories(work_ + "/Quellbox.appex");
    std::ofstream(work_ + "/Quellbox.appex/Info.json") << R"({"CFBundleIdentifier": "ext.id"})";
  }

  // Takes args by value so the program path can be put first without touching the caller's vector;
  // the device root reaches the program only through FENDREL_DEVICE_ROOT.
  ToolRun tool(std::vector<std::string> args) {
    args.insert(args.begin(), FENDREL_BROWSER_TOOL);
    return testing_support::runProgram(args, testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root_}}),
                                       work_);
  }

  // Declared before work_, because members are built in declaration order and work_ copies this
  // folder's path.
  testing_support::TemporaryFolder workFolder_{"fendrel-browser-tool"};
  std::string work_ = workFolder_.path();
  std::string root_;
};

TEST_F(BrowserToolTest, InstallRefusesFilesTheExtensionHostCannotUseAndTheStateFollowsTheSwitch) {
  const std::string plugin = FENDREL_TEST_PLUGIN, bundle = work_ + "/Quellbox.appex";
  // Serves twice: as a plug-in, it is a file but not a shared object; as a bundle, it exists but
  // is not a folder.
  std::ofstream(work_ + "/rules.txt") << "||ads.example^\n";
  std::filesystem::create_directories(work_ + "/no-info.appex");
  std::filesystem::create_directories(work_ + "/list-info.appex");
  // Valid JSON that is an array, so the bundle check has to fail on the object test, not on
  // reading or parsing.
  std::ofstream(work_ + "/list-info.appex/Info.json") << "[]";
  struct Case {
    std::string plugin, bundle, message;
  };
  // Plug-in checks come first, then bundle checks. The second case passes the bundle folder as the
  // plug-in, so a folder counts as "no such file". The tool's own binary is a shared object that
  // lacks the entry point.
  const Case refused[] = {
      {work_ + "/missing.so", bundle, "missing.so is not a plug-in: no such file"},
      {bundle, bundle, "Quellbox.appex is not a plug-in: no such file"},
      {work_ + "/rules.txt", bundle, "rules.txt is not a plug-in: not a shared object"},
      // A program of ours: an ELF shared object (position-independent) without the entry point.
      {FENDREL_BROWSER_TOOL, bundle, "is not a plug-in: it has no extension entry point (BrowserExtensionBeginRequest)"},
      {plugin, work_ + "/missing.appex", "missing.appex is not a bundle: no such folder"},
      {plugin, work_ + "/rules.txt", "rules.txt is not a bundle: no such folder"},
      {plugin, work_ + "/no-info.appex", "no-info.appex is not a bundle: cannot read its Info.json"},
      {plugin, work_ + "/list-info.appex", "list-info.appex is not a bundle: its Info.json is not a JSON object"},
      // A name with terminal controls in it is named with them escaped, never sent raw.
      {work_ + "/\x1b[2Jclear.so", bundle, "\\u001b[2Jclear.so is not a plug-in: no such file"},
  };
  // Every refusal is a usage-level exit (2), names the ID, gives the specific reason, and never
  // lets the raw escape byte of the last case reach stderr.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.plugin + " " + c.bundle);
    ToolRun run = tool({"install", "ext.id", c.plugin, c.bundle});
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("cannot install ext.id: "));
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  }
  // Status 1 from state means "not installed": none of the nine refused installs left a record
  // behind.
  EXPECT_EQ(tool({"state", "ext.id"}).status, 1) << "a refused install records nothing";

  // A valid install starts disabled; only set-enabled switches it on, and state reports each value
  // on a line of its own.
  ASSERT_EQ(tool({"install", "ext.id", plugin, bundle}).status, 0);
  EXPECT_EQ(tool({"state", "ext.id"}).out, "disabled\n");
  ASSERT_EQ(tool({"set-enabled", "ext.id", "on"}).status, 0);
  EXPECT_EQ(tool({"state", "ext.id"}).out, "enabled\n");
}

// A reader that has gone before the tool writes (`fendrel-browser state ID | true`) takes nothing
// from the command's work and is not a failure: each command ends as it would have, without a
// word of the pipe.
TEST_F(BrowserToolTest, AReaderThatGoesAwayEndsNoCommandEarly) {
  // Like tool(), except the program's standard output has no reader left, so any write to it meets
  // a closed pipe.
  const auto readerGone = [&](std::vector<std::string> args) {
    args.insert(args.begin(), FENDREL_BROWSER_TOOL);
    return testing_support::runProgram(args, testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root_}}), work_,
                                       testing_support::StandardOutput::ReaderGone);
  };
  // The order matters: install must come first so that set-enabled and state succeed on their own
  // merits; --help is included because it writes the most output.
  const std::vector<std::string> commands[] = {
      {"install", "ext.id", FENDREL_TEST_PLUGIN, work_ + "/Quellbox.appex"},
      {"set-enabled", "ext.id", "on"},
      {"state", "ext.id"},
      {"--help"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    ToolRun run = readerGone(args);
    // Status 0 and an empty stderr mean the closed pipe neither ended the command early nor made
    // it print a complaint.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  // The set-enabled run still took effect even though its output had nowhere to go.
  EXPECT_EQ(tool({"state", "ext.id"}).out, "enabled\n");
}

TEST_F(BrowserToolTest, HelpAnywhereAndUsageErrors) {
  // --help placed after the operands still wins and prints usage with status 0.
  ToolRun help = tool({"state", "ext.id", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: fendrel-browser"));

  // An unknown command exits with 2 and suggests the nearest known command along with the help
  // hint.
  ToolRun typo = tool({"relaod", "ext.id"});
  EXPECT_EQ(typo.status, 2);
  EXPECT_THAT(typo.err, HasSubstr("did you mean 'reload'?"));
  EXPECT_THAT(typo.err, HasSubstr("Try 'fendrel-browser --help' for more information."));
}

TEST_F(BrowserToolTest, TheDeviceOptionNamesTheRootAsInTheOtherPrograms) {
  // The environment names a root that does not exist: only the option can lead to the real one.
  const auto environment = testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", work_ + "/elsewhere"}});
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), FENDREL_BROWSER_TOOL);
    return testing_support::runProgram(args, environment, work_);
  };
  // The install reaches root_ only through --device, which proves the option overrides the
  // environment.
  ASSERT_EQ(run({"--device", root_, "install", "ext.id", FENDREL_TEST_PLUGIN, work_ + "/Quellbox.appex"}).status, 0);
  // The three accepted forms: the option before the command, "--device=" after the operands, and
  // the option before "--", which ends option parsing.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--device", root_, "state", "ext.id"},
                                               {"state", "ext.id", "--device=" + root_},
                                               {"state", "--device", root_, "--", "ext.id"}}) {
    ToolRun state = run(args);
    EXPECT_EQ(state.status, 0) << state.err;
    EXPECT_EQ(state.out, "disabled\n");
  }
  // Each of these is a usage error (2): a trailing option with no value, an empty value after '=',
  // and a misspelled option that gets a suggestion.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"state", "ext.id", "--device"}, "option '--device' needs a value"},
      {{"--device=", "state", "ext.id"}, "option '--device' needs a folder"},
      {{"--devcie", root_, "state", "ext.id"}, "unknown option '--devcie' (did you mean '--device'?)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    ToolRun usage = run(c.args);
    EXPECT_EQ(usage.status, 2);
    EXPECT_THAT(usage.err, HasSubstr(c.message));
  }
  // Neither the runs that succeeded nor those that were refused created the environment's root.
  EXPECT_FALSE(std::filesystem::exists(work_ + "/elsewhere"));
}

TEST_F(BrowserToolTest, FailuresSayWhatFailedAndWhatToDoWithoutPlatformCodes) {
  // A browser that is set up, without the extension asked for.
  std::filesystem::create_directories(root_ + "/browser");
  // Each command names what it tried to do and that the extension is missing; state also spells
  // out the install command that would fix it.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"state", "ext.id"}, "cannot get the state of ext.id: no extension ext.id is installed in the browser; "
                            "install it first with `fendrel-browser install ext.id PLUGIN BUNDLE`"},
      {{"set-enabled", "ext.id", "on"}, "cannot switch ext.id: no extension ext.id is installed"},
      {{"reload", "ext.id"}, "cannot reload ext.id: no extension ext.id is installed"},
      {{"rules", "ext.id"}, "cannot read the rules of ext.id: no extension ext.id is installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ToolRun run = tool(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // Error domain names from the platform must not leak into the message.
    EXPECT_THAT(run.err, Not(HasSubstr("ErrorDomain")));
  }
  // Installed but never reloaded: nothing was applied yet, which is said as such.
  ASSERT_EQ(tool({"install", "ext.id", FENDREL_TEST_PLUGIN, work_ + "/Quellbox.appex"}).status, 0);
  // Installed but never reloaded: rules fails with status 1 and writes nothing to stdout. The
  // message names the reload command instead of reporting a missing file.
  ToolRun rules = tool({"rules", "ext.id"});
  EXPECT_EQ(rules.status, 1);
  EXPECT_EQ(rules.out, "");
  EXPECT_THAT(rules.err, HasSubstr("the browser has applied no rules of ext.id yet; `fendrel-browser reload ext.id`"));
  EXPECT_THAT(rules.err, Not(HasSubstr("No such file")));
}

// What a person meets first: an empty operand, a device root whose browser was never set up, an
// identifier too long for a line.
TEST_F(BrowserToolTest, EmptyOperandsNoBrowserYetAndLongIdentifiersAreToldAsWhatTheyAre) {
  const std::string plugin = FENDREL_TEST_PLUGIN, bundle = work_ + "/Quellbox.appex";
  // The shared advice for every command run on a root whose browser folder does not exist yet.
  const std::string launch = "has no browser set up yet, so no extension is installed there: run `fendrel launch`";
  // 10000 characters, far beyond what a message line may quote.
  const std::string longId(10000, 'x');
  // Empty operands are usage errors (2) and are caught before the root is looked at; valid
  // commands on a root with no browser fail with 1.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string said;
  } cases[] = {
      {{"state", ""}, 2, "the ID given to 'state' is empty"},
      {{"reload", ""}, 2, "the ID given to 'reload' is empty"},
      {{"rules", ""}, 2, "the ID given to 'rules' is empty"},
      {{"install", "", plugin, bundle}, 2, "the ID given to 'install' is empty"},
      {{"install", "ext.id", plugin, ""}, 2, "the BUNDLE given to 'install' is empty"},
      {{"set-enabled", "", "on"}, 2, "the ID given to 'set-enabled' is empty"},
      {{"open", ""}, 2, "the ADDRESS given to 'open' is empty"},
      {{"state", "ext.id"}, 1, launch},
      {{"set-enabled", "ext.id", "on"}, 1, launch},
      {{"reload", "ext.id"}, 1, launch},
      {{"rules", "ext.id"}, 1, launch},
      // No page is shown unblocked, and the browser's website data is not made there.
      {{"open", "http://127.0.0.1:1/"}, 1, launch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " '" + c.args[1] + "'");
    ToolRun run = tool(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.said));
    EXPECT_EQ(run.out, "");
    // Checked after every case, the open case included, so no command creates anything on the root
    // while failing.
    EXPECT_TRUE(std::filesystem::is_empty(root_)) << "nothing is made on the device root";
  }

  // Once the browser is set up, a long identifier is named cut, and the advice names the command
  // with the placeholder, which can be run.
  std::filesystem::create_directories(root_ + "/browser");
  // With the browser folder present, a 10000-character ID is quoted as its first 80 characters
  // followed by "...", and stderr stays under 1000 bytes.
  for (const char* command : {"state", "reload", "rules"}) {
    SCOPED_TRACE(command);
    ToolRun run = tool({command, longId});
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(run.err.size(), 1000u) << run.err.substr(0, 300);
    EXPECT_THAT(run.err, HasSubstr(std::string(80, 'x') + "..."));
    EXPECT_THAT(run.err, Not(HasSubstr(std::string(81, 'x'))));
  }
  // The advice uses the placeholder ID instead of repeating the long identifier.
  EXPECT_THAT(tool({"state", longId}).err, HasSubstr("`fendrel-browser install ID PLUGIN BUNDLE`"));
}

}  // namespace

namespace {

TEST_F(BrowserToolTest, AMissingDeviceRootOrAFileInItsPlaceIsRefusedAndNothingIsMade) {
  const std::string plugin = FENDREL_TEST_PLUGIN, bundle = work_ + "/Quellbox.appex";
  const std::vector<std::vector<std::string>> commands = {{"install", "ext.id", plugin, bundle},
                                                          {"set-enabled", "ext.id", "on"},
                                                          {"state", "ext.id"},
                                                          {"reload", "ext.id"},
                                                          {"rules", "ext.id"}};
  // The fixture's root is removed, so FENDREL_DEVICE_ROOT points to a path that does not exist.
  std::filesystem::remove_all(root_);
  std::ofstream(work_ + "/a-file") << "not a device";
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    ToolRun missing = tool(command);
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("no device root at " + root_));
    // Every command, install included, refuses to create the missing root.
    EXPECT_FALSE(std::filesystem::exists(root_));

    // The immediately called lambda builds the argument list inline, and the environment points
    // the root at a regular file.
    ToolRun file = testing_support::runProgram(
        [&] {
          auto args = command;
          args.insert(args.begin(), FENDREL_BROWSER_TOOL);
          return args;
        }(),
        testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", work_ + "/a-file"}}), work_);
    EXPECT_EQ(file.status, 1);
    EXPECT_THAT(file.err, HasSubstr(work_ + "/a-file is not a folder"));
  }
}

// The identifier whose applied rules applied() reads, and the one the app's rules are applied
// under.
constexpr const char* kExtension = "com.morvit.Fendrel.Quellbox";
// The list's attachment: two block rules served as lists/a.json.
constexpr const char* kList = R"([{"trigger": {"url-filter": "ads\\.example"}, "action": {"type": "block"}},
 {"trigger": {"url-filter": "beacon\\.example"}, "action": {"type": "block"}}])";
// A configuration with a single list, whose attachmentUrl names the list file the server provides.
constexpr const char* kConfig = R"({"cloudConfig": {}, "apps": [],
 "lists": [{"objectId": "list-a", "name": "A", "desc": "a", "num": 1, "count": 2, "modifiedAt": 1700000000,
            "iconUrl": "icons/a.png", "attachmentUrl": "lists/a.json"}]})";
/// A rule file other than the app's, for a browser that applied something else before.
constexpr const char* kOtherRules = R"([{"trigger": {"url-filter": "other\\.example"}, "action": {"type": "block"}}])";

/// Waits, by the kernel's file events and at most `limit`, until a compile folder under `tmp`
/// holds the compiler's diagnostics file, which the compiler process opens as it starts.
bool waitForCompilerStart(const std::string& tmp, std::chrono::seconds limit) {
  // Non-blocking, so the drain loop below stops once the queue is empty; close-on-exec, so
  // programs started later do not inherit the descriptor.
  const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // If the watch cannot be set up, the function answers "not started", and the caller then kills
  // the reload.
  if (events < 0 || ::inotify_add_watch(events, tmp.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool started = false;
  while (!started && std::chrono::steady_clock::now() < deadline) {
    // Watch every compile folder before looking into it, so that no file made meanwhile is missed.
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
      (void)::inotify_add_watch(events, entry.path().c_str(), IN_CREATE);
      // Each compile folder is watched before it is checked, so a compiler.log created between the
      // check and the next poll still wakes the loop.
      started = started || std::filesystem::exists(entry.path() / "compiler.log");
    }
    if (started) break;
    pollfd wait{events, POLLIN, 0};
    // The remaining time is clamped at 0 because a negative timeout makes poll wait with no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0))) > 0) {
      char buffer[4096];
      // Events are drained only to clear the queue; what they say is ignored, since the next pass
      // scans the folders again.
      while (::read(events, buffer, sizeof buffer) > 0) {
      }
    }
  }
  ::close(events);
  return started;
}

/// The processes now running (not yet ended) whose command line holds `text`.
std::vector<pid_t> runningProcessesMentioning(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Only all-digit entries under /proc are processes; entries like "self" are skipped, which
    // also makes stoi below safe.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string commandLine = testing_support::readText(entry.path() / "cmdline");
    // Arguments in cmdline are separated by NUL bytes; turning them into spaces lets one search
    // cover the whole command line.
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    if (commandLine.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

/// The app and the browser's tool on one device root, against a loopback configuration of one list.
class BrowserWithAppTest : public ::testing::Test {
 protected:
  // The first launch enables the one list and compiles it, so each test starts with the app's
  // output file and applied rules in place.
  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    ASSERT_EQ(fendrel({"launch"}).status, 0) << "the first launch enables the list and compiles it";
  }

  // Configuration, list, and analytics all point at the loopback server, so no run reaches another
  // host.
  std::map<std::string, std::string> environment() const {
    return testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root_},
                                             {"FENDREL_CONFIG_BASES", server_.url("/")},
                                             {"FENDREL_NO_SHUFFLE", "1"},
                                             {"FENDREL_ANALYTICS_ENDPOINT", server_.url("/track/")},
                                             {"FENDREL_DSN", ""}});
  }
  // Every app run gets a 60-second timeout, placed before the command's own arguments.
  ToolRun fendrel(std::vector<std::string> args) {
    args.insert(args.begin(), {FENDREL_BINARY, "--timeout", "60"});
    return testing_support::runProgram(args, environment(), work_);
  }
  ToolRun browserTool(std::vector<std::string> args) {
    args.insert(args.begin(), FENDREL_BROWSER_TOOL);
    return testing_support::runProgram(args, environment(), work_);
  }
  std::string browserFile(const std::string& name) const { return root_ + "/browser/" + name; }
  // Writes the browser's control file; the tests use it to make the compiler hang and to shorten
  // the time limit.
  void control(const std::string& json) const { std::ofstream(browserFile("control.json")) << json; }
  std::string outputFile() const { return root_ + "/containers/group.com.morvit.Fendrel/output.json"; }
  // The rules the browser last applied for kExtension, which the tests compare against before and
  // after a failed reload.
  std::string applied() const { return testing_support::readText(browserFile(std::string("applied/") + kExtension + ".json")); }

  // Three routes: the configuration, the list file it names, and a tracking endpoint that answers
  // "1".
  testing_support::LoopbackServer server_{[](httplib::Server& server) {
    server.Get("/Skyvane/config1.7.json",
               [](const httplib::Request&, httplib::Response& response) { response.set_content(kConfig, "application/json"); });
    server.Get("/Skyvane/lists/a.json",
               [](const httplib::Request&, httplib::Response& response) { response.set_content(kList, "application/json"); });
    server.Get("/track/", [](const httplib::Request&, httplib::Response& response) { response.set_content("1", "text/plain"); });
  }};
  // Declared before work_ and root_, which are built from its path.
  testing_support::TemporaryFolder workFolder_{"fendrel-browser-app"};
  std::string work_ = workFolder_.path();
  std::string root_ = work_ + "/device";
};

// A switched-off extension still takes the rules; each compile and launch finishes with status 0
// but prints the warning with the command to switch it back on.
TEST_F(BrowserWithAppTest, AnExtensionSwitchedOffIsInTheStateAndEveryLaunchAndCompileWarns) {
  const std::string warning = "switched off, so nothing is blocked; switch it on with `fendrel-browser set-enabled " +
                              std::string(kExtension) + " on`";
  ASSERT_EQ(browserTool({"set-enabled", kExtension, "off"}).status, 0);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"compile", "--force"}, {"launch"}}) {
    SCOPED_TRACE(command[0]);
    ToolRun run = fendrel(command);
    EXPECT_EQ(run.status, 0) << "the browser still takes the rules: " << run.err;
    EXPECT_THAT(run.err, HasSubstr(warning));
  }
  // The app's state reads the switch directly, false here and true after set-enabled on.
  EXPECT_THAT(fendrel({"state"}).out, HasSubstr(R"("extensionEnabled":false)"));

  ASSERT_EQ(browserTool({"set-enabled", kExtension, "on"}).status, 0);
  EXPECT_THAT(fendrel({"state"}).out, HasSubstr(R"("extensionEnabled":true)"));
  ToolRun on = fendrel({"compile", "--force"});
  EXPECT_EQ(on.status, 0) << on.err;
  // Once the extension is on, a forced compile no longer warns.
  EXPECT_THAT(on.err, Not(HasSubstr("switched off")));
}

// The sequence: the browser is made to apply other rules, the app's file is put back, and a
// hanging compiler with a 1-second limit makes the reload time out.
TEST_F(BrowserWithAppTest, ARuleFileThatRanOutOfTimeKeepsTheEarlierRulesUntilAForcedCompileTriesItAgain) {
  const std::string appRules = testing_support::readText(outputFile());
  ASSERT_FALSE(appRules.empty());
  // The browser holds other rules when the app's file runs out of time.
  std::ofstream(outputFile()) << kOtherRules;
  // After this reload, applied() equals kOtherRules, the baseline both failed reloads must leave
  // alone.
  ASSERT_EQ(browserTool({"reload", kExtension}).status, 0);
  std::ofstream(outputFile()) << appRules;
  control(R"({"compilerFault": "hang", "compilerTimeLimitSeconds": 1})");
  ToolRun timedOut = browserTool({"reload", kExtension});
  EXPECT_EQ(timedOut.status, 1);
  EXPECT_THAT(timedOut.err, HasSubstr("did not finish within 1 second,"));
  // The timed-out reload leaves the earlier rules in place.
  EXPECT_EQ(applied(), kOtherRules);

  // Without the fault the same file is still refused at once, with what to do about it.
  control("{}");
  ToolRun refused = browserTool({"reload", kExtension});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("ran out of time on this same rule file before"));
  EXPECT_THAT(refused.err, HasSubstr("enable fewer lists"));
  EXPECT_THAT(refused.err, HasSubstr("`fendrel compile --force`"));
  EXPECT_EQ(applied(), kOtherRules);

  ToolRun forced = fendrel({"compile", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // The forced compile writes the same bytes that timed out, and this time the browser applies
  // them.
  EXPECT_EQ(testing_support::readText(outputFile()), appRules) << "the very file that ran out of time";
  EXPECT_EQ(applied(), appRules);
}

TEST_F(BrowserWithAppTest, ASignalEndsAReloadAndItsCompilerAtOnceAndLeavesNoCopyOfTheRules) {
  const std::string before = applied();
  ASSERT_TRUE(std::filesystem::is_directory(browserFile("tmp")));
  // The compiler hangs: only the signal can end the reload before the browser's time limit.
  control(R"({"compilerFault": "hang"})");
  // The expected statuses are 128 plus the signal number: SIGINT is 2, giving 130; SIGTERM is 15,
  // giving 143.
  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& [signal, status] : signals) {
    SCOPED_TRACE(signal);
    const pid_t pid = testing_support::startProgram({FENDREL_BROWSER_TOOL, "reload", kExtension}, environment(), work_);
    ASSERT_GT(pid, 0);
    // The signal is sent only once the compiler is running, so it interrupts the compile step and
    // not an earlier one.
    const bool started = waitForCompilerStart(browserFile("tmp"), std::chrono::seconds(60));
    ::kill(pid, started ? signal : SIGKILL);
    ASSERT_TRUE(started) << "the compiler never started";
    const bool ended = testing_support::endsWithin(pid, std::chrono::seconds(20));
    // A reload still running after 20 seconds is killed, and finishProgram reaps it before the
    // assertion fails.
    if (!ended) ::kill(pid, SIGKILL);
    ToolRun run = testing_support::finishProgram(pid, work_);
    ASSERT_TRUE(ended) << "the reload went on after the signal";
    EXPECT_EQ(run.status, status);
    EXPECT_THAT(run.err, HasSubstr("fendrel-browser: interrupted"));
    // The interrupted reload removed its copy of the rules, left no compiler process running, and
    // kept the earlier applied rules.
    EXPECT_TRUE(std::filesystem::is_empty(browserFile("tmp"))) << "the copy of the rules is removed";
    EXPECT_EQ(runningProcessesMentioning(browserFile("tmp/compile-")), std::vector<pid_t>{}) << "the compiler ended";
    EXPECT_EQ(applied(), before);
  }
}

}  // namespace
