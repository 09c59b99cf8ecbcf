#pragma once
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The function forms of queueing: `queue` is a dispatch::DispatchQueue, and work(context) runs on
// it. DispatchQueue::async and asyncAfter call them from the caller's own code, so every image
// that queues work imports them: a crash reporter that stitches a queued block to the stack that
// queued it replaces them in each image's import table. Their arguments are ours, not those of
// the C library's dispatch functions, so they carry names of their own: a library loaded into the
// process that calls the C library's functions never reaches these.
extern "C" {
void fendrel_dispatch_async_f(void* queue, void* context, void (*work)(void*));
/// `when` holds the delay in seconds as the bits of a double (see DispatchQueue::asyncAfter).
void fendrel_dispatch_after_f(std::uint64_t when, void* queue, void* context, void (*work)(void*));
}

namespace dispatch {

namespace detail {
struct QueueState;
class TimerService;
}

/// A queue of blocks: the main queue (run by the main run loop, see MainRunLoop.h), serial queues
/// (one block at a time, in order, on a thread of their own) and the global concurrent queue (a
/// pool of threads that grows while every thread is busy).
///
/// Blocks already handed to a queue run even when the last owner of the queue lets go first, and
/// a serial queue whose last owner is a block running on it finishes that block and its queued
/// ones without blocking anyone.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { Main, Serial, Concurrent };

  /// The queue of the main run loop. Process-wide, never destroyed.
  static std::shared_ptr<DispatchQueue> main();
  /// The global concurrent queue. Process-wide, never destroyed.
  static std::shared_ptr<DispatchQueue> global();
  /// A new serial queue named `label`.
  static std::shared_ptr<DispatchQueue> create(std::string label);

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  /// Queues `block` and returns at once.
  void async(std::function<void()> block) {
    if (block) ::fendrel_dispatch_async_f(this, new std::function<void()>(std::move(block)), &runQueuedBlock);
  }
  /// Runs `block` on this queue and returns when it has run. Called from a block already running
  /// on this queue (or, for the main queue, from the main thread) it runs `block` inline instead
  /// of waiting for itself; on the global queue it runs inline on the calling thread.
  void sync(std::function<void()> block);
  /// Queues `block` once `delaySeconds` have passed on the process clock. NaN and negative delays
  /// count as zero; an infinite delay never fires. The queue is kept alive until then.
  void asyncAfter(double delaySeconds, std::function<void()> block) {
    if (block) {
      ::fendrel_dispatch_after_f(std::bit_cast<std::uint64_t>(delaySeconds), this,
                                 new std::function<void()>(std::move(block)), &runQueuedBlock);
    }
  }

  /// Runs and frees a block that async or asyncAfter handed to the function forms.
  static void runQueuedBlock(void* block);

  const std::string& label() const;
  Kind kind() const;
  /// True on a thread running a block of this queue (the main queue: on the main thread).
  bool isCurrent() const;

 private:
  friend void ::fendrel_dispatch_async_f(void* queue, void* context, void (*work)(void*));
  friend void ::fendrel_dispatch_after_f(std::uint64_t when, void* queue, void* context, void (*work)(void*));
  // Queues a due block without going through the function forms again: the block was handed to
  // them once, when it was scheduled.
  friend class detail::TimerService;
  explicit DispatchQueue(std::shared_ptr<detail::QueueState> state);
  void enqueue(std::function<void()> block);
  void enqueueAfter(double delaySeconds, std::function<void()> block);
  std::shared_ptr<detail::QueueState> state_;
};

}  // namespace dispatch
