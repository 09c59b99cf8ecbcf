#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/OperationQueue.h"

namespace foundation {
namespace {

TEST(NotificationCenterTests, DeliversSynchronouslyOnThePostingThreadByName) {
  NotificationCenter center;
  std::vector<std::string> seen;
  std::thread::id deliveredOn;
  center.addObserver("busyOn", nullptr, [&](const Notification& n) {
    seen.push_back(n.name + "/" + n.object.asString().value_or("") + "/" +
                   n.userInfo["k"].asString().value_or(""));
    deliveredOn = std::this_thread::get_id();
  });
  center.addObserver("", nullptr, [&](const Notification& n) { seen.push_back("any:" + n.name); });
  center.post("busyOn", "obj", Dictionary{{"k", "v"}});
  center.post("busyOff");
  EXPECT_EQ(seen, (std::vector<std::string>{"busyOn/obj/v", "any:busyOn", "any:busyOff"}));
  EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

TEST(NotificationCenterTests, RemovalDuringAPostIsSafeAndTakesEffectAtOnce) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationCenter::ObserverToken self = 0, other = 0;
  self = center.addObserver("n", nullptr, [&](const Notification&) {
    calls.push_back("self");
    center.removeObserver(self);
    center.removeObserver(other);
  });
  other = center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back("other"); });
  center.post("n");
  center.post("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"self"}));
}

// An observer that removes its registration and then goes away must not be called afterwards by a
// delivery that was already running on another thread: the removal waits for it.
TEST(NotificationCenterTests, RemovalWaitsForADeliveryRunningOnAnotherThread) {
  NotificationCenter center;
  dispatch::DispatchSemaphore started(0);
  std::atomic<bool> inside{false}, ended{false};
  const auto token = center.addObserver("n", nullptr, [&](const Notification&) {
    inside = true;
    started.signal();
    // Long enough that a removal that does not wait returns while the block still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = true;
  });
  std::thread poster([&] { center.post("n"); });
  started.wait();
  center.removeObserver(token);
  EXPECT_TRUE(inside);
  EXPECT_TRUE(ended) << "the removal returned while the observer's block was still running";
  poster.join();
  // A queued delivery that had not begun when its observer was removed does not run.
  auto queue = OperationQueue::create();
  queue->setMaxConcurrentOperationCount(1);
  dispatch::DispatchSemaphore release(0);
  queue->addOperationWithBlock([&] { release.wait(); });
  std::atomic<int> queuedCalls{0};
  const auto queued = center.addObserver("q", queue, [&](const Notification&) { ++queuedCalls; });
  center.post("q");
  center.removeObserver(queued);
  release.signal();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(queuedCalls, 0);
}

// A block that throws ends its delivery all the same: a removal from another thread afterwards
// returns instead of waiting for a delivery that is over, and the block is not called again.
TEST(NotificationCenterTests, AnObserverThatThrowsLeavesNoDeliveryBehind) {
  // Left to leak if the removal hangs, so that the stuck thread never reaches a freed centre.
  auto* center = new NotificationCenter;
  int calls = 0;
  const auto token = center->addObserver("n", nullptr, [&](const Notification&) {
    ++calls;
    throw std::runtime_error("observer failed");
  });
  EXPECT_THROW(center->post("n"), std::runtime_error);
  auto removed = std::make_shared<dispatch::DispatchSemaphore>(0);
  std::thread([center, token, removed] {
    center->removeObserver(token);
    removed->signal();
  }).detach();
  ASSERT_TRUE(removed->wait(10.0)) << "the removal waits for a delivery that ended with a throw";
  EXPECT_NO_THROW(center->post("n"));
  EXPECT_EQ(calls, 1);
  delete center;
}

struct Cell {
  int redraws = 0;
  void listElementProgressUpdate(const Notification&) { ++redraws; }
};

TEST(NotificationCenterTests, WeaklyHeldObserversAreSkippedOnceGone) {
  NotificationCenter center;
  auto kept = std::make_shared<Cell>();
  auto dropped = std::make_shared<Cell>();
  int droppedCalls = 0;
  center.addObserver(std::weak_ptr<Cell>(kept), "listElementProgressUpdate",
                     &Cell::listElementProgressUpdate);
  center.addObserver(std::weak_ptr<Cell>(dropped), "listElementProgressUpdate",
                     [&](Cell&, const Notification&) { ++droppedCalls; });
  center.post("listElementProgressUpdate");
  dropped.reset();
  center.post("listElementProgressUpdate");
  EXPECT_EQ(kept->redraws, 2);
  EXPECT_EQ(droppedCalls, 1);

  center.removeObserver(kept.get(), "other name");
  center.post("listElementProgressUpdate");
  EXPECT_EQ(kept->redraws, 3);
  center.removeObserver(kept.get());
  center.post("listElementProgressUpdate");
  EXPECT_EQ(kept->redraws, 3);
}

TEST(NotificationCenterTests, ObserverWithAQueueGetsTheNotificationThere) {
  NotificationCenter center;
  auto queue = OperationQueue::create();
  dispatch::DispatchSemaphore delivered;
  std::atomic<bool> onQueue{false};
  center.addObserver("n", queue, [&](const Notification& n) {
    onQueue = queue->isCurrent() && n.sender == &center;
    delivered.signal();
  });
  center.postFromSender("n", &center);
  EXPECT_TRUE(delivered.wait(10.0));
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(onQueue);
}

TEST(NotificationCenterTests, ConcurrentPostsAndRegistrationsAreSafe) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  std::atomic<int> delivered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto token = center.addObserver("stress", nullptr, [&](const Notification&) { ++delivered; });
        center.post("stress");
        center.removeObserver(token);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each post reaches at least the observer its own thread registered just before.
  EXPECT_GE(delivered.load(), 800);
}

}  // namespace
}  // namespace foundation
