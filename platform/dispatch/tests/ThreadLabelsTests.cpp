// Thread and queue labels as another thread reads them while the labelled thread runs.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/dispatch/ThreadLabels.h"

namespace {

pid_t ownId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

TEST(ThreadLabelsTests, AThreadShowsItsFullNameAndTheQueueItRunsUntilItEnds) {
  // A serial queue's thread, seen from this one while a block of the queue waits to be released.
  const std::string label = "com.morvit.Fendrel.a-label-longer-than-fifteen-bytes";
  auto queue = dispatch::DispatchQueue::create(label);
  std::mutex mutex;
  std::condition_variable changed;
  pid_t worker = 0;
  bool release = false;
  queue->async([&] {
    std::unique_lock lock(mutex);
    worker = ownId();
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return worker != 0; });
  }
  ASSERT_NE(dispatch::ThreadLabels::nameOf(worker), nullptr);
  EXPECT_EQ(std::string(dispatch::ThreadLabels::nameOf(worker)), label) << "the whole name, not the kernel's 15 bytes";
  ASSERT_NE(dispatch::ThreadLabels::queueLabelOf(worker), nullptr);
  EXPECT_EQ(std::string(dispatch::ThreadLabels::queueLabelOf(worker)), label);
  EXPECT_EQ(dispatch::ThreadLabels::queueLabelOf(worker), dispatch::ThreadLabels::intern(label));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  queue->sync([] {});

  // Scopes nest and restore; a thread that never recorded anything has no labels.
  EXPECT_EQ(dispatch::ThreadLabels::queueLabelOf(ownId()), nullptr);
  {
    dispatch::QueueLabelScope outer(dispatch::ThreadLabels::intern("Compile queue"));
    {
      dispatch::QueueLabelScope inner(dispatch::ThreadLabels::intern("inner"));
      EXPECT_STREQ(dispatch::ThreadLabels::queueLabelOf(ownId()), "inner");
    }
    EXPECT_STREQ(dispatch::ThreadLabels::queueLabelOf(ownId()), "Compile queue");
  }
  EXPECT_EQ(dispatch::ThreadLabels::queueLabelOf(ownId()), nullptr);
  EXPECT_EQ(dispatch::ThreadLabels::nameOf(0), nullptr);

  // A thread that has ended leaves its slot: its id no longer names anything.
  pid_t ended = 0;
  dispatch::startThread("short-lived", [&] { ended = ownId(); }).join();
  EXPECT_EQ(dispatch::ThreadLabels::nameOf(ended), nullptr);
}

}  // namespace
