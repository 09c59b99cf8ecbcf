#include "platform/browser/ExtensionStateWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileWatchProblem.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/detail/FolderEvents.h"

namespace browser {
namespace {

/// The file ExtensionRegistry keeps the user's switches in.
constexpr const char* kUserSwitchesFile = "enabled.json";
/// The registry writes a temporary file and renames it over the old one.
constexpr std::uint32_t kEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE;

/// Reads the browser folder's events until the watch cannot go on: a change of the switches, or
/// events the kernel dropped, queue one notification unless one is queued already. A folder
/// removed or moved aside takes the switches with it: that is a change, and the path is watched
/// (and read) again once a folder is there again. A watch that cannot go on says so once and
/// closes its descriptor.
void watchUserSwitches(int inotify, int watch, const std::string& folder) {
  auto queued = std::make_shared<std::atomic<bool>>(false);
  const auto post = [&queued] {
    if (queued->exchange(true)) return;
    dispatch::DispatchQueue::main()->async([queued] {
      // Cleared before the post: a change during the observers' work gives one more notification.
      queued->store(false);
      foundation::NotificationCenter::defaultCenter().post(ContentBlockerStateDidChangeNotification);
    });
  };
  const auto end = [&](const std::string& why) {
    ::close(inotify);
    foundation::postFileWatchProblem(why + "; the browser's switch for the extension is no longer followed as other "
                                           "programs change it",
                                     true);
  };
  for (;;) {
    switch (foundation::detail::waitForFolderEvent(inotify, watch, kUserSwitchesFile)) {
      case foundation::detail::FolderEvent::EntryChanged:
      case foundation::detail::FolderEvent::EventsLost:
        post();
        break;
      case foundation::detail::FolderEvent::FolderGone:
        post();
        watch = foundation::detail::watchFolderOnceMade(inotify, folder, kEvents);
        if (watch < 0) return end("cannot watch the browser folder " + folder + " again: " + std::strerror(errno));
        post();
        break;
      case foundation::detail::FolderEvent::Failed:
        return end("the watch of the browser folder " + folder + " failed: " + std::strerror(errno));
    }
  }
}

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
  const int watch = foundation::detail::watchFolder(inotify, folder.string(), kEvents);
  if (watch < 0) {
    ::close(inotify);
    return false;
  }
  started = true;
  dispatch::startThread("extension-state-watch", [inotify, watch, folder = folder.string()] {
    watchUserSwitches(inotify, watch, folder);
  }).detach();
  return true;
}

}  // namespace browser
