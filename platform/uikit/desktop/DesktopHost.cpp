/*
 * Two hosts feed desktop input to the toolkit. WindowDesktopHost serves a single window: it
 * hit-tests presses itself and follows the touch on the control it began on, holding that control
 * weakly and keeping the touch's event from press to release. ApplicationDesktopHost has no state
 * of its own: it passes touches, wheel, text and keys to the shared event driver and takes its
 * views from the application's windows. Its resize tells the screen, then every controller, then
 * every window.
 */
#include "platform/uikit/desktop/DesktopHost.h"

#include "platform/uikit/Application.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/Event.h"
#include "platform/uikit/EventDriver.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace uikit {

WindowDesktopHost::WindowDesktopHost(std::shared_ptr<UIWindow> window) : window_(std::move(window)) {}

std::vector<std::shared_ptr<UIView>> WindowDesktopHost::displayedViews() {
  if (!window_) return {};
  return {window_};
}

void WindowDesktopHost::handleTouch(DesktopTouchPhase phase, CGPoint location) {
  if (!window_) return;
  if (phase == DesktopTouchPhase::Began) {
    // Each press starts afresh, so a control left over from a touch that never ended is dropped.
    tracked_.reset();
    auto hit = window_->hitTest(location);
    event_ = hit ? UIEvent::touchEvent(hit) : nullptr;
    UIEventDelivery delivery(event_, UITouchPhase::Began);
    // Walks up from the hit view to the nearest control; a disabled one ends the search, so no
    // control around it takes the touch.
    for (auto v = hit; v; v = v->superview()) {
      if (auto* control = dynamic_cast<UIControl*>(v.get())) {
        if (!control->isEnabled()) break;
        tracked_ = v;
        control->setHighlighted(true);
        control->sendActionsForControlEvents(UIControlEventTouchDown);
        break;
      }
    }
    return;
  }
  // The weak hold means later phases do nothing when no control took the press or the control has
  // since gone away.
  auto view = tracked_.lock();
  auto* control = dynamic_cast<UIControl*>(view.get());
  if (!control) return;
  // Converted into the control's own coordinates: a drag leaving its bounds turns the highlight
  // off, and a release there counts as up-outside.
  bool inside = control->pointInside(control->convertPointFromView(location, nullptr));
  // Copied before the resets below, so the ending delivery still carries this touch's event.
  auto event = event_;
  switch (phase) {
    case DesktopTouchPhase::Began: break;
    case DesktopTouchPhase::Moved: control->setHighlighted(inside); break;
    case DesktopTouchPhase::Ended: {
      tracked_.reset();
      event_.reset();
      UIEventDelivery delivery(event, UITouchPhase::Ended);
      control->setHighlighted(false);
      control->sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
      break;
    }
    case DesktopTouchPhase::Cancelled: {
      tracked_.reset();
      event_.reset();
      UIEventDelivery delivery(event, UITouchPhase::Cancelled);
      control->setHighlighted(false);
      control->sendActionsForControlEvents(UIControlEventTouchCancel);
      break;
    }
  }
}

void WindowDesktopHost::insertText(const std::string& text) {
  if (onText) onText(text);
}

void WindowDesktopHost::pressKey(DesktopKey key) {
  if (onKey) onKey(key);
}

void WindowDesktopHost::resizeScreen(CGSize size) {
  if (!window_) return;
  // The window always fills the screen from the origin; its layout waits for the next pass.
  window_->setFrame({0, 0, size.width, size.height});
  window_->setNeedsLayout();
}

std::vector<std::shared_ptr<UIView>> ApplicationDesktopHost::displayedViews() {
  std::vector<std::shared_ptr<UIView>> views;
  for (auto& window : UIApplication::shared().windows()) views.push_back(std::move(window));
  return views;
}

void ApplicationDesktopHost::handleTouch(DesktopTouchPhase phase, CGPoint location) {
  auto& driver = UIEventDriver::shared();
  switch (phase) {
    case DesktopTouchPhase::Began: driver.touchDown(location); break;
    case DesktopTouchPhase::Moved: driver.touchMove(location); break;
    // A touch the desktop takes back (the pointer grabbed elsewhere) ends where it was last seen.
    case DesktopTouchPhase::Ended:
    case DesktopTouchPhase::Cancelled: driver.touchUp(location); break;
  }
}

void ApplicationDesktopHost::scrollWheel(CGPoint location, CGSize delta) {
  UIEventDriver::shared().scrollWheel(location, delta);
}

void ApplicationDesktopHost::insertText(const std::string& text) { UIEventDriver::shared().typeText(text); }

void ApplicationDesktopHost::pressKey(DesktopKey key) {
  // The optional handler sees only the keys the event driver did not take.
  if (!UIEventDriver::shared().pressKey(key) && onKey) onKey(key);
}

bool ApplicationDesktopHost::shouldClose(std::function<void()> close) {
  // With no handler the window closes at once; otherwise the handler's answer decides.
  return !onCloseRequest || onCloseRequest(std::move(close));
}

void ApplicationDesktopHost::resizeScreen(CGSize size) {
  const CGRect bounds{0, 0, size.width, size.height};
  // An unchanged size returns here, so repeated size reports never resend the transition to the
  // controllers.
  if (UIScreen::main().bounds() == bounds) return;
  UIScreen::main().setBounds(bounds);
  for (auto& window : UIApplication::shared().windows()) {
    // The controllers hear of the new size first, as on a rotation: a pager keeps its page.
    for (auto c = window->rootViewController(); c; c = c->presentedViewController())
      c->viewWillTransitionToSize(size, nullptr);
    window->setFrame(bounds);
    window->setNeedsLayout();
  }
}

}  // namespace uikit
