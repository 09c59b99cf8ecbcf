/*
 * Converts between foundation::Value trees and JSON text, using the crash recorder's streaming
 * JSON writer and its callback-driven parser. encode walks the tree recursively and feeds each
 * element to the writer, which appends its output to a string. decode gives the parser a table of
 * callbacks that build the tree on a stack of open containers. Each begin pushes a frame, each
 * scalar goes into the innermost frame, and each end moves the frame into its parent or makes it
 * the result. An error recorded in the codec's own code is reported ahead of the parser's generic
 * message.
 */
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashJSONCodec.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashJSON.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiSimpleConstructor.h"

using foundation::Array;
using foundation::Dictionary;
using foundation::Error;
using foundation::Value;

namespace {

/// The decoder's string buffer: names get a quarter, string values the rest.
constexpr int kDecodeStringBufferSize = 100'001;

Error codecError(std::string description) {
  return dozidiErrorWithDomain(DozidiCrashJSONCodec::kErrorDomain, 0, std::move(description));
}

// Names the value's kind for the error message when encodeValue finds no JSON form for it; opaque
// values report their own type name.
const char* kindName(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Absent: return "absent value";
    case Value::Kind::URL: return "URL";
    case Value::Kind::Error: return "Error";
    case Value::Kind::Opaque: return value.opaque()->typeName.c_str();
    default: return "value";
  }
}

// Encoding ---------------------------------------------------------------------------------

struct Encoder {
  // Holds the writer state, the text built so far, whether object keys are sorted, and the first
  // specific error met.
  DozidiCrashJSONEncodeContext context;
  std::string output;
  bool sorted;
  std::optional<Error> error;
};

// Writer sink: userData is the Encoder's output string; appending cannot fail here, so it always
// reports OK.
int appendOutput(const char* data, int length, void* userData) {
  static_cast<std::string*>(userData)->append(data, static_cast<std::size_t>(length));
  return DozidiCrashJSON_OK;
}

// Checks kinds in a fixed order: strings; numbers, with booleans tested before floats and integers
// so that true stays a JSON boolean; containers; null; dates; then data. The first failing result
// stops the walk and is returned unchanged.
int encodeValue(Encoder& encoder, const char* name, const Value& value) {
  DozidiCrashJSONEncodeContext* context = &encoder.context;
  if (const std::string* text = value.string()) {
    return dozidicrashjson_addStringElement(context, name, text->data(), static_cast<int>(text->size()));
  }
  if (const foundation::Number* number = value.number()) {
    if (number->isBool()) return dozidicrashjson_addBooleanElement(context, name, number->boolValue());
    if (number->isFloatingPoint()) return dozidicrashjson_addFloatingPointElement(context, name, number->doubleValue());
    return dozidicrashjson_addIntegerElement(context, name, number->int64Value());
  }
  if (const Array* array = value.array()) {
    int result = dozidicrashjson_beginArray(context, name);
    for (const Value& element : *array) {
      if (result != DozidiCrashJSON_OK) break;
      result = encodeValue(encoder, nullptr, element);
    }
    return result != DozidiCrashJSON_OK ? result : dozidicrashjson_endContainer(context);
  }
  if (const Dictionary* dictionary = value.dictionary()) {
    int result = dozidicrashjson_beginObject(context, name);
    std::vector<std::string> keys = dictionary->keys();
    // Sorted keys come out in byte order; otherwise the order returned by keys() is kept.
    if (encoder.sorted) std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
      if (result != DozidiCrashJSON_OK) break;
      result = encodeValue(encoder, key.c_str(), (*dictionary)[key]);
    }
    return result != DozidiCrashJSON_OK ? result : dozidicrashjson_endContainer(context);
  }
  if (value.isNull()) return dozidicrashjson_addNullElement(context, name);
  if (const foundation::Date* date = value.date()) {
    // Fractions of a second are dropped and the time is written in UTC, so an interval of 0 gives
    // "1970-01-01T00:00:00Z". If gmtime_r fails, the date falls through to the error below.
    const auto seconds = static_cast<std::time_t>(date->timeIntervalSince1970());
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) != nullptr) {
      char text[64];
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                    utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
      return dozidicrashjson_addStringElement(context, name, text, -1);
    }
  }
  if (const foundation::Data* data = value.data()) {
    return dozidicrashjson_addDataElement(context, name, reinterpret_cast<const char*>(data->data()),
                                          static_cast<int>(data->size()));
  }
  // Any other kind, such as a URL or an Error, ends the encode with this message instead of the
  // writer's generic one.
  encoder.error = codecError(std::string("Could not determine type of ") + kindName(value));
  return DozidiCrashJSON_ERROR_INVALID_DATA;
}

// Decoding ---------------------------------------------------------------------------------

struct Frame {
  // The container being built and the key it will go under in its parent; the key is ignored when
  // the parent is an array.
  Value container;
  std::string name;  ///< the key under which it goes into its parent
};

// The stack holds the containers that are open and not yet ended, innermost last; topLevel
// receives the outermost one once it ends.
struct Decoder {
  int options;
  std::vector<Frame> stack;
  Value topLevel;
  std::optional<Error> error;
};

Decoder& decoderOf(void* userData) { return *static_cast<Decoder*>(userData); }

void insert(Value& container, const char* name, Value value) {
  if (Dictionary* dictionary = container.mutableDictionary()) {
    // A null name in a dictionary becomes the empty key.
    dictionary->set(name == nullptr ? std::string() : std::string(name), std::move(value));
  } else if (Array* array = container.mutableArray()) {
    array->push_back(std::move(value));
  }
}

