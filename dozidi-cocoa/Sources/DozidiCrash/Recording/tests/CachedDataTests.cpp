#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashCachedData.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Thread.h"
#include "platform/foundation/OperationQueue.h"

namespace {

TEST(CachedDataTests, NamesAThreadAsItWasNamed) {
  std::atomic<bool> stop{false};
  std::atomic<DozidiCrashThread> id{0};
  std::thread worker([&] {
    pthread_setname_np(pthread_self(), "worker-1");
    id = dozidicrashthread_self();
    while (!stop.load()) std::this_thread::yield();
  });
  while (id.load() == 0) std::this_thread::yield();

  // The refresh thread refreshes at once when it starts.
  dozidicrashccd_init(60);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const char* name = nullptr;
  while ((name = dozidicrashccd_getThreadName(id)) == nullptr && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  dozidicrashccd_close();
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "worker-1");
  EXPECT_EQ(dozidicrashccd_getQueueName(id), nullptr);
  EXPECT_EQ(dozidicrashccd_getThreadName(0x7ffffff0), nullptr);
  // Closing twice, and starting again after a close, are fine.
  dozidicrashccd_close();
  dozidicrashccd_init(60);
  dozidicrashccd_close();
  stop = true;
  worker.join();
}

// A thread named past the kernel's 15 bytes keeps its whole name, and a thread running a named
// queue's work names that queue, while it runs it only: both are read without the cache.
TEST(CachedDataTests, FullThreadNamesAndTheQueueAThreadRunsNow) {
  std::atomic<bool> release{false};
  std::atomic<DozidiCrashThread> id{0};
  std::thread named = dispatch::startThread("fendrel-a-name-longer-than-the-kernel-keeps", [&] {
    id = dozidicrashthread_self();
    while (!release.load()) std::this_thread::yield();
  });
  while (id.load() == 0) std::this_thread::yield();
  ASSERT_NE(dozidicrashccd_getThreadName(id), nullptr);
  EXPECT_STREQ(dozidicrashccd_getThreadName(id), "fendrel-a-name-longer-than-the-kernel-keeps");
  EXPECT_EQ(dozidicrashccd_getQueueName(id), nullptr);
  release = true;
  named.join();

  auto queue = foundation::OperationQueue::create();
  queue->setName("Compile queue");
  std::atomic<bool> finish{false};
  std::atomic<DozidiCrashThread> worker{0};
  queue->addOperationWithBlock([&] {
    worker = dozidicrashthread_self();
    while (!finish.load()) std::this_thread::yield();
  });
  while (worker.load() == 0) std::this_thread::yield();
  ASSERT_NE(dozidicrashccd_getQueueName(worker), nullptr);
  EXPECT_STREQ(dozidicrashccd_getQueueName(worker), "Compile queue");
  finish = true;
  queue->waitUntilAllOperationsAreFinished();
}

TEST(CachedDataTests, NoRefreshWhileFrozenAndUnfreezeNeverGoesNegative) {
  dozidicrashccd_unfreeze();
  dozidicrashccd_unfreeze();
  dozidicrashccd_freeze();
  EXPECT_FALSE(dozidicrash::detail::refreshCachedThreadData());
  dozidicrashccd_unfreeze();
  // Had the counter gone below zero, one freeze would not stop a refresh.
  EXPECT_TRUE(dozidicrash::detail::refreshCachedThreadData());
}

// Readers take names while refreshes swap the cache under them, as the report writer does
// (freezing around its reads) while the refresh thread runs. The test runs until enough swaps
// came with every reader reading across some of them, however long a machine takes for that: a
// reader preempted while it holds the cache frozen fails every refresh meanwhile, so on two
// loaded cores under a sanitizer 300 swaps take half a minute. The bound only ends a run whose
// refreshes starve, before the test's own time limit would.
TEST(CachedDataTests, ReadersNeverSeeATornCache) {
  constexpr int kReaders = 4;
  constexpr long kSwaps = 300;
  constexpr long kSwapsEachReaderReadsAcross = 10;
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::atomic<long> readAcross[kReaders] = {};
  DozidiCrashThread self = dozidicrashthread_self();
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      long last = swaps.load();
      while (!stop.load()) {
        dozidicrashccd_freeze();
        if (const char* name = dozidicrashccd_getThreadName(self)) {
          EXPECT_LT(std::strlen(name), 16u);
        }
        dozidicrashccd_unfreeze();
        if (const long now = swaps.load(); now != last) {
          last = now;
          readAcross[r].fetch_add(1);
        }
      }
    });
  }
  auto enough = [&] {
    if (swaps.load() < kSwaps) return false;
    for (const auto& count : readAcross) {
      if (count.load() < kSwapsEachReaderReadsAcross) return false;
    }
    return true;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!enough() && std::chrono::steady_clock::now() < deadline) {
    if (dozidicrash::detail::refreshCachedThreadData()) swaps.fetch_add(1);
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_GE(swaps.load(), kSwaps);
  for (int r = 0; r < kReaders; ++r) {
    EXPECT_GE(readAcross[r].load(), kSwapsEachReaderReadsAcross) << "reader " << r;
  }
}

}  // namespace
