#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashReportFixer.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <vector>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFormat.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashJSON.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"

namespace {

constexpr int kStringBufferSize = 100'000;
constexpr std::size_t kMaxNameStackDepth = 100;
constexpr std::size_t kMaxNameLength = 100;

/// Name paths of the integer timestamps that become date text: the container names from the
/// top-level object down, then the element's own name.
const std::array<std::vector<std::string_view>, 2> kDatePaths = {{
    {"", "report", "timestamp"},
    {"", "recrash_report", "report", "timestamp"},
}};

struct Fixer {
  DozidiCrashJSONEncodeContext encoder;
  std::string output;
  std::vector<std::string> names;
  // Set once the top-level "report" section (the report's id, time and kind) has been closed.
  bool headWhole = false;
};

bool isDatePath(const Fixer& fixer, const char* name) {
  if (name == nullptr) return false;
  for (const auto& path : kDatePaths) {
    if (fixer.names.size() + 1 != path.size()) continue;
    bool matches = path.back() == std::string_view(name).substr(0, kMaxNameLength);
    for (std::size_t i = 0; matches && i < fixer.names.size(); ++i) matches = fixer.names[i] == path[i];
    if (matches) return true;
  }
  return false;
}

int addJSONData(const char* data, int length, void* userData) {
  static_cast<std::string*>(userData)->append(data, static_cast<std::size_t>(length));
  return DozidiCrashJSON_OK;
}

Fixer& fixerOf(void* userData) { return *static_cast<Fixer*>(userData); }

int onBoolean(const char* name, bool value, void* userData) {
  return dozidicrashjson_addBooleanElement(&fixerOf(userData).encoder, name, value);
}
int onFloat(const char* name, double value, void* userData) {
  return dozidicrashjson_addFloatingPointElement(&fixerOf(userData).encoder, name, value);
}
int onInteger(const char* name, std::int64_t value, void* userData) {
  Fixer& fixer = fixerOf(userData);
  if (isDatePath(fixer, name)) {
    const auto seconds = static_cast<std::time_t>(value);
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) != nullptr) {
      char text[64];
      dozidicrashfmt_format(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                            utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
      return dozidicrashjson_addStringElement(&fixer.encoder, name, text, -1);
    }
  }
  return dozidicrashjson_addIntegerElement(&fixer.encoder, name, value);
}
int onNull(const char* name, void* userData) {
  return dozidicrashjson_addNullElement(&fixerOf(userData).encoder, name);
}
int onString(const char* name, const char* value, void* userData) {
  return dozidicrashjson_addStringElement(&fixerOf(userData).encoder, name, value, -1);
}
int pushName(Fixer& fixer, const char* name) {
  if (fixer.names.size() >= kMaxNameStackDepth) return DozidiCrashJSON_ERROR_DATA_TOO_LONG;
  fixer.names.emplace_back(std::string_view(name == nullptr ? "" : name).substr(0, kMaxNameLength));
  return DozidiCrashJSON_OK;
}
int onBeginObject(const char* name, void* userData) {
  Fixer& fixer = fixerOf(userData);
  const int result = dozidicrashjson_beginObject(&fixer.encoder, name);
  return result != DozidiCrashJSON_OK ? result : pushName(fixer, name);
}
int onBeginArray(const char* name, void* userData) {
  Fixer& fixer = fixerOf(userData);
  const int result = dozidicrashjson_beginArray(&fixer.encoder, name);
  return result != DozidiCrashJSON_OK ? result : pushName(fixer, name);
}
int onEndContainer(void* userData) {
  Fixer& fixer = fixerOf(userData);
  if (fixer.names.size() == 2 && fixer.names[0].empty() && fixer.names[1] == "report") fixer.headWhole = true;
  if (!fixer.names.empty()) fixer.names.pop_back();
  return dozidicrashjson_endContainer(&fixer.encoder);
}
int onEndData(void* userData) { return dozidicrashjson_endEncode(&fixerOf(userData).encoder); }

