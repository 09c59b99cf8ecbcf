/*
 * Implements the view controller's lazy view loading, appearance callbacks, child containment, and
 * modal presentation and dismissal. Lifecycle callbacks go out as runtime messages whose toolkit
 * implementations call the C++ virtual functions. Each presentation or dismissal is hosted on the
 * topmost parent controller and runs through a PresentationTransition context that the host keeps
 * in `transition_`. The context is completed either by a custom animator or by a main-queue timer.
 * While it is in flight, further presents and dismissals are queued on the host and replayed by
 * runPendingTransitions once `transition_` is cleared.
 */
#include "platform/uikit/ViewController.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/uikit/Event.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/Log.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/TabBarController.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/detail/ContainerView.h"
#include "platform/uikit/detail/TransitionAnimation.h"

RUNTIME_CLASS(uikit::UIViewController, runtime::Object, "UIViewController");
RUNTIME_CLASS(uikit::UIBarButtonItem, runtime::Object, "UIBarButtonItem");

namespace uikit {

namespace {

// The selectors of the callbacks the toolkit sends through the method table.
struct LifecycleSelectors {
  runtime::SEL loadView = runtime::sel_registerName("loadView");
  runtime::SEL viewDidLoad = runtime::sel_registerName("viewDidLoad");
  runtime::SEL viewWillAppear = runtime::sel_registerName("viewWillAppear:");
  runtime::SEL viewDidAppear = runtime::sel_registerName("viewDidAppear:");
  runtime::SEL viewWillDisappear = runtime::sel_registerName("viewWillDisappear:");
  runtime::SEL viewDidDisappear = runtime::sel_registerName("viewDidDisappear:");
  runtime::SEL viewWillLayoutSubviews = runtime::sel_registerName("viewWillLayoutSubviews");
  runtime::SEL viewDidLayoutSubviews = runtime::sel_registerName("viewDidLayoutSubviews");
};

// The function-local static registers every selector once, on first use, and all later callers
// share the same instance.
const LifecycleSelectors& selectors() {
  static const LifecycleSelectors shared;
  return shared;
}

// Wraps a no-argument member function in a runtime implementation; the receiver is cast to
// UIViewController, so it only fits methods added to that class.
template <void (UIViewController::*Callback)()>
runtime::IMP callbackImp() {
  return runtime::imp_implementationWithBlock<void()>(
      [](runtime::Object* self) { (static_cast<UIViewController*>(self)->*Callback)(); });
}

template <void (UIViewController::*Callback)(bool)>
runtime::IMP animatedCallbackImp() {
  return runtime::imp_implementationWithBlock<void(bool)>(
      [](runtime::Object* self, bool animated) { (static_cast<UIViewController*>(self)->*Callback)(animated); });
}

// The toolkit's implementations: each calls the controller's C++ virtual function.
[[maybe_unused]] const bool kLifecycleMethodsAdded = [] {
  // Runs during static initialisation, so every later msgSend of these selectors on a controller
  // reaches the C++ virtual function, including subclass overrides.
  runtime::Class cls = runtime::classOf<UIViewController>();
  const LifecycleSelectors& s = selectors();
  runtime::class_addMethod(cls, s.loadView, callbackImp<&UIViewController::loadView>());
  runtime::class_addMethod(cls, s.viewDidLoad, callbackImp<&UIViewController::viewDidLoad>());
  runtime::class_addMethod(cls, s.viewWillAppear, animatedCallbackImp<&UIViewController::viewWillAppear>());
  runtime::class_addMethod(cls, s.viewDidAppear, animatedCallbackImp<&UIViewController::viewDidAppear>());
  runtime::class_addMethod(cls, s.viewWillDisappear, animatedCallbackImp<&UIViewController::viewWillDisappear>());
  runtime::class_addMethod(cls, s.viewDidDisappear, animatedCallbackImp<&UIViewController::viewDidDisappear>());
  runtime::class_addMethod(cls, s.viewWillLayoutSubviews, callbackImp<&UIViewController::viewWillLayoutSubviews>());
  runtime::class_addMethod(cls, s.viewDidLayoutSubviews, callbackImp<&UIViewController::viewDidLayoutSubviews>());
  return true;
}();

// Follows parent links to the controller that has no parent; presentations are hosted there, not
// on the child that asked.
UIViewController* rootAncestor(UIViewController* c) {
  while (auto parent = c->parentViewController()) c = parent.get();
  return c;
}

}  // namespace

// One presentation or dismissal under way: the context an animator works with. It keeps both
// controllers until the transition ends; only the first completeTransition counts.
class PresentationTransition : public UIViewControllerContextTransitioning {
 public:
  PresentationTransition(std::shared_ptr<UIViewController> host, std::shared_ptr<UIViewController> presented,
                         std::shared_ptr<UIWindow> window, bool presenting, bool animated, bool hidesHost,
                         std::function<void()> completion)
      : host_(std::move(host)), presented_(std::move(presented)), window_(std::move(window)),
        presenting_(presenting), animated_(animated), hidesHost_(hidesHost), completion_(std::move(completion)) {}

