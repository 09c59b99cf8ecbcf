/*
 * Stands in for three function-taking dispatch entry points through symbol rebinding, which keeps
 * each replaced function in a slot. Each replacement loads its slot. When stitching is on, it
 * hands the queue a malloc'd wrapper and runStitched in place of the caller's context and work.
 * runStitched frees the wrapper and runs the work with the captured caller record. A replacement
 * returns without scheduling anything while its slot is still null, so the rebinding must have
 * stored the replaced function first.
 */
#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiCrashAsyncHooks.h"

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashAsyncCaller.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiCrashSymbolRebinding.h"

#include <atomic>
#include <cstdlib>
#include <memory>

namespace {

using AsyncFunction = void (*)(void*, void*, dozidicrash_dispatch_function_t);
using AfterFunction = void (*)(dozidicrash_dispatch_time_t, void*, void*, dozidicrash_dispatch_function_t);

// Written by the rebinding (on the installing thread), read by every scheduling thread.
void* gReplacedAsync = nullptr;
void* gReplacedAfter = nullptr;
void* gReplacedBarrierAsync = nullptr;

// The acquire load pairs with the release store that the rebinding's choose makes, so a thread
// that reads a non-null pointer also sees the store behind it.
template <typename T>
T replaced(void*& slot) {
  return reinterpret_cast<T>(__atomic_load_n(&slot, __ATOMIC_ACQUIRE));
}

// Holds the caller's record, context and work, carried through the queue as the context passed to
// runStitched.
struct Stitched {
  dozidicrash_async_backtrace_t* record;
  void* context;
  dozidicrash_dispatch_function_t work;
};

void runStitched(void* data) {
  // Freed however the work ends: a block that throws must not leak its wrapper.
  const std::unique_ptr<Stitched, decltype(&std::free)> stitched(static_cast<Stitched*>(data), &std::free);
  dozidicrash_runWithAsyncCaller(stitched->record, stitched->work, stitched->context);
}

// The work wrapped with the caller's record, or null when stitching is off or memory is short:
// then the call goes through unchanged.
Stitched* stitch(void* context, dozidicrash_dispatch_function_t work) {
  if (!dozidicrash_asyncHooksEnabled()) return nullptr;
  auto* stitched = static_cast<Stitched*>(std::malloc(sizeof(Stitched)));
  if (stitched == nullptr) return nullptr;
  stitched->record = dozidicrash_captureAsyncCaller();
  // Without a record there is nothing to stitch, so the wrapper is freed and the call falls back
  // to the original context and work.
  if (stitched->record == nullptr) {
    std::free(stitched);
    return nullptr;
  }
  stitched->context = context;
  stitched->work = work;
  return stitched;
}

}  // namespace

extern "C" void dozidicrash_dispatch_async_f(void* queue, void* context, dozidicrash_dispatch_function_t work) {
  auto next = replaced<AsyncFunction>(gReplacedAsync);
  if (next == nullptr) return;
  if (Stitched* stitched = stitch(context, work)) return next(queue, stitched, runStitched);
  next(queue, context, work);
}

extern "C" void dozidicrash_dispatch_after_f(dozidicrash_dispatch_time_t when, void* queue, void* context,
                                             dozidicrash_dispatch_function_t work) {
  auto next = replaced<AfterFunction>(gReplacedAfter);
  if (next == nullptr) return;
  if (Stitched* stitched = stitch(context, work)) return next(when, queue, stitched, runStitched);
  next(when, queue, context, work);
}

extern "C" void dozidicrash_dispatch_barrier_async_f(void* queue, void* context, dozidicrash_dispatch_function_t work) {
  auto next = replaced<AsyncFunction>(gReplacedBarrierAsync);
  if (next == nullptr) return;
  if (Stitched* stitched = stitch(context, work)) return next(queue, stitched, runStitched);
  next(queue, context, work);
}

// Each entry names a symbol, its replacement and the slot that receives the replaced function.
// dozidicrash_rebind_symbols copies the entries, so this local array may go out of scope.
void dozidicrash_rebindAsyncEntryPoints() {
  const dozidicrash_rebinding rebindings[] = {
      {"fendrel_dispatch_async_f", reinterpret_cast<void*>(&dozidicrash_dispatch_async_f), &gReplacedAsync},
      {"fendrel_dispatch_after_f", reinterpret_cast<void*>(&dozidicrash_dispatch_after_f), &gReplacedAfter},
      {"fendrel_dispatch_barrier_async_f", reinterpret_cast<void*>(&dozidicrash_dispatch_barrier_async_f),
       &gReplacedBarrierAsync},
  };
  dozidicrash_rebind_symbols(rebindings, sizeof rebindings / sizeof rebindings[0]);
}
