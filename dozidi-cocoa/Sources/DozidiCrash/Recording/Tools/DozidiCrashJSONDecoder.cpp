// The recorder's JSON decoder, and the re-emitters that decode a JSON text or file into an open
// encoder. Both run in a crash handler too (the user info, the scope's texts and the report a
// recrash embeds are re-emitted into the report): every state lives in the caller's buffers.
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashJSON.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFormat.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"
#include "platform/foundation/SystemCalls.h"

namespace {

using Context = DozidiCrashJSONEncodeContext;

// A cursor over a window of input: `pos` is the next unread byte and `end` is one past the last
// available byte. For text in memory the window is the whole text and `refill` is null. For a file
// the window is a buffer that `refill` compacts and tops up, which moves `pos`. Scans therefore
// hold offsets from `pos` and read through `d->pos[i]` after each `ensure`, never through saved
// pointers.
struct Decoder {
  const char* pos;
  const char* end;
  const char* base;        ///< start of the bytes `pos` walks through (for the error offset)
  long long dropped;       ///< bytes already consumed before `base` (file input)
  // Receives each member name. The name a callback gets points here and is overwritten by the next
  // member, so a callback must use it before it returns.
  char* nameBuffer;
  int nameLength;
  // Receives string values and the text of non-integer numbers; its length bounds both,
  // terminating NUL included.
  char* valueBuffer;
  int valueLength;
  const DozidiCrashJSONDecodeCallbacks* callbacks;
  void* userData;
  // Open containers, compared with kDozidiCrashJSONMaxDepth before a new one is entered.
  int depth;
  /// Brings more input after `pos`, moving the unread bytes; false when none can come.
  bool (*refill)(Decoder* decoder);
  void* source;
};

/// True when at least `count` unread bytes are available (refilling as needed).
bool ensure(Decoder* d, long count) {
  // A loop, because one refill may bring fewer bytes than asked for. Without `refill` (text in
  // memory), a shortfall means the input has ended.
  while (d->end - d->pos < count) {
    if (d->refill == nullptr || !d->refill(d)) return false;
  }
  return true;
}

// Accepts \v and \f as well as JSON's four whitespace bytes.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipWhitespace(Decoder* d) {
  while (ensure(d, 1) && isSpace(*d->pos)) d->pos++;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Reads four hexadecimal digits at `src` (bounded by `end`) into `value`.
int readCodeUnit(const char* src, const char* end, unsigned* value) {
  // Example: "00e9" gives 0xE9. Fewer than four bytes before `end` means the escape was cut off.
  if (end - src < 4) return DozidiCrashJSON_ERROR_INCOMPLETE;
  unsigned result = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(src[i]);
    if (digit < 0) return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
    result = result * 16 + static_cast<unsigned>(digit);
  }
  *value = result;
  return DozidiCrashJSON_OK;
}

