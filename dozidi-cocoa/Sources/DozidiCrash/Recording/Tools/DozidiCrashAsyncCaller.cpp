/*
 * Keeps, for each thread, the stack of the code that scheduled the block it is running, in a fixed
 * table of 127 slots picked by a hash of the thread id. Capture records the current stack and
 * chains it to the current thread's own caller. Run claims the thread's slot, runs the work, then
 * clears the slot and drops the record's reference. Crash-time readers find a thread's slot, check
 * that the thread owns it, and take one more reference. Install turns lookups on, and its first
 * call ever also rebinds the entry points.
 */
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashAsyncCaller.h"

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMachineContext.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiCrashAsyncHooks.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiCrashSymbolRebinding.h"

#include <execinfo.h>

#include <cstdlib>
#include <new>

namespace {

// Threads whose hashes collide share a slot: only the first to register holds it, and the others
// run their blocks with no caller recorded.
constexpr int kSlotCount = 127;
constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;

struct Slot {
  std::atomic<std::uint64_t> thread{0};
  std::atomic<dozidicrash_async_backtrace_t*> record{nullptr};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<dozidicrash_async_backtrace_t*>::is_always_lock_free);

Slot gSlots[kSlotCount];
std::atomic<bool> gEnabled{false};
std::atomic<bool> gRebound{false};

}  // namespace

int dozidicrash_asyncCallerSlotIndex(std::uint64_t thread) {
  // The sum and product wrap modulo 2^64 before the modulo, so the index always lies in 0..126.
  return static_cast<int>((kFnvOffsetBasis + thread * kFnvPrime) % kSlotCount);
}

dozidicrash_async_backtrace_t* dozidicrash_get_async_caller_for_thread(std::uint64_t thread) {
  if (!gEnabled.load(std::memory_order_acquire) || thread == 0) return nullptr;
  Slot& slot = gSlots[dozidicrash_asyncCallerSlotIndex(thread)];
  // A mismatch means the slot is free or is held by another thread that hashes to the same index.
  if (slot.thread.load(std::memory_order_acquire) != thread) return nullptr;
  dozidicrash_async_backtrace_t* record = slot.record.load(std::memory_order_acquire);
  // The increment can be relaxed because the record cannot be freed meanwhile: its thread is
  // stopped or is the caller.
  if (record != nullptr) record->refcount.fetch_add(1, std::memory_order_relaxed);
  return record;
}

void dozidicrash_releaseAsyncCaller(dozidicrash_async_backtrace_t* record) {
  // Iterative, so a long chain of callers cannot exhaust the stack.
  while (record != nullptr && record->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    dozidicrash_async_backtrace_t* next = record->next;
    // The record was built by placement new in malloc'd memory, so it is destroyed by hand and
    // then freed with free.
    record->~dozidicrash_async_backtrace_s();
    std::free(record);
    record = next;
  }
}

void dozidicrash_releaseAsyncCallerInCrash(dozidicrash_async_backtrace_t* record) {
  if (record != nullptr) record->refcount.fetch_sub(1, std::memory_order_acq_rel);
}

dozidicrash_async_backtrace_t* dozidicrash_captureAsyncCaller() {
  void* memory = std::malloc(sizeof(dozidicrash_async_backtrace_t));
  if (memory == nullptr) return nullptr;
  // The record goes into malloc'd memory so that the release functions can free it with free.
  auto* record = new (memory) dozidicrash_async_backtrace_t;
  record->refcount.store(1, std::memory_order_relaxed);
  static_assert(sizeof(void*) == sizeof(std::uint64_t));
  // 128 is the size of the record's array. The static assert lets that uint64 array hold return
  // addresses.
  int length = ::backtrace(reinterpret_cast<void**>(record->backtrace), 128);
  record->len = length > 0 ? static_cast<std::uint64_t>(length) : 0;
  // The lookup's extra reference becomes the one that `next` owns. It is null when stitching is
  // off or the thread has no caller.
  record->next = dozidicrash_get_async_caller_for_thread(dozidicrashthread_self());
  return record;
}

void dozidicrash_runWithAsyncCaller(dozidicrash_async_backtrace_t* record, void (*work)(void*), void* context) {
  // Unregistering and the release run on every way out of the work, an exception included: a
  // record left in the slot would be leaked and would stand as the async caller of every later
  // block on this thread.
  struct Registration {
    Slot& slot;
    std::uint64_t self;
    dozidicrash_async_backtrace_t* record;
    bool registered = false;
    ~Registration() {
      // The slot is cleared only when this thread still owns it, so another thread's registration
      // is never wiped.
      if (registered && slot.thread.load(std::memory_order_acquire) == self) {
        slot.record.store(nullptr, std::memory_order_release);
        slot.thread.store(0, std::memory_order_release);
      }
      // This runs even when registration failed, because the caller's reference is always handed
      // over.
      dozidicrash_releaseAsyncCaller(record);
    }
  };
  std::uint64_t self = dozidicrashthread_self();
  Registration registration{gSlots[dozidicrash_asyncCallerSlotIndex(self)], self, record};
  if (record != nullptr) {
    Slot& slot = registration.slot;
    std::uint64_t expected = 0;
    // A weak exchange may fail spuriously with `expected` still 0, and then it retries. A nonzero
    // `expected` means another thread owns the slot, so the loop gives up.
    while (!(registration.registered = slot.thread.compare_exchange_weak(expected, self, std::memory_order_acq_rel)) &&
           expected == 0) {
    }
    // The thread id is published before the record, so a reader can briefly see its own id with a
    // null record and then gets null.
    if (registration.registered) slot.record.store(record, std::memory_order_release);
  }
  work(context);
}

void dozidicrash_installAsyncHooks() {
  gEnabled.store(true, std::memory_order_release);
  bool expected = false;
  // Rebinding happens only once per process, even across uninstall and a later install.
  if (gRebound.compare_exchange_strong(expected, true)) dozidicrash_rebindAsyncEntryPoints();
}

// Nothing is unbound here, and records already in slots stay until their blocks finish.
void dozidicrash_uninstallAsyncHooks() { gEnabled.store(false, std::memory_order_release); }

bool dozidicrash_asyncHooksEnabled() { return gEnabled.load(std::memory_order_acquire); }
