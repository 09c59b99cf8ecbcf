// The operations a report section writes with, bound to one report's JSON encoder.
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/detail/DozidiCrashReportSections.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashDynamicLinker.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFileUtils.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFormat.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"
#include "platform/foundation/SystemCalls.h"

using detail::jsonContext;

namespace {

// Each wrapper here is installed into a writer's function pointers by prepareReportWriter, finds
// the encoder through jsonContext(writer) and returns nothing, so a section cannot see whether the
// encoder accepted the element.
void addBooleanElement(const DozidiCrashReportWriter* writer, const char* key, bool value) {
  dozidicrashjson_addBooleanElement(jsonContext(writer), key, value);
}
void addFloatingPointElement(const DozidiCrashReportWriter* writer, const char* key, double value) {
  dozidicrashjson_addFloatingPointElement(jsonContext(writer), key, value);
}
void addIntegerElement(const DozidiCrashReportWriter* writer, const char* key, std::int64_t value) {
  dozidicrashjson_addIntegerElement(jsonContext(writer), key, value);
}
void addUIntegerElement(const DozidiCrashReportWriter* writer, const char* key, std::uint64_t value) {
  // The unsigned value is converted to a signed 64-bit integer, so values above INT64_MAX come out
  // negative; for example, 18446744073709551615 is written as -1.
  dozidicrashjson_addIntegerElement(jsonContext(writer), key, static_cast<std::int64_t>(value));
}
void addStringElement(const DozidiCrashReportWriter* writer, const char* key, const char* value) {
  dozidicrashjson_addStringElement(jsonContext(writer), key, value, -1);
}

void addTextFileElement(const DozidiCrashReportWriter* writer, const char* key, const char* filePath) {
  // O_CLOEXEC keeps this descriptor from being inherited by a program started through exec while
  // the file is being read.
  const int fd = open(filePath, O_RDONLY | O_CLOEXEC);
  // When the file cannot be opened, nothing at all is written under the key, so the key is simply
  // absent from the report.
  if (fd < 0) {
    DOZIDICRASHLOG_ERROR("Could not open file %s: %s", filePath, dozidicrashfmt_errorText(errno));
    return;
  }
  // If the string element cannot be started, the element is still ended and the descriptor still
  // closed below.
  if (dozidicrashjson_beginStringElement(jsonContext(writer), key) != DozidiCrashJSON_OK) {
    DOZIDICRASHLOG_ERROR("Could not start string element");
  } else {
    char buffer[512];
    // The file is copied in 512-byte chunks, so a file of any size needs only this fixed stack
    // buffer; the loop stops at end of file (0) or on a read error (-1).
    for (;;) {
      const ssize_t bytesRead = foundation::retryOnInterrupt([&] { return ::read(fd, buffer, sizeof(buffer)); });
      if (bytesRead <= 0) break;
      if (dozidicrashjson_appendStringElement(jsonContext(writer), buffer, static_cast<int>(bytesRead)) !=
          DozidiCrashJSON_OK) {
        DOZIDICRASHLOG_ERROR("Could not append string element");
        break;
      }
    }
  }
  // This runs whether or not the begin call succeeded, and before close, on every path that opened
  // the file.
  dozidicrashjson_endStringElement(jsonContext(writer));
  close(fd);
}

void addTextFileLinesElement(const DozidiCrashReportWriter* writer, const char* key, const char* filePath) {
  char readBuffer[1024];
  DozidiCrashBufferedReader reader;
  // If the reader cannot be opened, no array is begun, so the key is absent rather than an empty
  // array.
  if (!dozidicrashfu_openBufferedReader(&reader, filePath, readBuffer, sizeof(readBuffer))) return;
  char buffer[1024];
  dozidicrashjson_beginArray(jsonContext(writer), key);
  for (;;) {
    // The length is reset on each pass because the read call takes it as the buffer's capacity and
    // returns the number of bytes read in it.
    int length = sizeof(buffer);
    dozidicrashfu_readBufferedReaderUntilChar(&reader, '\n', buffer, &length);
    if (length <= 0) break;
    // This replaces the last byte read with a terminator; for "abc\n", length 4 sets buffer[3] and
    // the line is written as "abc".
    buffer[length - 1] = '\0';
    // The key is null because array members are unnamed.
    dozidicrashjson_addStringElement(jsonContext(writer), nullptr, buffer, -1);
  }
  dozidicrashjson_endContainer(jsonContext(writer));
  dozidicrashfu_closeBufferedReader(&reader);
}

void addJSONFileElement(const DozidiCrashReportWriter* writer, const char* key, const char* filePath,
                        bool closeLastContainer) {
  auto* context = jsonContext(writer);
  // The level before the call marks which containers belong to the caller, so cleanup on failure
  // closes only those the file's text opened.
  const int levelBefore = context->containerLevel;
  const int result = dozidicrashjson_addJSONFromFile(context, key, filePath, closeLastContainer);
  if (result != DozidiCrashJSON_OK) {
    // The embedded text was cut short: close what it opened so the rest of the report stays valid.
    while (context->containerLevel > levelBefore) dozidicrashjson_endContainer(context);
    DOZIDICRASHLOG_ERROR("Error while adding JSON file %s: %s", filePath, dozidicrashjson_stringForError(result));
  }
}

void addDataElement(const DozidiCrashReportWriter* writer, const char* key, const char* value, int length) {
  dozidicrashjson_addDataElement(jsonContext(writer), key, value, length);
}
void beginDataElement(const DozidiCrashReportWriter* writer, const char* key) {
  dozidicrashjson_beginDataElement(jsonContext(writer), key);
}
void appendDataElement(const DozidiCrashReportWriter* writer, const char* value, int length) {
  dozidicrashjson_appendDataElement(jsonContext(writer), value, length);
}
void endDataElement(const DozidiCrashReportWriter* writer) { dozidicrashjson_endDataElement(jsonContext(writer)); }

// A null UUID is written as JSON null under the key instead of being skipped.
void addUUIDElement(const DozidiCrashReportWriter* writer, const char* key, const unsigned char* value) {
  if (value == nullptr) {
    dozidicrashjson_addNullElement(jsonContext(writer), key);
    return;
  }
  // The buffer holds the 36 characters of the textual UUID form plus a terminator.
  char uuidBuffer[37];
  dozidicrashdl_uuidToString(value, uuidBuffer);
  dozidicrashjson_addStringElement(jsonContext(writer), key, uuidBuffer, 36);
}

// Re-emits a JSON text under `key`. With closeLastContainer false its outermost container stays
// open for further keys. A text that does not decode is written as an object holding "error" and
// "json_data"; that object is the one left open when the caller expects one, so the caller's keys
// still land inside it and the document stays valid JSON.
void addJSONElement(const DozidiCrashReportWriter* writer, const char* key, const char* jsonElement,
                    bool closeLastContainer) {
  auto* context = jsonContext(writer);
  const int levelBefore = context->containerLevel;
  const int jsonResult = dozidicrashjson_addJSONElement(context, key, jsonElement,
                                                        static_cast<int>(std::strlen(jsonElement)), closeLastContainer);
  if (jsonResult == DozidiCrashJSON_OK) return;
  // Keep the element's own object when the text got that far, so the key is not written twice.
  const bool elementObjectOpen = context->containerLevel > levelBefore && context->isObject[levelBefore + 1];
  const int keepLevel = elementObjectOpen ? levelBefore + 1 : levelBefore;
  while (context->containerLevel > keepLevel) dozidicrashjson_endContainer(context);
  // When the text opened nothing, or opened an array, a fresh object under the key holds the error
  // keys.
  if (!elementObjectOpen) dozidicrashjson_beginObject(context, key);
  char errorBuff[100];
  dozidicrashfmt_format(errorBuff, sizeof(errorBuff), "Invalid JSON data: %s", dozidicrashjson_stringForError(jsonResult));
  dozidicrashjson_addStringElement(context, "error", errorBuff, -1);
  dozidicrashjson_addStringElement(context, "json_data", jsonElement, -1);
  // With closeLastContainer false, the error object stays open for the caller's further keys,
  // matching a successful call.
  if (closeLastContainer) dozidicrashjson_endContainer(context);
}

void beginObject(const DozidiCrashReportWriter* writer, const char* key) {
  dozidicrashjson_beginObject(jsonContext(writer), key);
}
void beginArray(const DozidiCrashReportWriter* writer, const char* key) {
  dozidicrashjson_beginArray(jsonContext(writer), key);
}
void endContainer(const DozidiCrashReportWriter* writer) { dozidicrashjson_endContainer(jsonContext(writer)); }

}  // namespace

