/*
 * Lists, reads, prunes and deletes the stored reports at next launch; every call here but setting
 * the maximum holds one mutex, so listing never interleaves with a delete. Report IDs come only
 * from file names in the reports directory, and a name that yields no positive ID, or is not a
 * regular file, is skipped. Initialization must come first: it sets the names the paths are built
 * from, prunes to the maximum count, then seeds the ID counter from the clock and the highest ID
 * left.
 */
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashReportStore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFileUtils.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFormat.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"

namespace {

/// Larger reports are read from their tail: the beginning is what a truncated read gives up.
constexpr std::int64_t kMaxReportReadSize = 2'000'000;
/// Bits below the seconds of the seed: room for that many reports per second of start time.
constexpr int kSeedCounterBits = 20;

// Atomic because it is set without the mutex; it is read only when pruning, so a new maximum takes
// effect at the next initialization.
std::atomic<int> g_maxReportCount{5};
std::mutex g_mutex;

bool isRegularFile(const char* directory, const dirent* entry) {
  // Some file systems leave d_type as DT_UNKNOWN, so only then is the file checked with lstat,
  // which does not follow a symbolic link: a link to a report is not counted.
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  char path[kDozidiCrashStorePathSize];
  dozidicrashfmt_format(path, sizeof path, "%s/%s", directory, entry->d_name);
  struct stat info;
  return ::lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

/// Every stored report ID, ascending. Caller holds the mutex.
std::vector<std::int64_t> listReportIDsLocked() {
  std::vector<std::int64_t> ids;
  DIR* dir = ::opendir(dozidicrashstore_reportsPath());
  if (dir == nullptr) {
    DOZIDICRASHLOG_ERROR("Could not open directory %s", dozidicrashstore_reportsPath());
    return ids;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::int64_t id = dozidicrashstore_reportIDFromFileName(entry->d_name);
    if (id > 0 && isRegularFile(dozidicrashstore_reportsPath(), entry)) ids.push_back(id);
  }
  ::closedir(dir);
  // Ascending order puts the oldest reports first, which is what pruning deletes from.
  std::sort(ids.begin(), ids.end());
  return ids;
}

void deleteReportLocked(std::int64_t reportID) {
  char path[kDozidiCrashStorePathSize];
  dozidicrashstore_formatReportPath(reportID, path);
  dozidicrashfu_removeFile(path, true);
  dozidicrashstore_getAttachmentsPath(reportID, path);
  dozidicrashfu_deletePath(path);
}

void pruneLocked() {
  const std::vector<std::int64_t> ids = listReportIDsLocked();
  const int maximum = g_maxReportCount.load();
  // Zero or less when the directory holds no more than the maximum, so nothing is deleted; with 7
  // reports and a maximum of 5 it is 2, deleting ids[0] and ids[1].
  const auto excess = static_cast<std::ptrdiff_t>(ids.size()) - maximum;
  for (std::ptrdiff_t i = 0; i < excess; ++i) deleteReportLocked(ids[static_cast<std::size_t>(i)]);
}

}  // namespace

void dozidicrashstore_initialize(const char* appName, const char* reportsPath) {
  std::lock_guard lock(g_mutex);
  dozidicrashstore_setNames(appName, reportsPath);
  dozidicrashfu_makePath(dozidicrashstore_reportsPath());
  pruneLocked();
  // Start above the clock's seconds and above every stored report, so that IDs never meet a
  // stored report's name and keep growing from launch to launch even if the clock goes back.
  std::uint64_t seed = static_cast<std::uint64_t>(std::time(nullptr)) << kSeedCounterBits;
  // Listed again after pruning, so the seed is compared only with the reports that are kept.
  const std::vector<std::int64_t> ids = listReportIDsLocked();
  if (!ids.empty()) seed = std::max(seed, static_cast<std::uint64_t>(ids.back()) + 1);
  dozidicrashstore_seedReportIDs(seed);
}

int dozidicrashstore_getReportCount() {
  std::lock_guard lock(g_mutex);
  return static_cast<int>(listReportIDsLocked().size());
}

int dozidicrashstore_getReportIDs(std::int64_t* reportIDs, int capacity) {
  std::lock_guard lock(g_mutex);
  const std::vector<std::int64_t> ids = listReportIDsLocked();
  const int count = std::min(capacity, static_cast<int>(ids.size()));
  for (int i = 0; i < count; ++i) reportIDs[i] = ids[static_cast<std::size_t>(i)];
  // A negative capacity makes count negative; the loop then writes nothing and 0 is returned.
  return count < 0 ? 0 : count;
}

std::optional<std::string> dozidicrashstore_readReport(std::int64_t reportID) {
  std::lock_guard lock(g_mutex);
  char path[kDozidiCrashStorePathSize];
  dozidicrashstore_formatReportPath(reportID, path);
  return dozidicrashfu_readEntireFile(path, kMaxReportReadSize);
}

void dozidicrashstore_deleteAllReports() {
  std::lock_guard lock(g_mutex);
  // Also removes files that are not reports, such as attachment directories.
  dozidicrashfu_deleteContentsOfPath(dozidicrashstore_reportsPath());
}

void dozidicrashstore_deleteReportWithID(std::int64_t reportID) {
  std::lock_guard lock(g_mutex);
  deleteReportLocked(reportID);
}

void dozidicrashstore_setMaxReportCount(int maxReportCount) { g_maxReportCount.store(maxReportCount); }
