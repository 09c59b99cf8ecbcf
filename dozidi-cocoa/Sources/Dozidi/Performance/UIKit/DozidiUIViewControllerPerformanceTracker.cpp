/*
 * Opens one transaction per in-app view controller through the shared span registry and measures
 * its lifecycle methods as child spans. Each replaced lifecycle entry point fetches the
 * controller's state from stateOf and passes through limitOverride, so a re-entrant call of the
 * same method only runs the original. Then, in lifecycle order, loadView and viewDidLoad create
 * the transaction, viewWillAppear and viewWillLayoutSubviews open long-lived spans,
 * viewDidLayoutSubviews closes the layout one, and viewDidAppear (ok) or viewWillDisappear
 * (cancelled) finishes the transaction. The per-controller state, keyed by address under a lock,
 * holds the transaction id and the ids of the open appearing and layout spans.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIViewControllerPerformanceTracker.h"


#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTransactionContext.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiPerformanceTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIViewControllerSanitizer.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/uikit/ViewController.h"

namespace {
constexpr auto kComponent = DozidiTransactionNameSource::Component;
}

std::shared_ptr<DozidiUIViewControllerPerformanceTracker> DozidiUIViewControllerPerformanceTracker::shared() {
  // Built on first use from the SDK options present then; without options the in-app logic has no
  // includes or excludes, and the instance is never destroyed.
  static foundation::NeverDestroyed<std::shared_ptr<DozidiUIViewControllerPerformanceTracker>> instance([] {
    auto options = DozidiSDK::options();
    return create(DozidiPerformanceTracker::shared(),
                  options ? DozidiInAppLogic(options->inAppIncludes, options->inAppExcludes) : DozidiInAppLogic({}, {}));
  }());
  return *instance;
}

std::shared_ptr<DozidiUIViewControllerPerformanceTracker> DozidiUIViewControllerPerformanceTracker::create(
    std::shared_ptr<DozidiPerformanceTracker> tracker, DozidiInAppLogic inAppLogic) {
  return std::shared_ptr<DozidiUIViewControllerPerformanceTracker>(
      new DozidiUIViewControllerPerformanceTracker(std::move(tracker), std::move(inAppLogic)));
}

DozidiUIViewControllerPerformanceTracker::DozidiUIViewControllerPerformanceTracker(
    std::shared_ptr<DozidiPerformanceTracker> tracker, DozidiInAppLogic inAppLogic)
    : tracker_(std::move(tracker)), inAppLogic_(std::move(inAppLogic)) {}

std::shared_ptr<DozidiUIViewControllerPerformanceTracker::ControllerState>
DozidiUIViewControllerPerformanceTracker::stateOf(const uikit::UIViewController& controller) {
  std::lock_guard lock(statesLock_);
  // A controller that is gone leaves its entry behind; a new controller at the same address
  // must not inherit it, and entries of gone controllers are dropped as they are met.
  for (auto it = states_.begin(); it != states_.end();) {
    // owned is set only for controllers held by a shared_ptr; an entry for any other controller
    // cannot tell when its controller is gone, so it stays.
    const bool gone = it->second->owned && it->second->life.expired();
    it = gone ? states_.erase(it) : std::next(it);
  }
  // operator[] inserts an empty slot for a new address, filled below; the sweep above runs on
  // every call, so each lookup walks all entries.
  auto& state = states_[&controller];
  if (!state) {
    state = std::make_shared<ControllerState>();
    state->life = controller.weak_from_this();
    // weak_from_this is empty when no shared_ptr owns the controller, so owned is false and life
    // is never checked for it.
    state->owned = !state->life.expired();
  }
  // The returned shared_ptr keeps the state alive for the caller after the lock is released, even
  // if a later sweep erases the entry.
  return state;
}

std::optional<DozidiSpanId> DozidiUIViewControllerPerformanceTracker::transactionSpanId(
    const uikit::UIViewController& controller) {
  return stateOf(controller)->spanId;
}

void DozidiUIViewControllerPerformanceTracker::limitOverride(const std::string& method,
                                                             uikit::UIViewController& controller,
                                                             const Callback& callbackToOrigin,
                                                             const std::function<void(ControllerState&)>& work) {
  auto state = stateOf(controller);
  // insert fails when this method is already running for this controller, e.g. a subclass override
  // calling a base implementation that is also replaced; the inner call then only runs the
  // original, so the method is measured once.
  if (!state->spansInExecution.insert(method).second) {
    callbackToOrigin();
    return;
  }
  work(*state);
  // Cleared after the work so the next, non-nested call is measured again.
  state->spansInExecution.erase(method);
}

void DozidiUIViewControllerPerformanceTracker::createTransaction(uikit::UIViewController& controller,
                                                                 ControllerState& state) {
  // A controller keeps one transaction until finishTransaction resets the id; loadView and
  // viewDidLoad both call this and only the first opens one.
  if (state.spanId) return;
  // The name comes from the sanitizer, e.g. a controller described as <Shop.Cart: 0x1> gives
  // Shop.Cart; when another span is active the new span becomes its child instead of a
  // transaction.
  const auto spanId = tracker_->startSpanWithName(DozidiUIViewControllerSanitizer::sanitizeViewControllerName(controller),
                                                  kComponent, kOperation);
  // An empty id leaves spanId unset, so later lifecycle methods just run the original and the next
  // loadView or viewDidLoad tries again.
  if (spanId != DozidiSpanId::empty()) state.spanId = spanId;
}

void DozidiUIViewControllerPerformanceTracker::measurePerformance(const std::string& method, ControllerState& state,
                                                                  const Callback& callbackToOrigin) {
  // Without a transaction the method runs unmeasured.
  if (!state.spanId) {
    callbackToOrigin();
    return;
  }
  // Measures the original under the transaction, ending the span with ok once the original
  // returns.
  tracker_->measureSpanWithDescription(method, kComponent, kOperation, *state.spanId, callbackToOrigin);
}

void DozidiUIViewControllerPerformanceTracker::whileAliveAndActive(ControllerState& state,
                                                                   const Callback& callbackToOrigin,
                                                                   const Callback& work) {
  // A transaction finished elsewhere whose id is still stored counts as none.
  if (!state.spanId || !tracker_->isSpanAlive(*state.spanId)) {
    callbackToOrigin();
    return;
  }
  // Activating the transaction makes spans started in work its children.
  tracker_->activateSpan(*state.spanId, work);
}

void DozidiUIViewControllerPerformanceTracker::finishStored(std::optional<DozidiSpanId>& stored,
                                                            DozidiSpanStatus status) {
  if (!stored) return;
  tracker_->finishSpan(*stored, status);
  // Reset after finishing so a second call for the same slot does nothing.
  stored.reset();
}

void DozidiUIViewControllerPerformanceTracker::viewControllerLoadView(uikit::UIViewController& controller,
                                                                      const Callback& callbackToOrigin) {
  limitOverride("loadView", controller, callbackToOrigin, [&](ControllerState& state) {
    // Told by the image of the controller's runtime class: the toolkit's own controllers and
    // those of other libraries are not the app's.
    const char* image = runtime::class_getImageName(runtime::object_getClass(&controller));
    // A controller whose class has no image name counts as not in app.
    if (image == nullptr || !inAppLogic_.isInApp(std::string_view(image))) {
      callbackToOrigin();
      return;
    }
    // The transaction is created first so the loadView span below nests under it.
    createTransaction(controller, state);
    measurePerformance("loadView", state, callbackToOrigin);
  });
}

void DozidiUIViewControllerPerformanceTracker::viewControllerViewDidLoad(uikit::UIViewController& controller,
                                                                         const Callback& callbackToOrigin) {
  limitOverride("viewDidLoad", controller, callbackToOrigin, [&](ControllerState& state) {
    createTransaction(controller, state);
    measurePerformance("viewDidLoad", state, callbackToOrigin);
  });
}

void DozidiUIViewControllerPerformanceTracker::startStoredSpan(uikit::UIViewController& controller,
                                                               const std::string& method, const std::string& spanName,
                                                               std::optional<DozidiSpanId> ControllerState::*stored,
                                                               const Callback& callbackToOrigin) {
  limitOverride(method, controller, callbackToOrigin, [&](ControllerState& state) {
    whileAliveAndActive(state, callbackToOrigin, [&] {
      // Measured before the stored span opens, so the stored span is not a child of the method's
      // span and outlives it.
      measurePerformance(method, state, callbackToOrigin);
      // A second call before the closing one (a nested layout pass, an appearance that was
      // cancelled and begun again) closes the span it left open: the transaction waits for
      // all its children, so an orphaned span would keep it open for good.
      finishStored(state.*stored, DozidiSpanStatus::Ok);
      // Opened while the transaction is active, so it becomes the transaction's child; it stays
      // open after this returns until viewDidLayoutSubviews or finishTransaction closes it.
      const auto spanId = tracker_->startSpanWithName(spanName, kComponent, kOperation);
      if (spanId != DozidiSpanId::empty()) state.*stored = spanId;
    });
  });
}

void DozidiUIViewControllerPerformanceTracker::viewControllerViewWillAppear(uikit::UIViewController& controller,
                                                                           const Callback& callbackToOrigin) {
  startStoredSpan(controller, "viewWillAppear", "viewAppearing", &ControllerState::viewAppearingSpanId,
                  callbackToOrigin);
}

void DozidiUIViewControllerPerformanceTracker::viewControllerViewWillLayoutSubViews(uikit::UIViewController& controller,
                                                                                   const Callback& callbackToOrigin) {
  startStoredSpan(controller, "viewWillLayoutSubviews", "layoutSubViews", &ControllerState::layoutSubviewSpanId,
                  callbackToOrigin);
}

void DozidiUIViewControllerPerformanceTracker::viewControllerViewDidLayoutSubViews(uikit::UIViewController& controller,
                                                                                  const Callback& callbackToOrigin) {
  limitOverride("viewDidLayoutSubviews", controller, callbackToOrigin, [&](ControllerState& state) {
    whileAliveAndActive(state, callbackToOrigin, [&] {
      // Closing before measuring limits the layoutSubViews span to the time between the two layout
      // calls.
      finishStored(state.layoutSubviewSpanId, DozidiSpanStatus::Ok);
      measurePerformance("viewDidLayoutSubviews", state, callbackToOrigin);
    });
  });
}

// For one controller: loadView opens transaction T with a loadView child, viewWillAppear measures
// itself and opens viewAppearing, viewWillLayoutSubviews opens layoutSubViews,
// viewDidLayoutSubviews closes it, and viewDidAppear closes viewAppearing and then T, both ok.
void DozidiUIViewControllerPerformanceTracker::viewControllerViewDidAppear(uikit::UIViewController& controller,
                                                                          const Callback& callbackToOrigin) {
  finishTransaction(controller, DozidiSpanStatus::Ok, "viewDidAppear", callbackToOrigin);
}

void DozidiUIViewControllerPerformanceTracker::viewControllerViewWillDisappear(uikit::UIViewController& controller,
                                                                              const Callback& callbackToOrigin) {
  // Disappearing before the appearance completes ends both the appearing span and the transaction
  // as cancelled.
  finishTransaction(controller, DozidiSpanStatus::Cancelled, "viewWillDisappear", callbackToOrigin);
}

void DozidiUIViewControllerPerformanceTracker::finishTransaction(uikit::UIViewController& controller,
                                                                 DozidiSpanStatus status, const std::string& method,
                                                                 const Callback& callbackToOrigin) {
  limitOverride(method, controller, callbackToOrigin, [&](ControllerState& state) {
    if (!state.spanId || !tracker_->isSpanAlive(*state.spanId)) {
      callbackToOrigin();
      return;
    }
    tracker_->activateSpan(*state.spanId, [&] {
      // The appearing span gets the transaction's own status and is closed while the transaction
      // is active.
      finishStored(state.viewAppearingSpanId, status);
      measurePerformance(method, state, callbackToOrigin);
    });
    // Finished after activateSpan returns, when the method span and the appearing span have
    // already ended.
    tracker_->finishSpan(*state.spanId, status);
    // Reset so later calls for this controller find no transaction until loadView or viewDidLoad
    // opens another.
    state.spanId.reset();
  });
}
