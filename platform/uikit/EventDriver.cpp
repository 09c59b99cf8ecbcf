/*
 * Turns screen-point touches, wheel turns and keys into deliveries to the application's views. A
 * touch goes down on the hit-tested view, which gathers the enabled gesture recognisers from that
 * view up to its root and the nearest enabled control. Each move goes to every recogniser and then
 * the control, and the first recogniser to claim the touch may cancel the control's part in it. On
 * lift, a touch that neither a control nor a recogniser took is offered as an unclaimed tap up the
 * superview chain. The members hit_, control_, recognizers_, start_, time_ and event_ hold one
 * touch and are cleared on lift. Keys go to the text field being edited, else to the keyboard
 * focus, and Escape tries a fixed order of things to close.
 */
#include "platform/uikit/EventDriver.h"

#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/Event.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/KeyboardFocus.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace uikit {

namespace {
// Subtracts the window's frame origin, so a window at (100, 50) turns screen (130, 70) into (30,
// 20); a view with no window keeps the screen point.
CGPoint toWindow(const UIView& view, CGPoint screen) {
  auto* window = view.window();
  if (!window) return screen;
  CGRect f = window->frame();
  return {screen.x - f.origin.x, screen.y - f.origin.y};
}
}  // namespace

UIEventDriver& UIEventDriver::shared() {
  static foundation::NeverDestroyed<UIEventDriver> driver;
  return *driver;
}

void UIEventDriver::touchDown(CGPoint screenPoint) {
  // The mouse takes over from the keyboard: its focus ring goes.
  UIKeyboardFocus::shared().focus(nullptr);
  // The previous touch's state is cleared even when nothing is hit; hit_ stays null then, so the
  // move and up that follow return at once.
  hit_ = UIApplication::shared().hitTest(screenPoint);
  control_.reset();
  recognizers_.clear();
  claimed_ = false;
  time_ = dispatch::Clock::current().uptime();
  event_.reset();
  if (!hit_) return;
  event_ = UIEvent::touchEvent(hit_);
  // Held for the rest of the call, so everything delivered below belongs to event_ in its Began
  // phase.
  UIEventDelivery delivery(event_, UITouchPhase::Began);
  CGPoint w = toWindow(*hit_, screenPoint);
  start_ = w;
  // Gathered innermost first, from the hit view through every superview. Disabled recognisers are
  // skipped.
  for (UIView* v = hit_.get(); v; v = v->superviewPointer())
    for (auto& r : v->gestureRecognizers())
      if (r->enabled) recognizers_.push_back(r);
  for (auto& r : recognizers_) r->touchBegan(w);
  // Only the nearest enabled control takes the touch. Its point is converted from the window (a
  // null view).
  for (UIView* v = hit_.get(); v; v = v->superviewPointer()) {
    if (auto* c = dynamic_cast<UIControl*>(v); c && c->isEnabled()) {
      control_ = std::static_pointer_cast<UIControl>(c->shared_from_this());
      break;
    }
  }
  if (control_) control_->touchBegan(control_->convertPointFromView(w, nullptr));
}

void UIEventDriver::touchMove(CGPoint screenPoint) {
  if (!hit_) return;
  CGPoint w = toWindow(*hit_, screenPoint);
  double now = dispatch::Clock::current().uptime();
  // When the clock has not advanced, the move is stamped a frame later, so a pan's velocity never
  // divides by zero: time_ 2.0 and now 2.0 give 2.0167.
  if (now <= time_) now = time_ + 1.0 / 60;
  time_ = now;
  deliverMove(w, now);
}

