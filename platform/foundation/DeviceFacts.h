#pragma once
#include <optional>
#include <string>

namespace foundation {

/// The size of a screen in points, and points-to-pixels scale. The defaults fill in the values a
/// device.json screen leaves out.
struct ScreenFacts {
  double width = 375;
  double height = 667;
  double scale = 2;
};

/// Facts about the device, from "<device root>/device.json". A missing file, a file that is not
/// a JSON object, or a missing or mistyped key gives the default of that fact:
///   "identifierForVendor" (text)   none
///   "systemName" (text)            the kernel's name from uname ("Linux")
///   "systemVersion" (text)         the kernel's release from uname
///   "machine" (text)               the hardware name from uname ("x86_64")
///   "screen" {"width","height","scale"} (numbers)   the displayed screen (below), else none;
///                                                 a value left out is 375, 667 or 2
struct DeviceFacts {
  std::optional<std::string> identifierForVendor;
  std::string systemName;
  std::string systemVersion;
  std::string machine;
  /// The screen the program shows itself on; none for a program without a display.
  std::optional<ScreenFacts> screen;

  /// Reads device.json now (callers keep the result if they need it often). Any thread.
  static DeviceFacts current();
  /// The screen of the display the program's window is on, for the rest of the process: the
  /// toolkit sets it while the program shows on a display and clears it (none) otherwise. Any
  /// thread.
  static void setDisplayedScreen(std::optional<ScreenFacts> screen);
};

}  // namespace foundation
