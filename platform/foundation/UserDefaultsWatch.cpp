#include "platform/foundation/UserDefaultsWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/FileWatchProblem.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/detail/FolderEvents.h"

namespace foundation {
namespace {

// The store writes a temporary file and renames it over the old one; a removal is a change too.
constexpr std::uint32_t kSettingsFolderEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE;

/// Reads the folder's events until the watch cannot go on; a change of `name`, or events the
/// kernel dropped, queue one notification unless one is queued already. A folder removed or moved
/// aside is a change too, and the path is watched again once a folder is there again. A watch
/// that cannot go on says so once and closes its descriptor.
void watchSettingsFile(int inotify, int watch, const std::string& path) {
  const std::filesystem::path file = path;
  const std::string folder = file.parent_path().string(), name = file.filename().string();
  auto queued = std::make_shared<std::atomic<bool>>(false);
  const auto post = [&] {
    if (queued->exchange(true)) return;
    dispatch::DispatchQueue::main()->async([queued, path] {
      // Cleared before the post: a change during the observers' work gives one more notification.
      queued->store(false);
      NotificationCenter::defaultCenter().post(NSUserDefaultsDidChangeNotification, Value{}, Dictionary{{"path", path}});
    });
  };
  const auto end = [&](const std::string& why) {
    ::close(inotify);
    postFileWatchProblem(why + "; changes other programs make to the settings " + path + " are no longer followed",
                         true);
  };
  for (;;) {
    switch (detail::waitForFolderEvent(inotify, watch, name)) {
      case detail::FolderEvent::EntryChanged:
        post();
        break;
      case detail::FolderEvent::EventsLost:
        // Which entries changed is not known: the settings may have.
        postFileWatchProblem("events of the settings folder " + folder + " were lost; the settings are read again",
                             false);
        post();
        break;
      case detail::FolderEvent::FolderGone:
        postFileWatchProblem("the settings folder " + folder +
                                 " was removed or moved away; it is watched again once it is there again",
                             false);
        post();
        watch = detail::watchFolderOnceMade(inotify, folder, kSettingsFolderEvents);
        if (watch < 0) return end("cannot watch the settings folder " + folder + " again: " + std::strerror(errno));
        // The folder is back, its file perhaps written before the watch began.
        post();
        break;
      case detail::FolderEvent::Failed:
        return end("the watch of the settings folder " + folder + " failed: " + std::strerror(errno));
    }
  }
}

}  // namespace

bool UserDefaultsWatch::start(const UserDefaults& defaults) {
  // Never destroyed: the watching threads outlive the end of main.
  static NeverDestroyed<std::mutex> mutex;
  static NeverDestroyed<std::set<std::string>> watched;
  const std::string path = defaults.filePath();
  std::lock_guard lock(*mutex);
  if (watched->contains(path)) return true;
  const std::filesystem::path file = path;
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  if (inotify < 0) return false;
  const int watch = detail::watchFolder(inotify, file.parent_path().string(), kSettingsFolderEvents);
  if (watch < 0) {
    ::close(inotify);
    return false;
  }
  watched->insert(path);
  dispatch::startThread("settings-watch", [inotify, watch, path] { watchSettingsFile(inotify, watch, path); }).detach();
  return true;
}

}  // namespace foundation