int addElement(Decoder& decoder, const char* name, Value value) {
  // A scalar outside any container is rejected, because the result must be an object or an array.
  if (decoder.stack.empty()) {
    decoder.error = codecError(std::string("Type ") +
                               (value.isNull() ? "null" : value.string() ? "string" : "number") +
                               " not allowed as top level container");
    return DozidiCrashJSON_ERROR_INVALID_DATA;
  }
  insert(decoder.stack.back().container, name, std::move(value));
  return DozidiCrashJSON_OK;
}

int onBoolean(const char* name, bool value, void* userData) { return addElement(decoderOf(userData), name, value); }
int onFloat(const char* name, double value, void* userData) { return addElement(decoderOf(userData), name, value); }
int onInteger(const char* name, std::int64_t value, void* userData) {
  return addElement(decoderOf(userData), name, value);
}
int onString(const char* name, const char* value, void* userData) {
  return addElement(decoderOf(userData), name, Value(value));
}
int onNull(const char* name, void* userData) {
  Decoder& decoder = decoderOf(userData);
  if (!decoder.stack.empty()) {
    const bool inArray = decoder.stack.back().container.array() != nullptr;
    // With the matching ignore option, the null is dropped silently; at the top level no option
    // applies, and addElement rejects the null.
    if (inArray && (decoder.options & DozidiCrashJSONCodec::kIgnoreNullsInArrays)) return DozidiCrashJSON_OK;
    if (!inArray && (decoder.options & DozidiCrashJSONCodec::kIgnoreNullsInObjects)) return DozidiCrashJSON_OK;
  }
  return addElement(decoder, name, nullptr);
}
int onBeginObject(const char* name, void* userData) {
  decoderOf(userData).stack.push_back({Dictionary{}, name == nullptr ? "" : name});
  return DozidiCrashJSON_OK;
}
int onBeginArray(const char* name, void* userData) {
  decoderOf(userData).stack.push_back({Array{}, name == nullptr ? "" : name});
  return DozidiCrashJSON_OK;
}
/// Closes the innermost open container into its parent, or makes it the result.
void closeInnermost(Decoder& decoder) {
  Frame frame = std::move(decoder.stack.back());
  // Popped before inserting, so that back() then refers to the parent.
  decoder.stack.pop_back();
  if (decoder.stack.empty()) {
    decoder.topLevel = std::move(frame.container);
  } else {
    const bool parentIsArray = decoder.stack.back().container.array() != nullptr;
    // An array parent takes the child without a key.
    insert(decoder.stack.back().container, parentIsArray ? nullptr : frame.name.c_str(), std::move(frame.container));
  }
}
int onEndContainer(void* userData) {
  Decoder& decoder = decoderOf(userData);
  if (decoder.stack.empty()) {
    decoder.error = codecError("Already at the top level; no container left to end");
    return DozidiCrashJSON_ERROR_INVALID_DATA;
  }
  closeInnermost(decoder);
  return DozidiCrashJSON_OK;
}
int onEndData(void*) { return DozidiCrashJSON_OK; }

// Positional initialisation: this order must match the field order of
// DozidiCrashJSONDecodeCallbacks.
constexpr DozidiCrashJSONDecodeCallbacks kCallbacks = {
    onBoolean, onFloat, onInteger, onNull, onString, onBeginObject, onBeginArray, onEndContainer, onEndData,
};

}  // namespace

// On failure returns none and fills *error when it is given; a specific error from encodeValue is
// used ahead of the writer's message for the result code.
std::optional<std::string> DozidiCrashJSONCodec::encode(const Value& object, int options, Error* error) {
  Encoder encoder;
  encoder.sorted = (options & kSorted) != 0;
  dozidicrashjson_beginEncode(&encoder.context, (options & kPrettyPrint) != 0, appendOutput, &encoder.output);
  int result = encodeValue(encoder, nullptr, object);
  // endEncode runs only after the whole walk has succeeded.
  if (result == DozidiCrashJSON_OK) result = dozidicrashjson_endEncode(&encoder.context);
  if (result != DozidiCrashJSON_OK) {
    if (!encoder.error) encoder.error = codecError(dozidicrashjson_stringForError(result));
    if (error != nullptr) *error = *encoder.error;
    return std::nullopt;
  }
  return std::move(encoder.output);
}

Value DozidiCrashJSONCodec::decode(std::string_view data, int options, Error* error) {
  // The parser takes an int length, so longer input is refused before parsing.
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) {
    if (error != nullptr) *error = codecError(dozidicrashjson_stringForError(DozidiCrashJSON_ERROR_DATA_TOO_LONG));
    return Value();
  }
  // Allocated for each call rather than shared between calls.
  std::vector<char> stringBuffer(kDecodeStringBufferSize);
  Decoder decoder;
  decoder.options = options;
  int offset = 0;
  const int result = dozidicrashjson_decode(data.data(), static_cast<int>(data.size()), stringBuffer.data(),
                                            kDecodeStringBufferSize, &kCallbacks, &decoder, &offset);
  if (result == DozidiCrashJSON_OK) return std::move(decoder.topLevel);
  // The parser's message gets the byte offset where it stopped, unless a callback already recorded
  // a more specific error.
  if (!decoder.error) decoder.error = codecError(std::string(dozidicrashjson_stringForError(result)) + " (offset " +
                                                 std::to_string(offset) + ")");
  if (error != nullptr) *error = *decoder.error;
  // Without kKeepPartialResult any failure gives an empty Value. With it, every still-open
  // container is closed into its parent, so whatever was parsed before the failure comes back as
  // one tree.
  if ((options & kKeepPartialResult) == 0) return Value();
  while (!decoder.stack.empty()) closeInnermost(decoder);
  return std::move(decoder.topLevel);
}
