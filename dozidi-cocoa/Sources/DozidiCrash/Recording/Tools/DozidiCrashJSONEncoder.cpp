// The recorder's streaming JSON encoder: what the report writer writes with during a crash.
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashJSON.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFormat.h"
#include "platform/foundation/UTF8.h"

namespace {

using Context = DozidiCrashJSONEncodeContext;

constexpr char kSpaces[] = "                                                                ";

/// Collects the bytes of one element on the stack and hands them to the output callback in one
/// call: the separator, indentation, name and value of an element usually fit together, and
/// one call per element is what keeps the encoder fast. Longer runs go out directly.
struct Pending {
  explicit Pending(Context* context) : context(context) {}

  void put(const char* data, int count) {
    if (result != DozidiCrashJSON_OK || count <= 0) return;
    if (length + count > static_cast<int>(sizeof bytes)) {
      flush();
      if (count > static_cast<int>(sizeof bytes)) {
        if (result == DozidiCrashJSON_OK) result = context->addJSONData(data, count, context->userData);
        return;
      }
    }
    std::memcpy(bytes + length, data, static_cast<std::size_t>(count));
    length += count;
  }
  void put(char c) { put(&c, 1); }
  void put(const char* text) { put(text, static_cast<int>(std::strlen(text))); }

  int flush() {
    if (result == DozidiCrashJSON_OK && length > 0) result = context->addJSONData(bytes, length, context->userData);
    length = 0;
    return result;
  }

  Context* context;
  int result = DozidiCrashJSON_OK;
  int length = 0;
  char bytes[512];
};

void putIndent(Pending& out, int level) {
  out.put('\n');
  int spaces = level * 4;
  const int chunk = static_cast<int>(sizeof kSpaces) - 1;
  while (spaces > 0) {
    const int count = spaces < chunk ? spaces : chunk;
    out.put(kSpaces, count);
    spaces -= count;
  }
}

// Bytes from 0x80 up stop the plain run too: they are copied only as part of a well-formed UTF-8
// sequence, so text read from memory at crash time never makes the report unreadable.
bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

/// True when one of the eight bytes of `v` is a control byte, a quote, a backslash or a byte from
/// 0x80 up (the classic "has zero byte" and "has byte less than" word tricks).
bool wordNeedsEscape(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t quotes = v ^ (kOnes * '"');
  const std::uint64_t backslashes = v ^ (kOnes * '\\');
  const std::uint64_t hasControl = (v - kOnes * 0x20) & ~v;
  const std::uint64_t hasQuote = (quotes - kOnes) & ~quotes;
  const std::uint64_t hasBackslash = (backslashes - kOnes) & ~backslashes;
  return ((hasControl | hasQuote | hasBackslash | v) & kHighs) != 0;
}

/// The end of the run of bytes from `i` on that need no escaping.
int plainRunEnd(const char* value, int i, int length) {
  while (i + 8 <= length) {
    std::uint64_t word;
    std::memcpy(&word, value + i, sizeof word);
    if (wordNeedsEscape(word)) break;
    i += 8;
  }
  while (i < length && !needsEscape(static_cast<unsigned char>(value[i]))) ++i;
  return i;
}

void putEscaped(Pending& out, const char* value, int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  int i = 0;
  while (i < length) {
    // Runs without anything to escape (most text) are copied as they stand.
    const int plain = plainRunEnd(value, i, length);
    out.put(value + i, plain - i);
    if (plain >= length) return;
    const unsigned char c = static_cast<unsigned char>(value[plain]);
    if (c >= 0x80) {
      // A well-formed sequence stands as it is; any other byte becomes U+FFFD.
      const std::size_t sequence =
          foundation::utf8SequenceLength(std::string_view(value + plain, static_cast<std::size_t>(length - plain)));
      if (sequence > 0) {
        out.put(value + plain, static_cast<int>(sequence));
        i = plain + static_cast<int>(sequence);
      } else {
        out.put("\\ufffd", 6);
        i = plain + 1;
      }
      continue;
    }
    switch (c) {
      case '"': out.put("\\\"", 2); break;
      case '\\': out.put("\\\\", 2); break;
      case '\b': out.put("\\b", 2); break;
      case '\t': out.put("\\t", 2); break;
      case '\n': out.put("\\n", 2); break;
      case '\f': out.put("\\f", 2); break;
      case '\r': out.put("\\r", 2); break;
      default: {
        // Any other control byte (a thread name or exception text may hold one) is escaped, so
        // the report stays readable JSON.
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.put(escaped, 6);
      }
    }
    i = plain + 1;
  }
}

void putQuoted(Pending& out, const char* value, int length) {
  out.put('"');
  putEscaped(out, value, length);
  out.put('"');
}

/// The separator, indentation and member name that precede every element.
int beginElement(Pending& out, const char* name) {
  Context* context = out.context;
  const bool inObject = context->isObject[context->containerLevel];
  if (inObject && name == nullptr) return DozidiCrashJSON_ERROR_INVALID_DATA;
  if (!context->containerFirstEntry) out.put(',');
  context->containerFirstEntry = false;
  if (context->prettyPrint && context->containerLevel > 0) putIndent(out, context->containerLevel);
  if (inObject) {
    putQuoted(out, name, static_cast<int>(std::strlen(name)));
    out.put(context->prettyPrint ? ": " : ":");
  }
  return DozidiCrashJSON_OK;
}

/// An element whose value text needs no escaping.
int addPlainElement(Context* context, const char* name, const char* text, int length) {
  Pending out(context);
  const int result = beginElement(out, name);
  if (result != DozidiCrashJSON_OK) return result;
  out.put(text, length);
  return out.flush();
}

int beginContainer(Context* context, const char* name, bool isObject) {
  if (context->containerLevel >= kDozidiCrashJSONMaxDepth) return DozidiCrashJSON_ERROR_CANNOT_ADD_DATA;
  Pending out(context);
  if (context->containerLevel >= 0) {
    const int result = beginElement(out, name);
    if (result != DozidiCrashJSON_OK) return result;
  }
  context->containerLevel++;
  context->isObject[context->containerLevel] = isObject;
  context->containerFirstEntry = true;
  out.put(isObject ? '{' : '[');
  return out.flush();
}

}  // namespace

