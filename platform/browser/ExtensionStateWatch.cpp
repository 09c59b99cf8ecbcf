#include "platform/browser/ExtensionStateWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/detail/FolderEvents.h"

namespace browser {
namespace {

/// The file ExtensionRegistry keeps the user's switches in.
constexpr const char* kUserSwitchesFile = "enabled.json";

}  // namespace

bool ExtensionStateWatch::start() {
  // Never destroyed: the watching thread outlives the end of main.
  static foundation::NeverDestroyed<std::mutex> mutex;
  static bool started = false;
  std::lock_guard lock(*mutex);
  if (started) return true;
  const std::filesystem::path folder = foundation::DeviceRoot::browserPath();
  // The registry makes the folder at its first change; the watch needs it now.
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  if (inotify < 0) return false;
  // The registry writes a temporary file and renames it over the old one.
  constexpr std::uint32_t kEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE;
  int watch = ::inotify_add_watch(inotify, folder.c_str(), kEvents);
  if (watch < 0) {
    ::close(inotify);
    return false;
  }
  started = true;
  dispatch::startThread("extension-state-watch", [inotify, watch, folder = folder.string()]() mutable {
    auto queued = std::make_shared<std::atomic<bool>>(false);
    auto post = [&queued] {
      if (queued->exchange(true)) return;
      dispatch::DispatchQueue::main()->async([queued] {
        // Cleared before the post: a change during the observers' work gives one more notification.
        queued->store(false);
        foundation::NotificationCenter::defaultCenter().post(ContentBlockerStateDidChangeNotification);
      });
    };
    for (;;) {
      switch (foundation::detail::waitForFolderEvent(inotify, watch, kUserSwitchesFile)) {
        case foundation::detail::FolderEvent::EntryChanged:
        case foundation::detail::FolderEvent::EventsLost: post(); break;
        case foundation::detail::FolderEvent::FolderGone:
          // The switches went with the folder; watched again (and read again) once it is back.
          post();
          watch = foundation::detail::watchFolderOnceMade(inotify, folder, kEvents);
          if (watch < 0) return;
          post();
          break;
        case foundation::detail::FolderEvent::Failed: return;
      }
    }
  }).detach();
  return true;
}

}  // namespace browser
