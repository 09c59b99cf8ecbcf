// What a command that changes the settings says last, whichever way it ends, and what the
// programs promise after the browser's compiler ran out of time: through the real programs, with
// the browser stand-in's fault file and a list server that stalls.

#include <pty.h>

#include "app/tests/FendrelCommandLineTest.h"
#include "testing/WaitUntil.h"

namespace {

using namespace fendrel::command_line_testing;

/// How often `what` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

/// What every program says applies a change the browser refused, while nothing refuses it for good.
constexpr const char* kWhatAppliesAWaitingChange =
    "a running `fendrel-app` applies it as soon as the browser takes it; otherwise the next start of the app does "
    "(`fendrel launch`)";

/// The last line of `text` that is not an analytics trace.
std::string lastLine(const std::string& text) {
  std::istringstream in(text);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("TRACK ") && !line.starts_with("--SKIP--") && !line.empty()) last = line;
  }
  return last;
}

class FendrelCommandLineVerdictTest : public FendrelCommandLineTest {
 protected:
  void TearDown() override {
    release_ = true;
    FendrelCommandLineTest::TearDown();
  }

  /// Serves, under "/stall/", the test's configuration with list C at a newer version whose
  /// download sends its first bytes and then stalls until the test ends.
  std::string stallingBase() {
    std::string config = kConfig;
    const std::string from = R"("modifiedAt": 1700000300,
   "iconUrl": "icons/c.png", "attachmentUrl": "lists/c.json")";
    const auto at = config.find(from);
    EXPECT_NE(at, std::string::npos);
    config.replace(at, from.size(), R"("modifiedAt": 1700000301,
   "iconUrl": "icons/c.png", "attachmentUrl": "/stall/c.json")");
    server_->server().Get("/stall/Skyvane/config1.7.json", [config](const httplib::Request&, httplib::Response& response) {
      response.set_content(config, "application/json");
    });
    server_->server().Get("/stall/c.json", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(10000, "application/json", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("[", 1);
        for (int i = 0; i < 600 && !release_ && sink.is_writable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
      });
    });
    return base() + "stall/";
  }

  /// Starts `fendrel args...` as fendrel() does, without waiting.
  pid_t startFendrel(std::vector<std::string> args, const std::string& work) {
    std::filesystem::create_directories(work);
    args.insert(args.begin(), {FENDREL_BINARY, "--timeout", "90"});
    return testing_support::startProgram(args, environment(), work);
  }

  /// Waits until the run in `work` printed `text` on standard output.
  bool printed(const std::string& work, const std::string& text) {
    return testing_support::waitUntil(testing_support::FilesIn{{work}},
                                      [&] { return readText(work + "/stdout").find(text) != std::string::npos; }, 60);
  }

  std::atomic<bool> release_{false};
};

/// What a run whose standard error is a terminal printed there, with its exit status; standard
/// output goes to `work`/stdout.
ChildRun runOnATerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
                        const std::string& work) {
  ChildRun run;
  std::filesystem::create_directories(work);
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = work + "/stdout";
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, master);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (auto& arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const auto& [key, value] : environment) envStore.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  if (spawned != 0) {
    ::close(master);
    return run;
  }
  // Read until the terminal's last writer is gone, so that the program never blocks on it.
  char buffer[4096];
  for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<std::size_t>(got));
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readText(out);
  return run;
}

