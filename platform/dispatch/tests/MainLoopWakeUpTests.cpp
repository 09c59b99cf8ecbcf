// The idle main run loop sleeps: each idle recheck sleeps longer than the last and nothing else
// wakes its thread, not once per recheck or frame; a loop that waits for wake-ups sleeps until one
// comes, and its timers and the wake-ups of other threads still reach it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "testing/ThreadWakeUps.h"

namespace dispatch {
namespace {

constexpr double kTestTimeout = 10.0;

/// Counts the main loop's sleeps through its observer, times each one, and says when the loop is
/// asleep.
class SleepCounter {
 public:
  SleepCounter() {
    token_ = addMainLoopObserver([this](MainLoopActivity activity) {
      const auto now = std::chrono::steady_clock::now();
      if (activity == MainLoopActivity::BeforeWaiting) {
        ++sleeps;
        fellAsleep_ = now;
        asleep = true;
      } else {
        asleep = false;
        slept.push_back(std::chrono::duration<double>(now - fellAsleep_).count());
      }
    });
  }
  ~SleepCounter() { removeMainLoopObserver(token_); }

  /// Waits on another thread, bounded in real time, until the loop has gone to sleep.
  bool waitUntilAsleep() const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!asleep) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  }

  int sleeps = 0;             ///< main thread only
  std::vector<double> slept;  ///< seconds of each finished sleep; main thread only
  std::atomic<bool> asleep{false};

 private:
  std::chrono::steady_clock::time_point fellAsleep_;
  MainLoopObserverToken token_ = 0;
};

// The loop runs until it has slept a set number of times: its own wake-ups mark the idle spell.
TEST(MainLoopWakeUpTests, IdleLoopSleepsLongerAtEachRecheckAndWakesForNothingElse) {
  bindMainThread();
  constexpr int kSleeps = 4;  // 0.05, 0.1, 0.2 and 0.4 s: the longest recheck is reached
  SleepCounter counter;
  const long before = testing_support::voluntaryContextSwitches();
  ASSERT_GE(before, 0);
  ASSERT_TRUE(runMainLoopUntil([&] { return counter.sleeps >= kSleeps; }, kTestTimeout));
  const long wakeUps = testing_support::voluntaryContextSwitches() - before;
  ASSERT_EQ(counter.slept.size(), static_cast<std::size_t>(kSleeps));
  for (int i = 0; i < kSleeps; ++i) {
    SCOPED_TRACE(i);
    // A sleep ends early only when woken; with nothing to wake it, each runs its whole interval
    // (a loaded machine only makes it longer).
    EXPECT_GE(counter.slept[i], mainLoopRecheckSeconds(i) - 0.001);
  }
  // The thread woke for its own sleeps and a few strays (a lock another thread held, a page read
  // in on a loaded machine); waking once per frame would be about fifty times over these sleeps,
  // polling hundreds.
  EXPECT_LE(wakeUps, kSleeps + 10);
}

TEST(MainLoopWakeUpTests, LoopThatWaitsForWakeUpsSleepsThroughAnIdleSpellAtOnce) {
  bindMainThread();
  SleepCounter counter;
  int checks = 0;
  EXPECT_FALSE(runMainLoopUntil([&] { return ++checks, false; }, 0.3, Recheck::Never));
  // One sleep to the time-out; a second only if a signal cut the first short. Rechecking would
  // sleep three times (0.05, 0.1 s and the rest).
  EXPECT_LE(counter.sleeps, 2);
  EXPECT_LE(checks, 3);
}

// Every observer hears the loop: one added later (a test's sleep counter) does not silence one added
// before (the hang watchdog's), and one that removes itself while it is called leaves the others.
TEST(MainLoopWakeUpTests, EveryObserverIsToldAndAnObserverMayRemoveItself) {
  bindMainThread();
  SleepCounter first;
  int once = 0;
  MainLoopObserverToken self = 0;
  self = addMainLoopObserver([&](MainLoopActivity) {
    ++once;
    removeMainLoopObserver(self);
  });
  SleepCounter last;
  ASSERT_TRUE(runMainLoopUntil([&] { return last.sleeps >= 2; }, kTestTimeout));
  EXPECT_GE(first.sleeps, 2);
  EXPECT_EQ(once, 1);
}

TEST(MainLoopWakeUpTests, SleepingLoopWakesForWakeUpsBlocksAndTimersOfOtherThreads) {
  bindMainThread();
  SleepCounter counter;
  auto main = DispatchQueue::main();
  std::atomic<int> step{0};

  // A flag set elsewhere, followed by a wake-up, as a signal handler does.
  std::thread signaller([&] {
    if (!counter.waitUntilAsleep()) return;
    step = 1;
    wakeMainLoop();
  });
  EXPECT_TRUE(runMainLoopUntil([&] { return step == 1; }, kTestTimeout, Recheck::Never));
  signaller.join();

  // A block queued by another thread.
  std::thread queuer([&] {
    if (counter.waitUntilAsleep()) main->async([&] { step = 2; });
  });
  EXPECT_TRUE(runMainLoopUntil([&] { return step == 2; }, kTestTimeout, Recheck::Never));
  queuer.join();

  // A timer that another thread schedules while the loop sleeps with no deadline of its own.
  std::thread scheduler([&] {
    if (counter.waitUntilAsleep()) main->asyncAfter(0.05, [&] { step = 3; });
  });
  EXPECT_TRUE(runMainLoopUntil([&] { return step == 3; }, kTestTimeout, Recheck::Never));
  scheduler.join();
}

TEST(MainLoopWakeUpTests, TimersFireInDeadlineOrderAndNotEarlyWhileTheLoopSleeps) {
  bindMainThread();
  auto main = DispatchQueue::main();
  Clock& clock = Clock::current();
  const double start = clock.uptime();
  struct Fired {
    int id;
    double at;
  };
  std::vector<Fired> fired;
  main->asyncAfter(0.2, [&] { fired.push_back({2, clock.uptime()}); });
  main->asyncAfter(0.1, [&] { fired.push_back({1, clock.uptime()}); });
  main->async([&] { fired.push_back({0, clock.uptime()}); });
  ASSERT_TRUE(runMainLoopUntil([&] { return fired.size() == 3; }, kTestTimeout, Recheck::Never));
  const double deadlines[] = {0.0, 0.1, 0.2};
  for (std::size_t i = 0; i < fired.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fired[i].id, static_cast<int>(i));
    EXPECT_GE(fired[i].at - start, deadlines[i]);
  }
}

}  // namespace
}  // namespace dispatch
