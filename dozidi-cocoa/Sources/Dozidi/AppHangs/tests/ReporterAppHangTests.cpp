// The hang watchdog on the manual clock: a main queue that stops answering is reported once in the
// foreground and never in the background, its end is reported either way, a late wake-up is
// ignored, and the watchdog runs exactly while there are listeners.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "dozidi-cocoa/Sources/Dozidi/AppHangs/DozidiANRTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/AppHangs/DozidiANRTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/AppHangs/DozidiMainLoopActivity.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiException.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiSysctl.h"
#include "platform/dispatch/MainRunLoop.h"
#include "testing/ScopedManualClock.h"
#include "testing/WaitUntil.h"

namespace {

class Foreground final : public DozidiCrashWrapper {
 public:
  bool isApplicationInForeground() override { return inForeground.load(); }
  std::atomic<bool> inForeground{true};
};

/// Sleeps on the process clock, so the test wakes the watchdog by advancing the manual clock.
class ClockSleep final : public DozidiThreadWrapper {
 public:
  void sleepForTimeInterval(double seconds) override {
    {
      std::lock_guard guard(threadsLock);
      ++sleepsByThread[std::this_thread::get_id()];
    }
    entered.fetch_add(1);
    dispatch::Clock& clock = dispatch::Clock::current();
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    const double deadline = clock.deadlineAfter(seconds);
    while (clock.uptime() < deadline) clock.waitUntil(never, lock, deadline, [] { return false; });
  }
  /// The most sleeps any one thread has begun. A watchdog cancelled before it woke sleeps at
  /// most once, so a thread at two or more is one that is running.
  int mostSleepsOfOneThread() {
    std::lock_guard guard(threadsLock);
    int most = 0;
    for (const auto& [thread, sleeps] : sleepsByThread) most = std::max(most, sleeps);
    return most;
  }
  void forgetThreads() {
    std::lock_guard guard(threadsLock);
    sleepsByThread.clear();
  }
  std::atomic<int> entered{0};
  std::mutex threadsLock;
  std::map<std::thread::id, int> sleepsByThread;
};

/// The app-hang watchdog threads alive in this process, found by the name each gives itself
/// (which the system cuts to 15 bytes).
int watchdogThreads() {
  const std::string name = std::string("io.dozidi.app-hang-tracker").substr(0, 15);
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

/// The threads of this process.
int processThreads() {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    ++count;
  }
  return count;
}

class Counter final : public DozidiANRTrackerDelegate {
 public:
  void anrDetected() override { detected.fetch_add(1); }
  void anrStopped() override { stopped.fetch_add(1); }
  std::atomic<int> detected{0}, stopped{0};
};

constexpr double kTimeout = 2.0;
constexpr double kWaitSeconds = 30;  // real time a step may take on a loaded machine

class ReporterAppHangTests : public ::testing::Test {
 protected:
  void TearDown() override {
    // Lets every watchdog see its cancellation and end, so that none outlives the test's clock
    // and is counted by the next test. A watchdog that was between two sleeps when the clock
    // last moved sleeps once more, so the clock moves for as long as one is left.
    if (tracker_) tracker_->clear();
    testing_support::waitUntil([&] {
      if (clock_->waiterCount() > 0) clock_->advance(1);
      return watchdogThreads() == 0;
    }, 30);
    EXPECT_EQ(watchdogThreads(), 0) << "a watchdog outlived its test";
    dispatch::drainMainQueue();
  }
  std::shared_ptr<DozidiANRTracker> makeTracker(double timeout = kTimeout) {
    return tracker_ = DozidiANRTracker::create(timeout, DozidiDefaultCurrentDateProvider::sharedInstance(), crash_,
                                    DozidiDispatchQueueWrapper::create(), sleeper_);
  }
  /// Lets the watchdog through `passes` sleeps without the main queue answering: each time it is
  /// woken, and the next pass waits until it sleeps again.
  void pass(int passes, double seconds = kTimeout / 5) {
    for (int i = 0; i < passes; ++i) {
      ASSERT_TRUE(testing_support::waitUntil([&] { return clock_->waiterCount() >= 1; }, kWaitSeconds));
      const int before = sleeper_->entered.load();
      clock_->advance(seconds);
      ASSERT_TRUE(testing_support::waitUntil([&] { return sleeper_->entered.load() > before && clock_->waiterCount() >= 1; }, kWaitSeconds));
    }
  }

