/*
 * Implements the view tree. Each view keeps its geometry on its backing layer, owns its subviews
 * by shared pointer, and knows its superview both weakly and by raw pointer. Inserting and
 * removing views keeps subviews and sublayers in the same order, deactivates constraints that
 * would cross trees, and fires the window, trait and tint hooks only when those values actually
 * change. Size and tree changes mark needsLayout; inside a window they also schedule a single
 * layout on the main queue. A layout pass runs from the root: it updates constraints bottom-up,
 * syncs the root's engine, marks superviews whose subviews the solution moves, then calls
 * layoutSubviews top-down, for at most eight passes.
 */
#include "platform/uikit/View.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/Log.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/detail/LayoutEngine.h"

RUNTIME_CLASS(uikit::UIView, runtime::Object, "UIView");

namespace uikit {
namespace {

/// From `view`'s bounds coordinates to its tree root's bounds coordinates.
CGAffineTransform transformToRoot(const UIView* view) {
  // Concatenates each layer's transform to its superlayer, child first. The loop stops at the
  // root, so the root's own transform is left out: the root's bounds are the target space.
  CGAffineTransform t;
  for (const UIView* v = view; v && v->superviewPointer(); v = v->superviewPointer())
    t = t.concat(v->layer()->transformToSuperlayer());
  return t;
}

// Depth-first over the whole subtree; runLayoutPass uses it to decide whether another pass is
// needed.
bool anyNeedsLayout(const UIView* view) {
  if (view->needsLayout()) return true;
  for (const auto& s : view->subviews())
    if (anyNeedsLayout(s.get())) return true;
  return false;
}

// Follows raw superview pointers; a view without a superview is its own root.
const UIView* treeRoot(const UIView* view) {
  const UIView* v = view;
  while (v->superviewPointer()) v = v->superviewPointer();
  return v;
}

/// The transform taking `from`'s bounds coordinates into `to`'s (null: the root of `from`'s tree).
CGAffineTransform transformBetween(const UIView* from, const UIView* to) {
  CGAffineTransform t = transformToRoot(from);
  // When `to` is null or in another tree, the result stays in the root coordinates of `from`'s
  // tree. For example, if `from` sits at (10,20) in the root and `to` at (5,5), the point (0,0)
  // maps to (10,20) and then to (5,15).
  if (to && treeRoot(to) == treeRoot(from)) t = t.concat(transformToRoot(to).inverted());
  return t;
}

}  // namespace

// A null layer is replaced by a fresh CALayer::create().
UIView::UIView(std::shared_ptr<CALayer> layer) : layer_(layer ? std::move(layer) : CALayer::create()) {}

UIView::~UIView() {
  checkDestroyedOnMainThread();
  // The constraints this view holds die with it: take them out of the lists of the items they
  // name (its subviews and guides are still alive here; this view's own list dies with it).
  for (auto& c : constraints_) {
    // Each held constraint is unlinked from the referencing lists of the other items it names;
    // this view's own list dies with it and is skipped.
    for (LayoutItem* item : {c->first_, c->second_}) {
      if (!item || item == this) continue;
      // An expired lifetime means the item and its list are already gone, so its list is left
      // untouched.
      const auto& life = item == c->first_ ? c->firstLife_ : c->secondLife_;
      if (life.expired()) continue;
      auto& list = item->referencing_;
      list.erase(std::remove(list.begin(), list.end(), c.get()), list.end());
    }
    // Clearing owner and engine keeps a constraint that is still shared elsewhere from pointing
    // back at this view or its tree's engine.
    c->owner_ = nullptr;
    c->engine_ = nullptr;
  }
  // Constraints held by living views that name this one are deactivated.
  auto referencing = referencingConstraints();
  for (auto* c : referencing) c->setActive(false);
  // Guides and subviews may outlive this view through other references, so their raw back pointers
  // are cleared.
  for (auto& g : guides_) g->owner_ = nullptr;
  if (marginsGuide_) marginsGuide_->owner_ = nullptr;
  if (safeAreaGuide_) safeAreaGuide_->owner_ = nullptr;
  for (auto& s : subviews_) s->superviewRaw_ = nullptr;
}

void UIView::checkDestroyedOnMainThread() const {
  if (dispatch::isMainThread()) return;
  // A view destroyed on another thread races the main thread's layout and drawing, which may be
  // walking the very tree it leaves. The blocks that can hold a view's last reference hand it to
  // the main queue; a view that still gets here is a fault of the code that released it.
  char line[160];
  // The message carries the view's address. Release builds carry on after logging; only debug
  // builds abort.
  std::snprintf(line, sizeof line, "UIView %p destroyed off the main thread; release views on the main thread",
                static_cast<const void*>(this));
  UIKitLog::write(line);
#ifndef NDEBUG
  std::abort();
#endif
}

std::shared_ptr<UIView> UIView::create(const CGRect& frame) {
  auto view = std::make_shared<UIView>();
  view->setFrame(frame);
  return view;
}

std::string UIView::description() const {
  CGRect f = frame();
  char buffer[256];
  // snprintf cuts the text at 255 characters. The hidden part appears only for hidden views.
  std::snprintf(buffer, sizeof buffer, "<%s: %p; frame = (%g %g; %g %g)%s; layer = <CALayer: %p>>",
                className().c_str(), static_cast<const void*>(this), f.origin.x, f.origin.y, f.size.width,
                f.size.height, isHidden() ? "; hidden = YES" : "", static_cast<const void*>(layer_.get()));
  return buffer;
}

// Geometry.

CGRect UIView::frame() const { return layer_->frame(); }

void UIView::setFrame(const CGRect& f0) {
  // standardized makes the sizes positive. For example, the frame (10,20,-30,40) becomes
  // (-20,20,30,40), whose centre is (-5,40).
  CGRect f = f0.standardized();
  // Only the size of the bounds changes; their origin, which scrolls the content, is kept.
  setBounds({bounds().origin, f.size});
  setCenter({f.midX(), f.midY()});
}

void UIView::setBounds(const CGRect& b) {
  CGRect old = layer_->bounds();
  // An equal rect records no animation and triggers no layout or autoresizing.
  if (old == b) return;
  if (old.size != b.size) recordAnimatedChange("bounds.size", old.size, b.size);
  if (old.origin != b.origin) recordAnimatedChange("bounds.origin", old.origin, b.origin);
  layer_->setBounds(b);
  if (old.size != b.size) {
    // A size set anew owes nothing; the autoresizing sets its own shortfall after this.
    autoresizingShortfall_ = {};
    needsLayout_ = true;
    scheduleWindowLayout();
    // This runs after layer_->setBounds, so resizeSubviewsForAutoresizing reads the new size from
    // bounds() and gets the old size as its argument.
    if (autoresizesSubviews) resizeSubviewsForAutoresizing(old.size);
  }
}

void UIView::setCenter(CGPoint c) {
  CGPoint old = layer_->position();
  if (old == c) return;
  recordAnimatedChange("position", old, c);
  layer_->setPosition(c);
}

void UIView::setTransform(const CGAffineTransform& t) {
  CATransform3D old = layer_->transform(), now = CATransform3D::makeAffine(t);
  if (old == now) return;
  recordAnimatedChange("transform", old, now);
  layer_->setTransform(now);
}

void UIView::setAlpha(double alpha) {
  double old = layer_->opacity();
  if (old == alpha) return;
  recordAnimatedChange("opacity", old, alpha);
  layer_->setOpacity(alpha);
}

void UIView::setBackgroundColor(std::optional<UIColor> color) {
  // The old value is read from the layer before anything changes, so the animation starts from
  // what was shown.
  AnimationValue old = layer_->valueForKeyPath("backgroundColor");
  // The colour is stored unresolved, so refreshTraits can resolve a dynamic colour again when the
  // interface style changes. A null colour clears the layer's background.
  backgroundColor_ = std::move(color);
  std::optional<UIColor> resolved;
  if (backgroundColor_) resolved = backgroundColor_->resolvedColor(traitCollection());
  AnimationValue now = resolved ? AnimationValue(*resolved) : AnimationValue();
  if (old != now) recordAnimatedChange("backgroundColor", old, now);
  layer_->setBackgroundColor(resolved);
}

UIColor UIView::tintColor() const {
  // The first own tint found on the way up wins.
  for (const UIView* v = this; v; v = v->superviewRaw_)
    if (v->tintColor_) return *v->tintColor_;
  return UIColor::systemBlueColor();
}

void UIView::setTintColor(std::optional<UIColor> color) {
  tintColor_ = std::move(color);
  notifyTintChange();
}

void UIView::notifyTintChange() {
  tintColorDidChange();
  // Iterates over a copy because the hooks may change the subviews. A subview with its own tint is
  // skipped together with its whole subtree, since nothing below it inherits the change.
  for (auto& s : std::vector<std::shared_ptr<UIView>>(subviews_))
    if (!s->tintColor_) s->notifyTintChange();
}

// The tree.

UIWindow* UIView::window() const {
  const UIView* root = treeRoot(this);
  // Null when the root of the tree is not a window.
  return dynamic_cast<UIWindow*>(const_cast<UIView*>(root));
}

UIView* UIView::rootView() { return const_cast<UIView*>(treeRoot(this)); }

void UIView::addSubview(const std::shared_ptr<UIView>& view) { insertSubview(view, subviews_.size()); }

void UIView::insertSubview(const std::shared_ptr<UIView>& viewRef, std::size_t index) {
  // A view cannot become its own subview or a subview of its descendant; that would make a cycle.
  // Such calls return silently.
  if (!viewRef || viewRef.get() == this || isDescendantOfView(viewRef.get())) return;
  // A copy: the caller's reference may point into subviews_, which this reorders.
  std::shared_ptr<UIView> view = viewRef;
  // The old window and tint are captured before the move, so the hooks below fire only on a real
  // change.
  UIWindow* oldWindow = view->window();
  const UIColor oldTint = view->tintColor();
  if (view->superviewRaw_ == this) {
    // Reordering among siblings: no change of window or constraints.
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    std::size_t from = static_cast<std::size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // Erasing shifted the later elements down one place. For example, moving a from [a,b,c] to
    // index 3 leaves [b,c] and index 2, which is the end.
    if (index > from) --index;
  } else {
    // Leaving the old superview on the way to this one: the window hooks compare the first and
    // the last window only.
    if (view->superviewRaw_) view->detachFromSuperview();
    // A tree that had its own layout engine hands its constraints to this tree's.
    view->engine_.reset();
  }
  // An index past the end appends.
  index = std::min(index, subviews_.size());
  // The layer goes below the layer of the view now at `index`, or on top.
  if (index < subviews_.size()) layer_->insertSublayerBelow(view->layer_, subviews_[index]->layer_.get());
  else layer_->addSublayer(view->layer_);
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  // Computed before superviewRaw_ is reassigned: it is false only for a reorder among siblings.
  bool moved = view->superviewRaw_ != this;
  view->superview_ = weak_from_this();
  view->superviewRaw_ = this;
  // A reorder ends here, with no hooks and no layout.
  if (!moved) return;
  if (auto* engine = rootView()->engine_.get()) engine->forgetSubtree(view.get());
  // The hooks run in this order: didMoveToSuperview on the view, didAddSubview on this view, the
  // window hooks down the moved subtree, then traits and tint.
  view->didMoveToSuperview();
  didAddSubview(view.get());
  UIWindow* newWindow = window();
  if (oldWindow != newWindow) view->moveToWindow(oldWindow, newWindow);
  view->refreshTraits();
  // The inherited tint is reported only when the new place changes it.
  if (!(view->tintColor() == oldTint)) view->notifyTintChange();
  needsLayout_ = true;
  scheduleWindowLayout();
}

void UIView::insertSubviewBelow(const std::shared_ptr<UIView>& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == sibling; });
  // A sibling that is not found sends the view to the back.
  insertSubview(view, it == subviews_.end() ? 0 : static_cast<std::size_t>(it - subviews_.begin()));
}

