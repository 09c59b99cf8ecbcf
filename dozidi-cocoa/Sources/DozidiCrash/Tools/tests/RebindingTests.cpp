// The rebinding of imports, and the queue hooks it installs, which run each queued block under
// the stack that queued it.
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashAsyncCaller.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMachineContext.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashStackCursor.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiCrashAsyncHooks.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiCrashSymbolRebinding.h"
#include "platform/dispatch/CallbackGuard.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" void crash_fixture_schedule(void* context, void (*work)(void*));
extern "C" void crash_fixture_schedule_after(void* context, void (*work)(void*));
extern "C" int crash_fixture_call_q(int x);
extern "C" int crash_fixture_call_value();
extern "C" void* crash_fixture_load(const char* path);

namespace {

std::vector<std::string> gSeenFrames;

void recordOwnStack(void*) {
  DozidiCrashStackCursor cursor;
  dozidicrashsc_initSelfThread(&cursor, 0);
  while (cursor.advanceCursor(&cursor)) {
    cursor.symbolicate(&cursor);
    gSeenFrames.push_back(cursor.stackEntry.symbolName != nullptr ? cursor.stackEntry.symbolName : "?");
  }
  dozidicrash_releaseAsyncCaller(cursor.asyncCaller);
}

}  // namespace

extern "C" __attribute__((noinline)) void dz_test_block_body(void* context) {
  recordOwnStack(context);
  asm volatile("");
}

extern "C" __attribute__((noinline)) void dz_test_dispatching_function() {
  crash_fixture_schedule(nullptr, dz_test_block_body);
  asm volatile("");
}

// Records its stack, then lets the test go on (`context` is a std::atomic<bool>).
extern "C" __attribute__((noinline)) void dz_test_delayed_block_body(void* context) {
  recordOwnStack(nullptr);
  static_cast<std::atomic<bool>*>(context)->store(true);
  asm volatile("");
}

extern "C" __attribute__((noinline)) void dz_test_delaying_function(std::atomic<bool>* ran) {
  crash_fixture_schedule_after(ran, dz_test_delayed_block_body);
  asm volatile("");
}

namespace {

std::ptrdiff_t positionOf(const std::vector<std::string>& frames, const std::string& name) {
  auto found = std::find(frames.begin(), frames.end(), name);
  return found == frames.end() ? -1 : found - frames.begin();
}

TEST(AsyncHooksTests, AStitchedBlockShowsItsFramesTheMarkerThenItsDispatcher) {
  // Off: the work runs without an async caller.
  gSeenFrames.clear();
  dz_test_dispatching_function();
  EXPECT_EQ(positionOf(gSeenFrames, "__dozidicrash__async_marker__"), -1);

  dozidicrash_installAsyncHooks();
  gSeenFrames.clear();
  dz_test_dispatching_function();
  std::ptrdiff_t body = positionOf(gSeenFrames, "dz_test_block_body");
  std::ptrdiff_t marker = positionOf(gSeenFrames, "__dozidicrash__async_marker__");
  std::ptrdiff_t dispatcher = positionOf(gSeenFrames, "dz_test_dispatching_function");
  ASSERT_GE(body, 0);
  EXPECT_GT(marker, body);
  EXPECT_GT(dispatcher, marker);

  // Switched off again, the rebound entry point passes the call straight through.
  dozidicrash_uninstallAsyncHooks();
  gSeenFrames.clear();
  dz_test_dispatching_function();
  EXPECT_GE(positionOf(gSeenFrames, "dz_test_block_body"), 0);
  EXPECT_EQ(positionOf(gSeenFrames, "__dozidicrash__async_marker__"), -1);
}

TEST(AsyncHooksTests, TheQueueFunctionsAreReboundUnderTheirOwnNamesWithoutException) {
  // The platform's queue functions take arguments of their own: under the C library's names a
  // library loaded into the process that calls the C library's functions would reach them.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "dispatch_async_f"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "dispatch_after_f"), nullptr);

  dozidicrash_installAsyncHooks();
  // Queued work through the delayed form, called from another library's import slot, runs
  // stitched to the function that queued it.
  std::atomic<bool> ran{false};
  gSeenFrames.clear();
  EXPECT_NO_THROW(dz_test_delaying_function(&ran));
  while (!ran.load()) std::this_thread::yield();
  dozidicrash_uninstallAsyncHooks();
  std::ptrdiff_t body = positionOf(gSeenFrames, "dz_test_delayed_block_body");
  std::ptrdiff_t marker = positionOf(gSeenFrames, "__dozidicrash__async_marker__");
  ASSERT_GE(body, 0);
  EXPECT_GT(marker, body);
  EXPECT_GT(positionOf(gSeenFrames, "dz_test_delaying_function"), marker);
}

int replacementOne() { return 10; }
int replacementTwo() { return 20; }
int replacementQ(int) { return -1; }

TEST(SymbolRebindingTests, RebindingNewestSetWinsAndShortNamesStay) {
  ASSERT_EQ(crash_fixture_call_value(), 1);
  void* replaced = nullptr;
  dozidicrash_rebinding first[] = {{"crash_fixture_value", reinterpret_cast<void*>(&replacementOne), &replaced},
                                   {"q", reinterpret_cast<void*>(&replacementQ), nullptr}};
  ASSERT_EQ(dozidicrash_rebind_symbols(first, 2), 0);
  EXPECT_EQ(crash_fixture_call_value(), 10);
  EXPECT_EQ(reinterpret_cast<int (*)()>(replaced)(), 1);
  EXPECT_EQ(crash_fixture_call_q(1), 2);

  dozidicrash_rebinding second[] = {{"crash_fixture_value", reinterpret_cast<void*>(&replacementTwo), nullptr}};
  ASSERT_EQ(dozidicrash_rebind_symbols(second, 1), 0);
  EXPECT_EQ(crash_fixture_call_value(), 20);
  // The first set's record of the original function is not overwritten by a later pass.
  EXPECT_EQ(reinterpret_cast<int (*)()>(replaced)(), 1);
}

// Every library's "dlopen" leads through the rebinding, C code's too: what the rebinding does
// after a load must not throw through it, and the caller gets its handle all the same.
TEST(SymbolRebindingTests, ALoadWhoseImagesAddedObserverThrowsStillHandsBackTheImage) {
  Dl_info fixture{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&crash_fixture_call_value), &fixture), 0);
  ASSERT_NE(fixture.dli_fname, nullptr);
  dozidicrash_rebinding none[] = {{"crash_fixture_never_called", nullptr, nullptr}};
  ASSERT_EQ(dozidicrash_rebind_symbols(none, 1), 0);
  std::vector<std::string> stopped;
  auto previousSink = dispatch::setCallbackFailureSink(
      [&](std::string_view callback, std::string_view what) { stopped.push_back(std::string(callback) + ": " + std::string(what)); });
  dozidicrash_setImagesAddedObserver([] { throw std::runtime_error("observer failed"); });
  void* handle = nullptr;
  EXPECT_NO_THROW(handle = crash_fixture_load(fixture.dli_fname));
  dozidicrash_setImagesAddedObserver(nullptr);
  dispatch::setCallbackFailureSink(std::move(previousSink));
  EXPECT_NE(handle, nullptr);
  if (handle != nullptr) dlclose(handle);
  EXPECT_EQ(stopped, (std::vector<std::string>{"dlopen: images added observer: observer failed"}));
}

