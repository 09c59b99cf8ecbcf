// fendrel-app run headless as a child process on a fresh device root: each launch counts once,
// an interrupt ends it with status 130, a bad option is a usage error, and a crash is delivered
// by the next start.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/Gzip.h"
#include "testing/IngestionServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"
#include "testing/WaitUntil.h"

namespace {

using testing_support::environmentWith;
using testing_support::readText;

class FendrelAppTests : public ::testing::Test {
 protected:
  std::map<std::string, std::string> environment() const {
    auto env = environmentWith({{"FENDREL_DEVICE_ROOT", root_.path()},
                                 {"FENDREL_DSN", dsn_},
                                 {"FENDREL_CONFIG_BASES", "http://127.0.0.1:9/"},
                                 {"FENDREL_ANALYTICS_ENDPOINT", "http://127.0.0.1:9/"}});
    if (hangOnSignal_) {
      env["LD_PRELOAD"] = FENDREL_TEST_SWITCHES;
      env["FENDREL_TEST_HANG_ON_SIGUSR1"] = "1";
    }
    return env;
  }
  std::string settingsPath() const {
    return root_.path() + "/containers/group.com.morvit.Fendrel/Library/Preferences/group.com.morvit.Fendrel.plist";
  }
  /// Starts the app headless, waits until the settings file holds `count` launches, interrupts it
  /// and returns its exit status (-1 when it never got there). `endSeconds`, when given, receives
  /// how long the app took to end after the signal.
  int launchHeadlessUntilCounted(char count, int endSignal = SIGINT, const std::function<bool()>& alsoWaitFor = {},
                                 double* endSeconds = nullptr) {
    std::vector<std::string> args = {FENDREL_APP_BINARY, "--headless"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (const auto& [k, v] : environment()) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    running_ = pid;
    // The binary settings file stores the count as a one-byte integer (0x10, n) after its keys.
    const bool counted = testing_support::waitUntil(
        testing_support::FilesIn{{std::filesystem::path(settingsPath()).parent_path()}}, [&] {
          const std::string settings = readText(settingsPath());
          return settings.find("launchCount") != std::string::npos &&
                 settings.find(std::string("\x10") + count) != std::string::npos;
        });
    if (counted && alsoWaitFor) (void)testing_support::waitUntil(alsoWaitFor);
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid, endSignal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (endSeconds) *endSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    if (!counted) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  testing_support::TemporaryFolder root_{"fendrel-app"};
  std::string dsn_;
  bool hangOnSignal_ = false;  // the app's hang check on SIGUSR1, for tests only
  pid_t running_ = 0;
};

/// The envelopes among `requests` that carry an event.
int eventEnvelopes(const std::vector<testing_support::IngestionRequest>& requests) {
  int count = 0;
  for (const auto& request : requests) {
    const auto body = testing_support::gunzip(request.body);
    if (body && body->find("\"type\":\"event\"") != std::string::npos) ++count;
  }
  return count;
}

TEST_F(FendrelAppTests, HeadlessLaunchesCountOnceEachAndEndOnInterrupt) {
  EXPECT_EQ(launchHeadlessUntilCounted(1), 130);
  EXPECT_FALSE(readText(root_.path() + "/apps/Fendrel.app/Main.storyboard").empty());
  EXPECT_EQ(launchHeadlessUntilCounted(2), 130);
}

TEST_F(FendrelAppTests, ALaunchCopiesAgainABundleFileCutShort) {
  EXPECT_EQ(launchHeadlessUntilCounted(1), 130);
  // What a machine that went down right after the first launch may leave of copies that were not
  // flushed to disk: an empty storyboard and a cut Info.json.
  const std::string bundle = root_.path() + "/apps/Fendrel.app";
  const std::string storyboard = readText(bundle + "/Main.storyboard");
  ASSERT_FALSE(storyboard.empty());
  std::ofstream(bundle + "/Main.storyboard", std::ios::trunc).flush();
  std::ofstream(bundle + "/Info.json", std::ios::trunc) << "{";
  EXPECT_EQ(launchHeadlessUntilCounted(2), 130);
  EXPECT_TRUE(readText(bundle + "/Main.storyboard") == storyboard) << "the cut copy was not replaced";
}

/// The statuses of the sessions among `requests`, in order of arrival.
std::vector<std::string> sessionStatuses(const std::vector<testing_support::IngestionRequest>& requests) {
  std::vector<std::string> statuses;
  for (const auto& request : requests) {
    const auto body = testing_support::gunzip(request.body);
    if (!body || body->find("\"type\":\"session\"") == std::string::npos) continue;
    for (const char* status : {"ok", "exited", "crashed", "abnormal"}) {
      if (body->find(std::string("\"status\":\"") + status + "\"") != std::string::npos) statuses.push_back(status);
    }
  }
  return statuses;
}

TEST_F(FendrelAppTests, TerminatedHeadlessAppEndsItsSessionAndExitsWithinTheFlushBound) {
  testing_support::IngestionServer server;
  dsn_ = server.dsn("0123456789abcdef0123456789abcdef", "/42");
  double endSeconds = 0;
  EXPECT_EQ(launchHeadlessUntilCounted(1, SIGTERM, {}, &endSeconds), 128 + SIGTERM);
  // The session went out ended before the process did; the exit waits at most its 2 s bound.
  const auto statuses = sessionStatuses(server.requests());
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "exited");
  EXPECT_LT(endSeconds, 2.5);
}

TEST_F(FendrelAppTests, CrashSignalledFromOutsideIsDeliveredOnceAfterTheServerCameBack) {
  testing_support::IngestionServer server;
  dsn_ = server.dsn("0123456789abcdef0123456789abcdef", "/42");
  // Launch 1 is ended by a fault signal sent from outside: the app dies by it and leaves a report.
  EXPECT_EQ(launchHeadlessUntilCounted(1, SIGSEGV), 128 + SIGSEGV);
  // Launch 2 finds the server down: the event waits on disk.
  server.stop();
  EXPECT_EQ(launchHeadlessUntilCounted(2), 130);
  EXPECT_EQ(eventEnvelopes(server.requests()), 0);
  // Launch 3 reaches the server: the waiting event goes, once.
  ASSERT_TRUE(server.start());
  EXPECT_EQ(launchHeadlessUntilCounted(3, SIGINT, [&] { return eventEnvelopes(server.requests()) > 0; }), 130);
  EXPECT_EQ(launchHeadlessUntilCounted(4), 130);
  EXPECT_EQ(eventEnvelopes(server.requests()), 1);
}

TEST_F(FendrelAppTests, MainThreadBlockedOnRequestIsReportedAsOneAppHang) {
  testing_support::IngestionServer server;
  dsn_ = server.dsn("0123456789abcdef0123456789abcdef", "/42");
  hangOnSignal_ = true;
  // Only the hang the test makes counts: its stack holds the switch that blocks the main thread.
  // A loaded machine may also stall the app's start long enough for a hang of its own.
  const auto madeHangs = [](const std::vector<testing_support::IngestionRequest>& requests) {
    std::vector<std::string> hangs;
    for (const auto& request : requests) {
      const auto body = testing_support::gunzip(request.body);
      if (body && body->find("\"App Hanging\"") != std::string::npos &&
          body->find("\"fendrel_test_block_main_thread\"") != std::string::npos) {
        hangs.push_back(*body);
      }
    }
    return hangs;
  };
  bool requested = false;
  const auto hangArrived = [&] {
    if (!requested) requested = ::kill(running_, SIGUSR1) == 0;
    return !madeHangs(server.requests()).empty();
  };
  EXPECT_EQ(launchHeadlessUntilCounted(1, SIGINT, hangArrived), 130);
  const auto hangs = madeHangs(server.requests());
  ASSERT_EQ(hangs.size(), 1u);
  EXPECT_NE(hangs[0].find("App hanging for at least 2000 ms."), std::string::npos) << hangs[0];
}

TEST_F(FendrelAppTests, UnknownOptionIsAUsageError) {
  auto run = testing_support::runProgram({FENDREL_APP_BINARY, "--headles"}, environment(), root_.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unknown option '--headles'"), std::string::npos);
  EXPECT_NE(run.err.find("Try 'fendrel-app --help'"), std::string::npos);
}

}  // namespace
