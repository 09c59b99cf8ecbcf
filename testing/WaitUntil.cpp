#include "testing/WaitUntil.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

/// An inotify instance that watches the folders of a FilesIn.
class FolderWatch {
 public:
  explicit FolderWatch(const FilesIn& watched) : folders_(watched.folders), fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }

  /// Watches each folder and every folder under it, or the nearest existing folder above one
  /// that is not there yet; false when the kernel gives no watch. Called again after each change,
  /// it adds the folders that appeared since (a folder already watched keeps its one watch).
  bool watch() {
    if (fd_ < 0) return false;
    for (const auto& folder : folders_) {
      std::error_code error;
      auto existing = std::filesystem::absolute(folder, error);
      while (!std::filesystem::is_directory(existing, error) && existing != existing.parent_path()) {
        existing = existing.parent_path();
      }
      if (!add(existing)) return false;
      if (existing != std::filesystem::absolute(folder, error)) continue;
      for (auto it = std::filesystem::recursive_directory_iterator(existing, error);
           !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // A folder removed while it is walked is no fault: its removal is a change already seen.
        if (it->is_directory(error) && !it->is_symlink(error) && !add(it->path()) && errno != ENOENT) return false;
      }
    }
    return true;
  }

  /// Sleeps until a change comes or `until` passes, then reads every change that came.
  void waitForChange(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left + 1, 0, 1000))) <= 0) return;
    alignas(inotify_event) char events[4096];
    while (::read(fd_, events, sizeof events) > 0) {
    }
  }

 private:
  bool add(const std::filesystem::path& folder) {
    constexpr std::uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                       IN_DELETE | IN_ATTRIB | IN_ONLYDIR;
    return inotify_add_watch(fd_, folder.c_str(), kChanges) >= 0;
  }

  std::vector<std::filesystem::path> folders_;
  int fd_;
};

}  // namespace

bool waitUntil(const std::function<bool()>& holds, double seconds) {
  const auto deadline = deadlineAfter(seconds);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (holds()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

bool waitUntil(const FilesIn& watched, const std::function<bool()>& holds, double seconds) {
  FolderWatch watch(watched);
  const auto deadline = deadlineAfter(seconds);
  for (;;) {
    // The watch is set up (again, for folders that appeared since) before the condition is
    // looked at, so that no change between the look and the sleep goes unseen.
    if (!watch.watch()) return waitUntil(holds, std::chrono::duration<double>(deadline - Clock::now()).count());
    if (holds()) return true;
    if (Clock::now() >= deadline) return false;
    watch.waitForChange(deadline);
  }
}

bool waitUntil(const ReadableFrom& source, const std::function<bool()>& holds, double seconds) {
  const auto deadline = deadlineAfter(seconds);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (holds()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto until = std::min(deadline, now + pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
    pollfd entry{source.descriptor, POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (::poll(&entry, 1, static_cast<int>(left)) > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      // A descriptor that is closed or broken stays ready: the rest of the wait is the default one.
      return waitUntil(holds, std::chrono::duration<double>(deadline - Clock::now()).count());
    }
  }
}

FileReads::FileReads(const std::filesystem::path& file) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (fd_ >= 0 && inotify_add_watch(fd_, file.c_str(), IN_CLOSE_NOWRITE) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileReads::~FileReads() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileReads::waitForRead(double seconds) {
  if (fd_ < 0) return false;
  const auto deadline = deadlineAfter(seconds);
  for (;;) {
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(fd_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->mask & IN_CLOSE_NOWRITE) ++unseen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (unseen_ > 0) {
      --unseen_;
      return true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    (void)::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
}

}  // namespace testing_support
