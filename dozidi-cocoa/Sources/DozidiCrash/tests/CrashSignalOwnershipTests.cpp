// The recorder takes only the signal actions it owns: a handler the program sets after the start
// stays in force after the recorder is closed, and a signal that comes while the recorder's
// handler is going in goes where it would have gone without the recorder, at every step of the
// install, never round into the recorder's own handler.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

testing_support::ProgramRun runChild(const std::string& scenario, const std::string& folder,
                                     const std::string& step = "") {
  std::vector<std::string> arguments = {"/usr/bin/timeout", "-s", "KILL", "30", SIGNALS_CHILD, scenario, folder};
  if (!step.empty()) arguments.push_back(step);
  return testing_support::runProgram(arguments, testing_support::environmentWith({}), folder);
}

TEST(CrashSignalOwnershipTests, AHandlerSetAfterTheStartOutlivesTheClose) {
  testing_support::TemporaryFolder folder("crash-signals-alarm");
  const auto run = runChild("alarm-after-close", folder.path());
  EXPECT_EQ(run.status, 0) << "ended by signal " << run.status - 128 << "\n" << run.err;
  EXPECT_EQ(run.out, "alarm handled\n");
}

// The signal comes right after each call of sigaction that the install makes, in a start of its
// own: SIGUSR1 at its default action ends the program by SIGUSR1; SIGTRAP with a handler of the
// program's own reaches that handler. An overflow of the signal stack would end it by SIGSEGV.
TEST(CrashSignalOwnershipTests, ASignalDuringTheInstallGoesToTheActionItHadBefore) {
  struct Case {
    const char* scenario;
    int status;
    const char* out;
    int stride;  // every how many calls the signal comes
  };
  for (const Case& c : {Case{"usr1-during-install", 128 + SIGUSR1, "", 1}, Case{"trap-during-install", 0, "trap handled\n", 3}}) {
    int step = 0;
    // Far more calls than an install makes: the bound ends the loop if the end is never told.
    for (; step < 200; step += c.stride) {
      SCOPED_TRACE(std::string(c.scenario) + " after call " + std::to_string(step));
      testing_support::TemporaryFolder folder("crash-signals-install");
      const auto run = runChild(c.scenario, folder.path(), std::to_string(step));
      if (run.status == 7) break;  // the install made fewer calls
      ASSERT_EQ(run.status, c.status) << run.out << run.err;
      EXPECT_EQ(run.out, c.out);
    }
    // The handlers of the fatal and the ending signals: a look and an install each, at least.
    EXPECT_GT(step, 19) << c.scenario;
    EXPECT_LT(step, 200) << c.scenario;
  }
}

}  // namespace