  UIView& containerView() override { return *window_; }
  std::shared_ptr<UIViewController> viewControllerForKey(const std::string& key) const override {
    // Any key other than the from-key is treated as the to-key. When presenting, "from" is the
    // host and "to" the presented controller; when dismissing, the roles swap.
    bool from = key == UITransitionContextFromViewControllerKey;
    return (from == presenting_) ? host_ : presented_;
  }
  std::shared_ptr<UIView> viewForKey(const std::string& key) const override {
    auto c = viewControllerForKey(key);
    return c ? c->view() : nullptr;  // null once the transition is over
  }
  CGRect finalFrameForViewController(const UIViewController& controller) const override {
    // After completeTransition has dropped the controllers, every query returns an empty rect.
    if (!presented_) return {};
    // The controller being dismissed gets an empty final frame; otherwise the frame computed for
    // the presented controller is returned.
    return &controller == presented_.get() && !presenting_ ? CGRect{} : frameFor(*presented_);
  }
  bool isAnimated() const override { return animated_; }
  bool isPresenting() const { return presenting_; }
  bool transitionWasCancelled() const override { return cancelled_; }

  // Sheets start below the safe area plus 10 points. For example, with bounds {0,0,390,844} and a
  // top inset of 47, top is 57 and the result is {0,57,390,787}. Every other style fills the
  // window.
  CGRect frameFor(const UIViewController& controller) const {
    CGRect b = window_->bounds();
    auto style = controller.effectivePresentationStyle();
    if (style == UIModalPresentationStyle::PageSheet || style == UIModalPresentationStyle::FormSheet) {
      CGFloat top = window_->safeAreaInsets().top + 10;
      return {b.origin.x, b.origin.y + top, b.size.width, b.size.height - top};
    }
    return b;
  }

  void completeTransition(bool didComplete) override {
    // Animators may call this more than once; every call after the first is ignored, so the
    // appearance callbacks and the completion run once.
    if (done_) return;
    done_ = true;
    cancelled_ = !didComplete;
    // Holds this context alive while the host drops `transition_`, which may be its last owner.
    auto keep = shared();
    auto host = host_;
    // Keeps the presented controller alive through finish, which may clear the host's only other
    // reference to it.
    auto presented = presented_;
    // Cleared before finish and runPendingTransitions, so a completion handler or a queued call
    // can start a new transition right away instead of being queued again.
    host->transition_.reset();
    finish(didComplete);
    host->runPendingTransitions();
    // An animator may still hold this context and call it again: it stays alive with the host
    // until the next transition, without holding the controllers or the window any more.
    host_.reset();
    presented_.reset();
    // A fresh empty view replaces the window so that containerView still has something to return
    // to a late caller.
    window_ = UIView::create();
    completion_ = nullptr;
    host->finishedTransition_ = keep;
  }

