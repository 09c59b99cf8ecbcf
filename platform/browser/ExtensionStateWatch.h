#pragma once
// Changes of the user's switch for an extension while a program runs, whoever made them.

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
  /// Starts watching the record of the current device root, once per process; later calls do
  /// nothing and return true. False when the watch cannot be set up (no browser folder can be
  /// made, no inotify instance can be had).
  static bool start();
};

}  // namespace browser
