#pragma once
// Changes of a settings store's file while the program runs, whoever made them.

#include <memory>

#include "platform/foundation/Result.h"

namespace foundation {

class FolderWatch;
class UserDefaults;

/// Posted by the default notification centre on the main queue after the file of a watched
/// settings store changed on disk. User info: "path", the store's file.
inline constexpr const char* NSUserDefaultsDidChangeNotification = "NSUserDefaultsDidChangeNotification";

/// Watches the file of a settings store, so that a program that shows settings follows the
/// changes another program makes to the same store (the settings are shared by every program on
/// the device root). The file's folder is watched, since a change replaces the file. Changes
/// made by this process are seen as well. A burst of changes gives one notification for each turn
/// of the main queue, not one per change; the store's reads then see the new file. Events the
/// kernel dropped are taken as a change. When the folder is removed or moved aside, that is a
/// change too, and the path is watched again once a folder is there again (with one more
/// notification then); both are told through FileWatchProblemNotification. A watch that cannot go
/// on says so there once and closes its descriptor. A thread of its own waits for the changes.
class UserDefaultsWatch {
 public:
  /// Starts watching `defaults`' file, or returns the watch of that file that runs already: one
  /// watch per file per process. It runs until the last reference to it goes or it is stopped
  /// (FolderWatch::stop). Errors: the watch cannot be set up (the folder does not exist, no
  /// inotify instance can be had). Any thread.
  static Result<std::shared_ptr<FolderWatch>> start(const UserDefaults& defaults);
};

}  // namespace foundation
