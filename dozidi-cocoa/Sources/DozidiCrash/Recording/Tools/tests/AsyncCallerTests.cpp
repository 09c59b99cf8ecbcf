// The async callers' records and slots: chaining, a failed slot, and many threads at once.
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashAsyncCaller.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMachineContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

void noWork(void*) {}

TEST(AsyncCallerTests, ANestedScheduleChainsToTheOuterCaller) {
  dozidicrash_installAsyncHooks();
  // Captured on the test thread, which runs under no caller, so the record starts a chain of one.
  dozidicrash_async_backtrace_t* outer = dozidicrash_captureAsyncCaller();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->next, nullptr);
  EXPECT_GT(outer->len, 0u);
  struct Seen {
    dozidicrash_async_backtrace_t* outer;
    bool chained = false;
    std::uint64_t outerReferences = 0;
  } seen{outer};
  // The worker runs the block under `outer`, so a capture inside it links its new record to
  // `outer` through `next`.
  std::thread worker([&] {
    dozidicrash_runWithAsyncCaller(
        outer,
        [](void* data) {
          auto* s = static_cast<Seen*>(data);
          dozidicrash_async_backtrace_t* inner = dozidicrash_captureAsyncCaller();
          s->chained = inner != nullptr && inner->next == s->outer;
          // The outer record: the running block's reference and the inner record's.
          s->outerReferences = s->outer->refcount.load();
          // The inner record is handed on to a run whose body does nothing; only the record
          // matters there.
          dozidicrash_runWithAsyncCaller(inner, noWork, nullptr);
        },
        &seen);
  });
  worker.join();
  EXPECT_TRUE(seen.chained);
  EXPECT_EQ(seen.outerReferences, 2u);

  // A crash handler's release only counts down: the record is still readable at zero.
  dozidicrash_async_backtrace_t* kept = dozidicrash_captureAsyncCaller();
  ASSERT_NE(kept, nullptr);
  dozidicrash_releaseAsyncCallerInCrash(kept);
  EXPECT_EQ(kept->refcount.load(), 0u);
  EXPECT_GT(kept->len, 0u);
  // Freed by hand, since the crash-time release brought the count to zero without freeing the
  // record.
  std::free(kept);
  dozidicrash_uninstallAsyncHooks();
}

// A thread that runs commands on request and stays alive between them.
class Worker {
 public:
  // The constructor blocks until `loop` has stored the thread's id, so `id()` never returns 0 for
  // a constructed worker.
  Worker() : thread_([this] { loop(); }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return id_ != 0; });
  }
  // The empty command makes `loop` return, so the join cannot wait forever.
  ~Worker() {
    run(nullptr);
    thread_.join();
  }
  DozidiCrashThread id() const { return id_; }
  // Starts `command` on the worker; `run(nullptr)` ends the worker.
  void run(std::function<void()> command) {
    std::lock_guard<std::mutex> lock(mutex_);
    command_ = std::move(command);
    pending_ = true;
    changed_.notify_all();
  }

 private:
  // The id is published under the mutex before the first wait, which is what the constructor's
  // wait relies on.
  void loop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id_ = dozidicrashthread_self();
      changed_.notify_all();
    }
    for (;;) {
      std::function<void()> command;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pending_; });
        // The flag is cleared before the command runs, so a `run` made while it runs is picked up
        // on the next pass.
        pending_ = false;
        command = std::move(command_);
      }
      // An empty function is the request to stop.
      if (!command) return;
      command();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
  std::function<void()> command_;
  DozidiCrashThread id_ = 0;
  std::thread thread_;
};

