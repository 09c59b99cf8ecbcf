#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/desktop/DesktopHost.h"
#include "platform/uikit/desktop/DesktopWindow.h"
#include "platform/uikit/desktop/tests/DesktopWindowTesting.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/Window.h"
#include "testing/ThreadWakeUps.h"
#include "testing/XScreen.h"

// The desktop window with nothing animating sleeps: idle, the window loop sleeps only on its own
// recheck timer, not once per frame or per look at the main queue, and draws nothing. Idleness is
// counted in the loop's own sleeps, seen through GLib's poll, not in real seconds.

namespace uikit {
namespace {

/// The shortest sleep the window loop asks for on its own (its first recheck), in milliseconds,
/// halved for the time GLib counts between adding the loop's timer and polling. A display frame
/// (about 16 ms) or a look at the main queue on a timer (8 ms) asks for less.
constexpr gint kOwnSleepMs = static_cast<gint>(dispatch::kMainLoopRecheckSeconds * 1000 / 2);
/// A generous bound on every wait of these tests: reached only when the window never goes quiet.
constexpr double kTestTimeout = 30.0;

/// The window loop's sleeps: the poll the window installed (which tells the main loop's observer)
/// is wrapped, and each wait is recorded with the time-out GLib asked for and how it ended, on
/// that time-out or woken by something ready. A poll that does not wait is no sleep. Made on the
/// main thread after the window opened; other threads may wait until the loop sleeps.
class SleepLog {
 public:
  struct Sleep {
    gint timeoutMs;  ///< -1: without limit
    bool woken;      ///< ended before its time-out: an event, the main queue's descriptor
  };

  SleepLog() : inner_(g_main_context_get_poll_func(nullptr)) {
    current_ = this;
    g_main_context_set_poll_func(nullptr, &SleepLog::poll);
  }
  ~SleepLog() {
    g_main_context_set_poll_func(nullptr, inner_);
    current_ = nullptr;
  }
  SleepLog(const SleepLog&) = delete;
  SleepLog& operator=(const SleepLog&) = delete;

  /// The sleeps so far, in order.
  std::vector<Sleep> sleeps() const {
    std::lock_guard guard(lock_);
    return sleeps_;
  }
  /// The sleeps that ran their whole time-out of at least kOwnSleepMs: the loop's own rechecks,
  /// with nothing to wake it.
  std::size_t quietSleeps() const {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(std::count_if(sleeps_.begin(), sleeps_.end(), [](const Sleep& s) {
      return !s.woken && (s.timeoutMs < 0 || s.timeoutMs >= kOwnSleepMs);
    }));
  }
  /// Waits on another thread, bounded in real time, until the loop sleeps.
  bool waitUntilAsleep() const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return asleep_; });
  }

 private:
  static gint poll(GPollFD* fds, guint count, gint timeout) noexcept { return current_->record(fds, count, timeout); }

  gint record(GPollFD* fds, guint count, gint timeout) {
    if (timeout == 0) return inner_(fds, count, timeout);
    {
      std::lock_guard guard(lock_);
      asleep_ = true;
    }
    changed_.notify_all();
    const gint ready = inner_(fds, count, timeout);
    std::lock_guard guard(lock_);
    asleep_ = false;
    sleeps_.push_back({timeout, ready != 0});
    return ready;
  }

  static inline SleepLog* current_ = nullptr;
  GPollFunc inner_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool asleep_ = false;
  std::vector<Sleep> sleeps_;
};

/// A display is needed, and the test's thread is the main thread the window runs on.
class DesktopWindowIdleTests : public ::testing::Test {
 protected:
  void SetUp() override {
    FENDREL_SKIP_WITHOUT_DISPLAY(gtk_init_check(nullptr, nullptr));
    dispatch::bindMainThread();
  }
};