void UIView::insertSubviewAbove(const std::shared_ptr<UIView>& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == sibling; });
  // A sibling that is not found puts the view on top.
  insertSubview(view, it == subviews_.end() ? subviews_.size() : static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void UIView::bringSubviewToFront(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == view; });
  // *it refers into subviews_; insertSubview copies the reference before erasing it.
  if (it != subviews_.end()) insertSubview(*it, subviews_.size());
}

void UIView::sendSubviewToBack(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == view; });
  if (it != subviews_.end()) insertSubview(*it, 0);
}

void UIView::removeFromSuperview() {
  if (!superviewRaw_) return;
  // The superview's list may hold the last owning reference, and detaching drops it.
  auto keep = shared_from_this();
  // Captured before detaching, because the tree root changes afterwards.
  UIWindow* oldWindow = window();
  detachFromSuperview();
  didMoveToSuperview();
  if (oldWindow) moveToWindow(oldWindow, nullptr);
  refreshTraits();
}

void UIView::detachFromSuperview() {
  UIView* parent = superviewRaw_;
  auto keep = shared_from_this();
  // willRemoveSubview runs while the view is still in the tree. Constraints are checked next,
  // while ancestry still tells the subtree from the rest.
  parent->willRemoveSubview(this);
  leaveTreeConstraints();
  if (auto* engine = parent->rootView()->engine_.get()) engine->forgetSubtree(this);
  auto& list = parent->subviews_;
  list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& s) { return s.get() == this; }), list.end());
  layer_->removeFromSuperlayer();
  superview_.reset();
  superviewRaw_ = nullptr;
  parent->needsLayout_ = true;
  parent->scheduleWindowLayout();
}