// Example: U+00E9 takes the two-byte branch, giving 0xC3 0xA9. The largest value a surrogate pair
// can produce, 0x10FFFF, still fits the four-byte form.
int writeUTF8(unsigned codePoint, char* dst) {
  if (codePoint < 0x80) {
    dst[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    dst[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    dst[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    dst[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    dst[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    dst[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  dst[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  dst[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  dst[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  dst[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

/// Resolves the escapes of the raw string bytes [src, end) into `dst`, which holds at least as
/// many bytes as the raw text (no escape produces more bytes than it occupies).
int unescape(const char* src, const char* end, char* dst) {
  while (src < end) {
    if (*src != '\\') {
      *dst++ = *src++;
      continue;
    }
    src++;
    if (src >= end) return DozidiCrashJSON_ERROR_INCOMPLETE;
    const char c = *src++;
    switch (c) {
      case '"': case '\\': case '/': *dst++ = c; break;
      case 'b': *dst++ = '\b'; break;
      case 'f': *dst++ = '\f'; break;
      case 'n': *dst++ = '\n'; break;
      case 'r': *dst++ = '\r'; break;
      case 't': *dst++ = '\t'; break;
      case 'u': {
        unsigned unit = 0;
        int result = readCodeUnit(src, end, &unit);
        if (result != DozidiCrashJSON_OK) return result;
        src += 4;
        // A low surrogate without a high one before it is rejected.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
        unsigned codePoint = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end - src < 6) return DozidiCrashJSON_ERROR_INCOMPLETE;
          if (src[0] != '\\' || src[1] != 'u') return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
          unsigned low = 0;
          result = readCodeUnit(src + 2, end, &low);
          if (result != DozidiCrashJSON_OK) return result;
          if (low < 0xDC00 || low > 0xDFFF) return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
          src += 6;
          // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        dst += writeUTF8(codePoint, dst);
        break;
      }
      default:
        // Escapes that JSON does not define, such as \x or \a, fail here.
        return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
    }
  }
  *dst = '\0';
  return DozidiCrashJSON_OK;
}

/// Decodes the string at `pos` (its opening quote) into `dst` of `dstLength` bytes.
int decodeString(Decoder* d, char* dst, int dstLength) {
  // `i` indexes from the opening quote. An escape advances by two, so an escaped quote never ends
  // the scan. Nothing is copied until the closing quote is found, so with file input the whole raw
  // string has to fit in the read window.
  long i = 1;
  bool hasEscape = false;
  for (;;) {
    // The raw text must be shorter than the buffer; stopping here also bounds the scan.
    if (i - 1 >= dstLength) return DozidiCrashJSON_ERROR_DATA_TOO_LONG;
    // Asking for i + 1 bytes also proves that the byte skipped after a backslash was there.
    if (!ensure(d, i + 1)) return DozidiCrashJSON_ERROR_INCOMPLETE;
    const char c = d->pos[i];
    if (c == '"') break;
    if (c == '\\') {
      hasEscape = true;
      i += 2;
    } else {
      i++;
    }
  }
  const char* src = d->pos + 1;
  const char* end = d->pos + i;
  if (hasEscape) {
    const int result = unescape(src, end, dst);
    if (result != DozidiCrashJSON_OK) return result;
  } else {
    // Without escapes the raw bytes are the value and can be copied as they stand.
    std::memcpy(dst, src, static_cast<std::size_t>(end - src));
    dst[end - src] = '\0';
  }
  // Moves past the closing quote.
  d->pos += i + 1;
  return DozidiCrashJSON_OK;
}

int decodeLiteral(Decoder* d, const char* literal) {
  const long length = static_cast<long>(std::strlen(literal));
  // A cut-off literal such as "nu" at the end of input reports INCOMPLETE; a wrong byte such as
  // "nul!" reports INVALID_CHARACTER.
  if (!ensure(d, length)) return DozidiCrashJSON_ERROR_INCOMPLETE;
  if (std::memcmp(d->pos, literal, static_cast<std::size_t>(length)) != 0) {
    return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
  }
  d->pos += length;
  return DozidiCrashJSON_OK;
}

// Bytes after a run of digits that send the number down the floating-point path.
bool continuesFloat(char c) { return c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// Plain integers are built digit by digit into an int64 without touching the value buffer.
// Example: "-42," sets sign -1, accumulates 42, stops at ',' and reports -42. Every number needs
// at least one byte after it, because the loop asks to see the byte that ends it.
int decodeNumber(Decoder* d, const char* name) {
  long i = 0;
  std::int64_t sign = 1;
  if (*d->pos == '-') {
    sign = -1;
    i = 1;
    if (!ensure(d, 2)) return DozidiCrashJSON_ERROR_INCOMPLETE;
    if (!isDigit(d->pos[1])) return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
  }
  const long start = i;
  std::int64_t accumulated = 0;
  bool overflowed = false;
  char c;
  for (;;) {
    if (!ensure(d, i + 1)) return DozidiCrashJSON_ERROR_INCOMPLETE;
    c = d->pos[i];
    if (!isDigit(c)) break;
    const int digit = c - '0';
    // Overflow is tested before the multiply. Example: 9223372036854775808 (INT64_MAX + 1)
    // overflows on its last digit and is reported as a double. Its negative, INT64_MIN, takes the
    // same path, because the magnitude is accumulated before the sign is applied.
    if (!overflowed && accumulated > (INT64_MAX - digit) / 10) overflowed = true;
    if (!overflowed) accumulated = accumulated * 10 + digit;
    i++;
  }
  if (!overflowed && !continuesFloat(c)) {
    d->pos += i;
    return d->callbacks->onIntegerElement(name, accumulated * sign, d->userData);
  }
  // The float scan goes on from `i`, keeping the digits already read, and copies everything after
  // the sign. The bound on `i - start` leaves room for the NUL.
  for (;;) {
    if (i - start >= d->valueLength) return DozidiCrashJSON_ERROR_DATA_TOO_LONG;
    if (!ensure(d, i + 1)) return DozidiCrashJSON_ERROR_INCOMPLETE;
    c = d->pos[i];
    if (!isDigit(c) && !continuesFloat(c)) break;
    i++;
  }
  const long length = i - start;
  std::memcpy(d->valueBuffer, d->pos + start, static_cast<std::size_t>(length));
  d->valueBuffer[length] = '\0';
  // from_chars reads the longest number at the front, as "%lg" would, without the locale.
  double value = 0;
  const auto parsed = std::from_chars(d->valueBuffer, d->valueBuffer + length, value);
  // From an out-of-range result, a negative exponent means underflow to 0. Anything else becomes
  // HUGE_VAL: "1e-400" gives 0.0 and "1e400" gives infinity, which the encoder's
  // addFloatingPointElement writes as null.
  if (parsed.ec == std::errc::result_out_of_range) {
    const bool tiny = std::strstr(d->valueBuffer, "e-") != nullptr || std::strstr(d->valueBuffer, "E-") != nullptr;
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (parsed.ec != std::errc()) {
    return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
  }
  d->pos += i;
  // The sign was left out of the parsed text, so it is applied here.
  return d->callbacks->onFloatingPointElement(name, value * static_cast<double>(sign), d->userData);
}

int decodeElement(Decoder* d, const char* name);

int decodeContainer(Decoder* d, const char* name, bool isObject) {
  // The depth is checked before the bracket is consumed, so `errorOffset` points at the bracket
  // that went too deep.
  if (d->depth >= kDozidiCrashJSONMaxDepth) return DozidiCrashJSON_ERROR_DATA_TOO_LONG;
  d->pos++;
  int result = isObject ? d->callbacks->onBeginObject(name, d->userData)
                        : d->callbacks->onBeginArray(name, d->userData);
  if (result != DozidiCrashJSON_OK) return result;
  d->depth++;
  const char closing = isObject ? '}' : ']';
  for (;;) {
    skipWhitespace(d);
    if (!ensure(d, 1)) return DozidiCrashJSON_ERROR_INCOMPLETE;
    if (*d->pos == closing) {
      d->pos++;
      // The depth drops before the end callback, so a callback that fails still leaves `depth`
      // matching the brackets consumed.
      d->depth--;
      return d->callbacks->onEndContainer(d->userData);
    }
    if (isObject) {
      if (*d->pos != '"') return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
      // Member names use the smaller name buffer, so a name longer than that buffer fails with
      // DATA_TOO_LONG even where a value of the same length would fit.
      result = decodeString(d, d->nameBuffer, d->nameLength);
      if (result != DozidiCrashJSON_OK) return result;
      skipWhitespace(d);
      if (!ensure(d, 1)) return DozidiCrashJSON_ERROR_INCOMPLETE;
      if (*d->pos != ':') return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
      d->pos++;
      result = decodeElement(d, d->nameBuffer);
    } else {
      result = decodeElement(d, nullptr);
    }
    if (result != DozidiCrashJSON_OK) return result;
    skipWhitespace(d);
    // A comma after an element is consumed when present; the next pass of the loop then expects
    // either the closing bracket or another element.
    if (ensure(d, 1) && *d->pos == ',') d->pos++;
  }
}

// Dispatches on the first byte that is not whitespace. An array's elements and the top-level value
// get a null name.
int decodeElement(Decoder* d, const char* name) {
  skipWhitespace(d);
  if (!ensure(d, 1)) return DozidiCrashJSON_ERROR_INCOMPLETE;
  switch (*d->pos) {
    case '{':
      return decodeContainer(d, name, true);
    case '[':
      return decodeContainer(d, name, false);
    case '"': {
      const int result = decodeString(d, d->valueBuffer, d->valueLength);
      return result != DozidiCrashJSON_OK ? result : d->callbacks->onStringElement(name, d->valueBuffer, d->userData);
    }
    case 'n': {
      const int result = decodeLiteral(d, "null");
      return result != DozidiCrashJSON_OK ? result : d->callbacks->onNullElement(name, d->userData);
    }
    case 't': {
      const int result = decodeLiteral(d, "true");
      return result != DozidiCrashJSON_OK ? result : d->callbacks->onBooleanElement(name, true, d->userData);
    }
    case 'f': {
      const int result = decodeLiteral(d, "false");
      return result != DozidiCrashJSON_OK ? result : d->callbacks->onBooleanElement(name, false, d->userData);
    }
    default:
      if (*d->pos == '-' || isDigit(*d->pos)) return decodeNumber(d, name);
      return DozidiCrashJSON_ERROR_INVALID_CHARACTER;
  }
}

// Decodes exactly one top-level value and then calls onEndData; any bytes after that value are
// left unread.
int runDecoder(Decoder* d, int* errorOffset) {
  int result = decodeElement(d, nullptr);
  if (result == DozidiCrashJSON_OK) result = d->callbacks->onEndData(d->userData);
  if (errorOffset != nullptr) {
    *errorOffset = result == DozidiCrashJSON_OK ? 0 : static_cast<int>(d->dropped + (d->pos - d->base));
  }
  return result;
}

}  // namespace

int dozidicrashjson_decode(const char* data, int length, char* stringBuffer, int stringBufferLength,
                           const DozidiCrashJSONDecodeCallbacks* callbacks, void* userData, int* errorOffset) {
  Decoder d{};
  d.pos = data;
  // A negative length is treated as empty input, which reports INCOMPLETE.
  d.end = data + (length > 0 ? length : 0);
  d.base = data;
  // A quarter of the caller's buffer holds names and the rest holds values. Example: a buffer of
  // 1000 bytes gives names 250 bytes and values 750.
  d.nameLength = stringBufferLength / 4;
  d.nameBuffer = stringBuffer;
  d.valueBuffer = stringBuffer + d.nameLength;
  d.valueLength = stringBufferLength - d.nameLength;
  d.callbacks = callbacks;
  d.userData = userData;
  return runDecoder(&d, errorOffset);
}

// ---------------------------------------------------------------------------------------------
// Re-emitting JSON into an open encoder

namespace {

// Feeds decoder callbacks into an encoder that is already open, giving the decoded top-level value
// the caller's name.
struct Reemitter {
  Context* encoder;
  const char* topName;
  int depth;  ///< containers of the re-emitted text that are open
  bool closeLastContainer;
};

// At depth 0 the decoder passes no name, because the value is the text's top level, so the
// caller's name stands in. Members at depth 1 and deeper keep their own names.
const char* reemitName(Reemitter* r, const char* name) { return r->depth == 0 ? r->topName : name; }

int onBoolean(const char* name, bool value, void* userData) {
  auto* r = static_cast<Reemitter*>(userData);
  return dozidicrashjson_addBooleanElement(r->encoder, reemitName(r, name), value);
}
int onFloat(const char* name, double value, void* userData) {
  auto* r = static_cast<Reemitter*>(userData);
  return dozidicrashjson_addFloatingPointElement(r->encoder, reemitName(r, name), value);
}
int onInteger(const char* name, std::int64_t value, void* userData) {
  auto* r = static_cast<Reemitter*>(userData);
  return dozidicrashjson_addIntegerElement(r->encoder, reemitName(r, name), value);
}
int onNull(const char* name, void* userData) {
  auto* r = static_cast<Reemitter*>(userData);
  return dozidicrashjson_addNullElement(r->encoder, reemitName(r, name));
}
int onString(const char* name, const char* value, void* userData) {
  auto* r = static_cast<Reemitter*>(userData);
  return dozidicrashjson_addStringElement(r->encoder, reemitName(r, name), value, -1);
}
int onBeginObject(const char* name, void* userData) {
  auto* r = static_cast<Reemitter*>(userData);
  const int result = dozidicrashjson_beginObject(r->encoder, reemitName(r, name));
  r->depth++;
  return result;
}
int onBeginArray(const char* name, void* userData) {
  auto* r = static_cast<Reemitter*>(userData);
  const int result = dozidicrashjson_beginArray(r->encoder, reemitName(r, name));
  r->depth++;
  return result;
}
int onEndContainer(void* userData) {
  auto* r = static_cast<Reemitter*>(userData);
  r->depth--;
  // Only the outermost container may stay open, for the caller to add members to it.
  if (r->depth > 0 || r->closeLastContainer) return dozidicrashjson_endContainer(r->encoder);
  return DozidiCrashJSON_OK;
}
int onEndData(void*) { return DozidiCrashJSON_OK; }

// Positional initialization: the order must match the field order of
// DozidiCrashJSONDecodeCallbacks.
constexpr DozidiCrashJSONDecodeCallbacks kReemitCallbacks = {
    onBoolean, onFloat, onInteger, onNull, onString, onBeginObject, onBeginArray, onEndContainer, onEndData,
};

// Installs the re-emitting callbacks on a decoder the caller has already set up with input and
// buffers.
int reemit(Decoder* d, Context* context, const char* name, bool closeLastContainer) {
  Reemitter r{context, name, 0, closeLastContainer};
  const int levelBefore = context->containerLevel;
  d->callbacks = &kReemitCallbacks;
  d->userData = &r;
  int result = runDecoder(d, nullptr);
  // If decoding failed partway, containers the text opened are still open. Closing them down to
  // `levelBefore` puts the encoder back at the caller's level, and the decode error is reported in
  // preference to an error from closing.
  if (closeLastContainer) {
    while (context->containerLevel > levelBefore) {
      const int closed = dozidicrashjson_endContainer(context);
      if (closed != DozidiCrashJSON_OK) return result != DozidiCrashJSON_OK ? result : closed;
    }
  }
  return result;
}

// Every token scanned from `pos` must fit in this many bytes, because a refill with no room left
// returns false.
constexpr int kFileReadBufferSize = 1000;

// `finished` is set after end of file, a read error or a failed open, and it stops any further
// reads.
struct FileSource {
  int fd;
  const char* path;
  bool finished;
  char buffer[kFileReadBufferSize];
};

// Moves the unread bytes to the front of the buffer and counts the consumed bytes in `dropped`, so
// error offsets stay relative to the start of the file. It then reads into the space behind them.
bool refillFromFile(Decoder* d) {
  auto* source = static_cast<FileSource*>(d->source);
  if (source->finished) return false;
  const long unread = d->end - d->pos;
  d->dropped += d->pos - source->buffer;
  std::memmove(source->buffer, d->pos, static_cast<std::size_t>(unread));
  d->pos = source->buffer;
  d->base = source->buffer;
  d->end = source->buffer + unread;
  const long room = kFileReadBufferSize - unread;
  // The window is full of unread bytes: the token being scanned is longer than the buffer.
  if (room <= 0) return false;
  ssize_t count;
  count = foundation::retryOnInterrupt(
      [&] { return ::read(source->fd, source->buffer + unread, static_cast<std::size_t>(room)); });
  if (count < 0) DOZIDICRASHLOG_ERROR("Error reading file %s: %s", source->path, dozidicrashfmt_errorText(errno));
  // Zero means end of file; either way no more input will come.
  if (count <= 0) {
    source->finished = true;
    return false;
  }
  d->end += count;
  return true;
}

}  // namespace

// Stack buffers only, so the call can be made from a crash handler. Names must be shorter than 100
// bytes and strings or float texts shorter than 5000, or DATA_TOO_LONG is returned.
int dozidicrashjson_addJSONElement(Context* context, const char* name, const char* jsonData, int length,
                                   bool closeLastContainer) {
  char nameBuffer[100];
  char valueBuffer[5000];
  Decoder d{};
  d.pos = jsonData;
  d.end = jsonData + (length > 0 ? length : 0);
  d.base = jsonData;
  d.nameBuffer = nameBuffer;
  d.nameLength = sizeof nameBuffer;
  d.valueBuffer = valueBuffer;
  d.valueLength = sizeof valueBuffer;
  return reemit(&d, context, name, closeLastContainer);
}

int dozidicrashjson_addJSONFromFile(Context* context, const char* name, const char* path, bool closeLastContainer) {
  char nameBuffer[100];
  // Values from a file are limited to 499 bytes, which keeps each string token well inside the
  // 1000-byte read window.
  char valueBuffer[500];
  FileSource source{};
  source.path = path;
  source.fd = foundation::retryOnInterrupt([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
  // After a failed open the source is already finished, so the first `ensure` fails. Decoding then
  // reports INCOMPLETE before any callback has added to the encoder.
  if (source.fd < 0) {
    DOZIDICRASHLOG_ERROR("Could not open file %s: %s", path, dozidicrashfmt_errorText(errno));
    source.finished = true;
  }
  Decoder d{};
  d.pos = source.buffer;
  d.end = source.buffer;
  d.base = source.buffer;
  d.nameBuffer = nameBuffer;
  d.nameLength = sizeof nameBuffer;
  d.valueBuffer = valueBuffer;
  d.valueLength = sizeof valueBuffer;
  d.refill = refillFromFile;
  d.source = &source;
  const int result = reemit(&d, context, name, closeLastContainer);
  // The descriptor is closed only if the open succeeded.
  if (source.fd >= 0) ::close(source.fd);
  return result;
}
