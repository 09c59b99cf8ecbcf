#pragma once
// The X display, for tests that drive windows from outside as a person and a window manager do:
// top-level windows seen as they come onto the screen, the focus moved, clicks and keys sent
// through the XTest extension, the program pinged until it has handled them, a window's picture
// looked at, a window closed as a window manager closes it. Every wait is bounded. Needs a display (xvfb-run); without one,
// FENDREL_SKIP_WITHOUT_DISPLAY skips the test, or fails it where FENDREL_REQUIRE_DISPLAY is set.
//
// This header includes no X header (their macros rename words of other headers): a window is its
// X id, a key its keysym (the XK_ names of <X11/keysym.h>, which defines nothing else).

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <X11/keysym.h>

struct _XDisplay;

namespace testing_support {

/// Whether a test without a display fails rather than skips: FENDREL_REQUIRE_DISPLAY is set, as
/// where the tests run under Xvfb and a missing display is a fault of the run.
inline bool displayRequired() { return std::getenv("FENDREL_REQUIRE_DISPLAY") != nullptr; }

class XScreen {
 public:
  using WindowId = unsigned long;
  using KeySym = unsigned long;

  /// Connects to $DISPLAY and watches for top-level windows coming onto it. A display server that
  /// just lost its last client resets before it takes the next, so the connection is tried again
  /// for a few seconds. A request about a window that went away meanwhile is no fault.
  XScreen();
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool ok() const { return display_ != nullptr; }
  /// The connection, for what this class does not do.
  _XDisplay* display() const { return display_; }

  /// Waits, at most `seconds`, for the next ordinary (not override-redirect) top-level window to
  /// be mapped, and makes it the window the methods below act on; whether one was.
  bool waitForWindow(double seconds = 60);
  /// The next ordinary top-level window mapped within `seconds`, or none; the window acted on
  /// stays as it was.
  std::optional<WindowId> nextMappedWindow(double seconds = 60);
  /// Forgets the windows that came onto the screen so far.
  void forgetEarlierWindows();
  /// The window found by waitForWindow, or 0.
  WindowId window() const { return window_; }
  /// A top-level window whose name is `title`, or 0.
  WindowId windowTitled(const std::string& title);

  /// Waits, at most `seconds`, until `holds()`, looking again whenever the display sends news;
  /// whether it held. The news is read (and windows mapped meanwhile are noted for
  /// nextMappedWindow) before each look.
  bool waitFor(const std::function<bool()>& holds, double seconds = 60);

  /// Keys go to `window` (the one found by default), as to the window a person works in.
  void focus(WindowId window = 0);
  /// Takes `window` off the screen and puts it back, as a window manager hides and shows it.
  void hide(WindowId window);
  void show(WindowId window);
  /// What a window manager sends when the user closes the window (WM_DELETE_WINDOW).
  void close(WindowId window = 0);

  /// A key pressed and released, with Shift held around it when `shift`.
  void key(KeySym symbol, bool shift = false);
  /// A key pressed and released with Control held around it (Ctrl+W).
  void controlKey(KeySym symbol);
  /// The pointer moved to (x, y) of the X screen.
  void moveTo(int x, int y);
  /// Mouse button `number` (1 the first, 4 and 5 the wheel's notches up and down) pressed or released.
  void button(unsigned number, bool down);
  /// A click of the first button at (x, y) of the window found.
  void click(int x, int y);
  /// Whether the window found shows more than one colour: a program drew something in it, where
  /// an empty window is one plain background.
  bool showsMoreThanOneColour();

  /// Sends what was asked so far to the X server (moveTo and button leave it queued).
  void flush();
  /// Sends what was asked so far and waits until the X server has handled it.
  void sync();
  /// Sends the window found the window manager's ping (which GTK windows answer) and waits, at
  /// most `seconds`, for its answer; whether it answered. The program answers as it reads the
  /// ping, after it has handled everything sent to the window before it (keys, clicks, focus).
  bool ping(double seconds = 60);

 private:
  /// Sends the window-manager protocol message `protocol` (WM_PROTOCOLS) to `window`, with its
  /// two detail fields.
  void sendProtocol(WindowId window, const char* protocol, long detail, long detail2 = 0);
  /// Reads every event waiting, noting ordinary top-level windows mapped.
  void readEvents();

  _XDisplay* display_ = nullptr;
  WindowId window_ = 0;
  std::deque<WindowId> mapped_;  // seen, not yet taken by waitForWindow or nextMappedWindow
  long pings_ = 0;               // pings sent; each carries its number
  long answered_ = 0;            // the number of the last ping answered
};

}  // namespace testing_support

/// Skips the test (from its body or SetUp) when `available` is false, or fails it where a display
/// is required.
#define FENDREL_SKIP_WITHOUT_DISPLAY(available)                                          \
  do {                                                                                   \
    if (!(available)) {                                                                  \
      if (::testing_support::displayRequired()) FAIL() << "no display; run under xvfb-run"; \
      GTEST_SKIP() << "no display";                                                      \
    }                                                                                    \
  } while (0)
