#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashStackCursor.h"

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashCPU.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashDynamicLinker.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMachineContext.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMemory.h"
#include "platform/kernel/ThreadSuspension.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstring>

namespace {

bool neverAdvance(DozidiCrashStackCursor*) { return false; }

bool yield(DozidiCrashStackCursor* cursor, std::uint64_t address, bool isInstructionAddress) {
  cursor->stackEntry.address = address;
  cursor->state.isInstructionAddress = isInstructionAddress;
  cursor->state.currentDepth++;
  return true;
}

// The marker stands before each async caller's frames; depth counts again from there.
bool switchToAsyncCallers(DozidiCrashStackCursor* cursor) {
  if (cursor->asyncCaller == nullptr) return false;
  cursor->asyncCallerWalk = cursor->asyncCaller;
  cursor->state.currentDepth = 0;
  cursor->stackEntry.address = kDozidiCrashAsyncMarker;
  cursor->state.isInstructionAddress = false;
  return true;
}

bool asyncStep(DozidiCrashStackCursor* cursor) {
  dozidicrash_async_backtrace_t* walk = cursor->asyncCallerWalk;
  auto index = static_cast<std::uint64_t>(cursor->state.currentDepth);
  if (index < walk->len && index < 128 && walk->backtrace[index] >= 2) {
    return yield(cursor, dozidicrashcpu_normaliseInstructionPointer(walk->backtrace[index]), false);
  }
  if (walk->next == nullptr) return false;
  cursor->asyncCallerWalk = walk->next;
  cursor->state.currentDepth = 0;
  cursor->stackEntry.address = kDozidiCrashAsyncMarker;
  cursor->state.isInstructionAddress = false;
  return true;
}

bool advanceList(DozidiCrashStackCursor* cursor) {
  if (cursor->asyncCallerWalk != nullptr) return asyncStep(cursor);
  auto& list = cursor->context.list;
  int depth = cursor->state.currentDepth;
  if (depth >= list.length - list.skipEntries) return switchToAsyncCallers(cursor);
  std::uintptr_t entry = list.addresses[depth + list.skipEntries];
  if (entry == 0 || entry == 1) return switchToAsyncCallers(cursor);
  return yield(cursor, dozidicrashcpu_normaliseInstructionPointer(entry), false);
}

// A list whose first entry is where the thread was executing, not a return address.
bool advanceUnwoundList(DozidiCrashStackCursor* cursor) {
  const bool isFirst = cursor->asyncCallerWalk == nullptr && cursor->state.currentDepth == 0;
  if (!advanceList(cursor)) return false;
  if (isFirst && cursor->stackEntry.address != kDozidiCrashAsyncMarker) cursor->state.isInstructionAddress = true;
  return true;
}

using ThreadWalk = decltype(DozidiCrashStackCursor::context.thread);
static_assert(sizeof(ThreadWalk) <= sizeof(DozidiCrashStackCursor::context.list), "the walk must not grow the cursor");

// Copies `length` bytes (at most 16) of the walked thread's stack at `address`. A stopped
// thread copied the top of its stack when it stopped, which holds the frames of a usual stack.
// Beyond that, frames lie close together up the stack, so the bytes above each read are read with
// it, in one safe read (a system call), and later reads come from memory. The read stays inside
// one 4 KiB block, and so inside one page: it succeeds whenever the bytes alone could be read.
bool readStackBytes(ThreadWalk& walk, std::uintptr_t address, void* destination, std::uintptr_t length) {
  constexpr std::uintptr_t kBlock = 4096;
  const std::uintptr_t start = walk.windowStart;
  if (walk.windowLength > 0 && address >= start && address - start <= walk.windowLength - length) {
    std::memcpy(destination, walk.window + (address - start), length);
    return true;
  }
  const auto thread = static_cast<kernel::ThreadId>(walk.machineContext->thisThread);
  if (kernel::readSuspendedStack(thread, address, destination, length)) return true;
  std::uintptr_t block = kBlock - (address & (kBlock - 1));
  if (block > sizeof walk.window) block = sizeof walk.window;
  if (block < length) return dozidicrashmem_copySafely(reinterpret_cast<const void*>(address), destination, static_cast<int>(length));
  walk.windowLength = 0;
  if (!dozidicrashmem_copySafely(reinterpret_cast<const void*>(address), walk.window, static_cast<int>(block))) return false;
  walk.windowStart = address;
  walk.windowLength = static_cast<int>(block);
  std::memcpy(destination, walk.window, length);
  return true;
}

bool readStackForUnwind(void* context, std::uintptr_t address, void* destination, std::size_t length) {
  return length <= 16 && readStackBytes(*static_cast<ThreadWalk*>(context), address, destination, length);
}

void resetThread(DozidiCrashStackCursor* cursor) {
  dozidicrashsc_resetCursor(cursor);
  auto& thread = cursor->context.thread;
  thread.instructionAddress = 0;
  thread.linkRegister = 0;
  thread.registers = DozidiCrashUnwindRegisters{};
  thread.windowStart = 0;
  thread.windowLength = 0;
}

bool isRegisterKnown(const DozidiCrashUnwindRegisters& registers, int reg) { return (registers.known >> reg & 1u) != 0; }

// One step up through the frame record at the frame pointer, {caller's frame pointer, return
// address}, for code without call-frame information. The stack grows down, so each caller's
// record lies above its callee's: a frame pointer below the stack pointer is no record (code
// built without frame pointers left data in the register, and following it would walk in circles
// to the depth limit).
bool advanceByFramePointer(DozidiCrashStackCursor* cursor) {
  auto& thread = cursor->context.thread;
  DozidiCrashUnwindRegisters& registers = thread.registers;
  if (!isRegisterKnown(registers, kDozidiCrashUnwindFramePointer)) return switchToAsyncCallers(cursor);
  const std::uintptr_t record = registers.values[kDozidiCrashUnwindFramePointer];
  const std::uintptr_t lowest = isRegisterKnown(registers, kDozidiCrashUnwindStackPointer) ? registers.values[kDozidiCrashUnwindStackPointer] : 0;
  if (record < lowest) return switchToAsyncCallers(cursor);
  std::uintptr_t frame[2];
  static_assert(sizeof frame == 16);
  if (!readStackBytes(thread, record, frame, sizeof frame)) return false;
  if (frame[0] == 0 || frame[1] == 0) return switchToAsyncCallers(cursor);
  registers.values[kDozidiCrashUnwindFramePointer] = frame[0];
  registers.values[kDozidiCrashUnwindStackPointer] = record + sizeof frame;
  registers.values[kDozidiCrashUnwindInstructionPointer] = frame[1];
  registers.known = 1u << kDozidiCrashUnwindFramePointer | 1u << kDozidiCrashUnwindStackPointer |
                    1u << kDozidiCrashUnwindInstructionPointer;
  return yield(cursor, dozidicrashcpu_normaliseInstructionPointer(frame[1]), false);
}

bool advanceThread(DozidiCrashStackCursor* cursor) {
  if (cursor->asyncCallerWalk != nullptr) return asyncStep(cursor);
  auto& thread = cursor->context.thread;
  if (cursor->state.currentDepth >= thread.maxStackDepth) {
    cursor->state.hasGivenUp = true;
    return false;
  }
  if (thread.instructionAddress == 0) {
    thread.instructionAddress = dozidicrashcpu_instructionAddress(thread.machineContext);
    if (thread.instructionAddress == 0) return switchToAsyncCallers(cursor);
    dozidicrashunwind_registersFromContext(thread.machineContext, &thread.registers);
    return yield(cursor, dozidicrashcpu_normaliseInstructionPointer(thread.instructionAddress), true);
  }
  if (thread.linkRegister == 0 && cursor->state.currentDepth == 1) {
    thread.linkRegister = dozidicrashcpu_linkRegister(thread.machineContext);
    if (thread.linkRegister != 0) return yield(cursor, dozidicrashcpu_normaliseInstructionPointer(thread.linkRegister), false);
  }
  // Every frame but the first stands at a return address, just past its call.
  const bool isReturnAddress = cursor->state.currentDepth > 1;
  switch (dozidicrashunwind_step(&thread.registers, isReturnAddress, readStackForUnwind, &thread)) {
    case DozidiCrashUnwindResult::Stepped:
      return yield(cursor, dozidicrashcpu_normaliseInstructionPointer(thread.registers.values[kDozidiCrashUnwindInstructionPointer]),
                   false);
    case DozidiCrashUnwindResult::Outermost: return switchToAsyncCallers(cursor);
    case DozidiCrashUnwindResult::NoInformation:
    case DozidiCrashUnwindResult::Failed: break;
  }
  return advanceByFramePointer(cursor);
}

}  // namespace