/// Runs the window until its loop has slept `quiet` more times on its own rechecks with nothing
/// waking it, or `stop()` holds first; false when neither comes within kMostSleeps sleeps (a
/// loop woken by a timer of its own never goes quiet) or kTestTimeout.
bool runForQuietSleeps(DesktopWindow& window, const SleepLog& log, std::size_t quiet,
                       const std::function<bool()>& stop = [] { return false; }) {
  constexpr std::size_t kMostSleeps = 100;
  const std::size_t until = log.quietSleeps() + quiet;
  const std::size_t giveUp = log.sleeps().size() + kMostSleeps;
  window.runUntil([&] { return stop() || log.quietSleeps() >= until || log.sleeps().size() >= giveUp; },
                  kTestTimeout);
  return stop() || log.quietSleeps() >= until;
}

/// Opens a small window and runs it until its first frame is drawn and its loop has twice slept
/// out its own recheck: the window's opening events are over.
std::unique_ptr<DesktopWindow> openSettledWindow() {
  auto screen = UIWindow::create({0, 0, 200, 120});
  screen->setBackgroundColor(UIColor::white(0.9));
  auto opened = DesktopWindow::open(std::make_shared<WindowDesktopHost>(screen), {"Idle", {200, 120}});
  EXPECT_TRUE(opened.ok()) << opened.error().localizedDescription();
  if (!opened) return nullptr;
  auto window = std::move(*opened);
  EXPECT_TRUE(window->runUntil([&] { return framesDrawnForTesting(*window) > 0; }, kTestTimeout));
  SleepLog log;
  EXPECT_TRUE(runForQuietSleeps(*window, log, 2));
  return window;
}

TEST_F(DesktopWindowIdleTests, IdleWindowSleepsOnlyOnItsOwnRechecksAndDrawsNothing) {
  auto window = openSettledWindow();
  ASSERT_TRUE(window);
  SleepLog log;
  const std::size_t frames = framesDrawnForTesting(*window);
  const long before = testing_support::voluntaryContextSwitches();
  ASSERT_GE(before, 0);
  // 0.05, 0.1, 0.2, 0.4 and 0.4 s: the longest recheck is reached and held.
  constexpr std::size_t kQuietSleeps = 5;
  ASSERT_TRUE(runForQuietSleeps(*window, log, kQuietSleeps));
  const long wakeUps = testing_support::voluntaryContextSwitches() - before;

  EXPECT_EQ(framesDrawnForTesting(*window), frames);
  const auto sleeps = log.sleeps();
  std::size_t woken = 0;
  for (std::size_t i = 0; i < sleeps.size(); ++i) {
    SCOPED_TRACE(i);
    // No timer but the loop's own: a display frame or a timed look at the main queue asks for less.
    EXPECT_TRUE(sleeps[i].timeoutMs < 0 || sleeps[i].timeoutMs >= kOwnSleepMs) << sleeps[i].timeoutMs;
    woken += sleeps[i].woken ? 1 : 0;
  }
  // A stray toolkit event may wake it; waking once per frame would be dozens over these sleeps.
  EXPECT_LE(woken, 3u);
  // The thread sleeps nowhere but in the loop's poll, bar a few strays (a lock another thread
  // held, a page read in on a loaded machine).
  EXPECT_LE(wakeUps, static_cast<long>(sleeps.size()) + 10);
}

TEST_F(DesktopWindowIdleTests, WindowThatWaitsForWakeUpsSleepsUntilABlockComes) {
  auto window = openSettledWindow();
  ASSERT_TRUE(window);
  SleepLog log;

  // A block from another thread, queued once the loop sleeps, ends a wait without limit.
  std::atomic<bool> ran{false};
  std::thread queuer([&] {
    if (log.waitUntilAsleep()) dispatch::DispatchQueue::main()->async([&] { ran = true; });
  });
  EXPECT_TRUE(window->runUntil([&] { return ran.load(); }, kTestTimeout, dispatch::Recheck::Never));
  queuer.join();

  // Each sleep asked for no wake-up before the wait's own end: a loop that rechecked would ask
  // for 50 ms. The block, not a time-out, ended the wait.
  const auto sleeps = log.sleeps();
  ASSERT_FALSE(sleeps.empty());
  constexpr gint kWholeWaitMs = static_cast<gint>((kTestTimeout - 5) * 1000);
  for (std::size_t i = 0; i < sleeps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(sleeps[i].timeoutMs < 0 || sleeps[i].timeoutMs >= kWholeWaitMs) << sleeps[i].timeoutMs;
  }
  EXPECT_TRUE(sleeps.back().woken);
}

