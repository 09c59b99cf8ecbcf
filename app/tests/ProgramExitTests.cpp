#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/LifecycleRuns.h"
#include "testing/TemporaryFolder.h"

// How the programs end: each way of ending has its own exit status, and none of them is taken for
// a crash: no crash report is left on the device root and the next start sends no event.

namespace {

using namespace fendrel::test_support;

struct Ending {
  const char* name;
  std::vector<std::string> arguments;
  /// The signal that ends the run once it is active, or 0 for a run that ends by itself.
  int signal;
  int status;
};

TEST(ProgramExitTests, EveryOrderlyEndHasItsStatusAndLeavesNoCrash) {
  testing_support::IngestionServer server;
  SilentHost silent;
  ASSERT_NE(silent.port(), 0);
  testing_support::TemporaryFolder work{"program-exit-run"};
  const std::string app = FENDREL_APP_BINARY;
  const std::string cli = FENDREL_BINARY;
  // The launches wait on a configuration host that never answers, so that they are still running
  // when the signal comes.
  const Ending endings[] = {
      {"fendrel interrupted", {cli, "launch", "--timeout", "50"}, SIGINT, 130},
      {"fendrel terminated", {cli, "launch", "--timeout", "50"}, SIGTERM, 128 + SIGTERM},
      // Its terminal closed: the user's session ended.
      {"fendrel hung up", {cli, "launch", "--timeout", "50"}, SIGHUP, 128 + SIGHUP},
      // Its time ran out with no configuration known: that is the failure it reports.
      {"fendrel timed out without a configuration", {cli, "launch", "--timeout", "1"}, 0, 1},
      {"fendrel usage error", {cli, "no-such-command"}, 0, 2},
      {"fendrel-app interrupted", {app, "--headless"}, SIGINT, 130},
      {"fendrel-app terminated", {app, "--headless"}, SIGTERM, 128 + SIGTERM},
      {"fendrel-app hung up", {app, "--headless"}, SIGHUP, 128 + SIGHUP},
      {"fendrel-app usage error", {app, "--no-such-option"}, 0, 2},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    testing_support::TemporaryFolder root{"program-exit"};
    auto environment = [&](const std::string& configBase) {
      return testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root.path()},
                                               {"FENDREL_DSN", server.dsn("0123456789abcdef0123456789abcdef", "/42")},
                                               {"FENDREL_CONFIG_BASES", configBase},
                                               {"FENDREL_ANALYTICS_ENDPOINT", "http://127.0.0.1:9/"}});
    };
    const std::size_t before = server.requests().size();
    int status = -1;
    if (ending.signal == 0) {
      status = testing_support::runProgram(ending.arguments, environment(silent.base()), work.path()).status;
    } else {
      const pid_t pid = testing_support::startProgram(ending.arguments, environment(silent.base()), work.path());
      ASSERT_GT(pid, 0);
      const bool active = waitUntil(FilesIn{{root.path()}}, [&] { return activeAppStates(root.path()) == 1; });
      ::kill(pid, active ? ending.signal : SIGKILL);
      status = testing_support::finishProgram(pid, work.path()).status;
      ASSERT_TRUE(active) << "the run never became active";
    }
    EXPECT_EQ(status, ending.status);
    EXPECT_EQ(crashReports(root.path()), std::vector<std::string>{});

    // The next start finds nothing to report: no crash and no out-of-memory end.
    const auto next = testing_support::runProgram({cli, "state"}, environment("http://127.0.0.1:9/"), work.path());
    ASSERT_EQ(next.status, 0) << next.err;
    const auto requests = server.requests();
    const std::vector<testing_support::IngestionRequest> after(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                                               requests.end());
    EXPECT_TRUE(ingestedItems(after, "event").empty());
  }
}

}  // namespace
