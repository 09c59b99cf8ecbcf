/*
 * Implements a presenter's time on screen. show resolves where the message goes from the
 * configuration, install puts a tracked masking view into that container with edge constraints, a
 * tap handler and accessibility elements, and then the animator brings the view in while the dim
 * fades up. hide runs at most once: it animates out, uninstalls and notifies listeners. The queue
 * manager reads installed_, isHiding_ and the shared window flag from its own queue, which is why
 * they are atomics. show must store presentationContext_ before install, because install and
 * safeZoneConflicts read it.
 */
#include "MessageBanners/Presenter.h"

#include "MessageBanners/Identifiable.h"
#include "MessageBanners/MessageBannersError.h"
#include "MessageBanners/MessageView.h"
#include "MessageBanners/PhysicsAnimation.h"
#include "MessageBanners/PresentationContextSelection.h"
#include "MessageBanners/TopBottomAnimation.h"
#include "MessageBanners/WindowViewController.h"
#include "platform/dispatch/MainThreadRelease.h"
#include "platform/uikit/Accessibility.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/TabBarController.h"
#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/VisualEffectView.h"
#include "platform/uikit/Window.h"

namespace MessageBanners {

using uikit::UIView;
using uikit::UIViewController;

namespace {

/// The masking view of a presenter: it tells the presenter whether the message is in a window,
/// which the queue manager reads from its own queue.
class TrackedMaskingView : public MaskingView {
 public:
  // The constructor is private, so every masking view gets its clipping and tap action registered
  // here before anyone can use it.
  static std::shared_ptr<TrackedMaskingView> create(std::shared_ptr<std::atomic<bool>> inWindow) {
    std::shared_ptr<TrackedMaskingView> view(new TrackedMaskingView(std::move(inWindow)));
    view->setClipsToBounds(true);
    view->registerTapAction();
    return view;
  }
  void didMoveToWindow() override {
    // The base runs first, then the shared flag records whether a window holds the view;
    // isOrphaned combines this flag with installed_.
    MaskingView::didMoveToWindow();
    *inWindow_ = window() != nullptr;
  }