TEST_F(DesktopWindowIdleTests, MainLoopObserverSeesTheIdleWindowAsleepAndAwakeBeforeABlockRuns) {
  auto window = openSettledWindow();
  ASSERT_TRUE(window);
  // What a hang watchdog relies on: an idle toolkit loop says it sleeps, and says it woke before
  // the work that woke it runs, so that work that hangs is watched.
  std::mutex lock;
  std::condition_variable changed;
  bool asleep = false;
  bool asleepWhenTheBlockRan = true;
  std::atomic<bool> ran{false};
  const auto watching = dispatch::addMainLoopObserver([&](dispatch::MainLoopActivity activity) {
    {
      std::lock_guard guard(lock);
      asleep = activity == dispatch::MainLoopActivity::BeforeWaiting;
    }
    changed.notify_all();
  });
  bool sawSleep = false;
  std::thread queuer([&] {
    std::unique_lock guard(lock);
    sawSleep = changed.wait_for(guard, std::chrono::seconds(10), [&] { return asleep; });
    guard.unlock();
    dispatch::DispatchQueue::main()->async([&] {
      std::lock_guard inner(lock);
      asleepWhenTheBlockRan = asleep;
      ran = true;
    });
  });
  EXPECT_TRUE(window->runUntil([&] { return ran.load(); }, 20, dispatch::Recheck::Never));
  queuer.join();
  dispatch::removeMainLoopObserver(watching);
  EXPECT_TRUE(sawSleep);
  EXPECT_FALSE(asleepWhenTheBlockRan);
}

/// Queues `block` on the main queue, runs the window until it ran, then until a frame came after
/// it or the loop twice slept out its own recheck without one. A frame the block asks for comes
/// at the display's next frame, long before the loop's first recheck ends.
void runBlockAndSettle(DesktopWindow& window, std::function<void()> block) {
  bool ran = false;
  dispatch::DispatchQueue::main()->async([&] {
    block();
    ran = true;
  });
  EXPECT_TRUE(window.runUntil([&] { return ran; }, kTestTimeout));
  const std::size_t frames = framesDrawnForTesting(window);
  SleepLog log;
  EXPECT_TRUE(runForQuietSleeps(window, log, 2, [&] { return framesDrawnForTesting(window) > frames; }));
}

TEST_F(DesktopWindowIdleTests, MainQueueBlocksRedrawTheWindowOnlyWhenThePictureChanged) {
  auto screen = UIWindow::create({0, 0, 200, 120});
  screen->setBackgroundColor(UIColor::white(0.9));
  // A switch's setter tells nobody that it changed: the window still has to show it.
  auto toggle = std::make_shared<UISwitch>();
  toggle->setFrame({20, 20, 51, 31});
  screen->addSubview(toggle);
  auto opened = DesktopWindow::open(std::make_shared<WindowDesktopHost>(screen), {"Redraw", {200, 120}});
  ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
  auto& window = **opened;
  ASSERT_TRUE(window.runUntil([&] { return framesDrawnForTesting(window) > 0; }, kTestTimeout));
  {
    SleepLog log;
    ASSERT_TRUE(runForQuietSleeps(window, log, 2));
  }

  // Blocks that change nothing on the screen, like a watchdog's pings, draw no frame.
  const std::size_t settled = framesDrawnForTesting(window);
  for (int i = 0; i < 3; ++i) runBlockAndSettle(window, [] {});
  EXPECT_EQ(framesDrawnForTesting(window), settled);

  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"background colour", [&] { screen->setBackgroundColor(UIColor::white(0.2)); }},
      {"switch turned on", [&] { toggle->setOn(true); }},
      {"view hidden", [&] { toggle->setHidden(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = framesDrawnForTesting(window);
    runBlockAndSettle(window, c.change);
    EXPECT_GT(framesDrawnForTesting(window), before);
  }
}

}  // namespace
}  // namespace uikit