void dozidicrashsc_resetCursor(DozidiCrashStackCursor* cursor) {
  cursor->state.currentDepth = 0;
  cursor->state.hasGivenUp = false;
  cursor->state.isInstructionAddress = false;
  cursor->stackEntry = DozidiCrashStackEntry{};
  cursor->asyncCallerWalk = nullptr;
}

void dozidicrashsc_initCursor(DozidiCrashStackCursor* cursor, void (*resetCursor)(DozidiCrashStackCursor*),
                              bool (*advanceCursor)(DozidiCrashStackCursor*)) {
  cursor->symbolicate = dozidicrashsc_symbolicate;
  cursor->asyncCaller = nullptr;
  cursor->resetCursor = resetCursor != nullptr ? resetCursor : dozidicrashsc_resetCursor;
  cursor->advanceCursor = advanceCursor != nullptr ? advanceCursor : neverAdvance;
  cursor->resetCursor(cursor);
}

void dozidicrashsc_initWithBacktrace(DozidiCrashStackCursor* cursor, const std::uintptr_t* addresses, int length, int skipEntries) {
  dozidicrashsc_initCursor(cursor, dozidicrashsc_resetCursor, advanceList);
  cursor->context.list.addresses = addresses;
  cursor->context.list.length = length;
  cursor->context.list.skipEntries = skipEntries;
}

