// The report's threads: each one's backtrace, registers and, for the crashed one, its stack and
// notable addresses; the other threads' elements written ahead while they stop.
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/detail/DozidiCrashReportSections.h"

#include <algorithm>
#include <cstdint>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashCachedData.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashAsyncCaller.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashCPU.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashDynamicLinker.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFileUtils.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFormat.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMachineContext.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMemory.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashStackCursor.h"
#include "platform/kernel/SafeMemory.h"

using detail::addToTextSink;
using detail::jsonContext;
using detail::prepareReportWriter;
using detail::TextSink;
using detail::writeMemoryContentsIfNotable;
using detail::writeThread;

namespace {

constexpr int kMaxThreadBacktraceFrames = 150;
constexpr int kStackContentsPushedDistance = 20;  // words above the stack pointer (into the live stack)
constexpr int kStackContentsPoppedDistance = 10;  // words below it (in the growth direction)
constexpr int kStackContentsTotalDistance = kStackContentsPushedDistance + kStackContentsPoppedDistance;

// The elements of "threads" that a report wrote ahead, while it waited for the other threads to
// stop: each thread's element is written as soon as that thread stands still, into this buffer,
// as the element the report holds at that place in its list. Once every thread stopped, the
// report copies each element whose thread still stands at that place and writes the others as
// usual. Used by the report that holds the section buffer; touched at install like it. Twenty
// threads take about 17 KB; threads past its end are written in their places.
constexpr int kThreadsAheadSize = 32 * 1024;
alignas(4096) char g_threadsAheadText[kThreadsAheadSize];
struct ThreadAhead {
  DozidiCrashThread thread;  // 0: none written ahead at this place
  int offset;
  int length;
};
ThreadAhead g_threadsAhead[kDozidiCrashMaxContextThreads];

void writeBacktrace(const DozidiCrashReportWriter* writer, const char* key, DozidiCrashStackCursor* stackCursor) {
  writer->beginObject(writer, key);
  writer->beginArray(writer, "contents");
  while (stackCursor->advanceCursor(stackCursor)) {
    writer->beginObject(writer, nullptr);
    if (stackCursor->symbolicate(stackCursor)) {
      if (stackCursor->stackEntry.imageName != nullptr) {
        writer->addStringElement(writer, "object_name", dozidicrashfu_lastPathEntry(stackCursor->stackEntry.imageName));
      }
      writer->addUIntegerElement(writer, "object_addr", stackCursor->stackEntry.imageAddress);
      if (stackCursor->stackEntry.symbolName != nullptr) {
        writer->addStringElement(writer, "symbol_name", stackCursor->stackEntry.symbolName);
      }
      writer->addUIntegerElement(writer, "symbol_addr", stackCursor->stackEntry.symbolAddress);
    }
    writer->addUIntegerElement(writer, "instruction_addr", stackCursor->stackEntry.address);
    writer->endContainer(writer);
  }
  writer->endContainer(writer);
  writer->addIntegerElement(writer, "skipped", 0);
  writer->endContainer(writer);
}

// The register's own name, or "r<index>" made in `buffer` for one without a name. The names
// are used as they stand: every thread of a report writes about twenty of them.
const char* registerName(char* buffer, int size, const char* name, int index) {
  if (name != nullptr) return name;
  dozidicrashfmt_format(buffer, static_cast<std::size_t>(size), "r%d", index);
  return buffer;
}

void writeRegisters(const DozidiCrashReportWriter* writer, const char* key, const DozidiCrashMachineContext* context) {
  char registerNameBuff[30];
  writer->beginObject(writer, key);
  writer->beginObject(writer, "basic");
  for (int i = 0; i < dozidicrashcpu_numRegisters(); ++i) {
    const char* name = registerName(registerNameBuff, sizeof(registerNameBuff), dozidicrashcpu_registerName(i), i);
    writer->addUIntegerElement(writer, name, dozidicrashcpu_registerValue(context, i));
  }
  writer->endContainer(writer);
  if (dozidicrashmc_hasValidExceptionRegisters(context)) {
    writer->beginObject(writer, "exception");
    for (int i = 0; i < dozidicrashcpu_numExceptionRegisters(); ++i) {
      const char* name =
          registerName(registerNameBuff, sizeof(registerNameBuff), dozidicrashcpu_exceptionRegisterName(i), i);
      writer->addUIntegerElement(writer, name, dozidicrashcpu_exceptionRegisterValue(context, i));
    }
    writer->endContainer(writer);
  }
  writer->endContainer(writer);
}

// The stack window around the stack pointer: lower and upper address.
void stackWindow(const DozidiCrashMachineContext* context, std::uint64_t* low, std::uint64_t* high) {
  const std::uint64_t stackPointer = dozidicrashcpu_stackPointer(context);
  const int direction = dozidicrashcpu_stackGrowDirection();
  const std::uint64_t pushed = kStackContentsPushedDistance * sizeof(std::uint64_t);
  const std::uint64_t popped = kStackContentsPoppedDistance * sizeof(std::uint64_t);
  if (direction < 0) {
    *low = stackPointer - popped;
    *high = stackPointer + pushed;
  } else {
    *low = stackPointer - pushed;
    *high = stackPointer + popped;
  }
}

void writeStackContents(const DozidiCrashReportWriter* writer, const char* key,
                        const DozidiCrashMachineContext* context, bool isStackOverflow) {
  const std::uint64_t stackPointer = dozidicrashcpu_stackPointer(context);
  if (stackPointer == 0) return;
  std::uint64_t low = 0, high = 0;
  stackWindow(context, &low, &high);
  writer->beginObject(writer, key);
  writer->addStringElement(writer, "grow_direction", dozidicrashcpu_stackGrowDirection() > 0 ? "+" : "-");
  writer->addUIntegerElement(writer, "dump_start", low);
  writer->addUIntegerElement(writer, "dump_end", high);
  writer->addUIntegerElement(writer, "stack_pointer", stackPointer);
  writer->addBooleanElement(writer, "overflow", isStackOverflow);
  std::uint64_t stackBuffer[kStackContentsTotalDistance];
  const int length = static_cast<int>(high - low);
  if (dozidicrashmem_copySafely(reinterpret_cast<const void*>(low), stackBuffer, length)) {
    writer->addDataElement(writer, "contents", reinterpret_cast<const char*>(stackBuffer), length);
  } else {
    writer->addStringElement(writer, "error", "Stack contents not accessible");
  }
  writer->endContainer(writer);
}

void writeNotableRegisters(const DozidiCrashReportWriter* writer, const DozidiCrashMachineContext* context) {
  char registerNameBuff[30];
  for (int i = 0; i < dozidicrashcpu_numRegisters(); ++i) {
    const char* name = registerName(registerNameBuff, sizeof(registerNameBuff), dozidicrashcpu_registerName(i), i);
    writeMemoryContentsIfNotable(writer, name, dozidicrashcpu_registerValue(context, i));
  }
}

void writeNotableStackContents(const DozidiCrashReportWriter* writer, const DozidiCrashMachineContext* context) {
  if (dozidicrashcpu_stackPointer(context) == 0) return;
  std::uint64_t low = 0, high = 0;
  stackWindow(context, &low, &high);
  char nameBuffer[40];
  for (std::uint64_t address = low; address < high; address += sizeof(std::uint64_t)) {
    std::uint64_t contents = 0;
    if (dozidicrashmem_copySafely(reinterpret_cast<const void*>(address), &contents, sizeof(contents))) {
      dozidicrashfmt_format(nameBuffer, sizeof(nameBuffer), "stack@%p", reinterpret_cast<void*>(address));
      writeMemoryContentsIfNotable(writer, nameBuffer, contents);
    }
  }
}

void writeNotableAddresses(const DozidiCrashReportWriter* writer, const char* key,
                           const DozidiCrashMachineContext* context) {
  writer->beginObject(writer, key);
  writeNotableRegisters(writer, context);
  writeNotableStackContents(writer, context);
  writer->endContainer(writer);
}

}  // namespace