void UIEventDriver::deliverMove(CGPoint w, double time) {
  UIEventDelivery delivery(event_, UITouchPhase::Moved);
  const double dx = w.x - start_.x, dy = w.y - start_.y;
  if (!claimed_ && control_ && control_->tracksHorizontalDrags() && std::fabs(dx) > std::fabs(dy) &&
      std::hypot(dx, dy) >= UIPanGestureRecognizer::kBeginDistance) {
    // A sideways drag of a control that follows drags (a switch's thumb) stays the control's,
    // before any pan of the views around it begins: a table does not take it for a scroll or a
    // swipe.
    for (auto& r : recognizers_) r->reset();
    recognizers_.clear();
    // Setting claimed_ keeps any later recogniser from cancelling the control; with the list
    // emptied, touchUp delivers the lift to the control alone.
    claimed_ = true;
  }
  // Every recogniser sees each move. Only the first claim counts.
  for (auto& r : recognizers_)
    if (r->touchMoved(w, time) && !claimed_) {
      claimed_ = true;
      if (r->cancelsTouchesInView && control_) {
        // The control sees its touch cancelled; the recogniser goes on with it.
        {
          // The Cancelled phase lasts only for the control's touchCancelled call.
          UIEventDelivery cancelled(event_, UITouchPhase::Cancelled);
          control_->touchCancelled();
        }
        // Without a control, the moves and the lift below skip it, and touchUp treats taps as free
        // to recognise.
        control_.reset();
      }
    }
  if (control_) control_->touchMoved(control_->convertPointFromView(w, nullptr));
}

void UIEventDriver::touchUp(CGPoint screenPoint) {
  if (!hit_) return;
  // This local copy keeps the view held for the unclaimed-tap walk after the deliveries below.
  auto hit = hit_;
  CGPoint w = toWindow(*hit, screenPoint);
  // The lift is stamped at least a frame after the last move, for the same reason as in touchMove.
  double now = std::max(dispatch::Clock::current().uptime(), time_ + 1.0 / 60);
  bool controlTook = control_ != nullptr;
  bool recognised = claimed_;
  UIEventDelivery delivery(event_, UITouchPhase::Ended);
  if (control_) control_->touchEnded(control_->convertPointFromView(w, nullptr));
  for (auto& r : recognizers_) {
    // A control that tracked the touch keeps taps to itself.
    if (controlTook && dynamic_cast<UITapGestureRecognizer*>(r.get())) {
      r->reset();
      continue;
    }
    // A recognition shows as a rise in the count that setState bumps whenever it fires actions.
    int before = r->recognitions();
    r->touchEnded(w, now);
    if (r->recognitions() != before) recognised = true;
  }
  if (!controlTook && !recognised) {
    // The tap is offered from the hit view outward until one view's handleUnclaimedTap returns
    // true.
    for (UIView* v = hit.get(); v; v = v->superviewPointer())
      if (v->handleUnclaimedTap(*hit)) break;
  }
  // claimed_ is left as it is; the next touchDown resets it.
  hit_.reset();
  control_.reset();
  recognizers_.clear();
  event_.reset();
}

void UIEventDriver::tap(CGPoint screenPoint) {
  touchDown(screenPoint);
  touchUp(screenPoint);
}

