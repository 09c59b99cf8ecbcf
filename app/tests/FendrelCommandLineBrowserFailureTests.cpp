// A browser whose compiler keeps failing or crashes: the reload fails and the app still answers.

#include <sys/stat.h>

#include <functional>

#include "app/tests/FendrelCommandLineTest.h"
#include "testing/WaitUntil.h"

namespace {

using namespace fendrel::command_line_testing;

using FendrelCommandLineBrowserFailureTest = FendrelCommandLineTest;

TEST_F(FendrelCommandLineBrowserFailureTest, BrowserThatKeepsFailingGivesErrRecompileSafariAndAFailedExit) {
  writeText(root_ + "/browser/control.json", R"({"failNextReloads": 3})");

  ChildRun launch = fendrel({"launch"});
  EXPECT_EQ(launch.status, 1) << launch.out;
  EXPECT_EQ(eventLines(launch.out, "reloadFailed").size(), 3u);
  // The busy state ends after the last retry.
  EXPECT_THAT(launch.out.substr(launch.out.rfind("busy")), HasSubstr("busyOff"));
  EXPECT_THAT(launch.err, HasSubstr("error: cannot"));
  EXPECT_THAT(tracked(), ::testing::Contains("errRecompileSafari"));
}

TEST_F(FendrelCommandLineBrowserFailureTest, BrowserCompilerThatCrashesFailsTheReloadAndTheAppStillAnswers) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  const std::string applied = appliedText();

  writeText(root_ + "/browser/control.json", R"({"compilerFault": "abort"})");
  ChildRun crashed = fendrel({"compile", "--force"});
  EXPECT_EQ(crashed.status, 1) << crashed.err;
  auto failures = eventLines(crashed.out, "reloadFailed");
  ASSERT_FALSE(failures.empty()) << crashed.out;
  EXPECT_THAT(failures[0]["error"]["description"].asString().value_or(""),
              HasSubstr("the browser's compiler stopped: signal 6"));
  EXPECT_THAT(crashed.err, HasSubstr("error: cannot compile: loading interrupted: the browser's compiler stopped"));
  EXPECT_EQ(appliedText(), applied);

  ChildRun state = fendrel({"state"});
  EXPECT_EQ(state.status, 0) << state.err;
  EXPECT_EQ(parseJSON(state.out)["extConfigIDs"], Value(foundation::Array{"list-a"}));

  std::filesystem::remove(root_ + "/browser/control.json");
  ChildRun compiled = fendrel({"compile", "--force"});
  EXPECT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_EQ(appliedText(), outputText());

  // A compiler that runs out of time even when asked with --force: the browser refuses that file
  // until it changes, so the run does not retry it only to be told to run the command just run.
  writeText(root_ + "/browser/control.json", R"({"compilerFault": "hang", "compilerTimeLimitSeconds": 1})");
  ChildRun slow = fendrel({"compile", "--force"});
  EXPECT_EQ(slow.status, 1) << slow.err;
  EXPECT_EQ(eventLines(slow.out, "reload").size(), 1u) << slow.out;
  EXPECT_THAT(slow.out, Not(HasSubstr("on this same rule file before")));
  EXPECT_THAT(slow.err, HasSubstr("the browser's compiler ran out of time on the rule file again, even with --force"));
  EXPECT_EQ(appliedText(), outputText());
}

/// Whether a compiler under browser/tmp said that it waits before it compiles: its compile is
/// under way, with its time limit counting.
bool compilerWaits(const std::string& root) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/browser/tmp", error)) {
    if (readText((entry.path() / "compiler.log").string()).find("waiting") != std::string::npos) return true;
  }
  return false;
}

std::size_t compileFolders(const std::string& root) {
  std::error_code error;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/browser/tmp", error)) {
    count += entry.path().filename().string().starts_with("compile-") ? 1 : 0;
  }
  return count;
}

bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(FendrelCommandLineBrowserFailureTest, ACommandStoppedInItsCompileKeepsItsTimeAndTheOneWaitingNamesIt) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  // Each compile waits five seconds before it compiles, within a limit of ten; the first command
  // is stopped for twelve, more than the limit, and less than the limit is left to it after.
  writeText(root_ + "/browser/control.json", R"({"compilerDelaySeconds": 5, "compilerTimeLimitSeconds": 10})");

  // The first command runs as a shell's job does, in a process group of its own, so that stopping
  // the group (Ctrl-Z) stops its compiler with it.
  const std::string firstWork = work_ + "/first", secondWork = work_ + "/second";
  std::filesystem::create_directories(firstWork);
  std::filesystem::create_directories(secondWork);
  const pid_t first = testing_support::startProgram(
      {"/usr/bin/setsid", FENDREL_BINARY, "--timeout", "90", "compile", "--force"}, environment(), firstWork);
  ASSERT_GT(first, 0);
  const bool compiling =
      testing_support::waitUntil(testing_support::FilesIn{{root_ + "/browser"}}, [&] { return compilerWaits(root_); });
  ASSERT_EQ(::kill(-first, SIGSTOP), 0);
  const auto stoppedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(compiling);

  // A second command waits for the browser's rules that the stopped one holds: it names it.
  const pid_t second = testing_support::startProgram({FENDREL_BINARY, "--timeout", "90", "enable", "list-b"},
                                                     environment(), secondWork);
  ASSERT_GT(second, 0);
  const std::string named = "held by process " + std::to_string(first);
  EXPECT_TRUE(testing_support::waitUntil(testing_support::FilesIn{{secondWork}}, [&] {
    return readText(secondWork + "/stderr").find(named) != std::string::npos;
  }));
  EXPECT_THAT(readText(secondWork + "/stderr"), HasSubstr("which is stopped"));

  // SIGTERM ends it at once (the bound is far above a loaded machine's end), with one last line
  // about its change.
  ASSERT_EQ(::kill(second, SIGTERM), 0);
  const bool endedSoon = testing_support::waitUntil([&] { return ended(second); }, 30);
  if (!endedSoon) ::kill(second, SIGKILL);
  ChildRun terminated = testing_support::finishProgram(second, secondWork);
  EXPECT_TRUE(endedSoon) << terminated.err;
  EXPECT_EQ(terminated.status, 128 + SIGTERM) << terminated.err;
  const auto lines = linesOf(terminated.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("enable list 'list-b': the change is kept and waits to be applied"));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("the change") != std::string::npos; }),
            1)
      << terminated.err;
  EXPECT_EQ(compileFolders(root_), 1u) << "the terminated command's compile folder is gone";

  // Stopped for longer than its compiler's limit, the first command still has its own time.
  while (std::chrono::steady_clock::now() - stoppedAt < std::chrono::seconds(12)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(::kill(-first, SIGCONT), 0);
  ChildRun continued = testing_support::finishProgram(first, firstWork);
  const auto reloads = eventLines(continued.out, "reload");
  ASSERT_FALSE(reloads.empty()) << continued.out << continued.err;
  EXPECT_EQ(reloads.front()["ok"], Value(true)) << continued.err;
  EXPECT_THAT(continued.err, Not(HasSubstr("did not finish within")));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/browser/timed-out-" + kExtension));
  EXPECT_EQ(compileFolders(root_), 0u);

  // What the terminated command stored and left waiting is applied by the next compile.
  writeText(root_ + "/browser/control.json", "{}");
  ChildRun compiled = fendrel({"compile"});
  EXPECT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_EQ(appliedText(), outputText());
}

TEST_F(FendrelCommandLineBrowserFailureTest, ASettingsLockThatCannotBeHeldIsToldWithWhatARunningAppMisses) {
  ChildRun launched = fendrel({"launch"});
  ASSERT_EQ(launched.status, 0) << launched.err;
  EXPECT_THAT(launched.err, Not(HasSubstr("settings-work.lock"))) << "a lock held is not told";
  const std::string lock = root_ + "/settings-work.lock";
  const std::string foreign = "process " + std::to_string(::getpid());
  int foreignLock = -1;
  const struct {
    const char* name;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"another program's write lock",
       [&] {
         // This test process is the other program: its write lock shuts every command out.
         foreignLock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
         struct flock exclusive {};
         exclusive.l_type = F_WRLCK;
         exclusive.l_whence = SEEK_SET;
         ASSERT_EQ(::fcntl(foreignLock, F_SETLK, &exclusive), 0);
       },
       foreign},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "no regular file"},
      {"a symbolic link", [&] { std::filesystem::create_symlink(work_ + "/elsewhere", lock); }, "symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(lock);
    c.make();
    ChildRun enabled = fendrel({"whitelist", "add", "example.org"});
    EXPECT_EQ(enabled.status, 0) << enabled.err;
    EXPECT_THAT(enabled.err, HasSubstr("warning: cannot "));
    EXPECT_THAT(enabled.err, HasSubstr(lock));
    EXPECT_THAT(enabled.err, HasSubstr(c.reason));
    EXPECT_THAT(enabled.err, HasSubstr("a running app does not learn of its end"));
    EXPECT_THAT(enabled.err, HasSubstr("the change is stored and the browser has it"));
    ASSERT_EQ(fendrel({"whitelist", "remove", "0"}).status, 0);
    if (foreignLock >= 0) ::close(foreignLock);
    foreignLock = -1;
  }
  EXPECT_FALSE(std::filesystem::exists(work_ + "/elsewhere"));
}

}  // namespace