const char* dozidicrashjson_stringForError(int error) {
  switch (error) {
    case DozidiCrashJSON_OK: return "(success)";
    case DozidiCrashJSON_ERROR_INVALID_CHARACTER: return "Invalid character";
    case DozidiCrashJSON_ERROR_DATA_TOO_LONG: return "Data too long";
    case DozidiCrashJSON_ERROR_CANNOT_ADD_DATA: return "Cannot add data";
    case DozidiCrashJSON_ERROR_INCOMPLETE: return "Incomplete data";
    case DozidiCrashJSON_ERROR_INVALID_DATA: return "Invalid data";
    default: return "(unknown error)";
  }
}

int dozidicrashjson_beginEncode(Context* context, bool prettyPrint, DozidiCrashJSONAddDataFunc addJSONData,
                                void* userData) {
  std::memset(context, 0, sizeof *context);
  context->addJSONData = addJSONData;
  context->userData = userData;
  context->prettyPrint = prettyPrint;
  context->containerFirstEntry = true;
  return DozidiCrashJSON_OK;
}

int dozidicrashjson_endEncode(Context* context) {
  int result = DozidiCrashJSON_OK;
  while (context->containerLevel > 0 && result == DozidiCrashJSON_OK) {
    result = dozidicrashjson_endContainer(context);
  }
  return result;
}

int dozidicrashjson_addBooleanElement(Context* context, const char* name, bool value) {
  return value ? addPlainElement(context, name, "true", 4) : addPlainElement(context, name, "false", 5);
}

