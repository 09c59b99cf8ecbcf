#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/Color.h"
#include "platform/uikit/EventDriver.h"

namespace uikit {

class UIView;

/// The keyboard's focus on the desktop: Tab and Shift-Tab move it through the controls (and
/// tables) of the screen in front, in reading order, with a ring drawn around the focused one;
/// Space and Return work it, the arrows move a table's selection or a page control's page, and
/// Delete deletes a table's selected row. The screen in front is the topmost presented
/// controller's view of the key window, else the key window. A touch ends the keyboard's focus.
/// Main thread only.
class UIKeyboardFocus {
 public:
  static UIKeyboardFocus& shared();

  /// Handles `key` for the focused view; false when the key means nothing to it (or nothing has
  /// the focus), so that the caller can use it otherwise. Tab and BackTab always move the focus.
  bool pressKey(UIKey key);
  /// Space typed while no text field is edited: works the focused view. False when none has it.
  bool pressSpace();
  /// The focused view, or null when none is (or it left the screen in front).
  std::shared_ptr<UIView> focusedView();
  /// Moves the focus to `view` (null: nowhere), ring included.
  void focus(const std::shared_ptr<UIView>& view);
  /// The views Tab goes through now, in order.
  static std::vector<std::shared_ptr<UIView>> focusableViews();

 private:
  bool move(int step);
  bool activate(UIView& view);
  std::weak_ptr<UIView> focused_;
  /// The border the focused view's layer had before the ring replaced it.
  double savedBorderWidth_ = 0;
  std::optional<UIColor> savedBorderColor_;
  bool hasSavedBorder_ = false;
};

}  // namespace uikit
