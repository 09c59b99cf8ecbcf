#include "platform/foundation/UserDefaultsWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/detail/FolderEvents.h"

namespace foundation {
namespace {

/// Reads the folder's events until the descriptor fails; a change of `name` queues one
/// notification unless one is queued already.
void watchSettingsFile(int inotify, const std::string& path, const std::string& name) {
  auto queued = std::make_shared<std::atomic<bool>>(false);
  while (detail::waitForEntryEvent(inotify, name)) {
    if (queued->exchange(true)) continue;
    dispatch::DispatchQueue::main()->async([queued, path] {
      // Cleared before the post: a change during the observers' work gives one more notification.
      queued->store(false);
      NotificationCenter::defaultCenter().post(NSUserDefaultsDidChangeNotification, Value{}, Dictionary{{"path", path}});
    });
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
  // The store writes a temporary file and renames it over the old one; a removal is a change too.
  if (::inotify_add_watch(inotify, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE) < 0) {
    ::close(inotify);
    return false;
  }
  watched->insert(path);
  dispatch::startThread("settings-watch", [inotify, path, name = file.filename().string()] {
    watchSettingsFile(inotify, path, name);
  }).detach();
  return true;
}

}  // namespace foundation