void UIView::leaveTreeConstraints() {
  // Constraints between this subtree and the rest of the tree lose their meaning: deactivate.
  std::vector<NSLayoutConstraint*> crossing;
  std::function<void(UIView*)> visit = [&](UIView* v) {
    auto collect = [&](const LayoutItem* item) {
      for (auto* c : item->referencingConstraints()) {
        UIView* owner = c->owner();
        // Constraints owned inside the subtree stay active; they move with it.
        if (owner && !owner->isDescendantOfView(this)) crossing.push_back(c);
      }
    };
    collect(v);
    if (v->marginsGuide_) collect(v->marginsGuide_.get());
    if (v->safeAreaGuide_) collect(v->safeAreaGuide_.get());
    for (auto& g : v->guides_) collect(g.get());
    for (auto& s : v->subviews_) visit(s.get());
  };
  visit(this);
  std::sort(crossing.begin(), crossing.end());
  // A constraint naming two items in the subtree is collected twice, so duplicates are removed.
  crossing.erase(std::unique(crossing.begin(), crossing.end()), crossing.end());
  std::vector<std::shared_ptr<NSLayoutConstraint>> keep;
  // Strong references are taken before any deactivation, so no listed constraint is destroyed
  // while later ones are still being deactivated.
  for (auto* c : crossing) keep.push_back(c->shared_from_this());
  for (auto& c : keep) c->setActive(false);
}

