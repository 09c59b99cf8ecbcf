#pragma once
// A watch of one entry of a folder, on a thread of its own, that tells the main queue of changes,
// follows the folder's path and can be stopped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Result.h"

namespace foundation {

/// What woke a folder watch, as its check hears it on the watching thread.
enum class FolderChange {
  EntryChanged,  ///< an event named the watched entry
  EventsLost,    ///< the kernel dropped events: the entry may have changed
  FolderGone,    ///< the folder was removed or moved away from its path; it is watched again once
                 ///< a folder is there again
  FolderBack,    ///< a folder is at the path again and is watched; the entry may have changed meanwhile
};

/// Watches the entry `entry` of the folder `folder` on a thread of its own (inotify; idle, it
/// sleeps), for the watches of what other programs change on the device root. The folder is
/// watched, not the file, since the programs replace files rather than write them. Each change is
/// told to the watch's check on the watching thread; when the check says so, `changed` runs on the
/// main queue. A burst of changes runs `changed` once per turn of the main queue: a change while a
/// run waits in the queue is taken by that run. A folder removed or moved aside is watched again
/// at its path once a folder is there again. A watch that cannot go on (its descriptor failed, the
/// path leads nowhere a watch can go, or its check failed) lets go of its descriptors and of its
/// check and says so once through FileWatchProblemNotification (ended true). Stopped, it closes
/// its descriptor, ends its thread and calls nothing more; dropping the last reference stops it.
class FolderWatch {
 public:
  /// What the check decides about one change: true runs `changed`; false passes it over; an error
  /// ends the watch, told with the error's description.
  using Check = std::function<Result<bool>(FolderChange)>;

  struct Setup {
    /// Names the watching thread; with the entry's path, tells watches apart for start().
    std::string name;
    std::string folder;
    std::string entry;
    /// The inotify events of the folder's entries that count (IN_CLOSE_WRITE, IN_MOVED_TO, ...).
    std::uint32_t events = 0;
    /// How the messages of a watch that cannot go on name the folder ("the settings folder").
    std::string folderNoun = "the folder";
    /// What the program no longer follows once the watch cannot go on, ending that message.
    std::string lostWhenEnded;
    /// Runs on the watching thread, in the order of the changes; it may post problems of its own
    /// (postFileWatchProblem). It is let go of on that thread when the watch ends.
    Check check;
    /// Runs on the main queue after changes the check passed.
    std::function<void()> changed;
  };

  /// Starts a watch, or returns the one of the same name and entry that runs already (its setup
  /// stays; a watch that has ended is not returned). Errors: no inotify instance or wake-up
  /// descriptor can be had, or the folder cannot be watched (it is missing, or no folder). Any
  /// thread.
  static Result<std::shared_ptr<FolderWatch>> start(Setup setup);

  /// Stops the watch: closes its descriptors and ends its thread, and returns once that thread has
  /// ended (when another thread stops it at the same time, perhaps earlier). A run of `changed`
  /// still queued does nothing. Safe to call more than once and from any thread but the watching
  /// one; it waits holding no lock.
  void stop();

  /// Calls `then` once the watch has acted on every change whose event the kernel queued before
  /// this call: the runs of `changed` those changes asked for are in the main queue by then. It
  /// is called on the watching thread, or at once on the calling thread when the watch has ended,
  /// and must not wait. For tests that prove that no further run came. Any thread.
  void afterPendingChanges(std::function<void()> then);

  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  /// What the watch shares with its thread and its queued runs of `changed` (FolderWatch.cpp).
  struct State;

 private:
  explicit FolderWatch(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace foundation
