#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/Color.h"
#include "platform/uikit/EventDriver.h"

namespace uikit {

class UIView;

/// The keyboard's focus on the desktop: Tab and Shift-Tab move it through the controls (and
/// tables) of the screen in front, in reading order, with a ring drawn around the focused one
/// (black or white, whichever stands out more from the backgrounds drawn behind it, its
/// ancestors' and those of views below it alike, followed as they change);
/// Space and Return work it, the arrows move a table's selection or a page control's page, and
/// Up and Down go through the choices of an alert, a menu or the share sheet; Page
/// Up and Page Down scroll the list around the focus, or the screen's largest one. On a
/// table, Space and Return work the selected row's one control when it has one (a switch flips,
/// as a click on it does), else select the row; Delete asks as a swipe does: it reveals the
/// row's Delete button, which Space or Return then works, and the arrows or Escape put back.
/// The screen in front is the topmost presented controller's view of the key window, else the
/// key window; a focused view a sheet came over loses its ring until the sheet has gone. A touch
/// ends the keyboard's focus. Main thread only.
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
  /// Escape: puts back a row's Delete button that a swipe or the keyboard revealed on the screen
  /// in front. False when there was none, so that Escape goes on to close or go back.
  bool cancelPendingDelete();
  /// Takes the ring off the focused view while it is not on the screen in front (a sheet came
  /// over it) and puts it back once it is again; a shown ring takes the colour that stands out
  /// from what lies behind it now. Called before the screen is looked at.
  void followFrontScreen();

 private:
  bool move(int step);
  /// Up (`step` < 0) or Down on a column of choices (an alert, an action sheet): the focus goes to
  /// the choice above or below, from the first (Down) or last (Up) when none has it yet.
  bool moveInColumn(int step);
  /// Page Up (`direction` < 0) or Page Down: scrolls the scroll view around the focused view, or
  /// the largest one on the screen in front, by a page; a focused table's selection goes along.
  bool page(int direction);
  bool activate(UIView& view);
  void showRing(UIView& view);
  void hideRing(UIView& view);
  std::weak_ptr<UIView> focused_;
  bool ringShown_ = false;
  /// The border the focused view's layer had before the ring replaced it.
  double savedBorderWidth_ = 0;
  std::optional<UIColor> savedBorderColor_;
};

}  // namespace uikit
