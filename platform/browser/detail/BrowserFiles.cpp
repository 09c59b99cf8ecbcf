#include "platform/browser/detail/BrowserFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/browser/BrowserError.h"
#include "platform/browser/detail/ReloadCancellation.h"
#include "platform/foundation/SystemCalls.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"

extern char** environ;

namespace browser::detail {

namespace {

// The most a state file of the browser (extensions.json, enabled.json, control.json) may hold: a
// few lines per extension, so a megabyte is thousands of extensions. Anything larger is no file
// the browser wrote, and is refused before it is read into memory.
constexpr std::uint64_t kMaxStateFileLength = 1024 * 1024;

foundation::Error damagedStateFile(const std::string& path, const std::string& reason) {
  return makeBrowserError(BrowserErrorCode::DamagedStateFile, "cannot read " + path + ": " + reason);
}

}  // namespace

FolderLock::FolderLock(const std::string& folder) {
  (void)foundation::FileManager::defaultManager().createDirectory(folder, foundation::Intermediates::Yes);
  // A link or a FIFO under the lock's name is never followed or waited on: the folder then goes
  // unlocked, and the state file's own read or write reports what is wrong with the folder.
  fd_ = foundation::openRegularFile((folder + "/.lock").c_str(), O_RDWR | O_CREAT);
  if (fd_ < 0) return;
  foundation::retryOnInterrupt([&] { return ::flock(fd_, LOCK_EX); });
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

foundation::Result<FolderLock> FolderLock::acquire(const std::string& folder, ReloadCancellation& cancellation,
                                                   const WaitReport& report) {
  // How often a waiting reload tries again and looks for the end of the program: the lock gives
  // no news of its release to a process that does not block in flock, and one that blocks there
  // cannot be stopped.
  constexpr double kRetrySeconds = 0.1;
  (void)foundation::FileManager::defaultManager().createDirectory(folder, foundation::Intermediates::Yes);
  const std::string lockFile = folder + "/.lock";
  FolderLock lock;
  lock.fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // As for the constructor: the write that follows reports the real problem.
  if (lock.fd_ < 0) return lock;
  double waited = 0;
  std::optional<std::vector<foundation::LockHolder>> reported;
  const auto sameHolders = [](const std::vector<foundation::LockHolder>& a, const std::vector<foundation::LockHolder>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return x.pid == y.pid && x.stopped == y.stopped;
    });
  };
  while (foundation::retryOnInterrupt([&] { return ::flock(lock.fd_, LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) return lock;
    if (waited >= kLockWaitReportSeconds && report) {
      auto holders = foundation::lockHolders(lockFile);
      if (!holders.empty() && (!reported || !sameHolders(*reported, holders))) {
        report(lockFile, holders);
        reported = std::move(holders);
      }
    }
    if (cancellation.waitUnlessCancelled(kRetrySeconds)) {
      if (reported && report) report(lockFile, {});
      return loadingInterrupted("the program that asked for the reload is ending");
    }
    waited += kRetrySeconds;
  }
  if (reported && report) report(lockFile, {});
  return lock;
}

foundation::Result<foundation::Dictionary> readStateObject(const std::string& path) {
  auto data = foundation::FileManager::defaultManager().readRegularFile(path, kMaxStateFileLength);
  if (!data) {
    const foundation::Error& error = data.error();
    if (error.is(foundation::kCocoaErrorDomain, static_cast<std::int64_t>(foundation::CocoaError::FileReadNoSuchFile))) {
      return foundation::Dictionary{};
    }
    if (foundation::isDamagedFileError(error)) {
      return makeBrowserError(BrowserErrorCode::DamagedStateFile, error.localizedDescription());
    }
    return error;
  }
  auto parsed = foundation::JSONSerialization::JSONObjectWithData(data->view());
  if (!parsed) return damagedStateFile(path, parsed.error().localizedDescription());
  const foundation::Dictionary* object = parsed->dictionary();
  if (!object) return damagedStateFile(path, "not a JSON object");
  return *object;
}

foundation::Result<void> writeStateObject(const std::string& path, const foundation::Dictionary& object) {
  auto text = foundation::JSONSerialization::dataWithJSONObject(
      object, foundation::JSONWritingOptions::PrettyPrinted | foundation::JSONWritingOptions::SortedKeys |
                  foundation::JSONWritingOptions::WithoutEscapingSlashes);
  if (!text) return text.error();
  return foundation::FileManager::defaultManager().writeFileAtomically(path, *text + "\n");
}

foundation::Result<void> appendLine(const std::string& path, const std::string& line) {
  return foundation::FileManager::defaultManager().appendToRegularFile(path, line + "\n");
}

std::string helperProgramPath(const char* environmentVariable, const char* programName, const char* builtPath) {
  if (const char* configured = std::getenv(environmentVariable); configured && *configured) return configured;
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string self = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  std::string beside = self.substr(0, self.rfind('/') == std::string::npos ? 0 : self.rfind('/')) + "/" + programName;
  if (::access(beside.c_str(), X_OK) == 0 || !builtPath) return beside;
  return builtPath;
}

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
  auto overridden = [&](std::string_view text) {
    return std::any_of(overrides.begin(), overrides.end(), [&](const auto& entry) {
      return text.starts_with(entry.first) && text.substr(entry.first.size()).starts_with('=');
    });
  };
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!overridden(*entry)) env.emplace_back(*entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> spawnPointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

foundation::Error loadingInterrupted(std::string reason) {
  return makeSFError(SFErrorCode::LoadingInterrupted, "loading interrupted: " + std::move(reason));
}

}  // namespace browser::detail