TEST(AsyncCallerTests, TwoThreadsInOneSlotTheSecondRunsWithoutCaller) {
  dozidicrash_installAsyncHooks();
  // Thread ids are the kernel's: start workers until two share a slot (127 slots: a few dozen).
  std::vector<std::unique_ptr<Worker>> workers;
  std::map<int, Worker*> bySlot;
  Worker* first = nullptr;
  Worker* second = nullptr;
  // With 127 slots, the 128th worker at the latest shares a slot with an earlier one, so the 400
  // bound is never reached when ids spread over all slots.
  while (second == nullptr && workers.size() < 400) {
    workers.push_back(std::make_unique<Worker>());
    Worker* worker = workers.back().get();
    int slot = dozidicrash_asyncCallerSlotIndex(worker->id());
    if (bySlot.count(slot)) {
      first = bySlot[slot];
      second = worker;
    }
    // The map always holds the latest worker per slot, so `first` is the one seen just before
    // `second`.
    bySlot[slot] = worker;
  }
  ASSERT_NE(second, nullptr);

  std::atomic<int> stage{0};
  // Each flag starts at the opposite of its expected value, so a passing check shows that the
  // lookup really stored its result.
  std::atomic<bool> firstSaw{false}, secondSaw{true};
  std::pair<std::atomic<int>*, std::atomic<bool>*> firstData(&stage, &firstSaw);
  // The first worker takes the slot, signals stage 1, then stays in its block until stage 2,
  // keeping the slot taken while the second runs.
  first->run([&] {
    dozidicrash_runWithAsyncCaller(dozidicrash_captureAsyncCaller(), [](void* data) {
      auto* s = static_cast<std::pair<std::atomic<int>*, std::atomic<bool>*>*>(data);
      dozidicrash_async_backtrace_t* own = dozidicrash_get_async_caller_for_thread(dozidicrashthread_self());
      s->second->store(own != nullptr);
      dozidicrash_releaseAsyncCaller(own);
      s->first->store(1);
      while (s->first->load() != 2) std::this_thread::yield();
    }, &firstData);
  });
  while (stage.load() != 1) std::this_thread::yield();
  // Runs only once the first holds the slot; its lookup should find nothing, and stage 2 then lets
  // the first finish.
  second->run([&] {
    dozidicrash_runWithAsyncCaller(dozidicrash_captureAsyncCaller(), [](void* data) {
      auto* saw = static_cast<std::atomic<bool>*>(data);
      dozidicrash_async_backtrace_t* own = dozidicrash_get_async_caller_for_thread(dozidicrashthread_self());
      saw->store(own != nullptr);
      dozidicrash_releaseAsyncCaller(own);
    }, &secondSaw);
    stage.store(2);
  });
  // Destroying the workers joins their threads, so both flags are final when read.
  workers.clear();
  EXPECT_TRUE(firstSaw.load());
  EXPECT_FALSE(secondSaw.load());
  dozidicrash_uninstallAsyncHooks();
}

// 8 threads each run 300 captures and lookups at once, colliding in slots as ids fall.
TEST(AsyncCallerTests, ManyThreadsRegisterReadAndReleaseTheirCallers) {
  dozidicrash_installAsyncHooks();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        dozidicrash_async_backtrace_t* record = dozidicrash_captureAsyncCaller();
        struct Check {
          dozidicrash_async_backtrace_t* expected;
          std::atomic<int>* mismatches;
        } check{record, &mismatches};
        dozidicrash_runWithAsyncCaller(record, [](void* data) {
          auto* c = static_cast<Check*>(data);
          dozidicrash_async_backtrace_t* own = dozidicrash_get_async_caller_for_thread(dozidicrashthread_self());
          // A thread sees its own record, or none when a colliding thread holds the slot.
          if (own != nullptr && own != c->expected) c->mismatches->fetch_add(1);
          // Each lookup's result is released, so the record is not left with an extra count.
          dozidicrash_releaseAsyncCaller(own);
        }, &check);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Any count above zero means some thread read another thread's record from a shared slot.
  EXPECT_EQ(mismatches.load(), 0);
  dozidicrash_uninstallAsyncHooks();
}

}  // namespace