  testing_support::ScopedManualClock clock_;
  std::shared_ptr<ClockSleep> sleeper_ = std::make_shared<ClockSleep>();
  std::shared_ptr<DozidiANRTracker> tracker_;
  std::shared_ptr<Foreground> crash_ = std::make_shared<Foreground>();
  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
};

TEST_F(ReporterAppHangTests, HangIsReportedOnceInTheForegroundAndItsEndOnce) {
  auto tracker = makeTracker();
  tracker->addListener(counter_);
  pass(4);
  EXPECT_EQ(counter_->detected.load(), 0);
  pass(6);
  EXPECT_EQ(counter_->detected.load(), 1);
  EXPECT_EQ(counter_->stopped.load(), 0);
  // The main queue answers: one ping waited, however long the hang, and it ends the hang.
  EXPECT_EQ(dispatch::drainMainQueue(), 1u);
  EXPECT_EQ(counter_->stopped.load(), 1);
  // A second hang needs the answer first, and is then reported again.
  pass(6);
  EXPECT_EQ(counter_->detected.load(), 2);
}

/// Counts the pings the watchdog queues on the main queue.
class CountingQueueWrapper final : public DozidiDispatchQueueWrapper {
 public:
  CountingQueueWrapper() : DozidiDispatchQueueWrapper("counting") {}
  void dispatchAsyncOnMainQueue(std::function<void()> block) override {
    pings.fetch_add(1);
    DozidiDispatchQueueWrapper::dispatchAsyncOnMainQueue(std::move(block));
  }
  std::atomic<int> pings{0};
};

// A main loop asleep waiting for work has nothing to answer for: the watchdog neither wakes it
// with pings nor sees a hang, however far the clock moves meanwhile.
TEST_F(ReporterAppHangTests, IdleMainLoopIsNeverPinged) {
  auto queue = std::make_shared<CountingQueueWrapper>();
  tracker_ = DozidiANRTracker::create(kTimeout, DozidiDefaultCurrentDateProvider::sharedInstance(), crash_, queue,
                                      sleeper_);
  auto& mainLoop = DozidiMainLoopActivity::shared();
  const std::uint64_t slept = mainLoop.sleeps();
  tracker_->addListener(counter_);
  std::atomic<bool> done{false};
  std::thread clockHand([&] {
    if (testing_support::waitUntil([&] { return mainLoop.sleeps() > slept; }, kWaitSeconds)) {
      for (int i = 0; i < 10; ++i) clock_->advance(kTimeout / 5);
    }
    done = true;
    dispatch::wakeMainLoop();
  });
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return done.load(); }, 30.0, dispatch::Recheck::Never));
  clockHand.join();
  EXPECT_GT(mainLoop.sleeps(), slept);
  EXPECT_EQ(queue->pings.load(), 0);
  EXPECT_EQ(counter_->detected.load(), 0);
}

TEST_F(ReporterAppHangTests, HangInTheBackgroundIsNotReportedButItsEndIs) {
  crash_->inForeground = false;
  auto tracker = makeTracker();
  tracker->addListener(counter_);
  pass(10);
  EXPECT_EQ(counter_->detected.load(), 0);
  // Coming to the foreground during the same hang does not report it late.
  crash_->inForeground = true;
  pass(3);
  EXPECT_EQ(counter_->detected.load(), 0);
  dispatch::drainMainQueue();
  EXPECT_EQ(counter_->stopped.load(), 1);
}

TEST_F(ReporterAppHangTests, PassesThatWokeFarTooLateAreIgnored) {
  auto tracker = makeTracker();
  tracker->addListener(counter_);
  // Each sleep lasts a whole timeout longer than asked, as when the device slept.
  pass(8, kTimeout * 2);
  EXPECT_EQ(counter_->detected.load(), 0);
}

