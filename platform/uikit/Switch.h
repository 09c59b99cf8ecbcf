#pragma once
#include <string>

#include "platform/uikit/Control.h"

namespace uikit {

/// An on/off switch. setOn sends nothing; a tap toggles it and sends value-changed, and so does
/// a drag of its thumb that ends on the other side (wherever the touch is let go).
class UISwitch : public UIControl {
 public:
  UISwitch();
  std::string className() const override { return "UISwitch"; }
  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  std::optional<UIColor> onTintColor;
  void touchBegan(CGPoint point) override;
  void touchMoved(CGPoint point) override;
  void touchEnded(CGPoint point) override;
  bool tracksHorizontalDrags() const override { return true; }
  CGSize intrinsicContentSize() const override { return {51, 31}; }

 private:
  bool on_ = false;
  CGPoint touchStart_;
  bool dragged_ = false;
};

}  // namespace uikit