namespace detail {

void writeThread(const DozidiCrashReportWriter* writer, const char* key, const DozidiCrash_MonitorContext* crash,
                 const DozidiCrashMachineContext* machineContext, int threadIndex, bool shouldWriteNotableAddresses) {
  const bool isCrashedThread = dozidicrashmc_isCrashedContext(machineContext);
  const DozidiCrashThread thread = dozidicrashmc_getThreadFromContext(machineContext);

  DozidiCrashStackCursor stackCursor;
  const bool usesEventCursor = isCrashedThread && crash->stackCursor != nullptr;
  if (usesEventCursor) {
    stackCursor = *crash->stackCursor;
    stackCursor.resetCursor(&stackCursor);
  } else {
    dozidicrashsc_initWithMachineContext(&stackCursor, kMaxThreadBacktraceFrames, machineContext);
  }

  writer->beginObject(writer, key);
  writeBacktrace(writer, "backtrace", &stackCursor);
  if (dozidicrashmc_canHaveCPUState(machineContext)) writeRegisters(writer, "registers", machineContext);
  writer->addIntegerElement(writer, "index", threadIndex);
  if (const char* name = dozidicrashccd_getThreadName(thread)) writer->addStringElement(writer, "name", name);
  if (const char* name = dozidicrashccd_getQueueName(thread)) writer->addStringElement(writer, "dispatch_queue", name);
  writer->addBooleanElement(writer, "crashed", isCrashedThread);
  writer->addBooleanElement(writer, "current_thread", thread == dozidicrashthread_self());
  if (isCrashedThread) {
    writeStackContents(writer, "stack", machineContext, machineContext->isStackOverflow);
    if (shouldWriteNotableAddresses) writeNotableAddresses(writer, "notable_addresses", machineContext);
  }
  writer->endContainer(writer);
  // The event's own cursor keeps its reference; the monitor releases it.
  if (!usesEventCursor) dozidicrash_releaseAsyncCallerInCrash(stackCursor.asyncCaller);
}


}  // namespace detail

