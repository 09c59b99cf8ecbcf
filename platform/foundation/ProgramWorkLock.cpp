#include "platform/foundation/ProgramWorkLock.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/foundation/Error.h"
#include "platform/foundation/FolderWatch.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RetryOnInterrupt.h"
#include "platform/foundation/SystemCalls.h"
#include "platform/foundation/Value.h"

namespace foundation {
namespace {

// Every end of a holder closes the file; so does every other open of it.
constexpr std::uint32_t kLockFolderEvents = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

/// Opens the lock file at `path`, made when missing: never through a link, never blocking on a
/// special file found at that name, and only a regular file.
Result<int> openLockFile(const std::string& path) {
  const int fd = openRegularFile(path.c_str(), O_RDONLY | O_CREAT);
  if (fd >= 0) return fd;
  if (errno == EISDIR || errno == EINVAL) {
    return Error::posix(EINVAL, "cannot use the lock file " + path + ": it is no regular file");
  }
  return Error::posix(errno, "cannot open the lock file " + path);
}

/// Whether a process other than this one holds a lock on the file of `fd`; the lock of this
/// process never conflicts with itself. False when the system cannot tell.
bool lockedByOthers(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

/// Whether `path` still names the file of `fd`.
bool stillNamed(int fd, const std::string& path) {
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

/// The watch's own descriptor of the lock file, which it asks who holds the lock; closed with the
/// watch.
class WatchedLockFile {
 public:
  WatchedLockFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~WatchedLockFile() { ::close(fd_); }
  WatchedLockFile(const WatchedLockFile&) = delete;
  WatchedLockFile& operator=(const WatchedLockFile&) = delete;

  /// Whether the work ended with this close (or lost events, or the folder back after it went):
  /// nobody holds the lock now. Errors: the file at the path cannot be opened any more.
  Result<bool> workEnded() {
    // A file removed or replaced is not the one the programs lock now. The close of the old
    // descriptor is at most one more close to look at.
    if (!stillNamed(fd_, path_)) {
      auto reopened = openLockFile(path_);
      if (!reopened) return reopened.error();
      ::close(fd_);
      fd_ = *reopened;
    }
    return !lockedByOthers(fd_);
  }

 private:
  int fd_;
  const std::string path_;
};

}  // namespace

Result<void> ProgramWorkLock::holdUntilExit(const std::string& path) {
  // Never destroyed, nor their descriptors closed: closing one would let go of the lock.
  static NeverDestroyed<std::mutex> mutex;
  static NeverDestroyed<std::set<std::string>> held;
  std::lock_guard lock(*mutex);
  if (held->contains(path)) return {};
  auto fd = openLockFile(path);
  if (!fd) return fd.error();
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  // Not waited for: only a stranger holds it exclusively, and the program must not hang on one.
  if (::fcntl(*fd, F_SETLK, &shared) != 0) {
    const int error = errno;
    ::close(*fd);
    return Error::posix(error, "cannot lock " + path);
  }
  held->insert(path);
  return {};
}

Result<std::shared_ptr<FolderWatch>> ProgramWorkLock::startWatching(const std::string& path) {
  auto fd = openLockFile(path);
  if (!fd) return fd.error();
  auto lockFile = std::make_shared<WatchedLockFile>(*fd, path);
  const std::filesystem::path file = path;
  FolderWatch::Setup setup;
  setup.name = "work-lock-watch";
  setup.folder = file.parent_path().string();
  setup.entry = file.filename().string();
  setup.events = kLockFolderEvents;
  setup.lostWhenEnded = "the end of the programs at work on " + path + " is no longer followed";
  setup.check = [lockFile](FolderChange change) -> Result<bool> {
    // The lock is asked once a folder is back at the path.
    if (change == FolderChange::FolderGone) return false;
    return lockFile->workEnded();
  };
  setup.changed = [path] {
    NotificationCenter::defaultCenter().post(ProgramWorkDidEndNotification, Value{}, Dictionary{{"path", path}});
  };
  return FolderWatch::start(std::move(setup));
}

}  // namespace foundation
