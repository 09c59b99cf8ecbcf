#pragma once
// A lock file through which programs say that they are at work on what they share, and through
// which another program learns that they are done.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/LockHolders.h"
#include "platform/foundation/Result.h"

namespace foundation {

class FolderWatch;

/// Posted by the default notification centre on the main queue each time a process let go of the
/// lock file of a watched path (it ended, however it ended) and no process holds it any more.
/// User info: "path", the lock file.
inline constexpr const char* ProgramWorkDidEndNotification = "ProgramWorkDidEndNotification";

/// The lock file of programs at work on something they share (the settings of a device root):
/// each holds a shared lock on it for as long as it runs, and the system lets go of that lock
/// when the program ends, by returning, crashing or being killed alike. A program that must act
/// once every one of them is done (an app that applies what another program left waiting) watches
/// the file: it learns of each end from the file's close, with no polling, and asks the lock then.
///
/// The lock is a POSIX record lock, which the system lets go of before it tells of the close, so
/// that whoever hears of a close finds the lock as the closing process left it. Such a lock is
/// also dropped when its process closes any descriptor of the file: a process that holds the lock
/// of a path does not watch that path, and one that watches a path (or tried to) does not hold its
/// lock. Both are refused with an error; asking who holds a lock opens no descriptor of the file.
class ProgramWorkLock {
 public:
  /// Marks this process at work under `path` for the rest of its life: a shared lock on the file,
  /// made when missing, which no child process inherits. Later calls for a path held do nothing.
  /// Errors (the process then works unmarked, and a program that watches the path does not learn
  /// of its end): the file cannot be opened (ENOENT when its folder does not exist), is a symbolic
  /// link or no regular file; it cannot be locked: another process holds it exclusively (EAGAIN,
  /// naming that process) or the file system keeps no locks; this process watches `path`. Any
  /// thread.
  static Result<void> holdUntilExit(const std::string& path);

  /// Runs `work` only when this process is the only one at work under `path`: the lock this
  /// process holds there (holdUntilExit) is made exclusive without waiting, and shared again once
  /// `work` returns, so no other program starts its work meanwhile. Returns false, without
  /// running `work`, when another process holds the lock. Calls are run one at a time within the
  /// process. Errors: this process does not hold the lock of `path`. Any thread.
  static Result<bool> whileAlone(const std::string& path, const std::function<void()>& work);

  /// The processes that hold the lock of `path` now (this one included when it holds it); see
  /// foundation::lockHolders. A holder that is `exclusive` is no program at work but one that keeps
  /// every program from marking its work. Any thread.
  static std::vector<LockHolder> holders(const std::string& path);

  /// Starts watching `path`, or returns the watch of it that runs already (one per path per
  /// process): each time a process closes the file and then no process holds its lock,
  /// ProgramWorkDidEndNotification is posted, once per turn of the main queue for a burst of
  /// closes. A thread of its own waits for the closes; idle, it sleeps. Lost events are taken as a
  /// close. A folder removed or moved aside is watched again once a folder is there again, and the
  /// lock asked then, since a program may have ended meanwhile; a file replaced is opened again. A
  /// watch that cannot go on says so once (FileWatchProblemNotification) and closes its
  /// descriptors. It runs until the last reference to it goes or it is stopped
  /// (FolderWatch::stop). Errors: the file cannot be opened or is no regular file; its folder
  /// cannot be watched; this process holds the lock of `path` (the watch's descriptors would drop
  /// it). Any thread.
  static Result<std::shared_ptr<FolderWatch>> startWatching(const std::string& path);
};

}  // namespace foundation