  // Requires `host_` and `presented_` to still be set, so it runs before they are dropped. It
  // settles the appearance states that were begun when the transition started.
  void finish(bool didComplete) {
    if (presented_->isViewLoaded()) detail::removeTransitionAnimations(*presented_->view()->layer());
    if (auto& dimming = presented_->dimmingView_) {
      detail::removeTransitionAnimations(*dimming->layer());
      // The sheet left (or never came): what dimmed the screen behind it goes too.
      if (presenting_ != didComplete) {
        dimming->removeFromSuperview();
        dimming.reset();
      }
    }
    if (presenting_) {
      if (didComplete) {
        presented_->endAppearanceTransition();
        presented_->beingPresented_ = false;
        if (hidesHost_) host_->endAppearanceTransition();
        if (completion_) completion_();
      } else {
        // Rolled back: the presented controller leaves, the host stays as it was.
        presented_->beingPresented_ = false;
        presented_->view()->removeFromSuperview();
        // The controller was Appearing, so this moves it to Disappearing and then Disappeared,
        // sending viewWillDisappear and viewDidDisappear.
        presented_->beginAppearanceTransition(false, animated_);
        presented_->endAppearanceTransition();
        if (hidesHost_) {
          host_->beginAppearanceTransition(true, animated_);
          host_->endAppearanceTransition();
        }
        host_->presented_.reset();
        presented_->presenting_.reset();
      }
    } else {
      if (didComplete) {
        presented_->view()->removeFromSuperview();
        presented_->endAppearanceTransition();
        if (hidesHost_) host_->endAppearanceTransition();
        host_->presented_.reset();
        presented_->presenting_.reset();
        if (completion_) completion_();
      } else {
        // The cancelled dismissal sends the presented controller back through appearing, and the
        // host, if it was hidden, back through disappearing.
        presented_->beginAppearanceTransition(true, animated_);
        presented_->endAppearanceTransition();
        if (hidesHost_) {
          host_->beginAppearanceTransition(false, animated_);
          host_->endAppearanceTransition();
        }
      }
    }
  }

  // Must be set by the creator right after make_shared; until then shared() returns null.
  std::weak_ptr<PresentationTransition> self;
  std::shared_ptr<PresentationTransition> shared() const { return self.lock(); }

 private:
  std::shared_ptr<UIViewController> host_;
  std::shared_ptr<UIViewController> presented_;
  std::shared_ptr<UIView> window_;
  bool presenting_;
  bool animated_;
  bool hidesHost_;
  std::function<void()> completion_;
  bool done_ = false;
  bool cancelled_ = false;
};

// The view and its callbacks.

UIViewController::~UIViewController() {
  // The view may already belong to another controller, so the back pointer is cleared only if it
  // still names this one.
  if (view_ && view_->viewController_ == this) view_->viewController_ = nullptr;
}

const std::shared_ptr<UIView>& UIViewController::view() {
  // Loading happens once per null view. If the view is set to null again later, the next call
  // loads it again and sends viewDidLoad again.
  if (!view_) {
    // Sent through the runtime so that a runtime-level override of loadView is used as well as the
    // C++ one.
    runtime::msgSend<void()>(this, selectors().loadView);
    // When loadView leaves no view, a screen-sized plain view is used, so the result is never
    // null.
    if (!view_) view_ = UIView::create(UIScreen::main().bounds());
    // The back pointer is set before viewDidLoad, so the view already knows its controller during
    // that callback.
    view_->viewController_ = this;
    runtime::msgSend<void()>(this, selectors().viewDidLoad);
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
  if (view_ && view_->viewController_ == this) view_->viewController_ = nullptr;
  view_ = std::move(view);
  if (view_) view_->viewController_ = this;
  // Dropped so that a later loadView does not bring back the archived view in place of the one set
  // here.
  archivedView_.reset();
}

void UIViewController::sendLayoutCallback(UIViewController& controller, bool did) {
  runtime::msgSend<void()>(&controller, did ? selectors().viewDidLayoutSubviews : selectors().viewWillLayoutSubviews);
}

void UIBarButtonItem::tap() {
  // Does nothing for a disabled item or one without an action. The target is weak and may already
  // be gone, in which case a null target is passed.
  if (!enabled || !action) return;
  // Keeps the item alive while the action runs, since the lambda captures it by reference.
  auto self = shared_from_this();
  auto strongTarget = target.lock();
  // Tapped through its button on a bar, the touch being delivered is the item's event.
  UIApplication::shared().sendAction(runtime::sel_registerName(selector), strongTarget.get(), this,
                                     UIEventDelivery::current(), [&] { action(*this); });
}

void UIViewController::loadView() {
  // An archived view is consumed by the first load; otherwise a screen-sized view is created.
  view_ = archivedView_ ? std::move(archivedView_) : UIView::create(UIScreen::main().bounds());
  archivedView_.reset();
}

void UIViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    // Repeated requests in the same direction are ignored, so viewWillAppear is not sent twice.
    // Reversing direction mid-transition is allowed.
    if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) return;
    appearance_ = Appearance::Appearing;
    // Remembered so that the matching did-callback in endAppearanceTransition reports the same
    // flag.
    transitionAnimated_ = animated;
    runtime::msgSend<void(bool)>(this, selectors().viewWillAppear, animated);
  } else {
    if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) return;
    appearance_ = Appearance::Disappearing;
    transitionAnimated_ = animated;
    runtime::msgSend<void(bool)>(this, selectors().viewWillDisappear, animated);
  }
  // Copied because the callbacks may add or remove children while the loop runs.
  auto children = children_;
  // Only children with loaded views placed inside this view follow. Checking isViewLoaded first
  // keeps child->view() from loading a view.
  for (auto& child : children)
    if (child->isViewLoaded() && view_ && child->view()->isDescendantOfView(view_.get()))
      child->beginAppearanceTransition(appearing, animated);
}