__attribute__((noinline)) void dozidicrashsc_initSelfThread(DozidiCrashStackCursor* cursor, int skipEntries) {
  void* frames[kDozidiCrashMaxBacktraceEntries];
  int length = ::backtrace(frames, kDozidiCrashMaxBacktraceEntries);
  // Our caller's frame is the one we return to. Wrappers around backtrace (sanitizers
  // intercept it) add frames of their own before ours, so find it rather than count.
  int callerIndex = 1;
  void* returnAddress = __builtin_return_address(0);
  for (int i = 0; i < length && i < 4; ++i) {
    if (frames[i] == returnAddress) {
      callerIndex = i;
      break;
    }
  }
  dozidicrashsc_initWithBacktrace(cursor, cursor->context.list.storage, length, skipEntries + callerIndex);
  for (int i = 0; i < length; ++i) cursor->context.list.storage[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
  cursor->asyncCaller = dozidicrash_get_async_caller_for_thread(dozidicrashthread_self());
}

void dozidicrashsc_initWithSignalUnwind(DozidiCrashStackCursor* cursor, int maxStackDepth,
                                        const DozidiCrashMachineContext* machineContext) {
  void* frames[kDozidiCrashMaxBacktraceEntries];
  const int length = ::backtrace(frames, kDozidiCrashMaxBacktraceEntries);
  dozidicrashsc_initWithSignalUnwindFrames(cursor, maxStackDepth, machineContext, frames, length);
}

void dozidicrashsc_initWithSignalUnwindFrames(DozidiCrashStackCursor* cursor, int maxStackDepth,
                                              const DozidiCrashMachineContext* machineContext, void* const* frames,
                                              int length) {
  const std::uint64_t instructionAddress = dozidicrashcpu_instructionAddress(machineContext);
  int start = -1;
  for (int i = 0; i < length; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == instructionAddress) {
      start = i;
      break;
    }
  }
  if (start < 0) {
    dozidicrashsc_initWithMachineContext(cursor, maxStackDepth, machineContext);
    return;
  }
  int count = length - start;
  if (count > maxStackDepth) count = maxStackDepth;
  dozidicrashsc_initCursor(cursor, dozidicrashsc_resetCursor, advanceUnwoundList);
  for (int i = 0; i < count; ++i) cursor->context.list.storage[i] = reinterpret_cast<std::uintptr_t>(frames[start + i]);
  cursor->context.list.addresses = cursor->context.list.storage;
  cursor->context.list.length = count;
  cursor->context.list.skipEntries = 0;
  cursor->asyncCaller = dozidicrash_get_async_caller_for_thread(machineContext->thisThread);
}

void dozidicrashsc_initWithMachineContext(DozidiCrashStackCursor* cursor, int maxStackDepth,
                                          const DozidiCrashMachineContext* machineContext) {
  dozidicrashsc_initCursor(cursor, resetThread, advanceThread);
  cursor->context.thread.machineContext = machineContext;
  cursor->context.thread.maxStackDepth = maxStackDepth;
  cursor->asyncCaller = dozidicrash_get_async_caller_for_thread(machineContext->thisThread);
}

bool dozidicrashsc_symbolicate(DozidiCrashStackCursor* cursor) {
  DozidiCrashStackEntry& entry = cursor->stackEntry;
  if (entry.address == kDozidiCrashAsyncMarker) {
    entry.imageName = nullptr;
    entry.imageAddress = 0;
    entry.symbolName = kDozidiCrashAsyncMarkerName;
    entry.symbolAddress = 0;
    return true;
  }
  // A return address points after its call; the call itself lies one byte before. The
  // executing instruction of a thread's first frame is looked up where it is.
  std::uintptr_t lookup = cursor->state.isInstructionAddress ? entry.address : entry.address - 1;
  Dl_info info;
  if (!dozidicrashdl_dladdr(lookup, &info)) {
    entry.imageName = nullptr;
    entry.imageAddress = 0;
    entry.symbolName = nullptr;
    entry.symbolAddress = 0;
    return false;
  }
  entry.imageName = info.dli_fname;
  entry.imageAddress = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  entry.symbolName = info.dli_sname;
  entry.symbolAddress = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
  return true;
}
