#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MessageBanners/MessageBanners.h"
#include "MessageBanners/tests/BannerTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/Log.h"

namespace MessageBanners {
namespace {

using testing_support::CardMessage;

/// Collects what the toolkit logs (a view destroyed off the main thread, say) while it lives.
class ToolkitFaults {
 public:
  ToolkitFaults()
      : previous_(uikit::UIKitLog::setSink([this](const std::string& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        })) {}
  ~ToolkitFaults() { uikit::UIKitLog::setSink(std::move(previous_)); }

  void expectNone() {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(lines_.empty()) << lines_.front();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  uikit::UIKitLog::Sink previous_;
};

// Four threads each show and hide at random a set number of times while the main thread runs the
// main loop; then the queue must drain. Messages are made on the main queue through view providers.
TEST(MessageQueueThreadTests, FourThreadsShowingAndHidingNeverOverlapAndTheQueueDrains) {
  dispatch::bindMainThread();
  testing_support::TestApp app;
  auto manager = MessageBanners::create();
  manager->setPauseBetweenMessages(0.01);

  int onScreen = 0, mostOnScreen = 0, shown = 0;
  auto listener = [&](const Event& e) {
    if (e.kind == Event::Kind::WillShow) {
      mostOnScreen = std::max(mostOnScreen, ++onScreen);
      ++shown;
    }
    if (e.kind == Event::Kind::DidHide) --onScreen;
  };
  const std::vector<std::string> ids{"a", "b", "c", "d", "e"};

  std::atomic<int> running{4};
  std::vector<std::thread> threads;
  // About a second of calls per thread; the pauses between them let the main loop show and hide
  // messages in between, as a user's taps would.
  constexpr int kCallsPerThread = 400;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(1234 + t);
      for (int call = 0; call < kCallsPerThread; ++call) {
        const std::string id = ids[random() % ids.size()];
        switch (random() % 8) {
          case 0: case 1: case 2: {
            Config config;
            config.eventListeners.push_back(listener);
            config.ignoreDuplicates = random() % 2;
            config.duration = random() % 3 == 0 ? Duration::indefinite(0.02, 0.05) : Duration::seconds(0.05);
            config.presentationStyle = random() % 2 ? PresentationStyle::top() : PresentationStyle::bottom();
            manager->show(config, [id] { return std::static_pointer_cast<uikit::UIView>(CardMessage::create(id)); });
            break;
          }
          case 3: manager->hide(id); break;
          case 4: manager->hideCounted(id); break;
          case 5: manager->hide(random() % 2 == 0); break;
          case 6:
            (void)manager->count(id);
            // The message may have gone meanwhile, and this handle hold the view's last reference.
            (void)manager->currentOrQueued(id);
            break;
          case 7: if (random() % 10 == 0) manager->hideAll(); break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
      }
      --running;
      dispatch::wakeMainLoop();
    });
  }
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return running == 0; }, 30));
  for (auto& thread : threads) thread.join();

  auto drained = [&] {
    if (manager->current()) return false;
    return std::none_of(ids.begin(), ids.end(), [&](const auto& id) { return manager->queued(id) != nullptr; });
  };
  // Messages of indefinite duration never go by themselves: one last hide-all takes them, and the
  // queue must then empty and stay empty. A show with a view provider reaches the queue through
  // the main queue, so the hide-all goes the same way: after every show the threads posted.
  dispatch::DispatchQueue::main()->async([&] { manager->hideAll(); });
  ASSERT_TRUE(dispatch::runMainLoopUntil(drained, 30));
  // It stays empty over the loop's idle rechecks up to the longest (0.05 to 0.4 s), each longer
  // than any message's duration or pause: a timer the manager left would fire within them.
  int sleeps = 0;
  const auto counting = dispatch::addMainLoopObserver([&](dispatch::MainLoopActivity activity) {
    if (activity == dispatch::MainLoopActivity::BeforeWaiting) ++sleeps;
  });
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return !drained() || sleeps >= 4; }, 30));
  dispatch::removeMainLoopObserver(counting);
  EXPECT_TRUE(drained());
  EXPECT_EQ(mostOnScreen, 1);
  EXPECT_EQ(onScreen, 0);
  EXPECT_GT(shown, 0);
}


// Messages are destroyed on the main thread, views and all, also where the queue's own thread lets
// go of them last: a queued message dropped by a hide-all, and messages hidden by their duration
// while the main thread lays the window out.
TEST(MessageQueueThreadTests, MessagesAreReleasedOnTheMainThread) {
  dispatch::bindMainThread();
  testing_support::TestApp app;
  ToolkitFaults faults;
  auto manager = MessageBanners::create();
  manager->setPauseBetweenMessages(0.01);
  Config config;
  config.duration = Duration::seconds(0.05);

  // "a" shows, "b" waits; the hide-all drops "b" on the queue's thread.
  manager->show(config, CardMessage::create("a"));
  manager->show(config, CardMessage::create("b"));
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return manager->current() != nullptr; }, 10));
  std::weak_ptr<uikit::UIView> dropped = manager->queued("b")->weak_from_this();
  ASSERT_FALSE(dropped.expired());
  manager->hideAll();
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return dropped.expired() && !manager->current(); }, 10));

  // Messages come and go by themselves while the main thread keeps laying out.
  std::vector<std::weak_ptr<uikit::UIView>> shown;
  for (const char* id : {"c", "d", "e", "f"}) {
    auto view = CardMessage::create(id);
    shown.push_back(view);
    manager->show(config, view);
  }
  auto allGone = [&] {
    app.window->setNeedsLayout();
    app.window->layoutIfNeeded();
    return std::all_of(shown.begin(), shown.end(), [](const auto& view) { return view.expired(); });
  };
  EXPECT_TRUE(dispatch::runMainLoopUntil(allGone, 30));
  faults.expectNone();
}

// A thread that looked up a message's view may still hold it once the message has left, and so
// let go of it last: the view goes on the main thread all the same.
TEST(MessageQueueThreadTests, AViewLookedUpOnAnotherThreadAndLetGoOfThereLastGoesOnTheMainThread) {
  dispatch::bindMainThread();
  testing_support::TestApp app;
  ToolkitFaults faults;
  auto manager = MessageBanners::create();
  manager->show(Config{}, CardMessage::create("a"));
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return manager->current() != nullptr; }, 10));
  const std::weak_ptr<uikit::UIView> watched = manager->current()->weak_from_this();

  std::promise<void> lookedUp, letGo;
  std::thread holder([&] {
    auto view = manager->current<CardMessage>("a");
    EXPECT_TRUE(view);
    lookedUp.set_value();
    letGo.get_future().wait();
    view = nullptr;
  });
  lookedUp.get_future().wait();
  // The message leaves; then nothing but the thread's handle holds its view.
  manager->hide(false);
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return !manager->current() && watched.use_count() == 1; }, 10));
  letGo.set_value();
  holder.join();
  EXPECT_FALSE(watched.expired()) << "the view was destroyed on the thread that let go of it";
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return watched.expired(); }, 10));
  faults.expectNone();
}

}  // namespace
}  // namespace MessageBanners