namespace detail {

// This must run before any section writes through the writer; the context is only pointed to, so
// it must stay alive for as long as the writer is used.
void prepareReportWriter(DozidiCrashReportWriter* writer, DozidiCrashJSONEncodeContext* context) {
  writer->addBooleanElement = addBooleanElement;
  writer->addFloatingPointElement = addFloatingPointElement;
  writer->addIntegerElement = addIntegerElement;
  writer->addUIntegerElement = addUIntegerElement;
  writer->addStringElement = addStringElement;
  writer->addTextFileElement = addTextFileElement;
  writer->addTextFileLinesElement = addTextFileLinesElement;
  writer->addJSONFileElement = addJSONFileElement;
  writer->addDataElement = addDataElement;
  writer->beginDataElement = beginDataElement;
  writer->appendDataElement = appendDataElement;
  writer->endDataElement = endDataElement;
  writer->addUUIDElement = addUUIDElement;
  writer->addJSONElement = addJSONElement;
  writer->beginObject = beginObject;
  writer->beginArray = beginArray;
  writer->endContainer = endContainer;
  writer->context = context;
}

// This is the encoder's output callback: with a null bytes pointer it only counts the length,
// which measures the text; with a buffer it copies the data until the capacity is reached.
int addToTextSink(const char* data, int length, void* userData) {
  auto* text = static_cast<TextSink*>(userData);
  const auto count = static_cast<std::size_t>(length);
  if (text->bytes != nullptr) {
    // The full flag is sticky: once one chunk does not fit, even smaller later chunks are refused,
    // so the text never has a gap; for example, with capacity 10, length 8 and count 3, since 3 >
    // 2 the chunk is refused.
    if (text->full || count > text->capacity - text->length) {
      text->full = true;
      return DozidiCrashJSON_ERROR_CANNOT_ADD_DATA;
    }
    std::memcpy(text->bytes + text->length, data, count);
  }
  // In counting mode the length grows without limit, and the capacity is not consulted.
  text->length += count;
  return DozidiCrashJSON_OK;
}


}  // namespace detail