namespace {

// Reads the first byte of each name that the crashed thread's backtrace will hold: the first read
// of a page of a symbol table's names takes a page fault, which is better paid while the other
// threads stop than after, when the crashed thread's element is written.
void touchCrashedThreadNames(const DozidiCrash_MonitorContext* crash) {
  if (crash->stackCursor == nullptr) return;
  DozidiCrashStackCursor cursor = *crash->stackCursor;
  cursor.resetCursor(&cursor);
  while (cursor.advanceCursor(&cursor)) {
    if (!cursor.symbolicate(&cursor)) continue;
    for (const char* name : {cursor.stackEntry.imageName, cursor.stackEntry.symbolName}) {
      if (name != nullptr) (void)*static_cast<const volatile char*>(name);
    }
  }
}

// While the threads of a suspension this thread began are still stopping, writes the element of
// each into g_threadsAhead as soon as it has stopped, in the order of the suspension's list: the
// waits for the last threads to stop then carry the writing of the first. `writer` has just
// begun the "threads" array; a copy of its encoder writes each element in the state the report's
// own will have at that place. The crashed thread is left to its place, as are threads that
// do not stop and those past the buffer's end. `threadContext` is the caller's scratch context.
// The frames are named from the image list held as it is at the start (one check of the loader's
// list, where each lookup would check it again); returns its token, which the report compares
// once every thread has stopped, or 0 when nothing was written ahead.
std::uintptr_t writeThreadsAhead(const DozidiCrashReportWriter* writer, const DozidiCrash_MonitorContext* crash,
                                 DozidiCrashMachineContext* threadContext) {
  for (ThreadAhead& ahead : g_threadsAhead) ahead.thread = 0;
  const DozidiCrashThread* threads = nullptr;
  const int count = std::min(dozidicrashmc_pendingSuspensionThreads(&threads), kDozidiCrashMaxContextThreads);
  if (count <= 0) return 0;
  const std::uintptr_t imagesToken = dozidicrashdl_holdImageList();
  if (imagesToken == 0) return 0;
  touchCrashedThreadNames(crash);
  const DozidiCrashThread crashedThread = dozidicrashmc_getThreadFromContext(crash->offendingMachineContext);
  DozidiCrashJSONEncodeContext context = *jsonContext(writer);
  TextSink text{g_threadsAheadText, 0, kThreadsAheadSize};
  context.addJSONData = addToTextSink;
  context.userData = &text;
  DozidiCrashReportWriter aheadWriter;
  prepareReportWriter(&aheadWriter, &context);
  for (int i = 0; i < count; ++i) {
    if (threads[i] == crashedThread || !dozidicrashmc_awaitPendingSuspensionThread(i)) continue;
    const std::size_t offset = text.length;
    context.containerFirstEntry = i == 0;
    dozidicrashmc_getContextForThread(threads[i], threadContext, false);
    writeThread(&aheadWriter, nullptr, crash, threadContext, i, false);
    if (text.full) break;
    g_threadsAhead[i] = ThreadAhead{threads[i], static_cast<int>(offset), static_cast<int>(text.length - offset)};
  }
  dozidicrashdl_releaseImageList();
  return imagesToken;
}

// Copies the element written ahead for `thread` at place `index`; false when there is none, and
// the caller writes the thread itself.
bool addThreadWrittenAhead(const DozidiCrashReportWriter* writer, DozidiCrashThread thread, int index) {
  if (index >= kDozidiCrashMaxContextThreads || g_threadsAhead[index].thread != thread || thread == 0) return false;
  const ThreadAhead& ahead = g_threadsAhead[index];
  return dozidicrashjson_addEncodedElement(jsonContext(writer), g_threadsAheadText + ahead.offset, ahead.length,
                                           index == 0) != DozidiCrashJSON_ERROR_INVALID_DATA;
}

}  // namespace