bool UIView::isDescendantOfView(const UIView* view) const {
  // Includes the view itself.
  for (const UIView* v = this; v; v = v->superviewRaw_)
    if (v == view) return true;
  return false;
}

void UIView::moveToWindow(UIWindow* from, UIWindow* to) {
  if (from == to) return;
  willMoveToWindow(to);
  // willMoveToWindow runs before the subtree moves and didMoveToWindow after it. The loop iterates
  // a copy because the hooks may change the subviews.
  for (auto& s : std::vector<std::shared_ptr<UIView>>(subviews_)) s->moveToWindow(from, to);
  didMoveToWindow();
}

// Coordinates.

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
  return transformBetween(this, view).apply(point);
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
  // A null view means the root: apply the inverse of this view's path to the root.
  if (!view) return transformToRoot(this).inverted().apply(point);
  return view->convertPointToView(point, this);
}

CGRect UIView::convertRectToView(const CGRect& rect, const UIView* view) const {
  return transformBetween(this, view).apply(rect);
}

CGRect UIView::convertRectFromView(const CGRect& rect, const UIView* view) const {
  if (!view) return transformToRoot(this).inverted().apply(rect);
  return view->convertRectToView(rect, this);
}

bool UIView::pointInside(CGPoint point) const { return bounds().contains(point); }

