#pragma once
// Changes of the user's switch for an extension while a program runs, whoever made them.

#include <memory>

#include "platform/foundation/Result.h"

namespace foundation {
class FolderWatch;
}

namespace browser {

/// Posted by the default notification centre on the main queue after the browser's record of
/// which extensions the user enabled changed on disk (browser/enabled.json of the device root).
/// No user info: ask ContentBlockerManager::getStateOfContentBlocker for the state.
inline constexpr const char* ContentBlockerStateDidChangeNotification = "ContentBlockerStateDidChangeNotification";

/// Watches the browser's record of the user's switches, so that a program that shows whether an
/// extension is on follows a switch another program (the browser's own tool) flips. A burst of
/// changes gives one notification per turn of the main queue. A browser folder removed or moved
/// aside is a change, and the path is watched again once a folder is there again. A watch that
/// cannot go on says so once (foundation::FileWatchProblemNotification) and closes its
/// descriptor. A thread of its own waits for the changes.
class ExtensionStateWatch {
 public:
  /// Starts watching the record of the current device root, or returns the watch of it that runs
  /// already. It runs until the last reference to it goes or it is stopped
  /// (foundation::FolderWatch::stop). Errors: the watch cannot be set up (no browser folder can
  /// be made, no inotify instance can be had). Any thread.
  static foundation::Result<std::shared_ptr<foundation::FolderWatch>> start();
};

}  // namespace browser