void UIViewController::endAppearanceTransition() {
  // Only a controller that is Appearing or Disappearing completes; in any settled state this
  // returns without touching its children.
  if (appearance_ == Appearance::Appearing) {
    appearance_ = Appearance::Appeared;
    runtime::msgSend<void(bool)>(this, selectors().viewDidAppear, transitionAnimated_);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Disappeared;
    runtime::msgSend<void(bool)>(this, selectors().viewDidDisappear, transitionAnimated_);
  } else {
    return;
  }
  auto children = children_;
  for (auto& child : children)
    if (child->appearance_ == Appearance::Appearing || child->appearance_ == Appearance::Disappearing)
      child->endAppearanceTransition();
}

// Containment.

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
  // Null and self are ignored. Re-adding an existing child is also a no-op, with no callbacks.
  if (!child || child.get() == this) return;
  if (auto old = child->parentViewController()) {
    if (old.get() == this) return;
    // Taking the child from its old parent sends that parent's
    // didMoveToParentViewController(nullptr) first.
    child->removeFromParentViewController();
  }
  child->willMoveToParentViewController(this);
  // Only willMoveToParentViewController is sent here; didMoveToParentViewController(this) is not.
  children_.push_back(child);
  child->parent_ = weak_from_this();
}

void UIViewController::viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* coordinator) {
  auto children = children_;
  // Forwarded to every child, whether or not its view is loaded.
  for (auto& child : children) child->viewWillTransitionToSize(size, coordinator);
}

void UIViewController::willTransitionToTraitCollection(const UITraitCollection& traits,
                                                       UIViewControllerTransitionCoordinator* coordinator) {
  auto children = children_;
  for (auto& child : children) child->willTransitionToTraitCollection(traits, coordinator);
}

void UIViewController::removeFromParentViewController() {
  auto parent = parentViewController();
  if (!parent) return;
  // Erasing from the parent's list may drop the last owning reference; this keeps the controller
  // alive through the callback below.
  auto keep = shared_from_this();
  auto& list = parent->children_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  parent_.reset();
  didMoveToParentViewController(nullptr);
}

UINavigationController* UIViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller never finds itself.
  for (auto p = parentViewController(); p; p = p->parentViewController())
    if (auto* nav = dynamic_cast<UINavigationController*>(p.get())) return nav;
  return nullptr;
}

UITabBarController* UIViewController::tabBarController() const {
  for (auto p = parentViewController(); p; p = p->parentViewController())
    if (auto* tabs = dynamic_cast<UITabBarController*>(p.get())) return tabs;
  return nullptr;
}

// Only counts the request; nothing is redrawn here.
void UIViewController::setNeedsStatusBarAppearanceUpdate() { UIApplication::shared().statusBarUpdateRequests++; }

// Presentation.

UIModalPresentationStyle UIViewController::effectivePresentationStyle() const {
  if (modalPresentationStyle != UIModalPresentationStyle::Automatic) return modalPresentationStyle;
  // Automatic resolves to PageSheet on system version 13 or later, and to FullScreen before that.
  return UIDevice::current().isAtLeast(13) ? UIModalPresentationStyle::PageSheet : UIModalPresentationStyle::FullScreen;
}