TEST_F(FendrelCommandLineVerdictTest, AfterTheBrowserRanOutOfTimeTheAdviceIsWholeAndTrueAndAForcedCompileThatWorkedExitsZero) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  // The browser's compiler runs out of time on the rule file with the new whitelist entry.
  writeText(root_ + "/browser/control.json", R"({"compilerFault": "hang", "compilerTimeLimitSeconds": 2})");
  ChildRun added = fendrel({"whitelist", "add", "x.example"});
  EXPECT_EQ(added.status, 1) << added.err;
  // The browser's words are the program's own: shown whole, with the command that helps.
  EXPECT_THAT(added.err, HasSubstr("or try this one again with `fendrel compile --force`)")) << added.err;
  EXPECT_THAT(lastLine(added.err), HasSubstr("whitelist add 'x.example': the change is kept and waits to be applied"));
  EXPECT_THAT(lastLine(added.err), HasSubstr("run `fendrel compile --force` to try it again"));
  // A start alone does not try it again: the message does not promise that it does.
  EXPECT_THAT(added.err, Not(HasSubstr("next start")));
  std::filesystem::remove(root_ + "/browser/control.json");
  ChildRun launch = fendrel({"launch"});
  EXPECT_EQ(launch.status, 1);
  EXPECT_THAT(launch.err, HasSubstr("is not compiled again until it changes"));
  // One line, with the browser's advice once: not the same advice again in the program's words.
  EXPECT_EQ(occurrences(lastLine(launch.err), "`fendrel compile --force`"), 1u) << launch.err;

  // The forced compile's start applies the waiting change; a compile of the same file after it
  // would run out of time, and must not make a failure of the work done. The first reload is
  // held a few seconds after it read its fault file, while the test changes the file for the next.
  writeText(root_ + "/browser/control.json", R"({"delaySeconds": 5})");
  testing_support::FileReads controlReads(root_ + "/browser/control.json");
  const std::string work = work_ + "/forced";
  const pid_t pid = startFendrel({"compile", "--force"}, work);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(controlReads.waitForRead()) << "no reload read the browser's fault file";
  writeText(root_ + "/browser/control.json", R"({"compilerFault": "hang", "compilerTimeLimitSeconds": 1})");
  ChildRun forced = testing_support::finishProgram(pid, work);
  auto reloads = eventLines(forced.out, "reload");
  ASSERT_FALSE(reloads.empty()) << forced.out;
  ASSERT_EQ(reloads[0]["ok"], Value(true)) << "the first reload took the hanging compiler: " << forced.out;
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_THAT(appliedText(), HasSubstr("x.example"));
  ChildRun state = fendrel({"state"});
  EXPECT_EQ(parseJSON(state.out)["waitsToBeApplied"], Value(foundation::Array{})) << state.out;
}

TEST_F(FendrelCommandLineVerdictTest, WhileTheBrowserRefusesEveryReloadEveryCommandGivesTheSameAdviceOnce) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  writeText(root_ + "/browser/control.json", R"({"failNextReloads": 1000})");
  // The change left waiting, then the commands a user would try next.
  const std::vector<std::vector<std::string>> commands{{"enable", "list-b"}, {"launch"}, {"compile"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    ChildRun run = fendrel(command);
    EXPECT_EQ(run.status, 1) << run.err;
    // enable says it in its verdict, the last line; launch and compile in their error.
    EXPECT_EQ(occurrences(run.err, kWhatAppliesAWaitingChange), 1u) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("` to try again"))) << run.err;
  }
  EXPECT_EQ(parseJSON(fendrel({"state"}).out)["waitsToBeApplied"], Value(foundation::Array{"enabledLists"}));
}