std::shared_ptr<UIView> UIView::hitTest(CGPoint point) {
  // Outside its own bounds a view takes no touch, even where its subviews extend beyond those
  // bounds.
  if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01 || !pointInside(point)) return nullptr;
  // Subviews are tried last to first, so the front-most one wins. The point is converted into each
  // child's bounds coordinates first.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    CGPoint inChild = (*it)->convertPointFromView(point, this);
    if (auto hit = (*it)->hitTest(inChild)) return hit;
  }
  return shared_from_this();
}

// Safe area and margins.

UIEdgeInsets UIView::safeAreaInsets() const {
  UIWindow* w = window();
  if (!w) return {};
  // The window's own insets are its safe insets.
  if (w == this) return w->safeInsets_;
  // Transforms are left out, as layout leaves them out: a view moved by its transform (sliding
  // in or out) keeps the insets of where layout put it.
  CGPoint offset{0, 0};
  for (const UIView* v = this; v != w; v = v->superviewRaw_) {
    CGSize size = v->bounds().size;
    CGPoint anchor = v->layer_->anchorPoint(), c = v->center();
    // Frames are in their superview's bounds coordinates; the window's own are the ones wanted.
    CGPoint origin = v->superviewRaw_ == w ? CGPoint{} : v->superviewRaw_->bounds().origin;
    // Each frame origin is the centre minus size times anchor, less the superview's bounds origin.
    // This view's own bounds origin is subtracted too, so that offsetting its bounds gives window
    // coordinates.
    offset.x += c.x - size.width * anchor.x - origin.x - (v == this ? bounds().origin.x : 0);
    offset.y += c.y - size.height * anchor.y - origin.y - (v == this ? bounds().origin.y : 0);
  }
  CGRect b = bounds();
  CGRect inWindow = b.offsetBy(offset.x, offset.y);
  CGRect safe = insetRect(w->bounds(), w->safeInsets_);
  // Insets are in top, left, bottom, right order. For example, with bounds (0,0,100,50), centre
  // (60,40) and anchor (0.5,0.5) in a window whose top safe inset is 44, the view's minY is 15, so
  // its top inset is 29.
  return {std::max(0.0, safe.minY() - inWindow.minY()), std::max(0.0, safe.minX() - inWindow.minX()),
          std::max(0.0, inWindow.maxY() - safe.maxY()), std::max(0.0, inWindow.maxX() - safe.maxX())};
}

void UIView::setLayoutMargins(const UIEdgeInsets& margins) {
  // There is no equality check: every call fires the hook and requests layout.
  layoutMargins_ = margins;
  layoutMarginsDidChange();
  setNeedsLayout();
}

UIEdgeInsets UIView::effectiveLayoutMargins() const {
  UIEdgeInsets m = layoutMargins_;
  if (insetsLayoutMarginsFromSafeArea) m = m + safeAreaInsets();
  if (preservesSuperviewLayoutMargins && superviewRaw_) {
    // Recurses up the chain of superviews that preserve their margins. For example, with superview
    // margins of 20 and the view at x=5, own left margin 8 becomes max(8, 20-5) = 15.
    UIEdgeInsets sm = superviewRaw_->effectiveLayoutMargins();
    CGRect inner = convertRectFromView(insetRect(superviewRaw_->bounds(), sm), superviewRaw_);
    CGRect b = bounds();
    m.top = std::max(m.top, inner.minY() - b.minY());
    m.left = std::max(m.left, inner.minX() - b.minX());
    m.bottom = std::max(m.bottom, b.maxY() - inner.maxY());
    m.right = std::max(m.right, b.maxX() - inner.maxX());
  }
  return m;
}

