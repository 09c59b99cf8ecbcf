#include "platform/uikit/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/detail/LayoutEngine.h"

RUNTIME_CLASS(uikit::UIScrollView, uikit::UIView, "UIScrollView");

namespace uikit {

UIScrollView::UIScrollView() {
  setClipsToBounds(true);
  pan_ = std::make_shared<UIPanGestureRecognizer>();
}

void UIScrollView::didMoveToSuperview() {
  // The pan is wired once the view is a shared object, so its action can hold it weakly.
  if (pan_->view()) return;
  addGestureRecognizer(pan_);
  auto self = std::static_pointer_cast<UIScrollView>(shared_from_this());
  pan_->addTarget<UIScrollView>(self, "handlePan:", [](UIScrollView& v, UIGestureRecognizer&) { v.handlePan(); });
}

void UIScrollView::setContentOffset(CGPoint offset, bool animated) {
  CGRect b = bounds();
  const bool moved = b.origin != offset;
  b.origin = offset;
  setBounds(b);
  if (moved) contentOffsetDidChange();
  if (auto d = delegate.lock()) {
    d->scrollViewDidScroll(*this);
    if (animated) d->scrollViewDidEndScrollingAnimation(*this);
  }
}

void UIScrollView::layoutSubviews() {
  UIView::layoutSubviews();
  const UIView* root = this;
  while (root->superviewPointer()) root = root->superviewPointer();
  auto* engine = root->layoutEngineIfAny();
  if (!engine) return;
  auto [width, height] = engine->solvedContentSize(this);
  if (width) contentSize.width = *width;
  if (height) contentSize.height = *height;
  keepOffsetInsideContent();
}

CGPoint UIScrollView::maximumContentOffset() const {
  CGSize size = bounds().size;
  return {std::max<CGFloat>(0, contentSize.width - size.width), std::max<CGFloat>(0, contentSize.height - size.height)};
}

void UIScrollView::keepOffsetInsideContent() {
  // Only while nobody drags: a drag places the offset itself.
  if (dragging_) return;
  CGPoint offset = contentOffset(), most = maximumContentOffset();
  CGPoint kept{std::clamp<CGFloat>(offset.x, 0, most.x), std::clamp<CGFloat>(offset.y, 0, most.y)};
  if (kept != offset) setContentOffset(kept);
}

bool UIScrollView::scrollByWheel(CGSize delta) {
  if (!scrollEnabled || isHidden()) return false;
  CGPoint offset = contentOffset(), most = maximumContentOffset();
  CGSize size = bounds().size;
  CGPoint target{std::clamp<CGFloat>(offset.x + delta.width, 0, most.x),
                 std::clamp<CGFloat>(offset.y + delta.height, 0, most.y)};
  if (pagingEnabled && size.width > 0 && delta.width != 0) {
    // One notch, one page: a wheel has no drag to settle.
    double page = std::round(offset.x / size.width) + (delta.width > 0 ? 1 : -1);
    target.x = std::clamp<CGFloat>(page * size.width, 0, most.x);
  }
  if (target == offset) return false;
  setContentOffset(target, pagingEnabled);
  if (pagingEnabled) return true;
  // A plain scroll ends at once: what waits for the end of scrolling hears of it.
  if (auto d = delegate.lock()) d->scrollViewDidEndDecelerating(*this);
  return true;
}

namespace {

/// How thick an indicator is, and how far it keeps from the view's edges.
constexpr double kIndicatorThickness = 3;
constexpr double kIndicatorInset = 2.5;
/// The shortest an indicator gets, however long the content: short enough to move, long
/// enough to see and to point at.
constexpr double kIndicatorMinimumLength = 36;
/// What stays in view of the page just left after a page key: a line or two of text.
constexpr double kPageOverlap = 40;

/// An indicator's place along its axis: `start` and `length` of the track, the visible length,
/// the content's length and the offset.
std::pair<double, double> indicatorSpan(double start, double track, double visible, double content, double offset) {
  const double length = std::clamp(track * visible / content, std::min(kIndicatorMinimumLength, track), track);
  const double most = content - visible;
  const double progress = most > 0 ? std::clamp(offset / most, 0.0, 1.0) : 0.0;
  return {start + (track - length) * progress, length};
}

}  // namespace

UIScrollView::ScrollIndicators UIScrollView::scrollIndicatorsAt(const CGRect& visible) const {
  ScrollIndicators indicators;
  const double w = visible.width(), h = visible.height();
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return indicators;
  const bool vertical = showsVerticalScrollIndicator && contentSize.height > h + 0.5;
  const bool horizontal = showsHorizontalScrollIndicator && contentSize.width > w + 0.5;
  // With both, each track stops short of the corner the other one runs into.
  const double corner = vertical && horizontal ? kIndicatorThickness + kIndicatorInset : 0;
  if (vertical) {
    const double track = h - 2 * kIndicatorInset - corner;
    if (track > 0) {
      auto [y, length] = indicatorSpan(visible.minY() + kIndicatorInset, track, h, contentSize.height, visible.minY());
      indicators.vertical =
          CGRect{visible.maxX() - kIndicatorInset - kIndicatorThickness, y, kIndicatorThickness, length};
    }
  }
  if (horizontal) {
    const double track = w - 2 * kIndicatorInset - corner;
    if (track > 0) {
      auto [x, length] = indicatorSpan(visible.minX() + kIndicatorInset, track, w, contentSize.width, visible.minX());
      indicators.horizontal =
          CGRect{x, visible.maxY() - kIndicatorInset - kIndicatorThickness, length, kIndicatorThickness};
    }
  }
  return indicators;
}

bool UIScrollView::scrollByPage(int direction) {
  if (!scrollEnabled || isHidden() || direction == 0) return false;
  const CGPoint offset = contentOffset(), most = maximumContentOffset();
  const double height = bounds().height();
  const double page = std::max(height - kPageOverlap, height / 2);
  const double y = std::clamp<CGFloat>(offset.y + (direction < 0 ? -page : page), 0, most.y);
  if (y == offset.y) return false;
  setContentOffset({offset.x, y});
  // A page key's scroll ends at once, as a wheel's does.
  if (auto d = delegate.lock()) d->scrollViewDidEndDecelerating(*this);
  return true;
}

void UIScrollView::scrollRectToVisible(const CGRect& rect, bool animated) {
  CGPoint offset = contentOffset();
  CGSize size = bounds().size;
  auto axis = [](CGFloat current, CGFloat visible, CGFloat start, CGFloat length, CGFloat content) {
    if (!std::isfinite(start) || !std::isfinite(length)) return current;
    CGFloat next = current;
    if (start + length > next + visible) next = start + length - visible;
    if (start < next) next = start;
    return std::clamp<CGFloat>(next, 0, std::max<CGFloat>(0, content - visible));
  };
  CGPoint target{axis(offset.x, size.width, rect.origin.x, rect.size.width, contentSize.width),
                 axis(offset.y, size.height, rect.origin.y, rect.size.height, contentSize.height)};
  if (target.x == offset.x && target.y == offset.y) return;
  setContentOffset(target, animated);
}

void UIScrollView::handlePan() {
  auto state = pan_->state();
  {
    const CGPoint t = pan_->translationInView(nullptr);
    const CGPoint now = pan_->locationInView(this);
    const CGPoint start{now.x - t.x, now.y - t.y};
    if (state == UIGestureRecognizerState::Began) contentTookPan_ = panTakenByContent(static_cast<int>(state), start, t);
    else if (contentTookPan_) panTakenByContent(static_cast<int>(state), start, t);
    if (contentTookPan_) {
      if (state == UIGestureRecognizerState::Ended || state == UIGestureRecognizerState::Cancelled)
        contentTookPan_ = false;
      return;
    }
  }
  auto d = delegate.lock();
  if (state == UIGestureRecognizerState::Began) {
    dragging_ = true;
    dragStartOffset_ = contentOffset();
    if (d) d->scrollViewWillBeginDragging(*this);
  }
  if (!scrollEnabled) return;
  CGPoint t = pan_->translationInView(nullptr);
  CGSize size = bounds().size;
  auto clampOffset = [&](CGPoint p) {
    CGFloat maxX = std::max<CGFloat>(0, contentSize.width - size.width);
    CGFloat maxY = std::max<CGFloat>(0, contentSize.height - size.height);
    return CGPoint{std::clamp<CGFloat>(p.x, 0, maxX), std::clamp<CGFloat>(p.y, 0, maxY)};
  };
  CGPoint offset = clampOffset({dragStartOffset_.x - t.x, dragStartOffset_.y - t.y});
  if (state == UIGestureRecognizerState::Ended || state == UIGestureRecognizerState::Cancelled) {
    dragging_ = false;
    if (pagingEnabled && size.width > 0) {
      // Settle on the page the drag went towards.
      double start = dragStartOffset_.x / size.width;
      double page = t.x < 0 ? std::ceil(start + 1e-9) : (t.x > 0 ? std::floor(start - 1e-9) : std::round(start));
      offset = clampOffset({page * size.width, offset.y});
    }
    setContentOffset(offset);
    if (d) {
      d->scrollViewDidEndDragging(*this, pagingEnabled);
      d->scrollViewDidEndDecelerating(*this);
    }
    return;
  }
  setContentOffset(offset);
}

}  // namespace uikit
