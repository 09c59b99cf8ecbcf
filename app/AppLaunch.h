#pragma once
// The start of the app with its screens, shared by fendrel-app and the tests that run the app in
// their own process.

#include "platform/foundation/Result.h"
#include "platform/uikit/Geometry.h"

namespace fendrel {

class AppDelegate;

/// The smallest window the app's screens are laid out for: the smallest phone screen. In a
/// narrower one the list rows' texts would run under their icons and switches.
inline constexpr uikit::CGSize kSmallestAppWindow{320, 568};

/// When the first screen goes into its window.
enum class FirstScreen {
  /// At once, in launchApp.
  Now,
  /// When a window first comes onto the screen (the first visible-window notification), after
  /// the notification has been delivered to all its observers: the app's start ends there, so
  /// the first screen's load is traced after it, as on the platform, where the screen's view
  /// loads as its window becomes visible.
  WhenOnScreen,
};

/// The application's start: makes the device root ready for the app, then runs the delegate's
/// start-up and shows the main storyboard's first screen in a key window, as the platform's
/// application main does (see FirstScreen for when); then the launch finishes: the
/// did-finish-launching notification, and the application becomes active. The extension-state query asks the browser
/// stand-in. Main thread, once per process. Errors: the device root cannot be prepared, or the
/// storyboard cannot be loaded.
foundation::Result<void> launchApp(AppDelegate& delegate, FirstScreen firstScreen = FirstScreen::Now);

/// The app's desktop services, for an app shown in a desktop window: share sheets copy to the
/// desktop's clipboard, and the in-app browser shows its page in the browser's page window, with
/// the rules the browser applied for the enabled extensions, above `appWindow` (the app's GTK
/// window, when given). Main thread, with GTK initialised.
void useDesktopServices(void* appWindow = nullptr);

}  // namespace fendrel