int dozidicrashjson_addIntegerElement(Context* context, const char* name, std::int64_t value) {
  char text[30];
  return addPlainElement(context, name, text, static_cast<int>(dozidicrashfmt_int64(text, value)));
}

int dozidicrashjson_addFloatingPointElement(Context* context, const char* name, double value) {
  if (!std::isfinite(value)) return dozidicrashjson_addNullElement(context, name);
  // to_chars with a precision formats exactly as printf's "%g" would, from a fixed buffer and
  // without the locale or allocation that make printf unusable in a signal handler.
  char text[50];
  const auto converted = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  if (converted.ec != std::errc()) return DozidiCrashJSON_ERROR_INVALID_DATA;
  return addPlainElement(context, name, text, static_cast<int>(converted.ptr - text));
}

int dozidicrashjson_addNullElement(Context* context, const char* name) {
  return addPlainElement(context, name, "null", 4);
}

int dozidicrashjson_addStringElement(Context* context, const char* name, const char* value, int length) {
  if (value == nullptr) return dozidicrashjson_addNullElement(context, name);
  if (length < 0) length = static_cast<int>(std::strlen(value));
  Pending out(context);
  const int result = beginElement(out, name);
  if (result != DozidiCrashJSON_OK) return result;
  putQuoted(out, value, length);
  return out.flush();
}

int dozidicrashjson_beginStringElement(Context* context, const char* name) {
  return addPlainElement(context, name, "\"", 1);
}

int dozidicrashjson_appendStringElement(Context* context, const char* value, int length) {
  Pending out(context);
  putEscaped(out, value, length);
  return out.flush();
}

int dozidicrashjson_endStringElement(Context* context) { return context->addJSONData("\"", 1, context->userData); }

int dozidicrashjson_addDataElement(Context* context, const char* name, const char* value, int length) {
  int result = dozidicrashjson_beginDataElement(context, name);
  if (result == DozidiCrashJSON_OK) result = dozidicrashjson_appendDataElement(context, value, length);
  if (result == DozidiCrashJSON_OK) result = dozidicrashjson_endDataElement(context);
  return result;
}

int dozidicrashjson_beginDataElement(Context* context, const char* name) {
  return dozidicrashjson_beginStringElement(context, name);
}

int dozidicrashjson_appendDataElement(Context* context, const char* value, int length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Pending out(context);
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    const char pair[2] = {kHex[c >> 4], kHex[c & 0xF]};
    out.put(pair, 2);
  }
  return out.flush();
}

int dozidicrashjson_endDataElement(Context* context) { return dozidicrashjson_endStringElement(context); }

int dozidicrashjson_beginObject(Context* context, const char* name) { return beginContainer(context, name, true); }

int dozidicrashjson_beginArray(Context* context, const char* name) { return beginContainer(context, name, false); }

int dozidicrashjson_endContainer(Context* context) {
  if (context->containerLevel <= 0) return DozidiCrashJSON_OK;
  const bool isObject = context->isObject[context->containerLevel];
  context->containerLevel--;
  Pending out(context);
  if (context->prettyPrint && !context->containerFirstEntry) putIndent(out, context->containerLevel);
  context->containerFirstEntry = false;
  out.put(isObject ? '}' : ']');
  return out.flush();
}

int dozidicrashjson_addEncodedElements(Context* context, const char* text, int length) {
  if (length <= 0) return DozidiCrashJSON_OK;
  if (!context->containerFirstEntry) return DozidiCrashJSON_ERROR_INVALID_DATA;
  context->containerFirstEntry = false;
  return context->addJSONData(text, length, context->userData);
}

int dozidicrashjson_addEncodedElement(Context* context, const char* text, int length, bool wasFirst) {
  if (length <= 0 || context->containerFirstEntry != wasFirst) return DozidiCrashJSON_ERROR_INVALID_DATA;
  context->containerFirstEntry = false;
  return context->addJSONData(text, length, context->userData);
}
