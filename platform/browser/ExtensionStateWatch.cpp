#include "platform/browser/ExtensionStateWatch.h"

#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FolderWatch.h"
#include "platform/foundation/NotificationCenter.h"

namespace browser {
namespace {

/// The file ExtensionRegistry keeps the user's switches in.
constexpr const char* kUserSwitchesFile = "enabled.json";
/// The registry writes a temporary file and renames it over the old one.
constexpr std::uint32_t kEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE;

}  // namespace

foundation::Result<std::shared_ptr<foundation::FolderWatch>> ExtensionStateWatch::start() {
  const std::filesystem::path folder = foundation::DeviceRoot::browserPath();
  // The registry makes the folder at its first change; the watch needs it now.
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  foundation::FolderWatch::Setup setup;
  setup.name = "extension-state-watch";
  setup.folder = folder.string();
  setup.entry = kUserSwitchesFile;
  setup.events = kEvents;
  setup.folderNoun = "the browser folder";
  setup.lostWhenEnded = "the browser's switch for the extension is no longer followed as other programs change it";
  // Every change counts: lost events may hide one, and a folder removed or moved aside takes the
  // switches with it (the one back is read again).
  setup.check = [](foundation::FolderChange) -> foundation::Result<bool> { return true; };
  setup.changed = [] { foundation::NotificationCenter::defaultCenter().post(ContentBlockerStateDidChangeNotification); };
  return foundation::FolderWatch::start(std::move(setup));
}

}  // namespace browser
