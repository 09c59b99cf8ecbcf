#include "platform/uikit/KeyboardFocus.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/detail/SheetViews.h"

namespace uikit {

namespace {

/// The ring around the focused view: wide enough to see on any background.
constexpr double kRingWidth = 3;

/// The relative luminance of an sRGB colour, as contrast ratios are measured.
double luminance(double r, double g, double b) {
  auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/// The colour the ring lies on: the backgrounds drawn under the middle of `view` up to and with
/// its own, in the order they are drawn, over white (as the empty window shows). What is behind
/// a view is not only its ancestors: a page's dark background in a scroll view lies under the
/// dots drawn above the scroll view, which are no descendants of it.
UIColor colourBehind(const UIView& view) {
  const UIView* root = &view;
  while (root->superviewPointer()) root = root->superviewPointer();
  const CGRect frame = view.convertRectToView(view.bounds(), nullptr);
  const CGPoint middle{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  double r = 1, g = 1, b = 1;
  // Depth first, each view before its subviews and those in order: the order they are drawn in.
  // True once `view` is reached: nothing drawn after it lies behind it.
  std::function<bool(const UIView&, double, const CGRect&)> draw = [&](const UIView& v, double opacity,
                                                                       const CGRect& clip) {
    if (v.isHidden()) return false;
    opacity *= v.alpha();
    const CGRect rect = v.convertRectToView(v.bounds(), nullptr);
    const auto& colour = v.backgroundColor();
    if (colour && opacity > 0 && clip.contains(middle) && rect.contains(middle)) {
      const double a = colour->alpha() * opacity;
      r = colour->red() * a + r * (1 - a);
      g = colour->green() * a + g * (1 - a);
      b = colour->blue() * a + b * (1 - a);
    }
    if (&v == &view) return true;
    const CGRect inner = v.clipsToBounds() ? clip.intersection(rect) : clip;
    for (const auto& sub : v.subviews())
      if (draw(*sub, opacity, inner)) return true;
    return false;
  };
  constexpr double kEverywhere = 1e12;
  draw(*root, 1, {-kEverywhere / 2, -kEverywhere / 2, kEverywhere, kEverywhere});
  return {r, g, b, 1};
}

/// Black or white, whichever stands out more from what lies behind `view`: one of the two
/// always has a contrast of at least 4.5:1 (the system's blue has 1.1:1 on the red bar).
UIColor ringColourFor(const UIView& view) {
  const UIColor behind = colourBehind(view);
  const double l = luminance(behind.red(), behind.green(), behind.blue());
  const double onBlack = (l + 0.05) / 0.05, onWhite = 1.05 / (l + 0.05);
  return onBlack >= onWhite ? UIColor::blackColor() : UIColor::whiteColor();
}

/// The view whose controls the keyboard reaches now.
std::shared_ptr<UIView> frontScreen() {
  auto window = UIApplication::shared().keyWindow();
  if (!window) return nullptr;
  std::shared_ptr<UIViewController> top;
  for (auto c = window->rootViewController(); c; c = c->presentedViewController()) top = c;
  if (top && top != window->rootViewController() && top->isViewLoaded() && top->view()->window()) return top->view();
  return window;
}

/// Whether a person can see and touch `view` inside `screen`.
bool reachable(const UIView& view, const UIView& screen) {
  for (const UIView* v = &view; v; v = v->superviewPointer()) {
    if (v->isHidden() || v->alpha() < 0.01 || !v->isUserInteractionEnabled()) return false;
    if (v == &screen) break;
  }
  const CGRect frame = view.convertRectToView(view.bounds(), nullptr);
  const CGRect window = screen.window() ? screen.window()->bounds() : screen.bounds();
  return frame.size.width > 0 && frame.size.height > 0 && frame.origin.x < window.origin.x + window.size.width &&
         frame.origin.y < window.origin.y + window.size.height && frame.origin.x + frame.size.width > window.origin.x &&
         frame.origin.y + frame.size.height > window.origin.y;
}

bool focusable(const UIView& view) {
  if (dynamic_cast<const UITableView*>(&view)) return true;
  const auto* control = dynamic_cast<const UIControl*>(&view);
  return control && control->isEnabled();
}

void collect(const std::shared_ptr<UIView>& view, const UIView& screen, std::vector<std::shared_ptr<UIView>>& out) {
  if (view->isHidden() || view->alpha() < 0.01 || !view->isUserInteractionEnabled()) return;
  if (focusable(*view) && reachable(*view, screen)) {
    out.push_back(view);
    // A table is one stop: its rows are reached with the arrows. A control's parts are not stops.
    return;
  }
  for (const auto& sub : view->subviews()) collect(sub, screen, out);
}

void collectControls(const std::shared_ptr<UIView>& view, std::vector<std::shared_ptr<UIControl>>& out) {
  if (view->isHidden() || view->alpha() < 0.01 || !view->isUserInteractionEnabled()) return;
  if (auto control = std::dynamic_pointer_cast<UIControl>(view)) {
    if (control->isEnabled()) out.push_back(control);
    return;
  }
  for (const auto& sub : view->subviews()) collectControls(sub, out);
}

/// The one control a person sees on the row (a switch, a button), which Space and Return work
/// as a click does; null when the row has none or several, or only a text field.
std::shared_ptr<UIControl> rowControl(UITableView& table, const NSIndexPath& path) {
  auto cell = table.cellForRowAtIndexPath(path);
  if (!cell) return nullptr;
  std::vector<std::shared_ptr<UIControl>> controls;
  collectControls(cell, controls);
  if (controls.size() != 1 || std::dynamic_pointer_cast<UITextField>(controls.front())) return nullptr;
  return controls.front();
}

/// The first table on `screen` that a person sees with a row's Delete button showing, revealed
/// by a swipe or by the Delete key; null when there is none.
UITableView* swipedTable(UIView& view, const UIView& screen) {
  if (view.isHidden() || view.alpha() < 0.01) return nullptr;
  if (auto* table = dynamic_cast<UITableView*>(&view); table && table->swipedRow() && reachable(*table, screen)) {
    return table;
  }
  for (const auto& sub : view.subviews())
    if (auto* table = swipedTable(*sub, screen)) return table;
  return nullptr;
}

/// Whether `view` is on `screen`.
bool isOn(const UIView& view, const std::shared_ptr<UIView>& screen) {
  return screen && (&view == screen.get() || view.isDescendantOfView(screen.get()));
}

/// Whether a page key can scroll `scroll`: a person sees it and its content is taller than it.
bool pageable(const UIScrollView& scroll, const UIView& screen) {
  return scroll.scrollEnabled && scroll.maximumContentOffset().y > 0 && reachable(scroll, screen);
}

/// The largest scroll view under `view` a page key can scroll; null when there is none.
std::shared_ptr<UIScrollView> largestPageable(const std::shared_ptr<UIView>& view, const UIView& screen) {
  if (view->isHidden() || view->alpha() < 0.01) return nullptr;
  std::shared_ptr<UIScrollView> best;
  auto area = [](const UIView& v) { return v.bounds().width() * v.bounds().height(); };
  if (auto scroll = std::dynamic_pointer_cast<UIScrollView>(view); scroll && pageable(*scroll, screen)) best = scroll;
  for (const auto& sub : view->subviews()) {
    auto found = largestPageable(sub, screen);
    if (found && (!best || area(*found) > area(*best))) best = found;
  }
  return best;
}

}  // namespace

UIKeyboardFocus& UIKeyboardFocus::shared() {
  static foundation::NeverDestroyed<UIKeyboardFocus> focus;
  return *focus;
}

std::vector<std::shared_ptr<UIView>> UIKeyboardFocus::focusableViews() {
  std::vector<std::shared_ptr<UIView>> views;
  auto screen = frontScreen();
  if (!screen) return views;
  collect(screen, *screen, views);
  // Reading order: rows from the top (to the point), left to right within a row.
  std::stable_sort(views.begin(), views.end(), [](const auto& a, const auto& b) {
    const CGRect fa = a->convertRectToView(a->bounds(), nullptr), fb = b->convertRectToView(b->bounds(), nullptr);
    const double ya = std::floor(fa.origin.y), yb = std::floor(fb.origin.y);
    if (ya != yb) return ya < yb;
    return fa.origin.x < fb.origin.x;
  });
  return views;
}

std::shared_ptr<UIView> UIKeyboardFocus::focusedView() {
  auto view = focused_.lock();
  if (!view) return nullptr;
  // Under a sheet the view keeps the focus, without its ring, for when the sheet has gone.
  followFrontScreen();
  if (!ringShown_) return nullptr;
  auto views = focusableViews();
  if (std::find(views.begin(), views.end(), view) == views.end()) {
    focus(nullptr);
    return nullptr;
  }
  return view;
}

void UIKeyboardFocus::showRing(UIView& view) {
  savedBorderWidth_ = view.layer()->borderWidth();
  savedBorderColor_ = view.layer()->borderColor();
  view.layer()->setBorderWidth(kRingWidth);
  view.layer()->setBorderColor(ringColourFor(view));
  ringShown_ = true;
}

void UIKeyboardFocus::hideRing(UIView& view) {
  view.layer()->setBorderWidth(savedBorderWidth_);
  view.layer()->setBorderColor(savedBorderColor_);
  ringShown_ = false;
}

void UIKeyboardFocus::focus(const std::shared_ptr<UIView>& view) {
  auto old = focused_.lock();
  if (old == view) return;
  if (old) {
    if (ringShown_) hideRing(*old);
    if (auto* table = dynamic_cast<UITableView*>(old.get())) table->setShowsSelection(false);
  }
  focused_ = view;
  ringShown_ = false;
  if (!view) return;
  showRing(*view);
  if (auto* table = dynamic_cast<UITableView*>(view.get())) {
    table->setShowsSelection(true);
    // The selected row, or the first one in view, comes into view: a scrolled list stays where
    // it is rather than jumping to its top.
    table->moveSelection(0);
  }
  if (auto field = std::dynamic_pointer_cast<UITextField>(view)) field->becomeFirstResponder();
}

void UIKeyboardFocus::followFrontScreen() {
  auto view = focused_.lock();
  if (!view) return;
  const bool inFront = isOn(*view, frontScreen());
  if (!inFront && ringShown_) {
    hideRing(*view);
  } else if (inFront && !ringShown_) {
    showRing(*view);
  } else if (ringShown_) {
    // What lies behind may have changed (pages slide under the dots): the ring follows.
    const UIColor colour = ringColourFor(*view);
    if (view->layer()->borderColor() != colour) view->layer()->setBorderColor(colour);
  }
}

bool UIKeyboardFocus::cancelPendingDelete() {
  // A swipe by the mouse ends the keyboard's focus, so the table is looked for on the screen in
  // front rather than only among what the keyboard focuses.
  auto screen = frontScreen();
  UITableView* table = screen ? swipedTable(*screen, *screen) : nullptr;
  if (!table) return false;
  table->closeSwipe();
  return true;
}

bool UIKeyboardFocus::move(int step) {
  auto views = focusableViews();
  if (auto field = UITextField::editingField()) field->resignFirstResponder();
  if (views.empty()) {
    focus(nullptr);
    return false;
  }
  auto current = focused_.lock();
  auto it = std::find(views.begin(), views.end(), current);
  long index;
  if (it == views.end()) {
    index = step > 0 ? 0 : static_cast<long>(views.size()) - 1;
  } else {
    const long n = static_cast<long>(views.size());
    index = ((static_cast<long>(it - views.begin()) + step) % n + n) % n;
  }
  focus(views[static_cast<std::size_t>(index)]);
  return true;
}

bool UIKeyboardFocus::moveInColumn(int step) {
  auto views = focusableViews();
  if (views.empty()) return false;
  const auto current = focusedView();
  auto it = std::find(views.begin(), views.end(), current);
  const long last = static_cast<long>(views.size()) - 1;
  // With no choice focused yet, Down starts at the first and Up at the last; the ends hold.
  const long index = it == views.end() ? (step > 0 ? 0 : last)
                                       : std::clamp<long>(static_cast<long>(it - views.begin()) + step, 0, last);
  focus(views[static_cast<std::size_t>(index)]);
  return true;
}

bool UIKeyboardFocus::activate(UIView& view) {
  if (auto* table = dynamic_cast<UITableView*>(&view)) {
    auto path = table->indexPathForSelectedRow();
    if (!path) return table->moveSelection(0);
    // The row's revealed Delete button: working it is the second step of deleting.
    if (table->swipedRow() == path) {
      if (auto button = table->swipeDeleteButton()) return activate(*button);
    }
    if (auto control = rowControl(*table, *path)) return activate(*control);
    if (auto delegate = table->tableDelegate.lock()) delegate->didSelectRowAtIndexPath(*table, *path);
    return true;
  }
  if (auto* toggle = dynamic_cast<UISwitch*>(&view)) {
    toggle->setOn(!toggle->isOn(), true);
    toggle->sendActionsForControlEvents(UIControlEventValueChanged);
    return true;
  }
  if (dynamic_cast<UITextField*>(&view)) return false;
  if (auto* control = dynamic_cast<UIControl*>(&view)) {
    // What a click does: down, then up inside.
    control->sendActionsForControlEvents(UIControlEventTouchDown);
    control->sendActionsForControlEvents(UIControlEventTouchUpInside);
    return true;
  }
  return false;
}

bool UIKeyboardFocus::page(int direction) {
  auto screen = frontScreen();
  if (!screen) return false;
  // The scroll view around the focused view, else the largest one a person sees on the screen.
  std::shared_ptr<UIScrollView> target;
  for (auto view = focusedView(); view && !target; view = view->superview()) {
    if (auto scroll = std::dynamic_pointer_cast<UIScrollView>(view); scroll && pageable(*scroll, *screen)) target = scroll;
  }
  if (!target) target = largestPageable(screen, *screen);
  if (!target) return false;
  auto* table = dynamic_cast<UITableView*>(target.get());
  const bool tableFocused = table && focusedView() == target;
  if (tableFocused) table->closeSwipe();
  const double before = target->contentOffset().y;
  const bool scrolled = target->scrollByPage(direction);
  if (!tableFocused) return scrolled;
  // The selection goes along with the page, and to the first or last row at the content's end.
  auto path = table->indexPathForSelectedRow();
  const double moved = target->contentOffset().y - before;
  const CGRect row = path ? table->rectForRowAtIndexPath(*path) : CGRect{};
  const long rows = row.height() > 0 ? std::lround(std::fabs(moved) / row.height()) : 0;
  return table->moveSelection(scrolled && rows > 0 ? direction * rows : direction * 1000000) || scrolled;
}

bool UIKeyboardFocus::pressSpace() {
  auto view = focusedView();
  return view && activate(*view);
}

bool UIKeyboardFocus::pressKey(UIKey key) {
  if (key == UIKey::Tab) return move(1);
  if (key == UIKey::BackTab) return move(-1);
  if (key == UIKey::PageUp || key == UIKey::PageDown) return page(key == UIKey::PageUp ? -1 : 1);
  if (key == UIKey::Up || key == UIKey::Down) {
    // An alert, a menu or the share sheet is a column of choices: the arrows go through them.
    auto screen = frontScreen();
    if (screen && dynamic_cast<detail::AlertSheetView*>(screen.get())) return moveInColumn(key == UIKey::Up ? -1 : 1);
  }
  auto view = focusedView();
  if (!view) return false;
  auto keep = view;
  if (auto* table = dynamic_cast<UITableView*>(view.get())) {
    switch (key) {
      case UIKey::Up: table->closeSwipe(); return table->moveSelection(-1);
      case UIKey::Down: table->closeSwipe(); return table->moveSelection(1);
      case UIKey::Home: table->closeSwipe(); return table->moveSelection(-1000000);
      case UIKey::End: table->closeSwipe(); return table->moveSelection(1000000);
      case UIKey::Delete:
      case UIKey::Backspace: {
        // As a swipe does: the row's Delete button shows, and only working it deletes; pressed
        // again, the key leaves it as it is.
        auto path = table->indexPathForSelectedRow();
        return path && table->revealDeleteButton(*path);
      }
      case UIKey::Return: return activate(*table);
      default: return false;
    }
  }
  if (auto* dots = dynamic_cast<UIPageControl*>(view.get()); dots && (key == UIKey::Left || key == UIKey::Right)) {
    const int next = std::clamp(dots->currentPage() + (key == UIKey::Left ? -1 : 1), 0,
                                std::max(0, dots->numberOfPages() - 1));
    if (next == dots->currentPage()) return true;
    dots->setCurrentPage(next);
    // As a tap on that side of the dots does.
    dots->sendActionsForControlEvents(UIControlEventTouchUpInside);
    dots->sendActionsForControlEvents(UIControlEventValueChanged);
    return true;
  }
  if (key == UIKey::Return) return activate(*view);
  return false;
}

}  // namespace uikit
