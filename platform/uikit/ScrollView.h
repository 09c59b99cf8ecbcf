#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/View.h"

namespace uikit {

class UIScrollView;

/// What a scroll view tells its delegate.
class UIScrollViewDelegate {
 public:
  virtual ~UIScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(UIScrollView& /*scrollView*/) {}
  virtual void scrollViewWillBeginDragging(UIScrollView& /*scrollView*/) {}
  virtual void scrollViewDidEndDragging(UIScrollView& /*scrollView*/, bool /*decelerate*/) {}
  virtual void scrollViewDidEndDecelerating(UIScrollView& /*scrollView*/) {}
  virtual void scrollViewDidEndScrollingAnimation(UIScrollView& /*scrollView*/) {}
};

/// A view whose bounds origin is its content offset. A drag scrolls it (with paging, it settles
/// on the nearest page in the drag's direction); setting the offset tells the delegate it
/// scrolled but starts no drag.
class UIScrollView : public UIView {
 public:
  UIScrollView();
  std::string className() const override { return "UIScrollView"; }
  CGPoint contentOffset() const { return bounds().origin; }
  void setContentOffset(CGPoint offset, bool animated = false);
  /// Scrolls the least distance that brings `rect` (in content coordinates) into view, within
  /// the content size; nothing happens, and the delegate hears nothing, when it is in view.
  void scrollRectToVisible(const CGRect& rect, bool animated);
  CGSize contentSize;
  UIEdgeInsets contentInset;
  bool pagingEnabled = false;
  bool scrollEnabled = true;
  bool bounces = true;
  bool showsHorizontalScrollIndicator = true;
  bool showsVerticalScrollIndicator = true;
  std::weak_ptr<UIScrollViewDelegate> delegate;
  void flashScrollIndicators() { ++indicatorFlashes; }
  /// Where the scroll indicators show when the view shows the content at `visible` (its bounds,
  /// or their presentation values during an animation), in content coordinates: a thin bar
  /// along the trailing edge whose length and place tell how much of the content is in view and
  /// where, and one along the bottom for the width. None on an axis whose indicator is off or
  /// whose content fits. On the desktop they stay while the content overflows, as scroll bars
  /// do, so that a long list says it is long before it is scrolled.
  struct ScrollIndicators {
    std::optional<CGRect> vertical, horizontal;
  };
  ScrollIndicators scrollIndicatorsAt(const CGRect& visible) const;
  /// Scrolls one page up (`direction` < 0) or down: the view's height less a strip that stays in
  /// view, so that the reader keeps their place; within the content. False, with the offset
  /// unchanged, when the view cannot move that way.
  bool scrollByPage(int direction);
  int indicatorFlashes = 0;
  bool isDragging() const { return dragging_; }
  const std::shared_ptr<class UIPanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
  void didMoveToSuperview() override;
  /// Lays out the subviews, then takes the content size the content's constraints give, on the
  /// axes they give one (a descendant tied to the trailing, bottom or centre edge). An offset
  /// left beyond the content by a smaller content or a larger view is brought back inside.
  void layoutSubviews() override;
  /// The largest offset on each axis: the content's size less the view's, never below zero.
  CGPoint maximumContentOffset() const;
  /// Scrolls by a mouse wheel's `delta` (points, positive to the right and down) within the
  /// content. A paging scroll view goes one page in the wheel's direction, animated. False, with
  /// the offset unchanged, when the view cannot move that way (the wheel then goes to an outer
  /// scroll view).
  bool scrollByWheel(CGSize delta);

 protected:
  /// Called after every change of the content offset, before the delegate hears of it; a table
  /// lays out the rows that came into view here.
  virtual void contentOffsetDidChange() {}
  /// Offered every state of a drag (a UIGestureRecognizerState) with where it started (content
  /// coordinates) and how far it went; content that takes the drag's first state (a table row
  /// swiped sideways) gets the rest of it, and the view does not scroll meanwhile.
  virtual bool panTakenByContent(int /*state*/, CGPoint /*start*/, CGPoint /*translation*/) { return false; }

 private:
  void handlePan();
  void keepOffsetInsideContent();
  std::shared_ptr<class UIPanGestureRecognizer> pan_;
  CGPoint dragStartOffset_;
  bool dragging_ = false;
  bool contentTookPan_ = false;
};

}  // namespace uikit
