#include "platform/foundation/detail/FolderEvents.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/foundation/RetryOnInterrupt.h"

namespace foundation::detail {
namespace {

/// The outcomes one read brought, in the order they are told.
struct Outcome {
  bool gone = false;
  bool lost = false;
  bool entry = false;
};

/// Reads one batch of events; false when the descriptor failed.
bool readBatch(int inotify, int watch, const std::string* name, Outcome& outcome) {
  alignas(inotify_event) char buffer[4096];
  const ssize_t length = retryOnInterrupt([&] { return ::read(inotify, buffer, sizeof buffer); });
  if (length <= 0) return false;
  for (ssize_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    if (event->mask & IN_Q_OVERFLOW) {
      outcome.lost = true;
    } else if (event->wd == watch) {
      if (event->mask & IN_IGNORED) outcome.gone = true;
      if (name && event->len > 0 && *name == event->name) outcome.entry = true;
    }
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return true;
}

}  // namespace

FolderEvent waitForFolderEvent(int inotify, int watch, const std::string& name) {
  for (;;) {
    Outcome outcome;
    if (!readBatch(inotify, watch, &name, outcome)) return FolderEvent::Failed;
    if (outcome.gone) return FolderEvent::FolderGone;
    if (outcome.lost) return FolderEvent::EventsLost;
    if (outcome.entry) return FolderEvent::EntryChanged;
  }
}

int watchFolderOnceMade(int inotify, const std::string& folder, std::uint32_t mask) {
  const auto missing = [] { return errno == ENOENT || errno == ENOTDIR; };
  for (;;) {
    int watch = ::inotify_add_watch(inotify, folder.c_str(), mask | IN_ONLYDIR);
    if (watch >= 0 || !missing()) return watch;
    // The nearest folder above that exists; "/" always does.
    std::filesystem::path above = std::filesystem::path(folder).parent_path();
    int aboveWatch = -1;
    while (aboveWatch < 0) {
      aboveWatch = ::inotify_add_watch(inotify, above.c_str(),
                                       IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
      if (aboveWatch >= 0) break;
      if (!missing() || above == above.parent_path()) return -1;
      above = above.parent_path();
    }
    // Made meanwhile: nothing would tell of it.
    watch = ::inotify_add_watch(inotify, folder.c_str(), mask | IN_ONLYDIR);
    const bool stillMissing = watch < 0 && missing();
    const int watchError = errno;
    if (stillMissing) {
      Outcome ignored;
      if (!readBatch(inotify, aboveWatch, nullptr, ignored)) return -1;
    }
    // Its IN_IGNORED event comes later and is passed over by its watch's number. The folder above
    // may be gone already, and its watch with it.
    (void)::inotify_rm_watch(inotify, aboveWatch);
    if (!stillMissing) {
      errno = watchError;
      return watch;
    }
  }
}

}  // namespace foundation::detail
