#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/LockHolders.h"

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace browser::detail {

class ReloadCancellation;

/// Holds the browser folder's lock file ("<folder>/.lock", flock) for its lifetime, so that
/// read-modify-writes of the state files by several threads or processes do not lose updates.
/// A lock that cannot be taken (unwritable folder) is no error here: the write that follows
/// reports the real problem.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  FolderLock& operator=(FolderLock&&) = delete;

  /// What a wait for the lock is told: the lock file and who holds it (empty once the wait is
  /// over). Called on the waiting thread.
  using WaitReport = std::function<void(const std::string& lockFile, const std::vector<foundation::LockHolder>& holders)>;

  /// Takes the folder's lock as the constructor does, for a reload that may wait long: another
  /// program may hold it for a whole compile, or be stopped while it holds it. After
  /// kLockWaitReportSeconds of waiting, and again whenever the holders change, `report` is told who
  /// holds it, and once more (with no holders) when the wait ends after such a report. Errors: the
  /// reload was cancelled meanwhile (the program is ending), which stops the wait at once.
  static foundation::Result<FolderLock> acquire(const std::string& folder, ReloadCancellation& cancellation,
                                                const WaitReport& report);

 private:
  FolderLock() = default;
  int fd_ = -1;
};

/// How long a reload waits for a lock before it names who holds it: a compile of another program
/// takes seconds, a stopped program holds it until it is continued.
inline constexpr double kLockWaitReportSeconds = 2.0;

/// The JSON object stored at `path`; an empty object when the file does not exist; a
/// DamagedStateFile error naming the path when it is not a JSON object, or when something other
/// than a regular file of at most a megabyte stands under the name (a link, a folder, a FIFO), so
/// a damaged file is never overwritten, followed or waited on.
foundation::Result<foundation::Dictionary> readStateObject(const std::string& path);
/// Writes `object` to `path` through the atomic-write helper (pretty-printed, sorted keys).
foundation::Result<void> writeStateObject(const std::string& path, const foundation::Dictionary& object);
/// Appends one line (a newline is added) to the log at `path`, creating it when missing; never
/// through a link, only into a regular file (FileManager::appendToRegularFile).
foundation::Result<void> appendLine(const std::string& path, const std::string& line);

/// Where a program the browser runs (extension host, compiler) is: $`environmentVariable` when set,
/// else `programName` next to the running executable (every program of the build lands in one
/// folder), else `builtPath` when given (tests run from elsewhere), else the path next to us.
std::string helperProgramPath(const char* environmentVariable, const char* programName, const char* builtPath);

/// This process's environment for a helper program, with `overrides` (name, value) in place of the
/// variables of those names.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides);
/// The null-terminated array of C strings that posix_spawn takes; it points into `strings`.
std::vector<char*> spawnPointers(std::vector<std::string>& strings);
/// The LoadingInterrupted error a helper program that failed, hung or gave no answer reports.
foundation::Error loadingInterrupted(std::string reason);

}  // namespace browser::detail
