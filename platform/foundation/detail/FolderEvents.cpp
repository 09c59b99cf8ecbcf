#include "platform/foundation/detail/FolderEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/foundation/RetryOnInterrupt.h"

namespace foundation::detail {
namespace {

/// The outcomes one read brought, in the order they are told.
struct Outcome {
  bool any = false;  ///< an event of the watch, whatever it was
  bool gone = false;
  bool moved = false;
  bool lost = false;
  bool entry = false;
};

/// How one read ended.
enum class Batch { Read, Failed, Woken };

/// Waits until `inotify` or `wake` (when not -1) is readable. Events come before a wake, so
/// that whoever woke the watch finds every event queued before it read.
Batch waitForBatch(int inotify, int wake) {
  if (wake < 0) return Batch::Read;
  pollfd ready[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
  if (retryOnInterrupt([&] { return ::poll(ready, 2, -1); }) < 0) return Batch::Failed;
  if (ready[0].revents != 0) return Batch::Read;
  return (ready[1].revents & POLLIN) ? Batch::Woken : Batch::Failed;
}

/// Reads one batch of events.
Batch readBatch(int inotify, int watch, const std::string* name, Outcome& outcome, int wake) {
  if (const Batch waited = waitForBatch(inotify, wake); waited != Batch::Read) return waited;
  alignas(inotify_event) char buffer[4096];
  const ssize_t length = retryOnInterrupt([&] { return ::read(inotify, buffer, sizeof buffer); });
  if (length <= 0) return Batch::Failed;
  for (ssize_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    if (event->mask & IN_Q_OVERFLOW) {
      outcome.lost = true;
    } else if (event->wd == watch) {
      outcome.any = true;
      if (event->mask & (IN_IGNORED | IN_MOVE_SELF)) outcome.gone = true;
      if (event->mask & IN_MOVE_SELF) outcome.moved = true;
      if (name && event->len > 0 && *name == event->name) outcome.entry = true;
    }
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return Batch::Read;
}

}  // namespace

int watchFolder(int inotify, const std::string& folder, std::uint32_t mask) {
  // Watched through a descriptor of the folder, so that the watch is known to be on the folder the
  // path names once it is in place: a folder moved away between the path's look-up and the watch
  // would otherwise be followed wherever it went, without a word. Such a one is taken as missing.
  const int fd = retryOnInterrupt([&] { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -1;
  const int watch = ::inotify_add_watch(inotify, ("/proc/self/fd/" + std::to_string(fd)).c_str(),
                                        mask | IN_MOVE_SELF | IN_ONLYDIR);
  const int watchError = errno;
  struct stat watched {}, named {};
  const bool stillThere = ::fstat(fd, &watched) == 0 && ::stat(folder.c_str(), &named) == 0 &&
                          watched.st_dev == named.st_dev && watched.st_ino == named.st_ino;
  ::close(fd);
  if (watch >= 0 && !stillThere) {
    // Its IN_IGNORED event comes later and is passed over by its number.
    (void)::inotify_rm_watch(inotify, watch);
    errno = ENOENT;
    return -1;
  }
  errno = watchError;
  return watch;
}

FolderEvent waitForFolderEvent(int inotify, int watch, const std::string& name, int wake) {
  for (;;) {
    Outcome outcome;
    switch (readBatch(inotify, watch, &name, outcome, wake)) {
      case Batch::Read:
        break;
      case Batch::Failed:
        return FolderEvent::Failed;
      case Batch::Woken:
        return FolderEvent::Woken;
    }
    if (outcome.gone) {
      // Its IN_IGNORED event comes later and is passed over by its number. Removed already when
      // the folder went after its move.
      if (outcome.moved) (void)::inotify_rm_watch(inotify, watch);
      return FolderEvent::FolderGone;
    }
    if (outcome.lost) return FolderEvent::EventsLost;
    if (outcome.entry) return FolderEvent::EntryChanged;
  }
}

int watchFolderOnceMade(int inotify, const std::string& folder, std::uint32_t mask, int wake) {
  const auto missing = [] { return errno == ENOENT || errno == ENOTDIR; };
  for (;;) {
    int watch = watchFolder(inotify, folder, mask);
    if (watch >= 0 || !missing()) return watch;
    // The nearest folder above that exists ("/" always does), and the entry of it the path goes
    // on with.
    std::filesystem::path next = folder, above = next.parent_path();
    int aboveWatch = -1;
    while (aboveWatch < 0) {
      aboveWatch = watchFolder(inotify, above.string(), IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF);
      if (aboveWatch >= 0) break;
      if (!missing() || above == above.parent_path()) return -1;
      next = above;
      above = above.parent_path();
    }
    // Looked at once more, since nothing would tell of a change made before the watch was in
    // place: a folder there now, or anything the path cannot go through (a link that leads
    // nowhere), is for the next round. A file there, or still nothing, is waited out.
    struct stat made {};
    const bool nothingYet = ::stat(next.c_str(), &made) == 0 ? !S_ISDIR(made.st_mode) : missing();
    if (nothingYet) {
      // Until the folder above tells of a change. Events of earlier watches (the end of the one
      // removed below, in the round before) are passed over, or they would wake every round.
      Outcome outcome;
      do {
        const Batch batch = readBatch(inotify, aboveWatch, nullptr, outcome, wake);
        if (batch == Batch::Read) continue;
        const int error = batch == Batch::Woken ? ECANCELED : errno;
        // Its IN_IGNORED event comes later and is passed over by its number.
        (void)::inotify_rm_watch(inotify, aboveWatch);
        errno = error;
        return -1;
      } while (!outcome.any && !outcome.lost);
    }
    // Its IN_IGNORED event comes later and is passed over by its watch's number. The folder above
    // may be gone already, and its watch with it.
    (void)::inotify_rm_watch(inotify, aboveWatch);
  }
}

}  // namespace foundation::detail
