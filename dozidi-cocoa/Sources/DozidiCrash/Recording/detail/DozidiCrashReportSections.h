#pragma once
// The parts the crash report is written from, one file each: the writer operations over the
// encoder (DozidiCrashReportWriter.cpp), memory contents (DozidiCrashReportMemory.cpp), threads
// (DozidiCrashReportThreads.cpp) and binary images (DozidiCrashReportImages.cpp).
// DozidiCrashReport.cpp puts them together. Every function runs during a crash (no allocation,
// no locks) unless it says otherwise.
#include <cstddef>
#include <cstdint>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashReportWriter.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitorContext.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashJSON.h"

struct DozidiCrashMachineContext;

namespace detail {

// Writer operations

inline DozidiCrashJSONEncodeContext* jsonContext(const DozidiCrashReportWriter* writer) {
  return static_cast<DozidiCrashJSONEncodeContext*>(writer->context);
}

/// Binds `writer`'s operations to the encoder `context`.
void prepareReportWriter(DozidiCrashReportWriter* writer, DozidiCrashJSONEncodeContext* context);

// Where an encoder's text goes when it is kept apart from the report: into a buffer of
// `capacity` bytes, or, while `bytes` is null, nowhere (the bytes are only counted). Once a piece
// does not fit, no more is taken and `full` tells so.
struct TextSink {
  char* bytes;
  std::size_t length;
  std::size_t capacity;
  bool full = false;
};

/// An encoder's output callback into the TextSink at `userData`.
int addToTextSink(const char* data, int length, void* userData);

// Memory contents

/// Describes what lies at `address` under `key` when it is notable: a known object, a zombie's
/// class or a C string.
void writeMemoryContentsIfNotable(const DozidiCrashReportWriter* writer, const char* key, std::uint64_t address);

/// Describes what lies at the first "0x" address written in `text` under `key`.
void writeAddressReferencedByString(const DozidiCrashReportWriter* writer, const char* key, const char* text);

// Threads

/// One thread's element: backtrace, registers, name and, for the crashed thread, its stack and,
/// when `shouldWriteNotableAddresses`, its notable addresses.
void writeThread(const DozidiCrashReportWriter* writer, const char* key, const DozidiCrash_MonitorContext* crash,
                 const DozidiCrashMachineContext* machineContext, int threadIndex, bool shouldWriteNotableAddresses);

/// The report's "threads" (see DozidiCrashReportThreads.cpp for writing ahead).
void writeAllThreads(const DozidiCrashReportWriter* writer, const char* key, const DozidiCrash_MonitorContext* crash,
                     bool writeNotableAddresses, bool writeAhead);

/// The crashed thread's index in its context's thread list.
int crashedThreadIndex(const DozidiCrash_MonitorContext* crash);

/// Backs the pages of the threads written ahead, so that a crash does not fault them in.
/// Normal time, at install, by the holder of the section buffer.
void touchThreadsAheadPages();

// Binary images

/// The report's "binary_images".
void writeBinaryImages(const DozidiCrashReportWriter* writer, const char* key);

/// Looks up where the C library keeps the message of an abort of its own. Normal time, at install.
void prepareAbortMessage();

}  // namespace detail
