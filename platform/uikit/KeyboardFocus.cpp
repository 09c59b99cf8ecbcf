#include "platform/uikit/KeyboardFocus.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/Application.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace uikit {

namespace {

/// The ring around the focused view: wide enough to see on any background.
constexpr double kRingWidth = 3;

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

}  // namespace

UIKeyboardFocus& UIKeyboardFocus::shared() {
  static UIKeyboardFocus focus;
  return focus;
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
  auto views = focusableViews();
  if (std::find(views.begin(), views.end(), view) == views.end()) {
    focus(nullptr);
    return nullptr;
  }
  return view;
}

void UIKeyboardFocus::focus(const std::shared_ptr<UIView>& view) {
  if (auto old = focused_.lock(); old && old != view && hasSavedBorder_) {
    old->layer()->setBorderWidth(savedBorderWidth_);
    old->layer()->setBorderColor(savedBorderColor_);
    if (auto* table = dynamic_cast<UITableView*>(old.get())) table->setShowsSelection(false);
  }
  if (focused_.lock() == view) return;
  focused_ = view;
  hasSavedBorder_ = false;
  if (!view) return;
  savedBorderWidth_ = view->layer()->borderWidth();
  savedBorderColor_ = view->layer()->borderColor();
  hasSavedBorder_ = true;
  view->layer()->setBorderWidth(kRingWidth);
  view->layer()->setBorderColor(UIColor::systemBlueColor());
  if (auto* table = dynamic_cast<UITableView*>(view.get())) {
    table->setShowsSelection(true);
    if (!table->indexPathForSelectedRow()) table->moveSelection(0);
  }
  if (auto field = std::dynamic_pointer_cast<UITextField>(view)) field->becomeFirstResponder();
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

bool UIKeyboardFocus::activate(UIView& view) {
  if (auto* table = dynamic_cast<UITableView*>(&view)) {
    auto path = table->indexPathForSelectedRow();
    if (!path) return table->moveSelection(0);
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

bool UIKeyboardFocus::pressSpace() {
  auto view = focusedView();
  return view && activate(*view);
}

bool UIKeyboardFocus::pressKey(UIKey key) {
  if (key == UIKey::Tab) return move(1);
  if (key == UIKey::BackTab) return move(-1);
  auto view = focusedView();
  if (!view) return false;
  auto keep = view;
  if (auto* table = dynamic_cast<UITableView*>(view.get())) {
    switch (key) {
      case UIKey::Up: return table->moveSelection(-1);
      case UIKey::Down: return table->moveSelection(1);
      case UIKey::Home: return table->moveSelection(-1000000);
      case UIKey::End: return table->moveSelection(1000000);
      case UIKey::Delete:
      case UIKey::Backspace: {
        auto path = table->indexPathForSelectedRow();
        if (!path || !table->deleteRow(*path)) return false;
        // The row below takes the selection, so that Delete can go on.
        table->moveSelection(0);
        return true;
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
