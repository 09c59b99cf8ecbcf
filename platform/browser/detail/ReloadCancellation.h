#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>


namespace browser::detail {

/// Lets the end of the process stop a reload that is under way. While it lives, the reload is
/// among those that one piece of shutdown work (foundation::ShutdownWork) ends: when the program
/// ends through ShutdownWork::exitProcess (an interrupted tool, an app that is quitting), that
/// work kills the child process each reload is waiting for (the extension host or the compiler),
/// keeps the reloads from starting another one, and waits until every reload thread has removed
/// its temporary files, which it does as it unwinds from the failed child. All reloads are
/// cancelled before any is waited for: one may be waiting for the store lock another holds. A rule file of millions of bytes copied for
/// the compiler is thus never left behind by an interrupted program.
///
/// Made and destroyed on the reload's thread; cancel() runs on the shutdown thread.
class ReloadCancellation {
 public:
  ReloadCancellation();
  ~ReloadCancellation();
  ReloadCancellation(const ReloadCancellation&) = delete;
  ReloadCancellation& operator=(const ReloadCancellation&) = delete;

  /// Starts a child with `spawn` (posix_spawn's contract: 0 or an errno value, the pid stored in
  /// `pid`) unless the reload was cancelled, in which case nothing starts and ECANCELED comes
  /// back. A cancellation that comes while the child starts waits for its pid, then kills it.
  int startChild(pid_t* pid, const std::function<int(pid_t*)>& spawn);
  /// Says the child has ended (or is left to end on its own) and is about to be reaped: from now
  /// on a cancellation does not signal its pid, which the system may give to another process.
  void childEnded();
  /// True once the process began to end during this reload.
  bool isCancelled() const;
  /// Waits `seconds`, or less when the reload is cancelled meanwhile; whether it was cancelled.
  bool waitUnlessCancelled(double seconds);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    std::condition_variable cancelledNow;
    bool cancelled = false;
    bool done = false;
    pid_t child = 0;
    /// Marks the reload cancelled and kills its child, if any.
    void cancel();
    /// Waits until the reload has unwound.
    void waitUntilDone();
  };
  /// The reloads under way in this process, and the one piece of shutdown work that ends them,
  /// registered with the first reload for the life of the process.
  struct Active;
  static Active& active();
  /// Cancels every reload under way, then waits for each: the shutdown work.
  static void cancelAll();

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace browser::detail