namespace {
bool hidesPresenter(UIModalPresentationStyle style) {
  // Only these styles send the host its own disappear and appear callbacks around a presentation.
  return style == UIModalPresentationStyle::FullScreen || style == UIModalPresentationStyle::CurrentContext;
}

/// Sheets leave the screen behind them in sight, at their top edge: dimmed.
bool dimsPresenter(UIModalPresentationStyle style) {
  return style == UIModalPresentationStyle::PageSheet || style == UIModalPresentationStyle::FormSheet;
}

/// What lies behind a sheet: the whole window, dimmed as the system dims it. It takes the
/// touches that miss the sheet, so the screen behind answers none while the sheet is up.
class DimmingView final : public UIView {
 public:
  std::string className() const override { return "_UIDimmingView"; }
};

/// Fades `dimming` in (`appearing`) or out with the sheet's slide.
void addDimmingAnimation(UIView& dimming, bool appearing, double duration) {
  // The opacity goes 0 to 1 while appearing and 1 to 0 while leaving.
  detail::addTransitionAnimation(*dimming.layer(), "opacity", appearing ? 0.0 : 1.0, appearing ? 1.0 : 0.0, appearing,
                                 duration);
}
}  // namespace

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                                             std::function<void()> completion) {
  auto host = rootAncestor(this)->shared_from_this();
  if (!controller) return;
  // A running dismissal is waited for: the request is queued with a strong reference to this
  // controller and replayed by runPendingTransitions.
  if (host->transition_ && !host->transition_->isPresenting()) {
    // The controller leaving still covers the screen: this one comes up once it is gone.
    auto self = shared_from_this();
    host->pendingTransitions_.push_back([self, controller, animated, completion = std::move(completion)]() mutable {
      self->presentViewController(controller, animated, std::move(completion));
    });
    return;
  }
  // A running presentation, or an existing presented controller, makes the host refuse the request
  // with a log line instead of queueing it.
  if (host->presented_ || host->transition_) {
    UIKitLog::write("Attempt to present " + controller->className() + " on " + host->className() +
                    " which is already presenting");
    return;
  }
  if (controller->presentingViewController() || controller->parentViewController()) {
    UIKitLog::write("Attempt to present " + controller->className() + " which is already shown elsewhere");
    return;
  }
  std::shared_ptr<UIWindow> window;
  // The host's view is not loaded here; a host without a loaded view in a window cannot present.
  if (host->isViewLoaded())
    if (auto* w = host->view()->window())
      window = std::static_pointer_cast<UIWindow>(w->shared_from_this());
  if (!window) {
    UIKitLog::write("Attempt to present " + controller->className() + " on " + host->className() +
                    " whose view is not in the window hierarchy");
    return;
  }
  // The links are set before the controller's view is loaded below, so viewDidLoad already sees
  // its presenter.
  host->presented_ = controller;
  controller->presenting_ = host;
  bool hides = hidesPresenter(controller->effectivePresentationStyle());
  auto transition = std::make_shared<PresentationTransition>(host, controller, window, true, animated, hides,
                                                             std::move(completion));
  // Without this, completeTransition could not keep the context alive after the host releases it.
  transition->self = transition;
  host->transition_ = transition;

  const auto& view = controller->view();
  view->setFrame(transition->frameFor(*controller));
  // A presented screen follows the window's size, as the root view does.
  view->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  // The host starts disappearing before the presented controller starts appearing.
  if (hides) host->beginAppearanceTransition(false, animated);
  controller->beingPresented_ = true;
  controller->beginAppearanceTransition(true, animated);
  if (dimsPresenter(controller->effectivePresentationStyle())) {
    auto dimming = std::make_shared<DimmingView>();
    dimming->setFrame(window->bounds());
    dimming->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
    dimming->setBackgroundColor(UIColor(0, 0, 0, 0.4));
    // Added before the presented view, so it sits below the sheet and above the host.
    window->addSubview(dimming);
    controller->dimmingView_ = std::move(dimming);
  }
  window->addSubview(view);

  std::shared_ptr<UIViewControllerAnimatedTransitioning> animator;
  if (auto delegate = controller->transitioningDelegate.lock())
    animator = delegate->animationControllerForPresentedController(*controller, *host, *this);
  if (animator) {
    animator->animateTransition(*transition);
    return;
  }
  if (animated) {
    controller->addPresentationAnimations(true, detail::kDefaultTransitionDuration);
    if (controller->dimmingView_) addDimmingAnimation(*controller->dimmingView_, true, detail::kDefaultTransitionDuration);
  }
  // Even without animation the completion is asynchronous, so completion handlers run on a later
  // turn of the main queue.
  dispatch::DispatchQueue::main()->asyncAfter(animated ? detail::kDefaultTransitionDuration : 0.0,
                                              [transition] { transition->completeTransition(true); });
}

