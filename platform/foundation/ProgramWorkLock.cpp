#include "platform/foundation/ProgramWorkLock.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileWatchProblem.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RetryOnInterrupt.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/detail/FolderEvents.h"

namespace foundation {
namespace {

// Every end of a holder closes the file; so does every other open of it.
constexpr std::uint32_t kLockFolderEvents = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

/// The paths whose lock this process holds, and those it watches or tried to watch: a process
/// never does both for one path, since closing any descriptor of a file drops its record lock.
struct LockUse {
  std::mutex mutex;
  /// The process the sets are about: a child made by fork() inherits neither the record locks nor
  /// the watching threads of its parent, and starts with empty sets.
  pid_t process = 0;
  std::set<std::string> held;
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
  const int fd = retryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644); });
  if (fd < 0 && errno == ELOOP) {
    return Error::posix(ELOOP, "cannot use the lock file " + path + ": it is a symbolic link");
  }
  if (fd < 0) return Error::posix(errno, "cannot open the lock file " + path);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return Error::posix(EINVAL, "cannot use the lock file " + path + ": it is no regular file");
  }
  return fd;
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

/// Reads the folder's events until the watch cannot go on; each close of the file (or events
/// lost, or the folder back after it went) after which nobody holds the lock is posted.
void watchLockFile(int inotify, int watch, int fd, const std::string& path) {
  const std::filesystem::path file = path;
  const std::string folder = file.parent_path().string(), name = file.filename().string();
  const auto end = [&](const std::string& why) {
    ::close(fd);
    ::close(inotify);
    postFileWatchProblem(why + "; the end of the programs at work on " + path + " is no longer followed", true);
  };
  for (;;) {
    const detail::FolderEvent event = detail::waitForFolderEvent(inotify, watch, name);
    if (event == detail::FolderEvent::Failed) {
      return end("the watch of the folder " + folder + " failed: " + std::strerror(errno));
    }
    if (event == detail::FolderEvent::FolderGone) {
      watch = detail::watchFolderOnceMade(inotify, folder, kLockFolderEvents);
      if (watch < 0) return end("cannot watch the folder " + folder + " again: " + std::strerror(errno));
    }
    // A file removed or replaced is not the one the programs lock now. The close of the old
    // descriptor is at most one more close to look at.
    if (!stillNamed(fd, path)) {
      auto reopened = openLockFile(path);
      if (!reopened) return end(reopened.error().localizedDescription());
      ::close(fd);
      fd = *reopened;
    }
    if (lockedByOthers(fd)) continue;
    dispatch::DispatchQueue::main()->async(
        [path] { NotificationCenter::defaultCenter().post(ProgramWorkDidEndNotification, Value{}, Dictionary{{"path", path}}); });
  }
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
  use.held.insert(path);
  return {};
}

std::vector<LockHolder> ProgramWorkLock::holders(const std::string& path) { return lockHolders(path); }

Result<void> ProgramWorkLock::startWatching(const std::string& path) {
  // Never destroyed: the watching threads outlive the end of main.
  static NeverDestroyed<std::mutex> mutex;
  static NeverDestroyed<std::set<std::string>> watched;
  std::lock_guard lock(*mutex);
  if (watched->contains(path)) return {};
  if (auto noted = noteWatched(path); !noted) return noted.error();
  auto fd = openLockFile(path);
  if (!fd) return fd.error();
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  const int watch = inotify < 0 ? -1 : detail::watchFolder(inotify, folder, kLockFolderEvents);
  if (watch < 0) {
    const int error = errno;
    if (inotify >= 0) ::close(inotify);
    ::close(*fd);
    return Error::posix(error, "cannot watch the folder " + folder);
  }
  watched->insert(path);
  dispatch::startThread("work-lock-watch", [inotify, watch, fd = *fd, path] { watchLockFile(inotify, watch, fd, path); })
      .detach();
  return {};
}

}  // namespace foundation
