#include "platform/kernel/BinaryImages.h"
#include "platform/kernel/SafeMemory.h"
#include "platform/kernel/ThreadSuspension.h"
#include "platform/kernel/Threads.h"
#include "testing/ThreadWakeUps.h"
#include "testing/WaitUntil.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The deadline of a suspension whose threads all take the signal: the call ends as soon as they
// answered, and a thread that a loaded machine runs late still counts as stopped.
constexpr long kAnswersAtLast = 60000;

// A call that also asks a deaf thread lasts its whole deadline, so it cannot be given one that no
// loaded machine misses. `attempt` makes a fresh suspension with the deadline it is given and
// tells whether every thread that takes the signal stopped in time; it is tried again with twice
// the deadline until it succeeds, for at most a minute. A fault repeats in every attempt; a
// scheduler that ran a thread late does not.
bool succeedsWithSomeDeadline(long first, const std::function<bool(long)>& attempt) {
  long deadline = first;
  return testing_support::waitUntil([&] {
    if (attempt(deadline)) return true;
    deadline = std::min(deadline * 2, 16000L);
    return false;
  });
}

// The bound on a call whose deadline passes: far above what a starved machine adds before the
// caller runs again (a 20 ms deadline has been seen to take 1.6 s), yet far below "for ever".
constexpr auto kEndsWithin = 30s;

struct Spinner {
  std::atomic<std::uint64_t> counter{0};
  std::atomic<kernel::ThreadId> id{0};
  std::atomic<bool> stop{false};
  std::thread thread;

  void start(bool blockSuspendSignal) {
    thread = std::thread([this, blockSuspendSignal] {
      if (blockSuspendSignal) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, kernel::threadSuspensionSignal());
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
      }
      id = kernel::currentThreadId();
      while (!stop.load(std::memory_order_relaxed)) counter.fetch_add(1, std::memory_order_relaxed);
    });
    while (id.load() == 0 || counter.load() == 0) std::this_thread::yield();
  }
  void finish() {
    stop = true;
    thread.join();
  }
};

// Threads that sleep in a blocking read until their pipe is closed, as most threads of an app
// sleep; a suspend signal wakes them.
struct Sleepers {
  int pipeEnds[2] = {-1, -1};
  std::vector<std::thread> threads;
  std::vector<std::atomic<kernel::ThreadId>> ids;

  explicit Sleepers(int count) : ids(count) {
    if (pipe(pipeEnds) != 0) return;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this, i] {
        ids[i] = kernel::currentThreadId();
        char byte;
        while (read(pipeEnds[0], &byte, 1) < 0) {
        }
      });
    }
    for (auto& id : ids) {
      while (id.load() == 0) std::this_thread::yield();
    }
  }
  ~Sleepers() {
    close(pipeEnds[1]);
    for (std::thread& thread : threads) thread.join();
    close(pipeEnds[0]);
  }
};

class ThreadSuspensionTests : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kernel::installThreadSuspension()); }
};

TEST_F(ThreadSuspensionTests, ListsEveryThreadAndNamesThem) {
  Spinner spinner;
  spinner.start(false);
  pthread_setname_np(spinner.thread.native_handle(), "worker-1");
  kernel::ThreadId threads[64];
  int count = kernel::listThreads(threads, 64);
  ASSERT_GE(count, 2);
  std::vector<kernel::ThreadId> listed(threads, threads + std::min(count, 64));
  EXPECT_NE(std::find(listed.begin(), listed.end(), kernel::currentThreadId()), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), spinner.id.load()), listed.end());
  char name[32];
  ASSERT_TRUE(kernel::readThreadName(spinner.id, name, sizeof name));
  EXPECT_STREQ(name, "worker-1");
  // A short buffer gets a terminated prefix; a gone thread has no name.
  char shortName[4];
  ASSERT_TRUE(kernel::readThreadName(spinner.id, shortName, sizeof shortName));
  EXPECT_STREQ(shortName, "wor");
  EXPECT_FALSE(kernel::readThreadName(0x7ffffff0, name, sizeof name));
  // Capacity smaller than the thread count still reports the full count.
  EXPECT_EQ(kernel::listThreads(threads, 1), count);
  spinner.finish();
}

