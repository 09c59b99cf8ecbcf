#pragma once
// What the process knows of its threads beyond the kernel's 15-byte names.
#include <sys/types.h>

#include <string_view>

namespace dispatch {

/// The full name each thread was started with and the label of the queue whose work it runs
/// now, readable for any thread of the process while it runs: a sampling profiler names the
/// threads and queues of its samples with them. Every text is kept for the life of the process,
/// so a pointer read from here never dangles.
class ThreadLabels {
 public:
  ThreadLabels() = delete;

  /// The one copy of `text`, kept for the process's life: the same pointer for the same text.
  /// Thread-safe; allocates the first time a text is seen. Every call takes one process-wide
  /// lock: intern a label once, where it is set, not each time work runs under it.
  static const char* intern(std::string_view text);

  /// Records the calling thread's full name (startThread does this for every thread it starts).
  static void setCurrentThreadName(std::string_view name);
  /// The full name `thread` (a kernel thread id of this process) was given; null when it gave none.
  /// Atomic loads only: no lock, no allocation.
  static const char* nameOf(pid_t thread);
  /// The interned label of the queue whose block `thread` runs now; null when it runs none.
  /// Atomic loads only: no lock, no allocation.
  static const char* queueLabelOf(pid_t thread);

  /// Makes `label` (from intern, or null) the calling thread's current queue label; gives the
  /// previous one.
  static const char* exchangeCurrentQueueLabel(const char* label);
};

/// Makes the calling thread run the queue labelled `internedLabel` for this object's lifetime.
class QueueLabelScope {
 public:
  explicit QueueLabelScope(const char* internedLabel)
      : previous_(ThreadLabels::exchangeCurrentQueueLabel(internedLabel)) {}
  ~QueueLabelScope() { ThreadLabels::exchangeCurrentQueueLabel(previous_); }
  QueueLabelScope(const QueueLabelScope&) = delete;
  QueueLabelScope& operator=(const QueueLabelScope&) = delete;

 private:
  const char* previous_;
};

}  // namespace dispatch
