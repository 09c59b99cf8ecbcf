/*
 * Keeps a page control's page count and current page in range, and turns a tap on its left or
 * right half into a one-page move, sent as value-changed after the control's own touch-up
 * handling.
 */
#include "platform/uikit/PageControl.h"

#include <algorithm>

RUNTIME_CLASS(uikit::UIPageControl, uikit::UIControl, "UIPageControl");

namespace uikit {

void UIPageControl::setNumberOfPages(int pages) {
  pages_ = std::max(0, pages);
  current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
  setHidden(hidesForSinglePage && pages_ <= 1);
}

void UIPageControl::setCurrentPage(int page) { current_ = std::clamp(page, 0, std::max(0, pages_ - 1)); }

void UIPageControl::touchEnded(CGPoint point) {
  const bool wasTracking = isTracking();
  const bool inside = pointInside(point);
  // The page moves before any action goes out: the touch-up-inside target reads the new page.
  bool moved = false;
  if (wasTracking && inside && pages_ > 0) {
    // A tap at exactly half the width counts as the right half and moves forward.
    int next = point.x < bounds().size.width / 2 ? current_ - 1 : current_ + 1;
    next = std::clamp(next, 0, pages_ - 1);
    moved = next != current_;
    current_ = next;
  }
  UIControl::touchEnded(point);
  if (moved) sendActionsForControlEvents(UIControlEventValueChanged);
}

}  // namespace uikit