// In one call, and in its two halves with work of the caller's own between them.
TEST_F(ThreadSuspensionTests, StopsThreadsUntilResumedAndKeepsTheirRegisters) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "request, then await" : "one call");
    Spinner spinners[3];
    for (Spinner& spinner : spinners) spinner.start(false);
    kernel::ThreadId threads[64];
    int count = std::min(kernel::listThreads(threads, 64), 64);
    bool suspended[64];
    int stopped = 0;
    if (split) {
      kernel::SuspensionRequest request;
      kernel::requestSuspension(threads, count, suspended, &request);
      volatile std::uint64_t work = 0;
      for (int i = 0; i < 100000; ++i) work = work + 1;
      stopped = kernel::awaitSuspension(threads, count, suspended, &request, kAnswersAtLast);
    } else {
      stopped = kernel::suspendThreads(threads, count, suspended, kAnswersAtLast);
    }
    EXPECT_GE(stopped, 3);

    std::uint64_t before[3];
    for (int i = 0; i < 3; ++i) before[i] = spinners[i].counter.load();
    for (int i = 0; i < 3; ++i) {
      // A spinner never sleeps of its own accord: asleep, it is held in the suspension.
      EXPECT_TRUE(testing_support::waitUntilThreadSleeps(spinners[i].id)) << "spinner " << i << " kept running";
      EXPECT_EQ(spinners[i].counter.load(), before[i]) << "spinner " << i << " kept running";
      const kernel::ThreadState* state = kernel::suspendedThreadState(spinners[i].id);
      ASSERT_NE(state, nullptr);
      EXPECT_NE(kernel::stackPointer(*state), 0u);
      kernel::SymbolInfo info;
      EXPECT_TRUE(kernel::lookupAddress(kernel::instructionAddress(*state), &info)) << "pc outside every image";
    }
    EXPECT_EQ(kernel::suspendedThreadState(kernel::currentThreadId()), nullptr);

    kernel::resumeThreads();
    for (int i = 0; i < 3; ++i) {
      auto deadline = std::chrono::steady_clock::now() + 5s;
      while (spinners[i].counter.load() == before[i] && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      EXPECT_GT(spinners[i].counter.load(), before[i]) << "spinner " << i << " did not run again";
      EXPECT_EQ(kernel::suspendedThreadState(spinners[i].id), nullptr);
    }
    for (Spinner& spinner : spinners) spinner.finish();
  }
}

TEST_F(ThreadSuspensionTests, AStoppedThreadsStackTopIsReadFromItsCopy) {
  Spinner spinner;
  spinner.start(false);
  kernel::ThreadId threads[1] = {spinner.id};
  bool suspended[1];
  ASSERT_EQ(kernel::suspendThreads(threads, 1, suspended, kAnswersAtLast), 1);
  const kernel::ThreadState* state = kernel::suspendedThreadState(spinner.id);
  ASSERT_NE(state, nullptr);
  const std::uintptr_t top = kernel::stackPointer(*state);
  // The thread copies its stack after it has stopped: until then the caller reads it itself.
  unsigned char fromCopy[64];
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!kernel::readSuspendedStack(spinner.id, top + 16, fromCopy, sizeof fromCopy) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(kernel::readSuspendedStack(spinner.id, top + 16, fromCopy, sizeof fromCopy));
  // The stopped thread's stack does not change, so the copy must equal the memory itself (read
  // through the kernel: another thread's stack frames are off limits to instrumented reads).
  unsigned char fromMemory[sizeof fromCopy];
  ASSERT_TRUE(kernel::copySafely(reinterpret_cast<const void*>(top + 16), fromMemory, sizeof fromMemory));
  EXPECT_EQ(std::memcmp(fromCopy, fromMemory, sizeof fromCopy), 0);
  // Ranges the copy does not hold, and threads that are not stopped, are left to the caller.
  EXPECT_FALSE(kernel::readSuspendedStack(spinner.id, top - 8, fromCopy, 16));
  EXPECT_FALSE(kernel::readSuspendedStack(spinner.id, top + 2040, fromCopy, 16));
  EXPECT_FALSE(kernel::readSuspendedStack(kernel::currentThreadId(), top, fromCopy, 16));
  kernel::resumeThreads();
  EXPECT_FALSE(kernel::readSuspendedStack(spinner.id, top + 16, fromCopy, 16));
  spinner.finish();
}

