#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Result.h"
#include "platform/uikit/desktop/DesktopHost.h"
#include "platform/uikit/Image.h"

namespace uikit {

/// A GTK window on the desktop that shows a host's view through the renderer and feeds it input:
/// mouse presses, drags and releases of the first button become touches, the wheel scrolls (Shift
/// turns it sideways), typed characters become text, editing, arrow and Tab keys become keys, and
/// resizing the window resizes the screen. The window keeps its picture and redraws only what
/// changed: after input, after main-queue work (display links' frames among it) and at each frame
/// of the display while something shown animates, a damage tracker compares the shown layers with
/// their last look, and the union of the changed rectangles is redrawn, clipped, and presented;
/// when nothing changed, nothing is drawn. A turning spinner redraws its own rectangle only.
/// Once the app has finished launching, its focus, minimising and hiding drive the application's
/// state (active, inactive, background, with their notifications), and its first showing on the
/// screen posts the window-visible notification. Closing it (its close button, Ctrl+W or
/// Ctrl+Q) asks the host first (DesktopHost::shouldClose), which may keep it open for a question.
/// Lives on the main thread, which also runs GTK.
class DesktopWindow {
 public:
  struct Options {
    std::string title = "Fendrel";
    /// The screen's size in points (one point per logical pixel of the desktop).
    CGSize size{390, 844};
    /// The smallest screen the window can be made, in points: the smallest at which the
    /// shown screens still lay out.
    CGSize minimumSize{1, 1};
  };

  /// Opens the window. Fails when GTK finds no display.
  static foundation::Result<std::unique_ptr<DesktopWindow>> open(std::shared_ptr<DesktopHost> host, Options options);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  /// Runs GTK's events and the main queue until `done()` holds (true), the window is closed or
  /// `timeoutSeconds` of real time pass (false; dispatch::kForever waits without limit). `done()`
  /// is checked after each event or main-queue wake-up; `recheck` says whether it is also checked
  /// now and then while idle, as in dispatch::runMainLoopUntil().
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds,
                dispatch::Recheck recheck = dispatch::Recheck::Periodically);
  /// Runs until the user closes the window.
  void run();
  /// Asks for a new frame that draws the whole picture anew.
  void setNeedsDisplay();
  bool isOpen() const;
  /// The window's content as the desktop shows it now.
  foundation::Result<std::shared_ptr<UIImage>> screenshot() const;
  /// The GTK window (a GtkWidget*), for desktop services that place windows of their own above
  /// it, such as the in-app browser's page window.
  void* nativeWindow() const;

  /// What the window and its GTK callbacks share; defined in the source file.
  struct State;

 private:
  // Seams declared for tests in tests/DesktopWindowTesting.h.
  friend std::size_t framesDrawnForTesting(const DesktopWindow& window);
  friend bool hasChangesToDrawForTesting(const DesktopWindow& window);
  friend bool isAtRestForTesting(DesktopWindow& window);

  explicit DesktopWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace uikit