TEST_F(ReporterAppHangTests, WatchdogRunsWhileThereAreListenersAndNeverTwice) {
  auto tracker = makeTracker();
  auto second = std::make_shared<Counter>();
  tracker->addListener(counter_);
  tracker->addListener(second);
  EXPECT_TRUE(tracker->isRunning());
  tracker->removeListener(counter_.get());
  EXPECT_TRUE(tracker->isRunning());
  tracker->removeListener(second.get());
  EXPECT_FALSE(tracker->isRunning());

  // Stopped right after it started, then started again: one watchdog, not an orphan beside it.
  sleeper_->forgetThreads();
  tracker->addListener(counter_);
  tracker->removeListener(counter_.get());
  tracker->addListener(counter_);
  tracker->addListener(counter_);
  // A cancelled watchdog ends when it next wakes, so the clock moves until the running watchdog
  // has slept twice and is the only one left; a second running watchdog never goes away.
  ASSERT_TRUE(testing_support::waitUntil([&] {
    if (clock_->waiterCount() > 0) clock_->advance(kTimeout / 5);
    return sleeper_->mostSleepsOfOneThread() >= 2 && watchdogThreads() == 1;
  }, kWaitSeconds)) << watchdogThreads() << " watchdog threads";
  // From an answered main queue, the one watchdog reports the next hang once, after five
  // unanswered passes.
  pass(1);
  dispatch::drainMainQueue();
  const int detected = counter_->detected.load();
  pass(5);
  EXPECT_EQ(counter_->detected.load(), detected);
  pass(1);
  EXPECT_EQ(counter_->detected.load(), detected + 1);
  EXPECT_EQ(watchdogThreads(), 1);
  tracker->clear();
  EXPECT_FALSE(tracker->isRunning());
}

// No time-out, or one no sleep can hold (infinity, a huge or undefined value), would make the
// watchdog spin: it never starts.
TEST_F(ReporterAppHangTests, TimeoutOutOfRangeNeverStartsTheWatchdog) {
  for (double timeout : {0.0, -1.0, std::numeric_limits<double>::infinity(), 1e300, std::nan("")}) {
    auto tracker = makeTracker(timeout);
    // A thread exists from the moment it is started: none more after the listener than before.
    const int threadsBefore = processThreads();
    tracker->addListener(counter_);
    EXPECT_FALSE(tracker->isRunning()) << timeout;
    EXPECT_LE(processThreads(), threadsBefore) << timeout;
    EXPECT_EQ(clock_->waiterCount(), 0u) << timeout;
    tracker->clear();
  }
}

TEST(ReporterAppHangEventTests, EventCarriesTheMessageAndTheMainThreadsStack) {
  auto main = DozidiThread::initWithThreadId(foundation::Number::fromInt64(0));
  main->stacktrace = DozidiStacktrace::initWithFrames({}, {});
  auto other = DozidiThread::initWithThreadId(foundation::Number::fromInt64(1));
  other->stacktrace = DozidiStacktrace::initWithFrames({}, {});
  const struct {
    double timeout;
    const char* message;
  } cases[] = {{2.0, "App hanging for at least 2000 ms."},
               {0.0019, "App hanging for at least 1 ms."},
               {1e300, "App hanging for at least 9223372036854775807 ms."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto event = DozidiANRTrackingIntegration::appHangEvent(c.timeout, std::vector<std::shared_ptr<DozidiThread>>{main, other});
    EXPECT_EQ(event->level, DozidiEventLevel::Error);
    ASSERT_TRUE(event->exceptions && event->exceptions->size() == 1);
    const auto& exception = *event->exceptions->front();
    EXPECT_EQ(exception.value, c.message);
    EXPECT_EQ(exception.type, "App Hanging");
    EXPECT_EQ(exception.mechanism->type, "AppHang");
    EXPECT_FALSE(exception.mechanism->handled.has_value());
    EXPECT_EQ(exception.stacktrace, main->stacktrace);
    ASSERT_TRUE(event->threads && event->threads->size() == 2);
    EXPECT_EQ((*event->threads)[0]->current, true);
    EXPECT_EQ((*event->threads)[1]->current, false);
  }
}

}  // namespace