TEST_F(ThreadSuspensionTests, AThreadBlockingTheSignalCostsTheDeadlineOnly) {
  Spinner deaf, normal;
  deaf.start(true);
  normal.start(false);
  kernel::ThreadId threads[2] = {deaf.id, normal.id};
  bool suspended[2];
  // The other thread is stopped first, with a deadline it cannot miss: a starved machine may run
  // it later than any deadline the deaf thread is given. Calls before the resume add up.
  ASSERT_EQ(kernel::suspendThreads(&threads[1], 1, suspended, kAnswersAtLast), 1);
  auto started = std::chrono::steady_clock::now();
  int stopped = kernel::suspendThreads(threads, 2, suspended);
  auto spent = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(stopped, 1);
  EXPECT_FALSE(suspended[0]);
  EXPECT_TRUE(suspended[1]);
  // The call ends once its deadline has passed, not when the deaf thread answers.
  EXPECT_GE(spent, std::chrono::milliseconds(kernel::kSuspendDeadlineMilliseconds));
  EXPECT_LT(spent, kEndsWithin);
  EXPECT_EQ(kernel::suspendedThreadState(deaf.id), nullptr);
  EXPECT_NE(kernel::suspendedThreadState(normal.id), nullptr);
  kernel::resumeThreads();

  // The late signal stays pending in the deaf thread; when it unblocks, it must not park.
  deaf.stop = true;
  deaf.thread.join();
  // A second round works as the first.
  stopped = kernel::suspendThreads(&threads[1], 1, suspended, kAnswersAtLast);
  EXPECT_EQ(stopped, 1);
  kernel::resumeThreads();
  normal.finish();
}

// A sampler passes a short deadline: a thread that does not take the signal costs that much, and
// its abandoned slot serves the next thread asked.
TEST_F(ThreadSuspensionTests, AShortDeadlineBoundsTheWaitAndTheSlotIsReused) {
  Spinner deaf, normal;
  deaf.start(true);
  normal.start(false);
  bool suspended = true;
  kernel::ThreadId id = deaf.id;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(kernel::suspendThreads(&id, 1, &suspended, 20), 0);
  // The wait lasts the deadline it was given and then ends.
  const auto spent = std::chrono::steady_clock::now() - started;
  EXPECT_GE(spent, 20ms);
  EXPECT_LT(spent, kEndsWithin);
  EXPECT_FALSE(suspended);
  kernel::resumeThreads();
  for (int round = 0; round < 3; ++round) {
    id = normal.id;
    EXPECT_EQ(kernel::suspendThreads(&id, 1, &suspended, kAnswersAtLast), 1);
    EXPECT_NE(kernel::suspendedThreadState(normal.id), nullptr);
    EXPECT_EQ(kernel::suspendedThreadState(deaf.id), nullptr);
    kernel::resumeThreads();
  }
  deaf.finish();
  normal.finish();
}

