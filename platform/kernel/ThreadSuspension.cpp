#include "platform/kernel/ThreadSuspension.h"

#include "platform/kernel/SafeMemory.h"
#include "platform/kernel/detail/FutexWait.h"
#include "platform/kernel/detail/RealtimeSignal.h"

#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace kernel {

namespace {

// Slot states. A slot moves Idle -> Requested (suspender) -> Claimed -> Parked (target) ->
// Released (resumer) -> Idle (target, on leaving). A suspender that gives up moves Requested ->
// Abandoned, and so does a sender whose signal could not be sent (the thread is gone); a late
// signal then finds the slot not Requested and returns at once. An abandoned
// slot may be handed to another thread while the first one's signal is still on its way (a
// thread that blocks signals for a while, or a runtime that defers them): the target therefore
// claims the slot first and only then checks that the slot is still asked of it, so a late
// thread never parks in, or writes registers into, a slot meant for another.
enum SlotState : int { Idle = 0, Requested = 1, Parked = 2, Released = 3, Abandoned = 4, Claimed = 5 };

// More threads than slots are left running: 512 covers every process we expect, and the table
// lives in zero-filled static memory.
constexpr int kSlotCount = 512;

// Bytes of its stack that a thread copies when it stops, from its stack pointer up: enough for
// the frame records of a usual stack, which a report then reads from memory instead of through a
// system call per thread. The threads copy in parallel, each on its own way to a stop.
constexpr std::size_t kStackCopySize = 2048;

// What the suspender and the target hand each other, packed together: a suspension touches one
// of these per thread, and a table of small entries keeps that to a page or two instead of a
// page per thread. A page that a process touches for the first time costs a page fault (tens of
// microseconds on a virtual machine), so install touches these pages once in advance.
struct SlotControl {
  std::atomic<int> state{Idle};
  std::atomic<ThreadId> thread{0};
  // Set once the slot's stack copy (gStacks) is complete; a reader that finds it unset reads
  // the stack itself.
  std::atomic<bool> stackCopied{false};
};
static_assert(std::atomic<int>::is_always_lock_free);

// What a stopped thread leaves for the reader. Registers have a table of their own, also touched
// at install, because a thread saves them before it tells the suspender that it stopped; the
// stack copy is made afterwards, while the suspender goes on.
struct SlotStack {
  std::uintptr_t start = 0;
  std::size_t length = 0;
  alignas(16) unsigned char bytes[kStackCopySize] = {};
};

// Constant-initialized: tables filled at load time would touch their pages in every process at start.
constinit SlotControl gControl[kSlotCount];
constinit ThreadState gRegisters[kSlotCount]{};
constinit SlotStack gStacks[kSlotCount];
// Register entries touched at install: the threads of a usual process. Beyond them a stopping
// thread pays the page fault of its entry itself.
constexpr int kWarmRegisterSlots = 64;

std::atomic<int> gUsedSlots{0};
// Counts slots settled: a thread parked in it, or its signal could not be sent. The settlement
// that brings the count to gWakeAt wakes the suspender waiting on it: the suspender sleeps until
// every thread it asked has parked or is known gone, instead of polling or being woken by each.
std::atomic<int> gSettled{0};
std::atomic<int> gWakeAt{INT_MAX};
std::atomic<int> gSignal{0};
std::atomic<bool> gInstalled{false};
// Moves on at each release. Parked threads wait on this one word rather than each on its slot,
// so that letting a whole suspension go is one wake-up call instead of one per thread; each
// woken thread then sees from its slot whether it was let go.
std::atomic<int> gReleases{0};

// The slots a suspension asks, in the order their signals go out. Sending a signal that wakes a
// sleeping thread costs the sender microseconds (on a virtual machine, ten or more), and the
// kernel sends one process's signals one at a time, so twenty threads cost the sender a couple of
// hundred microseconds whoever sends. The suspender therefore sends the first few itself and goes
// on with its own work; each thread that takes its signal sends from the queue before it parks,
// and the suspender sends whatever is left when it starts to wait. Only a thread whose slot is
// claimed sends, and a suspender's wait does not end while a slot is claimed, so every sender
// works for the suspension in progress.
constexpr int kSuspenderSends = 3;
constinit std::atomic<int> gQueue[kSlotCount]{};
std::atomic<int> gQueueLength{0};
std::atomic<int> gQueueNext{0};
std::atomic<pid_t> gProcess{0};
std::atomic<uid_t> gUser{0};

using detail::futex;
using detail::nowNanoseconds;

// How long a suspender waiting for threads gives its processor away before it sleeps. The threads
// asked are usually on their way into their handlers: sleeping and being woken would add tens of
// microseconds (on a virtual machine) after the last of them.
constexpr std::int64_t kYieldingNanoseconds = 300000;

// Waits until gSettled moves from `seen` or the deadline passes.
void waitForSettlements(int seen, std::int64_t deadline) {
  const std::int64_t yieldUntil = std::min(deadline, nowNanoseconds() + kYieldingNanoseconds);
  while (nowNanoseconds() < yieldUntil) {
    if (gSettled.load() != seen) return;
    ::sched_yield();
  }
  std::int64_t left = deadline - nowNanoseconds();
  if (left <= 0) return;
  timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
  futex(&gSettled, FUTEX_WAIT_PRIVATE, seen, &timeout);
}

// Copies the top of the stopped thread's stack into its slot, as far as it can be read: the
// stack may end before the copy does. Nothing is copied when the kernel refuses the read. Runs
// after the thread has told the suspender that it stopped, while the suspender goes on.
void copyStackTop(int index) {
  SlotStack& stack = gStacks[index];
  const std::uintptr_t start = static_cast<std::uintptr_t>(stackPointer(gRegisters[index]));
  if (start == 0 || start > UINTPTR_MAX - kStackCopySize) return;
  iovec local{stack.bytes, kStackCopySize};
  iovec remote{reinterpret_cast<void*>(start), kStackCopySize};
  const long copied = ::syscall(SYS_process_vm_readv, currentProcessId(), &local, 1UL, &remote, 1UL, 0UL);
  if (copied <= 0) return;
  stack.start = start;
  stack.length = static_cast<std::size_t>(copied);
  gControl[index].stackCopied.store(true, std::memory_order_release);
}

// Takes a Requested slot for `self`: true when the slot is now Claimed by this thread. A slot
// claimed by a late thread it was not meant for is given back as Requested at once; its owner
// waits the few instructions that takes rather than missing its request.
bool claimSlot(SlotControl& slot, ThreadId self) {
  for (;;) {
    int expected = Requested;
    if (slot.state.compare_exchange_strong(expected, Claimed, std::memory_order_acq_rel)) {
      // The claim orders after the suspender's request, so this reads the thread it asked.
      if (slot.thread.load(std::memory_order_acquire) == self) return true;
      slot.state.store(Requested, std::memory_order_release);
      return false;
    }
    if (expected != Claimed) return false;
  }
}

// Until a slot's claim is settled: a claim by the right thread ends Parked, a mistaken one
// ends Requested again.
int settledState(const SlotControl& slot) {
  int state = slot.state.load(std::memory_order_acquire);
  while (state == Claimed) state = slot.state.load(std::memory_order_acquire);
  return state;
}

void settleOne() {
  if (gSettled.fetch_add(1) + 1 >= gWakeAt.load()) futex(&gSettled, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

bool sendSuspend(pid_t process, uid_t user, ThreadId thread, int index) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = gSignal.load();
  info.si_code = SI_QUEUE;
  info.si_pid = process;
  info.si_uid = user;
  info.si_value.sival_int = index;
  return ::syscall(SYS_rt_tgsigqueueinfo, process, thread, info.si_signo, &info) == 0;
}

// Sends the requested slot's thread its signal. When it cannot be sent (the thread has exited),
// the slot is given up and counts as settled, so the suspender does not wait for it.
void askSlot(int index) {
  SlotControl& slot = gControl[index];
  if (sendSuspend(gProcess.load(std::memory_order_relaxed), gUser.load(std::memory_order_relaxed),
                  slot.thread.load(std::memory_order_acquire), index)) {
    return;
  }
  int expected = Requested;
  if (slot.state.compare_exchange_strong(expected, Abandoned, std::memory_order_acq_rel)) settleOne();
}

// Takes the next queued slot, or -1 when the queue is empty.
int nextQueued() {
  const int length = gQueueLength.load(std::memory_order_acquire);
  if (gQueueNext.load(std::memory_order_relaxed) >= length) return -1;
  const int position = gQueueNext.fetch_add(1, std::memory_order_acq_rel);
  return position < length ? gQueue[position].load(std::memory_order_relaxed) : -1;
}

void sendQueued() {
  for (int index = nextQueued(); index >= 0; index = nextQueued()) askSlot(index);
}

void onSuspendSignal(int, siginfo_t* info, void* context) {
  int savedErrno = errno;
  int index = info->si_value.sival_int;
  if (info->si_code == SI_QUEUE && index >= 0 && index < kSlotCount) {
    SlotControl& slot = gControl[index];
    const ThreadId self = currentThreadId();
    if (slot.thread.load(std::memory_order_acquire) == self && claimSlot(slot, self)) {
      sendQueued();
      auto* user = static_cast<ucontext_t*>(context);
      ThreadState& registers = gRegisters[index];
      std::memcpy(&registers, &user->uc_mcontext, sizeof registers);
      // The floating-point area lives in this signal frame, which is gone once we return.
      registers.fpregs = nullptr;
      slot.stackCopied.store(false, std::memory_order_relaxed);
      slot.state.store(Parked, std::memory_order_release);
      settleOne();
      copyStackTop(index);
      for (;;) {
        // The release count is read before the slot: a release that comes after the check
        // moves the count, and the wait returns at once.
        const int releases = gReleases.load(std::memory_order_acquire);
        if (slot.state.load(std::memory_order_acquire) != Parked) break;
        futex(&gReleases, FUTEX_WAIT_PRIVATE, releases, nullptr);
      }
      slot.thread.store(0, std::memory_order_relaxed);
      slot.state.store(Idle, std::memory_order_release);
    }
  }
  errno = savedErrno;
}

// A slot that a thread from an earlier suspension has not left yet is skipped.
int findFreeSlot(int from) {
  for (int i = from; i < kSlotCount; ++i) {
    int state = gControl[i].state.load(std::memory_order_acquire);
    if (state == Idle || state == Abandoned) return i;
  }
  return -1;
}

}  // namespace

bool installThreadSuspension() {
  if (gInstalled.load()) return gSignal.load() != 0;
  // Before the signal is claimed, so that no suspension can be using the entries yet.
  touchPagesInPlace(gControl, sizeof gControl);
  touchPagesInPlace(gRegisters, sizeof gRegisters[0] * kWarmRegisterSlots);
  touchPagesInPlace(gQueue, sizeof gQueue);
  // Nothing else may interrupt a parked thread: it would run app code while "stopped".
  sigset_t blocked;
  sigfillset(&blocked);
  gSignal.store(detail::claimRealtimeSignal(onSuspendSignal, blocked));
  gInstalled.store(true);
  return gSignal.load() != 0;
}

int threadSuspensionSignal() { return gSignal.load(); }

int suspendThreads(const ThreadId* threads, int count, bool* suspended, long deadlineMilliseconds) {
  SuspensionRequest request;
  requestSuspension(threads, count, suspended, &request);
  return awaitSuspension(threads, count, suspended, &request, deadlineMilliseconds);
}

void requestSuspension(const ThreadId* threads, int count, bool* suspended, SuspensionRequest* request) {
  static_assert(sizeof request->slotOf / sizeof request->slotOf[0] == kSlotCount);
  int* slotOf = request->slotOf;
  for (int i = 0; i < kSlotCount; ++i) slotOf[i] = -1;
  request->alreadyStopped = 0;
  request->deadline = 0;
  for (int i = 0; i < count; ++i) suspended[i] = false;
  if (gSignal.load() == 0) return;
  ThreadId self = currentThreadId();
  gProcess.store(currentProcessId(), std::memory_order_relaxed);
  gUser.store(::getuid(), std::memory_order_relaxed);
  // Emptied first: a sender of an earlier suspension finds nothing to send while it is refilled.
  gQueueLength.store(0, std::memory_order_release);
  int nextSlot = gUsedSlots.load(std::memory_order_acquire);
  int alreadyStopped = 0;
  int asked = 0;
  for (int i = 0; i < count; ++i) {
    if (i >= kSlotCount) break;
    if (threads[i] == self || threads[i] <= 0) continue;
    if (suspendedThreadState(threads[i]) != nullptr) {
      suspended[i] = true;
      ++alreadyStopped;
      continue;
    }
    int index = findFreeSlot(nextSlot);
    if (index < 0) break;
    nextSlot = index + 1;
    SlotControl& slot = gControl[index];
    slot.thread.store(threads[i], std::memory_order_release);
    slot.state.store(Requested, std::memory_order_release);
    gQueue[asked++].store(index, std::memory_order_relaxed);
    slotOf[i] = index;
  }
  gUsedSlots.store(nextSlot, std::memory_order_release);
  request->alreadyStopped = alreadyStopped;
  // Before any signal: the settlement that completes the suspension must see its own target.
  gWakeAt.store(gSettled.load() + asked);
  gQueueNext.store(0, std::memory_order_relaxed);
  gQueueLength.store(asked, std::memory_order_release);
  for (int sends = 0; sends < kSuspenderSends; ++sends) {
    const int index = nextQueued();
    if (index < 0) break;
    askSlot(index);
  }
}

namespace {

// The request's deadline, set by its first wait.
std::int64_t requestDeadline(SuspensionRequest* request, long deadlineMilliseconds) {
  if (request->deadline == 0) {
    request->deadline = nowNanoseconds() + static_cast<std::int64_t>(deadlineMilliseconds) * 1000000;
  }
  return request->deadline;
}

}  // namespace

bool awaitRequestedThread(const ThreadId* threads, int index, SuspensionRequest* request, long deadlineMilliseconds) {
  if (gSignal.load() == 0 || index < 0 || index >= kSlotCount) return false;
  // What the stopping threads have not sent yet.
  sendQueued();
  const int slot = request->slotOf[index];
  // Not asked by this request: the caller itself, or a thread an earlier call stopped.
  if (slot < 0) return threads[index] != currentThreadId() && suspendedThreadState(threads[index]) != nullptr;
  const std::int64_t deadline = requestDeadline(request, deadlineMilliseconds);
  for (;;) {
    // Read before the slot: a thread that parks after the check moves it.
    const int settlements = gSettled.load();
    const int state = gControl[slot].state.load(std::memory_order_acquire);
    if (state == Parked) return true;
    if (state != Requested && state != Claimed) return false;
    if (nowNanoseconds() >= deadline) return false;
    waitForSettlements(settlements, deadline);
  }
}

int awaitSuspension(const ThreadId* threads, int count, bool* suspended, SuspensionRequest* request,
                    long deadlineMilliseconds) {
  (void)threads;
  if (gSignal.load() == 0) return 0;
  // What the stopping threads have not sent yet.
  sendQueued();
  const int* slotOf = request->slotOf;
  const int alreadyStopped = request->alreadyStopped;

  const std::int64_t deadline = requestDeadline(request, deadlineMilliseconds);
  int stopped = alreadyStopped;
  for (;;) {
    // Read before the pass: a thread that parks after its slot was checked moves it.
    int settlements = gSettled.load();
    int pending = 0;
    for (int i = 0; i < count && i < kSlotCount; ++i) {
      if (slotOf[i] < 0 || suspended[i]) continue;
      const int state = gControl[slotOf[i]].state.load(std::memory_order_acquire);
      if (state == Parked) {
        suspended[i] = true;
        ++stopped;
      } else if (state == Requested || state == Claimed) {
        ++pending;
      }
    }
    if (pending == 0 || nowNanoseconds() >= deadline) break;
    waitForSettlements(settlements, deadline);
  }
  // Give up on late threads; if one parks between the check and here, the exchange tells us.
  for (int i = 0; i < count && i < kSlotCount; ++i) {
    if (slotOf[i] < 0 || suspended[i]) continue;
    SlotControl& slot = gControl[slotOf[i]];
    for (;;) {
      int expected = Requested;
      if (slot.state.compare_exchange_strong(expected, Abandoned, std::memory_order_acq_rel)) break;
      if (expected == Claimed) {
        expected = settledState(slot);
        if (expected == Requested) continue;
      }
      if (expected == Parked) {
        suspended[i] = true;
        ++stopped;
      }
      break;
    }
  }
  return stopped;
}

void resumeThreads() {
  int used = gUsedSlots.exchange(0, std::memory_order_acq_rel);
  bool released = false;
  for (int i = 0; i < used; ++i) {
    int expected = Parked;
    if (gControl[i].state.compare_exchange_strong(expected, Released, std::memory_order_acq_rel)) released = true;
  }
  if (!released) return;
  gReleases.fetch_add(1, std::memory_order_acq_rel);
  futex(&gReleases, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool readSuspendedStack(ThreadId thread, std::uintptr_t address, void* destination, std::size_t length) {
  int used = gUsedSlots.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    const SlotControl& slot = gControl[i];
    if (slot.thread.load(std::memory_order_acquire) != thread || slot.state.load(std::memory_order_acquire) != Parked) {
      continue;
    }
    if (!slot.stackCopied.load(std::memory_order_acquire)) return false;
    const SlotStack& stack = gStacks[i];
    if (address < stack.start || address - stack.start > stack.length || length > stack.length - (address - stack.start)) {
      return false;
    }
    std::memcpy(destination, stack.bytes + (address - stack.start), length);
    return true;
  }
  return false;
}

const ThreadState* suspendedThreadState(ThreadId thread) {
  int used = gUsedSlots.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    if (gControl[i].thread.load(std::memory_order_acquire) == thread &&
        gControl[i].state.load(std::memory_order_acquire) == Parked) {
      return &gRegisters[i];
    }
  }
  return nullptr;
}

}  // namespace kernel