TEST_F(FendrelCommandLineVerdictTest, EveryWayOutOfAChangeEndsWithWhetherItIsStoredAndWhetherTheBrowserHasIt) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  const std::string stall = stallingBase();
  // The browser takes a few seconds for each reload from here on.
  writeText(root_ + "/browser/control.json", R"({"delaySeconds": 3})");

  // Done.
  ChildRun done = fendrel({"whitelist", "add", "done.example"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(lastLine(done.err), "fendrel: whitelist add 'done.example': the change is stored and the browser has it");

  // Interrupted, then terminated, while the browser takes the change: the end finishes it, and
  // the verdict after that says so.
  struct Signalled {
    int signal;
    std::vector<std::string> args;
    int status;
    std::string what;
  };
  const Signalled signalled[] = {
      {SIGINT, {"whitelist", "add", "x.example"}, 130, "whitelist add 'x.example'"},
      {SIGTERM, {"enable", "list-b"}, 143, "enable list 'list-b'"},
  };
  for (const Signalled& run : signalled) {
    SCOPED_TRACE(run.what);
    const std::string work = work_ + "/signal" + std::to_string(run.signal);
    const pid_t pid = startFendrel(run.args, work);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(printed(work, "\"busyOn\""));
    ::kill(pid, run.signal);
    ChildRun ended = testing_support::finishProgram(pid, work);
    EXPECT_EQ(ended.status, run.status) << ended.err;
    EXPECT_EQ(lastLine(ended.err), "fendrel: " + run.what + ": the change is stored and the browser has it") << ended.err;
  }

  // Interrupted again while the end waits for the browser: the end gives the reload up, and one
  // last line says what applies the change.
  writeText(root_ + "/browser/control.json", R"({"delaySeconds": 60})");
  {
    const std::string work = work_ + "/twice";
    const pid_t pid = startFendrel({"whitelist", "add", "twice.example"}, work);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(printed(work, "\"busyOn\""));
    ::kill(pid, SIGINT);
    ASSERT_TRUE(testing_support::waitUntil(testing_support::FilesIn{{work}}, [&] {
      return readText(work + "/stderr").find("fendrel: finishing the compilation") != std::string::npos;
    }, 60));
    ::kill(pid, SIGINT);
    ChildRun twice = testing_support::finishProgram(pid, work);
    EXPECT_EQ(twice.status, 130) << twice.err;
    EXPECT_EQ(lastLine(twice.err), std::string("fendrel: whitelist add 'twice.example': the change is kept and waits to "
                                               "be applied: it is stored, but the browser does not have it yet; ") +
                                       kWhatAppliesAWaitingChange)
        << twice.err;
    EXPECT_THAT(twice.err, Not(HasSubstr("compile --force")));
  }
  std::filesystem::remove(root_ + "/browser/control.json");
  ChildRun next = fendrel({"launch"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_THAT(appliedText(), HasSubstr("twice.example"));

  // Out of time after the change was stored: the end leaves the reload, and the next start
  // applies the change.
  writeText(root_ + "/browser/control.json", R"({"delaySeconds": 60})");
  ChildRun late = fendrel({"enable", "list-c", "--timeout", "20"});
  EXPECT_EQ(late.status, 3) << late.err;
  EXPECT_THAT(lastLine(late.err), HasSubstr(std::string("enable list 'list-c': the change is kept and waits to be applied: "
                                                        "it is stored, but the browser does not have it yet; ") +
                                            kWhatAppliesAWaitingChange));
  std::filesystem::remove(root_ + "/browser/control.json");

  // Out of time before the change was stored: list C's new version stalls in its download. On a
  // terminal the download shows a progress line, as a long compile does.
  std::map<std::string, std::string> env = environment("", stall);
  ChildRun early = runOnATerminal({FENDREL_BINARY, "--timeout", "20", "disable", "list-a"}, env, work_ + "/early");
  EXPECT_EQ(early.status, 3) << early.err;
  EXPECT_THAT(early.err, HasSubstr("fendrel: downloading 1 list ('list-c' ")) << early.err;
  EXPECT_THAT(lastLine(early.err), HasSubstr("disable list 'list-a': the change is not stored: nothing was changed"));
  release_ = true;

  ChildRun state = fendrel({"state"});
  Value stored = parseJSON(state.out);
  EXPECT_EQ(stored["extConfigIDs"], Value(foundation::Array{"list-a", "list-b", "list-c"})) << state.out;
  EXPECT_EQ(stored["whitelist"].array()->size(), 3u) << state.out;
}

TEST_F(FendrelCommandLineVerdictTest, AChangeTheBrowserHasWhileItsSwitchForTheExtensionIsOffSaysNothingIsBlocked) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  const std::string browser = std::filesystem::path(FENDREL_BINARY).parent_path().string() + "/fendrel-browser";
  ChildRun off = testing_support::runProgram({browser, "set-enabled", kExtension, "off"}, environment(), work_);
  ASSERT_EQ(off.status, 0) << off.err;
  struct Case {
    std::vector<std::string> args;
    std::string what;
  };
  const Case cases[] = {
      {{"whitelist", "add", "off.example"}, "whitelist add 'off.example'"},
      {{"enable", "list-b"}, "enable list 'list-b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRun run = fendrel(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lastLine(run.err), "fendrel: " + c.what + ": the change is stored and the browser has it, but the browser "
                                 "has the extension switched off, so nothing is blocked until it is switched on: "
                                 "`fendrel-browser set-enabled " + kExtension + " on`");
  }
}

/// The environment of `environment` without FENDREL_CONFIG_BASES.
std::map<std::string, std::string> withoutConfigurationBases(std::map<std::string, std::string> environment) {
  environment.erase("FENDREL_CONFIG_BASES");
  return environment;
}

TEST_F(FendrelCommandLineVerdictTest, SettingsReadAtTheStartAndSmallHabits) {
  const std::string app = std::string(FENDREL_BINARY).substr(0, std::string(FENDREL_BINARY).rfind('/')) + "/fendrel-app";
  const auto unset = withoutConfigurationBases(environment());

  // With no configuration host set and nothing fetched before, the app is not even started.
  ChildRun refused = testing_support::runProgram({FENDREL_BINARY, "launch"}, unset, work_);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("none was fetched on this device root before"));
  EXPECT_THAT(refused.err, Not(HasSubstr("errCloudConfig")));
  EXPECT_EQ(parseJSON(fendrel({"state"}).out)["launchCount"], Value(0));

  ASSERT_EQ(fendrel({"launch"}).status, 0);
  // No whitelist was ever compiled: no date of one.
  EXPECT_EQ(parseJSON(fendrel({"state"}).out)["whitelistCompiledDate"], Value(nullptr));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool unsetBases;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"offline from the cache, nothing fetched", {FENDREL_BINARY, "launch"}, true, 0, "working offline"},
      {"a list's name for its ID", {FENDREL_BINARY, "enable", "A"}, false, 1,
       "unknown list ID (did you mean 'list-a', the ID of the list named 'A'?)"},
      {"an empty operand of state", {FENDREL_BINARY, "state", ""}, false, 2, "unexpected argument ''"},
      {"a command of fendrel given to the app", {app, "launch"}, false, 2,
       "fendrel-app: takes no operand, but was given 'launch' (the command line is 'fendrel launch')"},
      {"a stray operand of the headless app", {app, "--headless", "extra"}, false, 2,
       "fendrel-app: takes no operand, but was given 'extra'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildRun run = testing_support::runProgram(c.args, c.unsetBases ? unset : environment(), work_);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.says));
    EXPECT_THAT(run.err, Not(HasSubstr("errCloudConfig")));
  }

  // The headless app with no host set fetches nothing either; it says what it does, applying a
  // change that waits, and what ended it.
  // A whitelist change that another program stored and never got to the browser.
  ASSERT_TRUE(foundation::UserDefaults(container(std::string("Library/Preferences/") + kGroup + ".plist"))
                  .set("whitelistDate", Value(foundation::Date::now())));
  const std::string work = work_ + "/headless";
  std::filesystem::create_directories(work);
  const pid_t pid = testing_support::startProgram({app, "--headless"}, unset, work);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testing_support::waitUntil(testing_support::FilesIn{{work}}, [&] {
    return readText(work + "/stderr").find("finished applying the rules: the browser has them") != std::string::npos;
  }, 60));
  ::kill(pid, SIGTERM);
  ChildRun headless = testing_support::finishProgram(pid, work);
  EXPECT_EQ(headless.status, 143) << headless.err;
  EXPECT_THAT(headless.err, HasSubstr("fendrel-app: started without a window on "));
  EXPECT_THAT(headless.err, HasSubstr("fendrel-app: applying the rules"));
  EXPECT_THAT(headless.err, HasSubstr("fendrel-app: ending on SIGTERM"));
  EXPECT_THAT(headless.out + headless.err, Not(HasSubstr("errCloudConfig")));
}

}  // namespace