// The threads that stop send the signals of those asked after them. Wherever a gone thread or
// one that blocks the signal stands in the list, every other thread still stops, and a gone
// thread costs no wait: the signal that cannot be sent settles its slot.
TEST_F(ThreadSuspensionTests, EveryOtherThreadStopsWhereverAGoneOrDeafThreadIsAsked) {
  struct Case {
    const char* name;
    int goneAt;
    int deafAt;
  };
  const Case cases[] = {
      {"gone thread asked first", 0, -1},
      {"gone thread asked among the ones the stopping threads send", 9, -1},
      {"gone thread asked last", 16, -1},
      {"deaf thread asked first", -1, 0},
  };
  constexpr int kSleepers = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sleepers sleepers(kSleepers);
    std::atomic<kernel::ThreadId> goneId{0};
    std::thread([&goneId] { goneId = kernel::currentThreadId(); }).join();
    Spinner deaf;
    if (c.deafAt >= 0) deaf.start(true);

    kernel::ThreadId threads[kSleepers + 1];
    int odd = c.goneAt >= 0 ? c.goneAt : c.deafAt;
    for (int i = 0, sleeper = 0; i <= kSleepers; ++i) {
      threads[i] = i == odd ? (c.goneAt >= 0 ? goneId.load() : deaf.id.load()) : sleepers.ids[sleeper++].load();
    }
    bool suspended[kSleepers + 1];
    // Every thread but the odd one stops, and the odd one never counts as stopped.
    const auto oneRound = [&](long deadline) {
      const int stopped = kernel::suspendThreads(threads, kSleepers + 1, suspended, deadline);
      bool allOthers = stopped == kSleepers;
      for (int i = 0; i <= kSleepers; ++i) {
        if (i == odd) {
          EXPECT_FALSE(suspended[i]) << "thread " << i;
          EXPECT_EQ(kernel::suspendedThreadState(threads[i]), nullptr) << "thread " << i;
        } else {
          allOthers = allOthers && suspended[i] && kernel::suspendedThreadState(threads[i]) != nullptr;
        }
      }
      kernel::resumeThreads();
      return allOthers;
    };
    if (c.goneAt >= 0) {
      // A gone thread costs no wait: a lost settlement would hold the call to its whole deadline.
      const auto started = std::chrono::steady_clock::now();
      EXPECT_TRUE(oneRound(60000)) << "a thread that takes the signal did not stop";
      EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    } else {
      EXPECT_TRUE(succeedsWithSomeDeadline(250, oneRound)) << "a thread that takes the signal did not stop";
    }
    if (c.deafAt >= 0) deaf.finish();
  }
}

// A caller can wait for each thread of a request alone, in the order of its list, and use it as
// soon as it has stopped. The caller itself, a thread that has gone and one that blocks the signal
// are not stopped; the deaf one costs the request's deadline once, which the wait for the whole
// request then shares instead of starting its own.
TEST_F(ThreadSuspensionTests, EachThreadOfARequestIsAwaitedAloneWithinOneDeadline) {
  constexpr int kSleepers = 6;
  Sleepers sleepers(kSleepers);
  std::atomic<kernel::ThreadId> goneId{0};
  std::thread([&goneId] { goneId = kernel::currentThreadId(); }).join();
  Spinner deaf;
  deaf.start(true);

  std::vector<kernel::ThreadId> threads{kernel::currentThreadId()};
  for (auto& id : sleepers.ids) threads.push_back(id.load());
  threads.push_back(deaf.id.load());
  threads.push_back(goneId.load());
  const int count = static_cast<int>(threads.size());
  bool suspended[kSleepers + 3];
  const auto oneRequest = [&](long deadline) {
    const auto asked = std::chrono::milliseconds(deadline);
    kernel::SuspensionRequest request;
    const auto started = std::chrono::steady_clock::now();
    kernel::requestSuspension(threads.data(), count, suspended, &request);
    bool sleepersStopped = true;
    for (int i = 0; i < count; ++i) {
      const bool isSleeper = i >= 1 && i <= kSleepers;
      const bool stopped = kernel::awaitRequestedThread(threads.data(), i, &request, deadline);
      if (isSleeper) {
        sleepersStopped = sleepersStopped && stopped && kernel::suspendedThreadState(threads[i]) != nullptr;
      } else {
        EXPECT_FALSE(stopped) << "thread " << i;
      }
    }
    const auto awaited = std::chrono::steady_clock::now();
    // The deaf thread costs the deadline once.
    EXPECT_GE(awaited - started, asked);
    sleepersStopped = kernel::awaitSuspension(threads.data(), count, suspended, &request, deadline) == kSleepers &&
                      sleepersStopped;
    // Waiting its own deadline again, the whole request would take at least as long once more.
    const bool shared = std::chrono::steady_clock::now() - awaited < asked;
    for (int i = 0; i < count; ++i) {
      if (i < 1 || i > kSleepers) EXPECT_FALSE(suspended[i]) << "thread " << i;
    }
    kernel::resumeThreads();
    return sleepersStopped && shared;
  };
  EXPECT_TRUE(succeedsWithSomeDeadline(300, oneRequest))
      << "a sleeper did not stop, or the wait for the whole request began a deadline of its own";
  deaf.finish();
}

}  // namespace