/// Closes what a report cut short left open down to its top-level object and adds the
/// "incomplete" section there: the length of the text that was stored. The top level is an
/// object: the report's head was read whole.
int markCutShort(DozidiCrashJSONEncodeContext& encoder, std::size_t storedLength) {
  int result = DozidiCrashJSON_OK;
  while (encoder.containerLevel > 1 && result == DozidiCrashJSON_OK) result = dozidicrashjson_endContainer(&encoder);
  if (result != DozidiCrashJSON_OK) return result;
  if ((result = dozidicrashjson_beginObject(&encoder, kDozidiCrashIncompleteKey)) != DozidiCrashJSON_OK) return result;
  if ((result = dozidicrashjson_addBooleanElement(&encoder, "lost", false)) != DozidiCrashJSON_OK) return result;
  if ((result = dozidicrashjson_addIntegerElement(&encoder, "length", static_cast<std::int64_t>(storedLength))) !=
      DozidiCrashJSON_OK)
    return result;
  return dozidicrashjson_endContainer(&encoder);
}

constexpr DozidiCrashJSONDecodeCallbacks kCallbacks = {
    onBoolean, onFloat, onInteger, onNull, onString, onBeginObject, onBeginArray, onEndContainer, onEndData,
};

}  // namespace

std::optional<std::string> dozidicrashcrf_fixupCrashReport(std::string_view crashReport,
                                                           DozidiCrashReportFixupFailure* failure) {
  // Logged as it is; the caller gets it as a clause about the report.
  const auto fail = [failure](const std::string& logged, std::string clause,
                              bool cutShort = false) -> std::optional<std::string> {
    DOZIDICRASHLOG_ERROR("Could not decode report: %s", logged.c_str());
    if (failure != nullptr) *failure = DozidiCrashReportFixupFailure{std::move(clause), cutShort};
    return std::nullopt;
  };
  const auto undecodable = [&fail](int error) {
    const std::string text = dozidicrashjson_stringForError(error);
    return fail(text, "it cannot be decoded: " + text);
  };
  if (crashReport.size() > static_cast<std::size_t>(INT32_MAX)) return undecodable(DozidiCrashJSON_ERROR_DATA_TOO_LONG);
  if (crashReport.empty()) return fail("it is empty", "it is empty", true);
  std::vector<char> stringBuffer(kStringBufferSize);
  Fixer fixer;
  // The output grows as needed: a report must never be lost because its pretty text is longer.
  fixer.output.reserve(crashReport.size() + crashReport.size() / 2);
  dozidicrashjson_beginEncode(&fixer.encoder, true, addJSONData, &fixer.output);
  int errorOffset = 0;
  const int result = dozidicrashjson_decode(crashReport.data(), static_cast<int>(crashReport.size()),
                                            stringBuffer.data(), kStringBufferSize, &kCallbacks, &fixer, &errorOffset);
  if (result == DozidiCrashJSON_ERROR_INCOMPLETE) {
    // The writer stopped before the end: a disk that was full, or the process killed while it
    // wrote. What it wrote before is sound, and once the head is there it makes an event: the
    // containers still open are closed, and the report says in "incomplete" that it was cut.
    if (!fixer.headWhole) {
      const std::string clause =
          "it ends after " + std::to_string(crashReport.size()) + " bytes, before its \"report\" section ended";
      return fail(clause, clause, true);
    }
    if (markCutShort(fixer.encoder, crashReport.size()) != DozidiCrashJSON_OK ||
        dozidicrashjson_endEncode(&fixer.encoder) != DozidiCrashJSON_OK) {
      return undecodable(result);
    }
    DOZIDICRASHLOG_ERROR("The report was cut short after %d of its bytes (was the disk full when it was written?): "
                         "sending what it holds", errorOffset);
    return std::move(fixer.output);
  }
  if (result != DozidiCrashJSON_OK) return undecodable(result);
  return std::move(fixer.output);
}
