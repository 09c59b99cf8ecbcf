#pragma once
// Who holds a lock on a file: the processes a program waits for, named so that a person can tell
// which program keeps it waiting and whether that program is stopped.

#include <sys/types.h>

#include <string>
#include <vector>

namespace foundation {

/// One process that holds a lock (flock or POSIX record lock) on a file.
struct LockHolder {
  /// Its process id; 0 when the system does not name it (a lock of an open file description, or
  /// of a process outside this one's process-id namespace).
  pid_t pid = 0;
  /// A write lock (flock LOCK_EX, F_WRLCK), which shuts every other holder out.
  bool exclusive = false;
  /// Its command line, its arguments joined by spaces, cut at 120 bytes, control characters
  /// escaped; empty when unknown.
  std::string command;
  /// Stopped (SIGSTOP, Ctrl-Z, a debugger): it lets go of nothing until it is continued.
  bool stopped = false;
};

/// The processes that hold a lock on the file at `path` now, as the system lists them
/// (/proc/locks), without opening the file: a process that holds a POSIX record lock on it loses
/// that lock when it closes any descriptor of the file. Processes waiting for a lock are not
/// holders. Empty when nobody holds one or the system cannot tell. Any thread.
std::vector<LockHolder> lockHolders(const std::string& path);

/// "process 1234 (fendrel enable big), which is stopped": the words that name a holder in messages.
std::string describeLockHolder(const LockHolder& holder);

}  // namespace foundation