namespace detail {

// The report's "threads": waits for the other threads to stop (writing each one's element as
// soon as it has, when `writeAhead`), then writes each thread in the order of the crashed
// context's list.
void writeAllThreads(const DozidiCrashReportWriter* writer, const char* key, const DozidiCrash_MonitorContext* crash,
                     bool writeNotableAddresses, bool writeAhead) {
  const DozidiCrashMachineContext* context = crash->offendingMachineContext;
  if (context == nullptr) {
    dozidicrashmc_finishSuspendEnvironment();
    return;
  }
  alignas(16) char machineContextBuffer[sizeof(DozidiCrashMachineContext)];
  auto* threadContext = reinterpret_cast<DozidiCrashMachineContext*>(machineContextBuffer);
  writer->beginArray(writer, key);
  const std::uintptr_t aheadImagesToken = writeAhead ? writeThreadsAhead(writer, crash, threadContext) : 0;
  dozidicrashmc_finishSuspendEnvironment();
  // What was written ahead stands only if the images are still those its frames were named from.
  const bool useAhead = aheadImagesToken != 0 && dozidicrashdl_imageListToken() == aheadImagesToken;
  const DozidiCrashThread offendingThread = dozidicrashmc_getThreadFromContext(context);
  const int threadCount = dozidicrashmc_getThreadCount(context);
  for (int i = 0; i < threadCount; ++i) {
    const DozidiCrashThread thread = dozidicrashmc_getThreadAtIndex(context, i);
    if (thread == offendingThread) {
      writeThread(writer, nullptr, crash, context, i, writeNotableAddresses);
    } else if (!(useAhead && addThreadWrittenAhead(writer, thread, i))) {
      dozidicrashmc_getContextForThread(thread, threadContext, false);
      writeThread(writer, nullptr, crash, threadContext, i, writeNotableAddresses);
    }
  }
  writer->endContainer(writer);
}

int crashedThreadIndex(const DozidiCrash_MonitorContext* crash) {
  const DozidiCrashMachineContext* context = crash->offendingMachineContext;
  return dozidicrashmc_indexOfThread(context, dozidicrashmc_getThreadFromContext(context));
}


void touchThreadsAheadPages() {
  kernel::touchPagesInPlace(g_threadsAheadText, sizeof g_threadsAheadText);
  kernel::touchPagesInPlace(g_threadsAhead, sizeof g_threadsAhead);
}

}  // namespace detail