struct ThrowingBlock {
  dozidicrash_async_backtrace_t* seen = nullptr;
};

void recordCallerAndThrow(void* data) {
  auto* block = static_cast<ThrowingBlock*>(data);
  block->seen = dozidicrash_get_async_caller_for_thread(dozidicrashthread_self());
  throw std::runtime_error("block failed");
}

TEST(AsyncHooksTests, AThrowingStitchedBlockLeavesTheSlotEmpty) {
  dozidicrash_installAsyncHooks();
  // Through the rebound entry point and the main queue, which the test thread pumps: the
  // exception leaves the stitched wrapper and reaches the pump's caller.
  ThrowingBlock block;
  dozidicrash_dispatch_async_f(dispatch::DispatchQueue::main().get(), &block, recordCallerAndThrow);
  EXPECT_THROW(dispatch::drainMainQueue(), std::runtime_error);
  ASSERT_NE(block.seen, nullptr);
  // Only the reference the block took is left: the wrapper released its own.
  EXPECT_EQ(block.seen->refcount.load(), 1u);
  dozidicrash_releaseAsyncCaller(block.seen);
  EXPECT_EQ(dozidicrash_get_async_caller_for_thread(dozidicrashthread_self()), nullptr);

  // The next block on this thread runs under its own caller, not the failed one's.
  dozidicrash_async_backtrace_t* next = dozidicrash_captureAsyncCaller();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->next, nullptr);
  struct Seen {
    dozidicrash_async_backtrace_t* expected;
    bool own = false;
  } seen{next};
  dozidicrash_runWithAsyncCaller(next, [](void* data) {
    auto* s = static_cast<Seen*>(data);
    dozidicrash_async_backtrace_t* own = dozidicrash_get_async_caller_for_thread(dozidicrashthread_self());
    s->own = own == s->expected;
    dozidicrash_releaseAsyncCaller(own);
  }, &seen);
  EXPECT_TRUE(seen.own);
  EXPECT_EQ(dozidicrash_get_async_caller_for_thread(dozidicrashthread_self()), nullptr);
  dozidicrash_uninstallAsyncHooks();
}

}  // namespace
