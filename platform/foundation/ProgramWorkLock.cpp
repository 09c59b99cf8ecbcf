#include "platform/foundation/ProgramWorkLock.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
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

/// The descriptors through which this process holds the lock of a file: the one it was taken
/// with, and, once an exclusive lock was asked for, one open for writing, which that needs.
struct HeldLock {
  int reading = -1;
  int writing = -1;
};

/// The paths whose lock this process holds, and those it watches or tried to watch: a process
/// never does both for one path, since closing any descriptor of a file drops its record lock.
struct LockUse {
  std::mutex mutex;
  /// The process the sets are about: a child made by fork() inherits neither the record locks nor
  /// the watching threads of its parent, and starts with empty sets.
  pid_t process = 0;
  std::map<std::string, HeldLock> held;
  std::set<std::string> watched;

  /// Empties the sets in a child made by fork(). Called with `mutex` held.
  void forThisProcess() {
    if (process == ::getpid()) return;
    process = ::getpid();
    held.clear();
    watched.clear();
  }
};

LockUse& lockUse() {
  // Never destroyed, nor the descriptors of the locks held closed: closing one would let go of it.
  static NeverDestroyed<LockUse> use;
  return *use;
}

/// Notes that this process watches `path`; an error when it holds its lock.
Result<void> noteWatched(const std::string& path) {
  LockUse& use = lockUse();
  std::lock_guard lock(use.mutex);
  use.forThisProcess();
  if (use.held.contains(path)) {
    return Error::posix(EBUSY, "cannot watch " + path +
                                   ": this process holds its lock, which closing the watch's descriptor would drop");
  }
  use.watched.insert(path);
  return {};
}

/// The words that name who keeps this process from its shared lock on `path`.
std::string whoLocksOut(const std::string& path) {
  std::string named;
  for (const LockHolder& holder : lockHolders(path)) {
    if (!holder.exclusive || holder.pid == ::getpid()) continue;
    named += (named.empty() ? "" : " and ") + describeLockHolder(holder);
  }
  return named.empty() ? "another process holds it exclusively" : named + " holds it exclusively";
}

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

/// Sets this process's lock on the whole file of `fd` to `type` without waiting.
bool setLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

}  // namespace

Result<void> ProgramWorkLock::holdUntilExit(const std::string& path) {
  LockUse& use = lockUse();
  std::lock_guard lock(use.mutex);
  use.forThisProcess();
  if (use.held.contains(path)) return {};
  if (use.watched.contains(path)) {
    return Error::posix(EBUSY, "cannot hold the lock of " + path +
                                   ": this process watches it, and each close of the watch's descriptor would drop it");
  }
  auto fd = openLockFile(path);
  if (!fd) return fd.error();
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  // Not waited for: only a stranger holds it exclusively, and the program must not hang on one.
  if (::fcntl(*fd, F_SETLK, &shared) != 0) {
    const int error = errno;
    ::close(*fd);
    if (error == EAGAIN || error == EACCES) return Error::posix(EAGAIN, "cannot lock " + path + ": " + whoLocksOut(path));
    return Error::posix(error, "cannot lock " + path);
  }
  use.held.emplace(path, HeldLock{*fd, -1});
  return {};
}

namespace {

/// The descriptor of `path` open for writing that `lock` keeps, opened when missing: only the
/// file `lock` holds, never one put in its place since.
Result<int> writingDescriptor(const std::string& path, HeldLock& lock) {
  if (lock.writing >= 0) return lock.writing;
  const int fd = retryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
  if (fd < 0) return Error::posix(errno, "cannot open the lock file " + path);
  struct stat opened {}, held {};
  if (::fstat(fd, &opened) != 0 || ::fstat(lock.reading, &held) != 0 || opened.st_dev != held.st_dev ||
      opened.st_ino != held.st_ino) {
    // Closing this descriptor of another file lets go of nothing held.
    ::close(fd);
    return Error::posix(ESTALE, "cannot lock " + path + ": the file was replaced");
  }
  lock.writing = fd;
  return fd;
}

}  // namespace

Result<bool> ProgramWorkLock::whileAlone(const std::string& path, const std::function<void()>& work) {
  // One exclusive stretch at a time: the first to end would make the lock shared again while
  // another still works.
  static NeverDestroyed<std::mutex> stretch;
  std::lock_guard alone(*stretch);
  int fd = -1;
  {
    LockUse& use = lockUse();
    std::lock_guard lock(use.mutex);
    use.forThisProcess();
    auto found = use.held.find(path);
    if (found == use.held.end()) return Error::posix(ENOLCK, "cannot work alone under " + path + ": its lock is not held");
    auto writing = writingDescriptor(path, found->second);
    if (!writing) return writing.error();
    fd = *writing;
  }
  // Not waited for: a program at work there keeps its lock for as long as it runs.
  if (!setLock(fd, F_WRLCK)) {
    if (errno == EAGAIN || errno == EACCES) return false;
    return Error::posix(errno, "cannot lock " + path);
  }
  work();
  // Back to shared: the exclusive lock is the same process's, so this cannot conflict.
  (void)setLock(fd, F_RDLCK);
  return true;
}

std::vector<LockHolder> ProgramWorkLock::holders(const std::string& path) { return lockHolders(path); }

Result<std::shared_ptr<FolderWatch>> ProgramWorkLock::startWatching(const std::string& path) {
  if (auto noted = noteWatched(path); !noted) return noted.error();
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
