#include "platform/foundation/UserDefaultsWatch.h"

#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/foundation/FileWatchProblem.h"
#include "platform/foundation/FolderWatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

namespace foundation {
namespace {

// The store writes a temporary file and renames it over the old one; a removal is a change too.
constexpr std::uint32_t kSettingsFolderEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE;

}  // namespace

Result<std::shared_ptr<FolderWatch>> UserDefaultsWatch::start(const UserDefaults& defaults) {
  const std::string path = defaults.filePath();
  const std::filesystem::path file = path;
  const std::string folder = file.parent_path().string();
  FolderWatch::Setup setup;
  setup.name = "settings-watch";
  setup.folder = folder;
  setup.entry = file.filename().string();
  setup.events = kSettingsFolderEvents;
  setup.folderNoun = "the settings folder";
  setup.lostWhenEnded = "changes other programs make to the settings " + path + " are no longer followed";
  setup.check = [folder](FolderChange change) -> Result<bool> {
    // Which entries changed is not known: the settings may have.
    if (change == FolderChange::EventsLost) {
      postFileWatchProblem("events of the settings folder " + folder + " were lost; the settings are read again", false);
    } else if (change == FolderChange::FolderGone) {
      postFileWatchProblem("the settings folder " + folder +
                               " was removed or moved away; it is watched again once it is there again",
                           false);
    }
    // The folder back may hold a file written before the watch began.
    return true;
  };
  setup.changed = [path] {
    NotificationCenter::defaultCenter().post(NSUserDefaultsDidChangeNotification, Value{}, Dictionary{{"path", path}});
  };
  return FolderWatch::start(std::move(setup));
}

}  // namespace foundation
