#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashReportPaths.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFormat.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"

namespace {

/// IDs tried at crash time before the path of an existing file is used anyway (and its open fails).
constexpr int kMaxPathAttempts = 64;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the crash path needs a lock-free counter");

// The names are fixed arrays so that the crash path reads them without any allocation.
char g_appName[kDozidiCrashStorePathSize];
char g_reportsPath[kDozidiCrashStorePathSize];
std::atomic<std::uint64_t> g_nextReportID{1};
/// False when the longest name ("…-attachments") would not fit a path buffer: a cut path could
/// name another file, so no report path is handed out then.
std::atomic<bool> g_pathsFit{false};

/// The hexadecimal ID that follows `prefix` in `name` and is followed by `suffix` (any suffix
/// when null); 0 when the name has another shape.
std::int64_t parseReportID(const char* name, const char* prefix, std::size_t prefixLength, const char* suffix) {
  if (std::strncmp(name, prefix, prefixLength) != 0) return 0;
  const char* p = name + prefixLength;
  std::uint64_t id = 0;
  int digits = 0;
  for (; digits < 16; ++digits, ++p) {
    const char c = *p;
    int value;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    else break;
    id = id * 16 + static_cast<std::uint64_t>(value);
  }
  if (digits == 0) return 0;
  if (suffix != nullptr && std::strcmp(p, suffix) != 0) return 0;
  const auto signedID = static_cast<std::int64_t>(id);
  return signedID > 0 ? signedID : 0;
}

}  // namespace

bool dozidicrashstore_setNames(const char* appName, const char* reportsPath) {
  dozidicrashfmt_format(g_appName, sizeof g_appName, "%s", appName);
  dozidicrashfmt_format(g_reportsPath, sizeof g_reportsPath, "%s", reportsPath);
  // "/", "-report-", 16 digits and "-attachments", plus the closing NUL.
  const std::size_t longest = std::strlen(reportsPath) + std::strlen(appName) + 1 + 8 + 16 + 12;
  g_pathsFit.store(longest < static_cast<std::size_t>(kDozidiCrashStorePathSize));
  if (!g_pathsFit.load()) DOZIDICRASHLOG_ERROR("Reports path too long: %s", reportsPath);
  return g_pathsFit.load();
}

const char* dozidicrashstore_reportsPath() { return g_reportsPath; }

void dozidicrashstore_seedReportIDs(std::uint64_t seed) { g_nextReportID.store(seed); }

void dozidicrashstore_formatReportPath(std::int64_t reportID, char* pathBuffer) {
  dozidicrashfmt_format(pathBuffer, kDozidiCrashStorePathSize, "%s/%s-report-%016llx.json", g_reportsPath,
                        g_appName, static_cast<unsigned long long>(reportID));
}

std::int64_t dozidicrashstore_reportIDFromFileName(const char* name) {
  char prefix[kDozidiCrashStorePathSize];
  const std::size_t length = dozidicrashfmt_format(prefix, sizeof prefix, "%s-report-", g_appName);
  return parseReportID(name, prefix, length, ".json");
}

void dozidicrashstore_getNextCrashReportPath(char* pathBuffer) {
  pathBuffer[0] = '\0';
  if (!g_pathsFit.load()) return;
  for (int attempt = 0; attempt < kMaxPathAttempts; ++attempt) {
    const auto id = static_cast<std::int64_t>(g_nextReportID.fetch_add(1));
    dozidicrashstore_formatReportPath(id, pathBuffer);
    struct stat info;
    if (::stat(pathBuffer, &info) != 0 && errno == ENOENT) return;
  }
}

void dozidicrashstore_getAttachmentsPath(std::int64_t reportID, char* pathBuffer) {
  dozidicrashfmt_format(pathBuffer, kDozidiCrashStorePathSize, "%s/%s-report-%016llx-attachments", g_reportsPath,
                        g_appName, static_cast<unsigned long long>(reportID));
}

void dozidicrashstore_getAttachmentsPathFromReport(const char* reportPath, char* pathBuffer) {
  char prefix[kDozidiCrashStorePathSize];
  const std::size_t length =
      dozidicrashfmt_format(prefix, sizeof prefix, "%s/%s-report-", g_reportsPath, g_appName);
  dozidicrashstore_getAttachmentsPath(parseReportID(reportPath, prefix, length, ".json"), pathBuffer);
}