void UIEventDriver::tap(const UIView& view) {
  CGRect b = view.bounds();
  // The bounds' centre is mapped to window coordinates and then offset by the window's origin,
  // which is the inverse of toWindow. For example, bounds (0, 0, 40, 20) give the centre (20, 10).
  CGPoint centre{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  CGPoint w = view.convertPointToView(centre, nullptr);
  if (auto* window = view.window()) w = {w.x + window->frame().origin.x, w.y + window->frame().origin.y};
  tap(w);
}

void UIEventDriver::drag(const std::vector<CGPoint>& path, double seconds) {
  if (path.empty()) return;
  touchDown(path.front());
  // Five points over 1 second give steps of 0.25. A single point gives 0, so the touch goes down
  // and up there.
  double step = path.size() > 1 ? seconds / static_cast<double>(path.size() - 1) : 0;
  double t = time_;
  for (std::size_t i = 1; i < path.size(); ++i) {
    t += step;
    time_ = t - 1e-12;
    // Moves are stamped with the path's own times so velocities follow the path.
    CGPoint p = path[i];
    // Once the touch has ended, the remaining points are dropped, and touchUp then returns early.
    if (!hit_) break;
    deliverMove(toWindow(*hit_, p), t);
    // time_ ends at the last move's stamp, so touchUp stamps the lift at least a frame later.
    time_ = t;
  }
  touchUp(path.back());
}

bool UIEventDriver::scrollWheel(CGPoint screenPoint, CGSize delta) {
  // The walk runs from the hit view outward, and the first scroll view that moves ends it. A miss
  // leaves hit null, so the result is false.
  auto hit = UIApplication::shared().hitTest(screenPoint);
  for (UIView* v = hit.get(); v; v = v->superviewPointer())
    if (auto* scroll = dynamic_cast<UIScrollView*>(v); scroll && scroll->scrollByWheel(delta)) return true;
  return false;
}

void UIEventDriver::typeText(const std::string& text) {
  // With no field being edited, only a single space has any effect.
  if (auto field = UITextField::editingField()) field->insertText(text);
  else if (text == " ") UIKeyboardFocus::shared().pressSpace();
}

namespace {
bool escape() {
  // A row's Delete button, revealed by a swipe or the keyboard, goes back before anything closes.
  if (UIKeyboardFocus::shared().cancelPendingDelete()) return true;
  auto window = UIApplication::shared().keyWindow();
  std::vector<std::shared_ptr<UIViewController>> chain;
  // The chain runs from the root through each presented controller. The walk below goes from the
  // topmost back to the root, and the first controller to take Escape ends it.
  for (auto c = window ? window->rootViewController() : nullptr; c; c = c->presentedViewController()) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if ((*it)->accessibilityPerformEscape()) return true;
  // The key counts as taken only when the field gives up first responder.
  if (auto field = UITextField::editingField()) return field->resignFirstResponder();
  // Nothing in front to close: back one screen, as the bar's back button goes. The screen on top
  // decides first: one holding work not yet saved asks before it is left.
  auto* navigation = window ? dynamic_cast<UINavigationController*>(window->rootViewController().get()) : nullptr;
  // Going back needs more than one screen on the stack, no transition under way, and a visible
  // back button.
  if (navigation && navigation->viewControllers().size() > 1 && !navigation->isTransitioning() &&
      !navigation->topViewController()->navigationItem.hidesBackButton) {
    if (navigation->topViewController()->accessibilityPerformEscape()) return true;
    navigation->popViewControllerAnimated(true);
    return true;
  }
  return false;
}
}  // namespace

bool UIEventDriver::pressKey(UIKey key) {
  if (key == UIKey::Escape) return escape();
  auto field = UITextField::editingField();
  // The page keys scroll what is around the field: a field has one line.
  if (!field || key == UIKey::Tab || key == UIKey::BackTab || key == UIKey::PageUp || key == UIKey::PageDown)
    return UIKeyboardFocus::shared().pressKey(key);
  switch (key) {
    case UIKey::Backspace: field->deleteBackward(); break;
    case UIKey::Delete: field->deleteForward(); break;
    case UIKey::Left: field->moveCaretLeft(); break;
    case UIKey::Right: field->moveCaretRight(); break;
    case UIKey::Up:
    case UIKey::Home: field->moveCaretToStart(); break;
    case UIKey::Down:
    case UIKey::End: field->moveCaretToEnd(); break;
    case UIKey::SelectAll: field->selectAll(); break;
    case UIKey::Return: field->insertText("\n"); break;
    case UIKey::Tab:
    case UIKey::BackTab:
    case UIKey::PageUp:
    case UIKey::PageDown:
    case UIKey::Escape: return false;
  }
  return true;
}

void UIEventDriver::postKeyboardNotification(const std::string& name, foundation::Dictionary userInfo) {
  // The notification is posted with an empty object.
  foundation::NotificationCenter::defaultCenter().post(name, {}, std::move(userInfo));
}

void UIEventDriver::postOrientationChange() {
  foundation::NotificationCenter::defaultCenter().post(UIDeviceOrientationDidChangeNotification);
}

foundation::Dictionary UIEventDriver::keyboardUserInfo(const CGRect& endFrame, double duration, int curve) {
  foundation::Dictionary info;
  // The end frame is stored boxed. The duration and the curve are stored as given.
  info.set(UIKeyboardFrameEndUserInfoKey, boxRect(endFrame));
  info.set(UIKeyboardAnimationDurationUserInfoKey, duration);
  info.set(UIKeyboardAnimationCurveUserInfoKey, curve);
  return info;
}

}  // namespace uikit