UILayoutGuide& UIView::layoutMarginsGuide() {
  // Created lazily with an owner back pointer, which the destructor clears.
  if (!marginsGuide_) {
    marginsGuide_ = std::shared_ptr<UILayoutGuide>(new UILayoutGuide(UILayoutGuide::Kind::LayoutMargins));
    marginsGuide_->owner_ = this;
    marginsGuide_->identifier = "UIViewLayoutMarginsGuide";
  }
  return *marginsGuide_;
}

UILayoutGuide& UIView::safeAreaLayoutGuide() {
  if (!safeAreaGuide_) {
    safeAreaGuide_ = std::shared_ptr<UILayoutGuide>(new UILayoutGuide(UILayoutGuide::Kind::SafeArea));
    safeAreaGuide_->owner_ = this;
    safeAreaGuide_->identifier = "UIViewSafeAreaLayoutGuide";
  }
  return *safeAreaGuide_;
}

void UIView::addLayoutGuide(const std::shared_ptr<UILayoutGuide>& guide) {
  // Adding a guide this view already owns does nothing.
  if (!guide || guide->owner_ == this) return;
  guide->owner_ = this;
  guides_.push_back(guide);
}

// Traits.

UITraitCollection UIView::traitCollection() const {
  UITraitCollection traits;
  // Outside a window, the collection starts from default traits.
  if (UIWindow* w = window()) traits = w->baseTraits_;
  for (const UIView* v = this; v; v = v->superviewRaw_) {
    if (v->overrideStyle_ != UIUserInterfaceStyle::Unspecified) {
      traits.userInterfaceStyle = v->overrideStyle_;
      break;
    }
  }
  return traits;
}

void UIView::setOverrideUserInterfaceStyle(UIUserInterfaceStyle style) {
  overrideStyle_ = style;
  refreshTraits();
}

void UIView::refreshTraits() {
  UITraitCollection now = traitCollection();
  if (reportedTraits_ != now) {
    UITraitCollection previous = reportedTraits_.value_or(UITraitCollection{});
    // The first report outside a window only records the traits; no hook or constraint update
    // runs.
    bool first = !reportedTraits_;
    reportedTraits_ = now;
    // Dynamic colours follow the interface style.
    if (backgroundColor_ && backgroundColor_->isDynamic())
      layer_->setBackgroundColor(backgroundColor_->resolvedColor(now));
    if (!first || window()) {
      traitCollectionDidChange(previous);
      setNeedsUpdateConstraints();
    }
  }
  // Recurses into every subview regardless, since each compares against its own last report.
  for (auto& s : std::vector<std::shared_ptr<UIView>>(subviews_)) s->refreshTraits();
}

// Layout.

void UIView::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
  translatesAutoresizing_ = translates;
  intrinsicDirty_ = true;
  setNeedsLayout();
}

void UIView::addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
  if (!constraint) return;
  constraint->install(this);
}

void UIView::addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
  for (const auto& c : constraints) addConstraint(c);
}

void UIView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
  if (constraint && constraint->owner_ == this) constraint->uninstall();
}

void UIView::removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
  for (const auto& c : constraints) removeConstraint(c);
}

void UIView::invalidateIntrinsicContentSize() {
  intrinsicDirty_ = true;
  setNeedsLayout();
  if (superviewRaw_) superviewRaw_->setNeedsLayout();
}

UILayoutPriority UIView::contentHuggingPriority(UILayoutConstraintAxis axis) const {
  // The axis's low bit picks one of the two entries.
  return hugging_[static_cast<int>(axis) & 1];
}

void UIView::setContentHuggingPriority(UILayoutPriority priority, UILayoutConstraintAxis axis) {
  // Priorities are clamped to 1…1000, so 2000 is stored as 1000 and 0 as 1.
  hugging_[static_cast<int>(axis) & 1] = std::clamp(priority, 1.0f, 1000.0f);
  invalidateIntrinsicContentSize();
}

