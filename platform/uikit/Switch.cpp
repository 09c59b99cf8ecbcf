#include "platform/uikit/Switch.h"

#include <cmath>

RUNTIME_CLASS(uikit::UISwitch, uikit::UIControl, "UISwitch");

namespace uikit {

UISwitch::UISwitch() { setFrame({0, 0, 51, 31}); }

void UISwitch::setOn(bool on, bool /*animated*/) { on_ = on; }

namespace {
/// How far the touch must go sideways before it drags the thumb rather than taps.
constexpr CGFloat kThumbDragPoints = 6;
}  // namespace

void UISwitch::touchBegan(CGPoint point) {
  touchStart_ = point;
  dragged_ = false;
  UIControl::touchBegan(point);
}

void UISwitch::touchMoved(CGPoint point) {
  if (std::abs(point.x - touchStart_.x) >= kThumbDragPoints) dragged_ = true;
  UIControl::touchMoved(point);
}

void UISwitch::touchEnded(CGPoint point) {
  bool wasTracking = isTracking();
  bool inside = pointInside(point);
  UIControl::touchEnded(point);
  if (!wasTracking) return;
  // A dragged thumb rests on the side it was let go on; a tap flips the switch.
  const bool next = dragged_ ? point.x > bounds().size.width / 2 : (inside ? !on_ : on_);
  dragged_ = false;
  if (next == on_) return;
  on_ = next;
  sendActionsForControlEvents(UIControlEventValueChanged);
}

}  // namespace uikit
