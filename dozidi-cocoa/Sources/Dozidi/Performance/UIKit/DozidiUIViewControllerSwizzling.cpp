/*
 * Replaces the lifecycle methods of in-app view controller classes so each call goes through the
 * view controller performance tracker. start gathers classes three ways. First come the classes of
 * the controllers under each window's root, plus every class in their images, or those found when
 * a window first becomes key if no window has a root yet. Then come the view controller classes of
 * the main program's image, and finally loadView on the toolkit's base class. Handled images sit
 * in a locked set, so each is scanned once across these paths; the window observer lives under its
 * own lock until a root is found or the object is destroyed.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIViewControllerSwizzling.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIViewControllerPerformanceTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSubClassFinder.h"
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSwizzle.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ViewController.h"

namespace {

using Tracker = DozidiUIViewControllerPerformanceTracker;
using Entry = void (Tracker::*)(uikit::UIViewController&, const Tracker::Callback&);

template <class... Args>
runtime::IMP lifecycleWrapper(std::shared_ptr<Tracker> tracker, Entry entry, std::shared_ptr<DozidiSwizzleInfo> info) {
  // The block stands in for the method: it takes the receiver and the method's own arguments
  // (none, or the animated flag), so one template serves both shapes; tracker and info are
  // captured by value, so the tracker lives as long as the replacement.
  return runtime::imp_implementationWithBlock<void(Args...)>([tracker, entry, info](runtime::Object* self, Args... args) {
    auto callOriginal = [&] {
      // The original is looked up at each call; when the info has none, the original step does
      // nothing.
      if (const auto* original = info->getOriginalImplementationAs<void(Args...)>()) original->call(self, args...);
    };
    auto* controller = dynamic_cast<uikit::UIViewController*>(self);
    // A receiver that is not a view controller only runs the original.
    if (controller == nullptr) {
      callOriginal();
      return;
    }
    ((*tracker).*entry)(*controller, callOriginal);
  });
}

/// Replaces the lifecycle method `selectorName` of `cls` with a wrapper that calls the tracker's
/// `entry`. The selector itself is the key, so each class's method is replaced once.
template <class... Args>
bool swizzleLifecycle(runtime::Class cls, const char* selectorName, DozidiSwizzleMode mode,
                      const std::shared_ptr<Tracker>& tracker, Entry entry) {
  // sel_registerName returns the existing selector for a known name, so this is the selector the
  // class already uses.
  const runtime::SEL selector = runtime::sel_registerName(selectorName);
  return DozidiSwizzle::swizzleInstanceMethod(
      selector, cls,
      [&](const std::shared_ptr<DozidiSwizzleInfo>& info) { return lifecycleWrapper<Args...>(tracker, entry, info); },
      mode, selector);
}

/// The controller and every controller below it, the controller first, then its children
/// depth-first.
void collectDescendants(uikit::UIViewController& controller, std::vector<uikit::UIViewController*>& into) {
  // Pushing before recursing gives pre-order; null children are skipped.
  into.push_back(&controller);
  for (const auto& child : controller.childViewControllers()) {
    if (child) collectDescendants(*child, into);
  }
}

/// The application's own image: the main program.
std::string mainProgramImage() {
  char path[4096];
  // readlink does not terminate the text, so the returned length bounds the string; failure or an
  // empty result gives an empty path, which start treats as no app image.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::shared_ptr<DozidiUIViewControllerSwizzling> DozidiUIViewControllerSwizzling::initWithOptions(
    const DozidiOptions& options, std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueue,
    std::shared_ptr<DozidiSubClassFinder> subClassFinder, std::shared_ptr<DozidiUIViewControllerPerformanceTracker> tracker) {
  // The in-app rules come from the options' includes and excludes and decide which classes are
  // replaced.
  return std::shared_ptr<DozidiUIViewControllerSwizzling>(new DozidiUIViewControllerSwizzling(
      DozidiInAppLogic(options.inAppIncludes, options.inAppExcludes), std::move(dispatchQueue), std::move(subClassFinder),
      std::move(tracker)));
}

DozidiUIViewControllerSwizzling::DozidiUIViewControllerSwizzling(
    DozidiInAppLogic inAppLogic, std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueue,
    std::shared_ptr<DozidiSubClassFinder> subClassFinder, std::shared_ptr<DozidiUIViewControllerPerformanceTracker> tracker)
    : inAppLogic_(std::move(inAppLogic)),
      dispatchQueue_(std::move(dispatchQueue)),
      subClassFinder_(std::move(subClassFinder)),
      tracker_(std::move(tracker)) {}

// Removes the window observer so the notification center stops calling into this object.
DozidiUIViewControllerSwizzling::~DozidiUIViewControllerSwizzling() { stopObservingWindows(); }

void DozidiUIViewControllerSwizzling::start() {
  auto& application = uikit::UIApplication::shared();
  // When some window already has a root, no key-window observer is added.
  if (!swizzleRootViewControllerFromUIApplication(application)) {
    DOZIDI_LOG_DEBUG("UIViewControllerSwizziling: Failed to find root UIViewController from the application's "
                     "windows. Trying to use UIWindowDidBecomeKeyNotification notification.");
    observeFirstKeyWindow();
  }
  // The application's own image: the main program, where the app delegate's class lives.
  const auto appImage = mainProgramImage();
  if (appImage.empty()) {
    DOZIDI_LOG_DEBUG("UIViewControllerSwizzling: App delegate is nil. Skipping swizzling UIViewControllers in the "
                     "app image.");
  } else {
    swizzleUIViewControllersOfAppImage(appImage);
  }
  // Done last; the base-class loadView replacement serves subclasses that inherit loadView rather
  // than override it.
  swizzleUIViewController();
}

bool DozidiUIViewControllerSwizzling::swizzleRootViewControllerFromUIApplication(uikit::UIApplication& application) {
  bool found = false;
  // Every window is visited, not only the first with a root, so the controllers of several windows
  // are all replaced.
  for (const auto& window : application.windows()) {
    if (!window || !window->rootViewController()) continue;
    swizzleRootViewControllerAndDescendant(*window->rootViewController());
    found = true;
  }
  if (!found) {
    DOZIDI_LOG_DEBUG("UIViewControllerSwizziling: UIApplicationDelegate.window.rootViewController is nil. Skipping "
                     "swizzleRootViewControllerFromAppDelegate.");
  }
  return found;
}

void DozidiUIViewControllerSwizzling::observeFirstKeyWindow() {
  std::lock_guard lock(windowObserverLock_);
  // Zero means no observer; a second call while observing adds nothing.
  if (windowObserver_ != 0) return;
  // Delivered on the posting thread, the main thread, as the window becomes key: an app sets the
  // root before it makes its window key and visible, so the root is in place by then.
  windowObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      uikit::UIWindowDidBecomeKeyNotification, nullptr,
      [weak = weak_from_this()](const foundation::Notification&) {
        // The weak reference keeps the center from holding this object alive; it is set because
        // initWithOptions hands the object out in a shared_ptr, and a destroyed object ignores the
        // notification.
        if (auto self = weak.lock()) self->swizzleRootViewControllerFromWindowNotification();
      });
}

void DozidiUIViewControllerSwizzling::stopObservingWindows() {
  std::uint64_t observer = 0;
  {
    std::lock_guard lock(windowObserverLock_);
    // exchange leaves zero behind, so only one caller gets the id and removes it; the center is
    // called after the lock is released.
    observer = std::exchange(windowObserver_, 0);
  }
  if (observer != 0) foundation::NotificationCenter::defaultCenter().removeObserver(observer);
}

void DozidiUIViewControllerSwizzling::swizzleRootViewControllerFromWindowNotification() {
  {
    std::lock_guard lock(windowObserverLock_);
    // A notification that arrives after the observer was removed does nothing.
    if (windowObserver_ == 0) return;
  }
  // A window made key before it has a root, or before it shows, leaves the observation on for
  // the next one.
  if (!swizzleRootViewControllerFromUIApplication(uikit::UIApplication::shared())) return;
  stopObservingWindows();
}

void DozidiUIViewControllerSwizzling::swizzleRootViewControllerAndDescendant(uikit::UIViewController& root) {
  std::vector<uikit::UIViewController*> controllers;
  // The whole tree is collected before any class is replaced.
  collectDescendants(root, controllers);
  for (auto* controller : controllers) {
    DOZIDI_LOG_DEBUG("UIViewControllerSwizziling Calling swizzleRootViewController.");
    const runtime::Class cls = runtime::object_getClass(controller);
    swizzleViewControllerSubClass(cls);
    // Also scans the class's whole image, so sibling classes not yet on screen are replaced; the
    // images set keeps this to once per image.
    swizzleUIViewControllersOfClassesInImageOf(cls);
  }
}

void DozidiUIViewControllerSwizzling::swizzleUIViewControllersOfClassesInImageOf(runtime::Class cls) {
  if (cls == nullptr) {
    DOZIDI_LOG_DEBUG("UIViewControllerSwizzling: class is NULL. Skipping swizzling of classes in same image.");
    return;
  }
  DOZIDI_LOG_DEBUG(std::string("UIViewControllerSwizzling: Class to get the image name: ") + runtime::class_getName(cls));
  const char* imageName = runtime::class_getImageName(cls);
  if (imageName == nullptr) {
    DOZIDI_LOG_DEBUG(std::string("UIViewControllerSwizziling: Wasn't able to get image name of the class: ") +
                     runtime::class_getName(cls) + ". Skipping swizzling of classes in same image.");
    return;
  }
  // An empty image name gives no path to scan.
  if (imageName[0] == '\0') {
    DOZIDI_LOG_DEBUG(std::string("UIViewControllerSwizziling: Wasn't able to get the app image name of the app "
                                 "delegate class: ") +
                     runtime::class_getName(cls) + ". Skipping swizzling of classes in same image.");
    return;
  }
  swizzleUIViewControllersOfImage(imageName);
}

void DozidiUIViewControllerSwizzling::swizzleUIViewControllersOfImage(const std::string& imagePath) {
  // The toolkit's own image: its controllers are the platform's, never the app's.
  const char* toolkitImage = runtime::class_getImageName(runtime::classOf<uikit::UIViewController>());
  // Matched by name as well as by equality with the base class's image, so a toolkit path written
  // another way is still skipped.
  if (imagePath.find("UIKitCore") != std::string::npos || (toolkitImage && imagePath == toolkitImage)) {
    DOZIDI_LOG_DEBUG("UIViewControllerSwizziling: Skipping UIKitCore.");
    return;
  }
  {
    std::lock_guard lock(imagesLock_);
    // The path is marked before the scan starts, so a concurrent or later call for it returns at
    // once.
    if (!imagesActedOnSubclassesOfUIViewControllers_.insert(imagePath).second) {
      DOZIDI_LOG_DEBUG("UIViewControllerSwizziling: Already swizzled UIViewControllers in image: " + imagePath + ".");
      return;
    }
  }
  std::weak_ptr<DozidiUIViewControllerSwizzling> weakSelf = weak_from_this();
  // The finder calls back per subclass; the weak reference makes a callback after destruction do
  // nothing.
  subClassFinder_->actOnSubclassesOfViewControllerInImage(imagePath, [weakSelf](runtime::Class cls) {
    if (auto self = weakSelf.lock()) self->swizzleViewControllerSubClass(cls);
  });
}

void DozidiUIViewControllerSwizzling::swizzleUIViewControllersOfAppImage(const std::string& imagePath) {
  {
    std::lock_guard lock(imagesLock_);
    // Shares the set with the image scan, so a path handled by either is not handled again.
    if (!imagesActedOnSubclassesOfUIViewControllers_.insert(imagePath).second) return;
  }
  // Replaced before start returns, not later on the main queue: the app shows its first screen
  // right after starting the SDK, and a controller loaded before its class is replaced would
  // open a transaction at loadView that no viewDidAppear ever closes.
  const runtime::Class base = runtime::classOf<uikit::UIViewController>();
  std::string joined;
  for (const auto& name : runtime::copyClassNamesForImage(imagePath)) {
    const runtime::Class cls = runtime::objc_getClass(name.c_str());
    // Classes of the image that are not view controller subclasses are skipped.
    if (!DozidiSubClassFinder::isClass(cls, base)) continue;
    swizzleViewControllerSubClass(cls);
    joined += (joined.empty() ? "" : ", ") + name;
  }
  DOZIDI_LOG_DEBUG("The following UIViewControllers will generate automatic transactions: " + joined);
}

void DozidiUIViewControllerSwizzling::swizzleUIViewController() {
  // Replacing loadView on the base class lets subclasses that inherit it reach the tracker, which
  // itself ignores controllers that are not in app.
  swizzleLifecycle<>(runtime::classOf<uikit::UIViewController>(), "loadView", DozidiSwizzleModeOncePerClassAndSuperclasses,
                     tracker_, &Tracker::viewControllerLoadView);
}

bool DozidiUIViewControllerSwizzling::shouldSwizzleViewController(runtime::Class cls) const {
  if (cls == nullptr) return false;
  const char* image = runtime::class_getImageName(cls);
  // A class with no image name is not replaced.
  return image != nullptr && inAppLogic_.isInApp(std::string_view(image));
}

void DozidiUIViewControllerSwizzling::swizzleViewControllerSubClass(runtime::Class cls) {
  if (!shouldSwizzleViewController(cls)) return;
  constexpr auto once = DozidiSwizzleModeOncePerClass;
  swizzleLifecycle<>(cls, "viewWillLayoutSubviews", once, tracker_, &Tracker::viewControllerViewWillLayoutSubViews);
  swizzleLifecycle<>(cls, "viewDidLayoutSubviews", once, tracker_, &Tracker::viewControllerViewDidLayoutSubViews);
  const auto loadView = runtime::sel_registerName("loadView");
  // Compared with the base class's current implementation: a class that does not override loadView
  // resolves to the same one, which the base-class replacement already serves.
  if (runtime::class_getMethodImplementation(cls, loadView) !=
      runtime::class_getMethodImplementation(runtime::classOf<uikit::UIViewController>(), loadView)) {
    swizzleLifecycle<>(cls, "loadView", once, tracker_, &Tracker::viewControllerLoadView);
  }
  swizzleLifecycle<>(cls, "viewDidLoad", once, tracker_, &Tracker::viewControllerViewDidLoad);
  // The appearance methods take the animated flag, hence the bool argument in the wrapper.
  swizzleLifecycle<bool>(cls, "viewWillAppear:", once, tracker_, &Tracker::viewControllerViewWillAppear);
  swizzleLifecycle<bool>(cls, "viewWillDisappear:", once, tracker_, &Tracker::viewControllerViewWillDisappear);
  swizzleLifecycle<bool>(cls, "viewDidAppear:", once, tracker_, &Tracker::viewControllerViewDidAppear);
}