UILayoutPriority UIView::contentCompressionResistancePriority(UILayoutConstraintAxis axis) const {
  return compression_[static_cast<int>(axis) & 1];
}

void UIView::setContentCompressionResistancePriority(UILayoutPriority priority, UILayoutConstraintAxis axis) {
  compression_[static_cast<int>(axis) & 1] = std::clamp(priority, 1.0f, 1000.0f);
  invalidateIntrinsicContentSize();
}

CGSize UIView::sizeThatFits(CGSize size) const {
  CGSize intrinsic = intrinsicContentSize();
  // Axes without an intrinsic size keep the size given. For example, intrinsic (none, 30) with
  // (200,100) gives (200,30).
  return {intrinsic.width == UIViewNoIntrinsicMetric ? size.width : intrinsic.width,
          intrinsic.height == UIViewNoIntrinsicMetric ? size.height : intrinsic.height};
}

void UIView::sizeToFit() {
  CGRect f = frame();
  CGSize s = sizeThatFits(f.size);
  setFrame({f.origin, s});
}

void UIView::setNeedsLayout() {
  needsLayout_ = true;
  scheduleWindowLayout();
}

void UIView::scheduleWindowLayout() {
  // Views in a window are laid out on the next main-queue turn, as the platform does at the end
  // of each run-loop turn; other trees are laid out when asked.
  UIWindow* w = window();
  // The flag merges every request before the block runs into one layout. Views outside a window
  // schedule nothing.
  if (!w || w->layoutScheduled_) return;
  w->layoutScheduled_ = true;
  std::weak_ptr<UIView> weak = w->weak_from_this();
  dispatch::DispatchQueue::main()->async([weak] {
    if (auto strong = weak.lock()) {
      // The flag is cleared before laying out, so a change made during layout can schedule again.
      // The weak pointer means a window released before the block runs is skipped.
      static_cast<UIWindow*>(strong.get())->layoutScheduled_ = false;
      strong->layoutIfNeeded();
    }
  });
}

void UIView::setNeedsUpdateConstraints() {
  needsUpdateConstraints_ = true;
  setNeedsLayout();
}

void UIView::updateConstraintsIfNeeded() {
  // Subviews go first, so constraints are updated bottom-up.
  for (auto& s : std::vector<std::shared_ptr<UIView>>(subviews_)) s->updateConstraintsIfNeeded();
  if (needsUpdateConstraints_) {
    // Cleared before the hook, so updateConstraints can request another update for the next pass.
    needsUpdateConstraints_ = false;
    updateConstraints();
  }
}

detail::LayoutEngine& UIView::engine() {
  UIView* root = rootView();
  // The engine lives only on the root and is created on first use.
  if (!root->engine_) root->engine_ = std::make_unique<detail::LayoutEngine>(root);
  return *root->engine_;
}

void UIView::layoutIfNeeded() { rootView()->runLayoutPass(); }

void UIView::runLayoutPass() {
  // Layout hooks may remove this view from the tree that owns it.
  auto keep = shared_from_this();
  // Passes repeat while layout code changes constraints or sizes again; the bound stops a tree
  // whose layoutSubviews keeps invalidating itself.
  for (int pass = 0; pass < 8; ++pass) {
    updateConstraintsIfNeeded();
    auto& e = engine();
    e.sync();
    std::uint64_t generation = e.generation();
    // Mark the superviews of every view the solution moves, so their layoutSubviews places it.
    std::function<void(UIView*)> mark = [&](UIView* v) {
      if (auto f = e.solvedFrame(v)) {
        CGSize size = v->bounds().size;
        if (!v->superviewRaw_) {
          if (size != f->size) {
            // A root has no superview to place it, so its size is taken from the solution here.
            v->setBounds({v->bounds().origin, f->size});
          }
        } else {
          CGPoint anchor = v->layer_->anchorPoint(), c = v->center();
          CGPoint origin{c.x - size.width * anchor.x, c.y - size.height * anchor.y};
          // The current origin is rebuilt from centre, size and anchor, then compared with the
          // solution to within 1e-9.
          if (size != f->size || std::fabs(origin.x - f->origin.x) > 1e-9 || std::fabs(origin.y - f->origin.y) > 1e-9) {
            v->superviewRaw_->needsLayout_ = true;
          }
        }
      }
      for (auto& s : v->subviews_) mark(s.get());
    };
    mark(this);
    std::function<void(UIView*)> layoutTree = [&](UIView* v) {
      if (v->needsLayout_) {
        v->needsLayout_ = false;
        UIViewController* controller = v->viewController_;
        // The controller is told before (false) and after (true) each layoutSubviews of its view.
        if (controller) UIViewController::sendLayoutCallback(*controller, false);
        v->layoutSubviews();
        if (controller) UIViewController::sendLayoutCallback(*controller, true);
      }
      for (auto& s : std::vector<std::shared_ptr<UIView>>(v->subviews_)) layoutTree(s.get());
    };
    layoutTree(this);
    // Another pass only when layout code changed the constraint system or a size again.
    if (e.generation() == generation && !anyNeedsLayout(this)) return;
  }
}