 private:
  explicit TrackedMaskingView(std::shared_ptr<std::atomic<bool>> inWindow) : inWindow_(std::move(inWindow)) {}
  // Shared, as the view may outlive its presenter inside a container.
  std::shared_ptr<std::atomic<bool>> inWindow_;
};

// Center uses a physics animator that pops in over 0.5 s and out over 0.15 s. For Custom, the
// style's animator may be null, and the delegate is set only on a non-null one. Null also comes
// back for a kind not listed.
std::shared_ptr<Animator> animatorFor(const PresentationStyle& style, const std::shared_ptr<PresenterDelegate>& delegate) {
  switch (style.kind()) {
    case PresentationStyle::Kind::Top: return TopBottomAnimation::create(TopBottomAnimation::Style::Top, delegate);
    case PresentationStyle::Kind::Bottom: return TopBottomAnimation::create(TopBottomAnimation::Style::Bottom, delegate);
    case PresentationStyle::Kind::Center: {
      auto physics = PhysicsAnimation::create(delegate);
      physics->placement = PhysicsAnimation::Placement::Center;
      physics->setShowDuration(0.5);
      physics->setHideDuration(0.15);
      return physics;
    }
    case PresentationStyle::Kind::Custom: {
      auto animator = style.animator();
      if (animator) animator->setDelegate(delegate);
      return animator;
    }
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<Presenter> Presenter::create(Config config, std::shared_ptr<UIView> view,
                                             const std::shared_ptr<PresenterDelegate>& delegate) {
  // The queue manager's blocks on its own queue hold presenters too, and one of them may let go
  // last: the presenter, its masking view and its animator are still destroyed on the main thread.
  return std::shared_ptr<Presenter>(new Presenter(std::move(config), std::move(view), delegate),
                                    dispatch::DeleteOnMainThread{});
}

Presenter::Presenter(Config config, std::shared_ptr<UIView> view, const std::shared_ptr<PresenterDelegate>& delegate)
    : config_(std::move(config)), view_(std::move(view)), delegate_(delegate) {
  // The masking view shares inWindow_ by pointer, so its window changes reach isOrphaned without
  // going through the presenter.
  maskingView_ = TrackedMaskingView::create(inWindow_);
  animator_ = animatorFor(config_.presentationStyle, delegate);
  // The identity is taken once, here, so changing a message's texts afterwards leaves id() as it
  // was.
  if (auto* identifiable = dynamic_cast<Identifiable*>(view_.get())) {
    id_ = identifiable->id();
  } else {
    id_ = view_->description();
  }
}

std::shared_ptr<UIViewController> Presenter::contextController() const {
  // Null when the context holds a container view, or when the weakly held controller has gone.
  if (auto* box = std::get_if<Weak<UIViewController>>(&presentationContext_)) return box->value();
  return nullptr;
}

foundation::Result<Presenter::PresentationContext> Presenter::getPresentationContext() {
  const auto& context = config_.presentationContext;
  switch (context.kind()) {
    case MessageBanners::PresentationContext::Kind::Window:
    case MessageBanners::PresentationContext::Kind::WindowScene:
      // Window and WindowScene make a new window controller on every call.
      return PresentationContext(Weak<UIViewController>(WindowViewController::newInstance(config_)));
    case MessageBanners::PresentationContext::Kind::ViewController:
      return PresentationContext(
          Weak<UIViewController>(mb_selectPresentationContextBottomUp(context.controller(), config_)));
    case MessageBanners::PresentationContext::Kind::View:
      return PresentationContext(Weak<UIView>(context.containerView()));
    case MessageBanners::PresentationContext::Kind::Automatic: {
      auto key = mb_keyWindow();
      // Returned before show changes anything, so a failed automatic show leaves the presenter
      // uninstalled.
      if (!key || !key->rootViewController()) return foundation::Error(MessageBannersError::noRootViewController());
      return PresentationContext(
          Weak<UIViewController>(mb_selectPresentationContextTopDown(key->rootViewController(), config_)));
    }
  }
  return foundation::Error(MessageBannersError::noRootViewController());
}

// The guard also fires on the early return below. A context whose container has gone is therefore
// marked installed while inWindow_ stays false, and isOrphaned reports it.
void Presenter::install() {
  // Marked installed only once the masking view is in place, so the queue, which reads the flag
  // from its own thread, never takes a message that is being installed for one whose container
  // went away.
  struct MarkInstalled {
    std::atomic<bool>& installed;
    ~MarkInstalled() { installed = true; }
  } markInstalled{installed_};
  std::shared_ptr<UIView> container;
  auto controller = contextController();
  if (auto* box = std::get_if<Weak<UIView>>(&presentationContext_)) {
    container = box->value();
  } else if (controller) {
    container = controller->view();
  }
  if (!container) return;
  // The window controller is installed before the masking view is added to its view.
  if (auto window = std::dynamic_pointer_cast<WindowViewController>(controller)) window->install();

  auto navigation = std::dynamic_pointer_cast<uikit::UINavigationController>(controller);
  auto tabs = std::dynamic_pointer_cast<uikit::UITabBarController>(controller);
  maskingView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  // Inserting below the navigation bar or tab bar keeps those bars drawn above the message and its
  // dim.
  if (navigation) {
    container->insertSubviewBelow(maskingView_, navigation->navigationBar().get());
  } else if (tabs) {
    container->insertSubviewBelow(maskingView_, tabs->tabBar().get());
  } else {
    container->addSubview(maskingView_);
  }
  const MessageEdge edge = messageEdge(config_);
  // Pinned under the navigation bar only for a top message with that bar visible, and above the
  // tab bar only for a bottom message with it visible; otherwise the masking view fills the
  // container.
  const bool underNavigationBar =
      edge == MessageEdge::Top && navigation && mb_isVisible(*navigation, *navigation->navigationBar());
  const bool aboveTabBar = edge == MessageEdge::Bottom && tabs && mb_isVisible(*tabs, *tabs->tabBar());
  uikit::NSLayoutConstraint::activateConstraints({
      maskingView_->leadingAnchor().constraintEqualTo(container->leadingAnchor()),
      maskingView_->trailingAnchor().constraintEqualTo(container->trailingAnchor()),
      underNavigationBar ? maskingView_->topAnchor().constraintEqualTo(navigation->navigationBar()->bottomAnchor())
                         : maskingView_->topAnchor().constraintEqualTo(container->topAnchor()),
      aboveTabBar ? maskingView_->bottomAnchor().constraintEqualTo(tabs->tabBar()->topAnchor())
                  : maskingView_->bottomAnchor().constraintEqualTo(container->bottomAnchor()),
  });
  if (config_.keyboardTrackingView) maskingView_->installKeyboardTracking(config_.keyboardTrackingView);
  // Lays out now so the masking view has real bounds before setupAccessibility sizes the dismiss
  // element from them.
  container->layoutIfNeeded();

  const auto& dim = config_.dimMode;
  // Without a modal dim mode, no tap handler is set here.
  if (dim.modal()) {
    if (dim.interactive()) {
      // Captured weakly because the masking view may outlive the presenter inside its container.
      std::weak_ptr<Presenter> weakSelf = weak_from_this();
      maskingView_->tappedHander = [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->interactivelyHidden_ = true;
        if (auto delegate = self->delegate()) delegate->hide(*self);
      };
    } else {
      // The dimmed area swallows touches without doing anything.
      maskingView_->tappedHander = [] {};
    }
  }
  setupAccessibility();
}

void Presenter::setupAccessibility() {
  std::vector<std::shared_ptr<UIView>> elements;
  // An accessible view whose message is empty adds no element of its own, so only a dismiss
  // element, if any, is listed.
  if (const auto* accessible = dynamic_cast<const AccessibleMessage*>(view_.get())) {
    if (auto message = accessible->accessibilityMessage()) {
      auto element = accessible->accessibilityElement();
      if (!element) element = view_;
      element->isAccessibilityElement = true;
      // A label the element already has is kept; only an empty one takes the message text.
      if (element->accessibilityLabel.empty()) element->accessibilityLabel = *message;
      elements.push_back(element);
      for (auto& more : accessible->additionalAccessibilityElements()) {
        if (more) elements.push_back(std::move(more));
      }
    }
  } else {
    elements.push_back(view_);
  }
  const auto& dim = config_.dimMode;
  if (dim.modal() && dim.interactive()) {
    // The dismiss element covers the masking view and sits behind everything. It takes no touches,
    // so taps still reach the masking view's handler, and it comes last in reading order.
    auto dismiss = UIView::create(maskingView_->bounds());
    dismiss->autoresizingMask = uikit::UIViewAutoresizingFlexibleWidth | uikit::UIViewAutoresizingFlexibleHeight;
    maskingView_->addSubview(dismiss);
    maskingView_->sendSubviewToBack(dismiss.get());
    dismiss->setUserInteractionEnabled(false);
    dismiss->isAccessibilityElement = true;
    dismiss->accessibilityLabel = config_.dimModeAccessibilityLabel;
    dismiss->accessibilityTraits = uikit::UIAccessibilityTraitButton;
    elements.push_back(dismiss);
  }
  // A modal dim keeps assistive technologies inside the masking view's listed elements.
  maskingView_->accessibilityViewIsModal = dim.modal();
  maskingView_->accessibleElements = std::move(elements);
}

SafeZoneConflicts Presenter::safeZoneConflicts() const {
  // No conflicts are reported before the masking view is in a window.
  if (!maskingView_->window()) return {};
  auto controller = contextController();
  UIWindowLevel level = UIWindowLevelNormal;
  if (auto window = std::dynamic_pointer_cast<WindowViewController>(controller)) {
    const auto& context = window->config().presentationContext;
    if (context.kind() == MessageBanners::PresentationContext::Kind::Window || context.kind() == MessageBanners::PresentationContext::Kind::WindowScene) {
      level = context.windowLevel();
    }
  }
  const auto insets = maskingView_->safeAreaInsets();
  // Above the normal level, a top inset of exactly 20 counts as the status bar alone. Otherwise
  // each nonzero inset conflicts: insets of 47 and 34 give both top and bottom.
  if (UIWindowLevelNormal < level) {
    if (insets.top == 20) return SafeZoneConflicts::statusBarCovered();
    SafeZoneConflicts conflicts;
    if (insets.top > 0) conflicts.formUnion(SafeZoneConflicts::topConflict());
    if (insets.bottom > 0) conflicts.formUnion(SafeZoneConflicts::bottomConflict());
    return conflicts;
  }
  SafeZoneConflicts conflicts;
  auto navigation = std::dynamic_pointer_cast<uikit::UINavigationController>(controller);
  auto tabs = std::dynamic_pointer_cast<uikit::UITabBarController>(controller);
  // At the normal level, a visible bar already keeps the message clear of that edge, because
  // install pinned against it. Only an edge without a visible bar conflicts.
  if (!(navigation && mb_isVisible(*navigation, *navigation->navigationBar()))) {
    conflicts.formUnion(SafeZoneConflicts::topConflict());
  }
  if (!(tabs && mb_isVisible(*tabs, *tabs->tabBar()))) conflicts.formUnion(SafeZoneConflicts::bottomConflict());
  return conflicts;
}

void Presenter::send(Event::Kind kind) {
  const Event event{kind, view_};
  // Listeners run in order with the same event; empty ones are skipped.
  for (const auto& listener : config_.eventListeners) {
    if (listener) listener(event);
  }
}

foundation::Result<void> Presenter::show(std::function<void(bool)> completion) {
  auto context = getPresentationContext();
  if (!context) return context.error();
  // Stored before install, which finds the container through it.
  presentationContext_ = context.value();
  install();
  send(Event::Kind::WillShow);
  std::weak_ptr<Presenter> weakSelf = weak_from_this();
  // The caller's completion always runs first. Focus, announcement and didShow follow only when
  // the animation completed and the presenter still exists; the weak capture lets a pending
  // animation not keep it alive.
  showAnimation([weakSelf, completion = std::move(completion)](bool completed) {
    if (completion) completion(completed);
    auto self = weakSelf.lock();
    if (!self || !completed) return;
    if (self->config_.dimMode.modal()) {
      self->showAccessibilityFocus();
    } else {
      self->announceAccessibility();
    }
    self->send(Event::Kind::DidShow);
  });
  return {};
}

void Presenter::showAnimation(std::function<void(bool)> completion) {
  // Conflicts are measured after install, when the masking view is already in a window.
  animator_->show(AnimationContext(view_, maskingView_, safeZoneConflicts(), config_.interactiveHide),
                  std::move(completion));
  const auto& dim = config_.dimMode;
  auto masking = maskingView_;
  switch (dim.kind()) {
    case DimMode::Kind::Gray:
    case DimMode::Kind::Color: {
      // Gray is black at 30% opacity. The colour starts clear and fades in over 0.2 s.
      const auto color = dim.kind() == DimMode::Kind::Gray ? uikit::UIColor::white(0, 0.3) : dim.color().value();
      masking->setBackgroundColor(uikit::UIColor::clearColor());
      UIView::animate(0.2, [masking, color] { masking->setBackgroundColor(color); });
      break;
    }
    case DimMode::Kind::Blur: {
      auto blur = std::make_shared<uikit::UIVisualEffectView>();
      blur->setAlpha(dim.alpha());
      // An earlier background view is removed first, so a repeated show does not stack blur views.
      if (auto previous = masking->backgroundView()) previous->removeFromSuperview();
      masking->setBackgroundView(blur);
      blur->setUserInteractionEnabled(false);
      blur->setFrame(masking->bounds());
      blur->autoresizingMask = uikit::UIViewAutoresizingFlexibleWidth | uikit::UIViewAutoresizingFlexibleHeight;
      masking->addSubview(blur);
      masking->sendSubviewToBack(blur.get());
      const auto style = static_cast<uikit::UIBlurEffectStyle>(dim.blurStyle());
      UIView::animate(0.3, [blur, style] { blur->effect = style; });
      break;
    }
    case DimMode::Kind::None:
      break;
  }
}

// The message views that speak for themselves to assistive technologies bring their own texts;
// a plain view has nothing to announce and no element to focus.
void Presenter::announceAccessibility() {
  // Non-modal path: only the message text is spoken, and focus stays where it was.
  const auto* accessible = dynamic_cast<const AccessibleMessage*>(view_.get());
  if (!accessible) return;
  if (auto message = accessible->accessibilityMessage()) {
    uikit::UIAccessibility::post(uikit::UIAccessibilityNotification::Announcement, *message);
  }
}

void Presenter::showAccessibilityFocus() {
  const auto* accessible = dynamic_cast<const AccessibleMessage*>(view_.get());
  if (!accessible) return;
  // Modal path: focus goes to the message element, or else to the first additional element.
  auto target = accessible->accessibilityElement();
  if (!target) {
    auto more = accessible->additionalAccessibilityElements();
    if (!more.empty()) target = more.front();
  }
  if (!target) return;
  uikit::UIAccessibility::post(uikit::UIAccessibilityNotification::LayoutChanged, target->description());
}

void Presenter::uninstall() {
  // The window controller is uninstalled before the masking view leaves its container.
  if (auto window = std::dynamic_pointer_cast<WindowViewController>(contextController())) window->uninstall();
  maskingView_->removeFromSuperview();
}

void Presenter::hide(bool animated, std::function<void(bool)> completion) {
  // exchange makes the check and the set one step, so two calls, even from different threads,
  // cannot both go on.
  if (isHiding_.exchange(true)) return;
  send(Event::Kind::WillHide);
  AnimationContext context(view_, maskingView_, safeZoneConflicts(), config_.interactiveHide);
  // The strong capture keeps the presenter alive until the animator finishes. completion always
  // gets true, whatever the animator reported.
  auto finish = [self = shared_from_this(), completion = std::move(completion)](bool) {
    self->uninstall();
    if (completion) completion(true);
    self->send(Event::Kind::DidHide);
  };
  // Without animation, the dim is not faded; it disappears with the masking view in uninstall.
  if (!animated) return finish(true);
  animator_->hide(context, std::move(finish));
  auto masking = maskingView_;
  switch (config_.dimMode.kind()) {
    case DimMode::Kind::Gray:
    case DimMode::Kind::Color:
      // Starting from the current state lets a dim that is still fading in reverse smoothly.
      UIView::animate(0.2, 0, uikit::UIViewAnimationOptionBeginFromCurrentState,
                      [masking] { masking->setBackgroundColor(uikit::UIColor::clearColor()); });
      break;
    case DimMode::Kind::Blur:
      // Only a visual effect view in the background is faded; any other background is left to go
      // with the masking view.
      if (auto blur = std::dynamic_pointer_cast<uikit::UIVisualEffectView>(masking->backgroundView())) {
        UIView::animate(0.2, 0, uikit::UIViewAnimationOptionBeginFromCurrentState, [blur] { blur->effect.reset(); });
      }
      break;
    case DimMode::Kind::None:
      break;
  }
}

}  // namespace MessageBanners