void UIViewController::addPresentationAnimations(bool presenting, double duration) {
  // Does nothing for a controller whose view was never loaded.
  if (!isViewLoaded()) return;
  auto& layer = *view()->layer();
  // Moved by its height plus its offset from the top, it starts (or ends) just below the window.
  const double below = view()->frame().origin.y + view()->bounds().size.height;
  const CATransform3D away = CATransform3D::makeTranslation(0, below, 0), home = CATransform3D::identity();
  detail::addTransitionAnimation(layer, "transform", presenting ? away : home, presenting ? home : away, presenting,
                                 duration);
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  auto self = shared_from_this();
  std::shared_ptr<UIViewController> host, target;
  // If the topmost parent is presenting something, that controller is dismissed. Otherwise, if the
  // topmost parent was itself presented, it is dismissed from its presenter. In any other case
  // nothing happens.
  auto root = rootAncestor(this)->shared_from_this();
  if (root->presented_) {
    host = root;
    target = root->presented_;
  } else if (auto presenting = root->presentingViewController()) {
    host = presenting;
    target = root;
  } else {
    return;
  }
  // Both running presentations and running dismissals defer this call; it is replayed once that
  // transition completes.
  if (host->transition_) {
    // Refusing would leave a sheet whose choice was made on the screen for good: the dismissal
    // waits for the transition under way instead.
    host->pendingTransitions_.push_back([self, animated, completion = std::move(completion)]() mutable {
      self->dismissViewControllerAnimated(animated, std::move(completion));
    });
    return;
  }
  // Controllers presented above the one dismissed go with it, without callbacks of their own
  // beyond disappearing.
  for (auto above = target->presented_; above;) {
    auto next = above->presented_;
    above->beginAppearanceTransition(false, false);
    above->endAppearanceTransition();
    if (above->isViewLoaded()) above->view()->removeFromSuperview();
    if (above->dimmingView_) above->dimmingView_->removeFromSuperview();
    above->dimmingView_.reset();
    above->presenting_.reset();
    if (auto p = above->presentingViewController()) p->presented_.reset();
    above = next;
  }
  // Cuts the target's link to the chain that was just removed.
  target->presented_.reset();

  std::shared_ptr<UIWindow> window;
  if (target->isViewLoaded())
    if (auto* w = target->view()->window()) window = std::static_pointer_cast<UIWindow>(w->shared_from_this());
  if (!window && host->isViewLoaded())
    if (auto* w = host->view()->window()) window = std::static_pointer_cast<UIWindow>(w->shared_from_this());
  // A screen-sized window is created when neither view is in one, so the transition always has a
  // container.
  if (!window) window = UIWindow::create(UIScreen::main().bounds());
  bool hides = hidesPresenter(target->effectivePresentationStyle());
  auto transition = std::make_shared<PresentationTransition>(host, target, window, false, animated, hides,
                                                             std::move(completion));
  transition->self = transition;
  host->transition_ = transition;
  // The target starts disappearing before the hidden host starts appearing, mirroring the order
  // used when presenting.
  target->beginAppearanceTransition(false, animated);
  if (hides) host->beginAppearanceTransition(true, animated);

  std::shared_ptr<UIViewControllerAnimatedTransitioning> animator;
  if (auto delegate = target->transitioningDelegate.lock())
    animator = delegate->animationControllerForDismissedController(*target);
  if (animator) {
    animator->animateTransition(*transition);
    return;
  }
  if (animated) {
    target->addPresentationAnimations(false, detail::kDefaultTransitionDuration);
    if (target->dimmingView_) addDimmingAnimation(*target->dimmingView_, false, detail::kDefaultTransitionDuration);
  }
  dispatch::DispatchQueue::main()->asyncAfter(animated ? detail::kDefaultTransitionDuration : 0.0,
                                              [transition] { transition->completeTransition(true); });
}

void UIViewController::runPendingTransitions() {
  // A queued call may release this controller, so it is held alive until the loop ends.
  auto keep = shared_from_this();
  // Runs queued calls in order until one starts a new transition; the rest wait for that
  // transition's completeTransition to call this again.
  while (!transition_ && !pendingTransitions_.empty()) {
    auto next = std::move(pendingTransitions_.front());
    pendingTransitions_.erase(pendingTransitions_.begin());
    next();
  }
}

// Segues.

void UIStoryboardSegue::perform() {
  if (!source_ || !destination_) return;
  // Any kind other than "present" pushes onto the nearest ancestor navigation controller, or onto
  // the source if it is one itself. Without either, it falls back to an animated presentation.
  if (kind_ != "present") {
    if (auto* nav = source_->navigationController()) {
      nav->pushViewController(destination_, true);
      return;
    }
    if (auto* nav = dynamic_cast<UINavigationController*>(source_.get())) {
      nav->pushViewController(destination_, true);
      return;
    }
  }
  source_->presentViewController(destination_, true);
}

}  // namespace uikit