void UIView::layoutSubviews() {
  detail::LayoutEngine* e = rootView()->engine_.get();
  if (!e) return;
  for (auto& s : std::vector<std::shared_ptr<UIView>>(subviews_)) {
    // Views that translate their autoresizing mask are left to resizeSubviewsForAutoresizing.
    if (s->translatesAutoresizing_) continue;
    auto f = e->solvedFrame(s.get());
    if (!f) continue;
    // Layout sets size and centre and leaves the transform alone.
    s->setBounds({s->bounds().origin, f->size});
    // For example, a solved frame (10,20,100,40) with anchor (0.5,0.5) gives the centre (60,40).
    s->setCenter({f->origin.x + f->size.width * s->layer_->anchorPoint().x,
                  f->origin.y + f->size.height * s->layer_->anchorPoint().y});
  }
}

void UIView::resizeSubviewsForAutoresizing(CGSize oldSize) {
  CGSize newSize = bounds().size;
  CGFloat dw = newSize.width - oldSize.width, dh = newSize.height - oldSize.height;
  for (auto& s : subviews_) {
    unsigned m = s->autoresizingMask;
    if (m == UIViewAutoresizingNone || !s->translatesAutoresizing_) continue;
    CGRect f = s->frame();
    CGSize shortfall = s->autoresizingShortfall_;
    // A flexible length stops at zero and keeps the rest as a shortfall: a negative one would
    // turn the frame inside out, and the view would not come back to its place on growing.
    auto share = [](CGFloat delta, bool lead, bool size, bool trail, CGFloat& origin, CGFloat& length,
                    CGFloat& owed) {
      int parts = lead + size + trail;
      if (parts == 0) return;
      // The change is split evenly among the flexible parts. For example, a width growing by 30
      // with left, width and right flexible gives 10 to each.
      CGFloat each = delta / parts;
      if (lead) origin += each;
      if (size) {
        // For example, width 20 shrunk by 60 wants -40: the width stops at 0 and 40 is owed.
        // Growing back by 60 wants 0-40+60=20, which restores the width.
        const CGFloat wanted = length - owed + each;
        owed = wanted < 0 ? -wanted : 0;
        length = std::max<CGFloat>(0, wanted);
      }
    };
    share(dw, m & UIViewAutoresizingFlexibleLeftMargin, m & UIViewAutoresizingFlexibleWidth,
          m & UIViewAutoresizingFlexibleRightMargin, f.origin.x, f.size.width, shortfall.width);
    share(dh, m & UIViewAutoresizingFlexibleTopMargin, m & UIViewAutoresizingFlexibleHeight,
          m & UIViewAutoresizingFlexibleBottomMargin, f.origin.y, f.size.height, shortfall.height);
    s->setFrame(f);
    s->autoresizingShortfall_ = shortfall;
  }
}

// Only a root that has laid out holds an engine; every other view answers 0.
std::size_t UIView::solverConstraintCount() const { return engine_ ? engine_->solverConstraintCount() : 0; }

}  // namespace uikit
