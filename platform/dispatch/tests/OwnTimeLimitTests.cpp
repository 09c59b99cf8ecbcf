// A time limit that counts the time the process runs: this test process is stopped for real by a
// helper process, for longer than the limit, and the limit still has its time when it goes on.

#include "platform/dispatch/OwnTimeLimit.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/dispatch/Clock.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

TEST(OwnTimeLimitTests, TimeStoppedDoesNotCountAgainstTheLimit) {
  dispatch::RealClock clock;
  const auto start = Steady::now();
  const dispatch::OwnTimeLimit limit(1.0, clock);
  const double stoppedBefore = dispatch::stoppedSeconds();

  // The stop lasts three seconds, the limit one: a limit on the steady clock alone would have run
  // out by the time the process goes on.
  const std::string script = "kill -STOP " + std::to_string(::getpid()) + "; sleep 3; kill -CONT " +
                             std::to_string(::getpid());
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t helper = 0;
  ASSERT_EQ(::posix_spawn(&helper, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  // Returns only after this process was continued: the helper ends after its SIGCONT.
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const double continuedAfter = secondsSince(start);
  ASSERT_GE(continuedAfter, 3.0);

  EXPECT_FALSE(limit.expired()) << "continued after " << continuedAfter << " s";
  EXPECT_GE(dispatch::stoppedSeconds() - stoppedBefore, 2.0);
  // And it does run out, once the process has run for its second.
  while (!limit.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(secondsSince(start), 3.0 + 0.5);
}

TEST(OwnTimeLimitTests, ALimitOnTheManualClockRunsOutWithItsTime) {
  auto manual = dispatch::ManualClock::create();
  const dispatch::OwnTimeLimit limit(5.0, *manual);
  EXPECT_FALSE(limit.expired());
  manual->advance(4.9);
  EXPECT_FALSE(limit.expired());
  manual->advance(0.1);
  EXPECT_TRUE(limit.expired());
}

}  // namespace
