/*
 * Implements the application, screen, device, scene and window objects of the toolkit.
 * UIApplication tracks visible windows, the key window, scenes and the lifecycle state, posting a
 * notification for each state change; sendAction goes through a runtime-registered
 * "sendAction:to:from:forEvent:" method, so a replacement of it still runs, while the control's
 * own action reaches performAction through a thread-local. UIScreen republishes its displayed size
 * to DeviceFacts on every change. UIDevice reads battery facts from a power-supply folder and
 * reports changes either from kernel power-supply events or from a main-queue poll tied to a
 * generation number. UIWindow drives its root controller's appearance callbacks as it is shown,
 * hidden or given a new root.
 */
#include "platform/uikit/Application.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/DeviceFacts.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Log.h"
#include "platform/foundation/PowerSupplyEvents.h"
#include "platform/uikit/ViewController.h"

extern char** environ;

RUNTIME_CLASS(uikit::UIApplication, runtime::Object, "UIApplication");

namespace uikit {

namespace {

// The action of the send under way on this thread, for the toolkit's implementation of
// "sendAction:to:from:forEvent:": a replacement calls that implementation with the same
// arguments, and the action the control registered must still be the one that runs.
thread_local const std::function<void()>* tPendingAction = nullptr;

runtime::SEL sendActionSelector() {
  // Registered once; every send and the method table use the same selector.
  static const runtime::SEL selector = runtime::sel_registerName("sendAction:to:from:forEvent:");
  return selector;
}

using SendActionSignature = bool(runtime::SEL, runtime::Object*, runtime::Object*, runtime::Object*);

bool performAction(runtime::Object* /*application*/, runtime::SEL action, runtime::Object* target,
                   runtime::Object* sender, runtime::Object* /*event*/) {
  // While a send is under way its registered action runs, whatever action and target the caller
  // passes, so a replacement that forwards changed arguments still runs the control's action.
  if (const auto* perform = tPendingAction; perform != nullptr && *perform) {
    (*perform)();
    return true;
  }
  if (target == nullptr) return false;
  // With no send under way, the target's own implementation of the action is called with the
  // sender; false when there is no target or imp_cast yields no method.
  runtime::IMP imp = runtime::class_getMethodImplementation(runtime::object_getClass(target), action);
  if (const auto* method = runtime::imp_cast<void(runtime::Object*)>(imp)) {
    method->call(target, sender);
    return true;
  }
  return false;
}

// Runs during static initialisation; the value exists only to force the method into
// UIApplication's class.
[[maybe_unused]] const bool kApplicationMethodsAdded = runtime::class_addMethod(
    runtime::classOf<UIApplication>(), sendActionSelector(),
    runtime::imp_implementationWithBlock<SendActionSignature>(performAction));

}  // namespace

bool UIApplication::sendAction(runtime::SEL action, runtime::Object* target, runtime::Object* sender,
                               runtime::Object* event, const std::function<void()>& perform) {
  // The outer pointer is saved and restored so nested sends each see their own action: a send of A
  // that triggers a send of B sets &B, then puts &A back.
  const std::function<void()>* outer = tPendingAction;
  tPendingAction = &perform;
  // Dispatching through msgSend means a replaced implementation runs; the pointer to perform stays
  // valid only for this call.
  bool performed = runtime::msgSend<SendActionSignature>(this, sendActionSelector(), action, target, sender, event);
  tPendingAction = outer;
  return performed;
}

UIScreen& UIScreen::main() {
  static foundation::NeverDestroyed<UIScreen> screen;
  return *screen;
}

void UIScreen::setBounds(const CGRect& bounds) {
  bounds_ = bounds;
  publish();
}

void UIScreen::setScale(double scale) {
  scale_ = scale;
  publish();
}

void UIScreen::setOnDisplay(bool onDisplay) {
  onDisplay_.store(onDisplay);
  publish();
}

void UIScreen::publish() const {
  std::optional<foundation::ScreenFacts> shown;
  // A screen not on display publishes nullopt, clearing the displayed screen.
  if (isOnDisplay()) shown = foundation::ScreenFacts{bounds_.size.width, bounds_.size.height, scale_};
  foundation::DeviceFacts::setDisplayedScreen(shown);
}

UIDevice& UIDevice::current() {
  static foundation::NeverDestroyed<UIDevice> device;
  return *device;
}

bool UIDevice::isAtLeast(int major, int minor) const {
  int haveMajor = 0, haveMinor = 0;
  // Parts the text lacks stay 0: "17" reads as 17.0, so isAtLeast(17, 1) is false, while "16.4"
  // passes isAtLeast(16, 2).
  std::sscanf(systemVersion.c_str(), "%d.%d", &haveMajor, &haveMinor);
  return haveMajor > major || (haveMajor == major && haveMinor >= minor);
}

void UIDevice::endGeneratingDeviceOrientationNotifications() {
  int generators = orientationGenerators_.load();
  // Decrements only while above zero, so extra end calls never go negative; a failed exchange
  // reloads generators and retries.
  while (generators > 0 && !orientationGenerators_.compare_exchange_weak(generators, generators - 1)) {
  }
}

UIDeviceOrientation UIDevice::orientation() const {
  return isGeneratingDeviceOrientationNotifications() ? orientation_.load() : UIDeviceOrientation::Unknown;
}

namespace {

std::string readSupplyFact(const std::filesystem::path& supply, const char* name) {
  // A missing file yields an empty string.
  std::ifstream file(supply / name);
  std::string value;
  std::getline(file, value);
  return value;
}

// Whether a supply other than a battery (mains, a USB or wireless charger) feeds the machine.
bool externalPowerOnline(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (readSupplyFact(entry.path(), "type") != "Battery" && readSupplyFact(entry.path(), "online") == "1") return true;
  }
  return false;
}

}  // namespace

std::pair<UIDeviceBatteryState, float> readPowerSupplyBattery(const std::string& folder) {
  std::error_code error;
  // A folder that cannot be opened gives no entries and so Unknown with level -1; the first
  // battery entry found wins, and one with no "present" file reads as present.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto fact = [&](const char* name) { return readSupplyFact(entry.path(), name); };
    if (fact("type") != "Battery" || fact("present") == "0") continue;
    int percent = -1;
    const std::string capacity = fact("capacity");
    // Unparsable capacity leaves percent at -1; "87" gives level 0.87, and anything outside 0 to
    // 100 gives -1.
    std::from_chars(capacity.data(), capacity.data() + capacity.size(), percent);
    const std::string status = fact("status");
    // Any status besides the four named ones stays Unknown.
    UIDeviceBatteryState state = UIDeviceBatteryState::Unknown;
    if (status == "Charging") state = UIDeviceBatteryState::Charging;
    else if (status == "Full") state = UIDeviceBatteryState::Full;
    else if (status == "Discharging") state = UIDeviceBatteryState::Unplugged;
    // A battery held below its charge limit says "Not charging" while the charger feeds the
    // machine: it is plugged in and charges no further, as a full one. Without a charger online
    // it runs the machine.
    else if (status == "Not charging")
      state = externalPowerOnline(folder) ? UIDeviceBatteryState::Full : UIDeviceBatteryState::Unplugged;
    const float level = percent >= 0 && percent <= 100 ? static_cast<float>(percent) / 100.0f : -1.0f;
    return {state, level};
  }
  return {UIDeviceBatteryState::Unknown, -1.0f};
}

UIDevice::BatteryFacts UIDevice::battery() const {
  // Test-fixed facts win over the folder; the folder is copied under the lock so the file reads
  // run without holding it.
  if (!isBatteryMonitoringEnabled()) return {};
  std::string folder;
  {
    std::lock_guard guard(batteryLock_);
    if (fixedBattery_) return *fixedBattery_;
    folder = powerSupplyFolder_;
  }
  const auto [state, level] = readPowerSupplyBattery(folder);
  return {state, level};
}

UIDeviceBatteryState UIDevice::batteryState() const { return battery().state; }

float UIDevice::batteryLevel() const { return battery().level; }

void setBatteryForTesting(UIDevice& device, UIDeviceBatteryState state, float level) {
  std::lock_guard guard(device.batteryLock_);
  device.fixedBattery_ = UIDevice::BatteryFacts{state, level};
}

void setPowerSupplyFolderForTesting(UIDevice& device, std::string folder) {
  std::lock_guard guard(device.batteryLock_);
  // Choosing a folder drops any fixed facts, so later reads come from that folder.
  device.fixedBattery_.reset();
  device.powerSupplyFolder_ = std::move(folder);
}

void UIDevice::setBatteryMonitoringEnabled(bool enabled) {
  // Switching to the state already set does nothing.
  if (batteryMonitoring_.exchange(enabled) == enabled) return;
  // The new generation makes any poll scheduled in an earlier period stop at its next run.
  const std::uint64_t generation = ++batteryGeneration_;
  {
    std::lock_guard guard(batteryLock_);
    // Clearing the baseline makes late event announcements from an earlier period ignored.
    announcedBattery_.reset();
  }
  if (!enabled) return;
  const BatteryFacts facts = battery();
  // Nothing to watch on a machine without a battery: no wake-ups at all.
  if (facts.state == UIDeviceBatteryState::Unknown) return;
  if (listenForBatteryChanges()) {
    std::lock_guard guard(batteryLock_);
    // The baseline marks this period as event-driven; without events it falls back to polling.
    announcedBattery_ = facts;
    return;
  }
  pollBattery(generation, facts);
}

bool UIDevice::listenForBatteryChanges() {
  {
    std::lock_guard guard(batteryLock_);
    // Events are used only with no fixed facts and the kernel's own folder.
    if (fixedBattery_ || powerSupplyFolder_ != kKernelPowerSupplyFolder) return false;
  }
  return foundation::PowerSupplyEvents::listen(
      [this] { dispatch::DispatchQueue::main()->async([this] { batteryMayHaveChanged(); }); },
      [this](const std::string& why) {
        UIKitLog::write("power-supply events: " + why + "; no more announcements of battery changes");
        dispatch::DispatchQueue::main()->async([this] { batteryAnnouncementsStopped(); });
      });
}

void UIDevice::batteryAnnouncementsStopped() {
  BatteryFacts last;
  {
    std::lock_guard guard(batteryLock_);
    // Monitoring is off, or already polled for: the next switch on polls by itself.
    if (!announcedBattery_) return;
    // The last announced facts become the polling baseline; clearing them means a second stop, or
    // a late event, does nothing.
    last = *announcedBattery_;
    announcedBattery_.reset();
  }
  pollBattery(batteryGeneration_.load(), last);
}

void UIDevice::batteryMayHaveChanged() {
  const BatteryFacts now = battery();
  BatteryFacts last;
  {
    std::lock_guard guard(batteryLock_);
    // Monitoring is off, or its changes are polled for: the announcement is not for this period.
    if (!announcedBattery_) return;
    last = *announcedBattery_;
    // The new facts become the baseline for the next announcement; level is compared exactly as a
    // float.
    announcedBattery_ = now;
  }
  auto& center = foundation::NotificationCenter::defaultCenter();
  if (now.level != last.level) center.post(UIDeviceBatteryLevelDidChangeNotification);
  if (now.state != last.state) center.post(UIDeviceBatteryStateDidChangeNotification);
}

void UIDevice::pollBattery(std::uint64_t generation, BatteryFacts last) {
  dispatch::DispatchQueue::main()->asyncAfter(kBatteryPollSeconds, [this, generation, last] {
    // Once monitoring is toggled the generation moves on and this chain of polls ends.
    if (generation != batteryGeneration_.load()) return;
    const BatteryFacts now = battery();
    auto& center = foundation::NotificationCenter::defaultCenter();
    if (now.level != last.level) center.post(UIDeviceBatteryLevelDidChangeNotification);
    if (now.state != last.state) center.post(UIDeviceBatteryStateDidChangeNotification);
    // Reschedules with the latest facts as the baseline, every kBatteryPollSeconds.
    pollBattery(generation, now);
  });
}

std::shared_ptr<UIWindowScene> UIWindowScene::create(UISceneActivationState state, const CGRect& bounds) {
  auto scene = std::make_shared<UIWindowScene>();
  scene->activationState = state;
  scene->coordinateSpaceBounds = bounds;
  return scene;
}

std::vector<std::shared_ptr<UIWindow>> UIWindowScene::windows() const {
  std::vector<std::shared_ptr<UIWindow>> out;
  // Windows are held weakly; expired ones are skipped here but stay in the list.
  for (auto& w : windows_)
    if (auto strong = w.lock()) out.push_back(strong);
  return out;
}

foundation::Value boxRect(const CGRect& rect) {
  return foundation::Value(foundation::Opaque{std::make_shared<const CGRect>(rect), "NSValue"});
}

std::optional<CGRect> unboxRect(const foundation::Value& value) {
  const auto* opaque = value.opaque();
  // Anything tagged "NSValue" is read as a CGRect, so only boxRect should make such values.
  if (!opaque || opaque->typeName != "NSValue" || !opaque->object) return std::nullopt;
  return *static_cast<const CGRect*>(opaque->object.get());
}

// Windows.

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  if (root_ == controller) return;
  // The old view is removed only if loaded and still in this window, after a disappear transition
  // if it had appeared.
  if (root_ && root_->isViewLoaded() && root_->view()->superviewPointer() == this) {
    if (root_->isAppeared()) {
      root_->beginAppearanceTransition(false, false);
      root_->endAppearanceTransition();
    }
    root_->view()->removeFromSuperview();
  }
  root_ = std::move(controller);
  if (!root_) return;
  const auto& view = root_->view();
  view->setFrame(bounds());
  view->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  bool showing = isVisible();
  // Appearance begins before the view is added and laid out and ends after, the same order
  // setVisible uses; a hidden window sends no callbacks.
  if (showing) root_->beginAppearanceTransition(true, false);
  addSubview(view);
  layoutIfNeeded();
  if (showing) root_->endAppearanceTransition();
}

void UIWindow::makeKeyAndVisible() {
  setVisible(true);
  makeKeyWindow();
}

void UIWindow::makeKeyWindow() {
  if (isKeyWindow()) return;
  // Needs the window to be owned by a shared_ptr.
  auto self = std::static_pointer_cast<UIWindow>(shared_from_this());
  UIApplication::shared().makeKey(self);
  foundation::NotificationCenter::defaultCenter().postFromSender(UIWindowDidBecomeKeyNotification, this);
}

bool UIWindow::isKeyWindow() const { return UIApplication::shared().keyWindow().get() == this; }

void UIWindow::setVisible(bool visible) {
  if (visible == isVisible()) return;
  auto self = std::static_pointer_cast<UIWindow>(shared_from_this());
  if (visible) {
    setHidden(false);
    // A window with zero size takes the main screen's bounds.
    if (frame().size.width == 0 && frame().size.height == 0) setFrame(UIScreen::main().bounds());
    // Registered before the appearance callbacks so windows() already lists it.
    UIApplication::shared().windowBecameVisible(self);
    // The platform's order: will appear, the layout of the view, did appear.
    if (root_) {
      root_->beginAppearanceTransition(true, false);
      if (root_->isViewLoaded()) root_->view()->setNeedsLayout();
    }
    layoutIfNeeded();
    if (root_) root_->endAppearanceTransition();
  } else {
    setHidden(true);
    // Also drops key status if this window held it.
    UIApplication::shared().windowBecameHidden(this);
    if (root_ && root_->isAppeared()) {
      root_->beginAppearanceTransition(false, false);
      root_->endAppearanceTransition();
    }
  }
}

void UIWindow::setWindowScene(const std::shared_ptr<UIWindowScene>& scene) {
  if (auto old = scene_.lock()) {
    auto& list = old->windows_;
    // Expired entries are pruned along with this window; passing null only detaches.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const std::weak_ptr<UIWindow>& w) { return w.expired() || w.lock().get() == this; }),
               list.end());
  }
  scene_ = scene;
  if (scene) {
    scene->windows_.push_back(std::static_pointer_cast<UIWindow>(shared_from_this()));
    if (frame().size.width == 0 && frame().size.height == 0) setFrame(scene->coordinateSpaceBounds);
  }
}

std::shared_ptr<UIView> UIWindow::hitTestScreenPoint(CGPoint screenPoint) {
  // A window is the root of its tree: its frame is its place on the screen.
  CGPoint local{screenPoint.x - frame().origin.x + bounds().origin.x, screenPoint.y - frame().origin.y + bounds().origin.y};
  return hitTest(local);
}

// The application.

UIApplication& UIApplication::shared() {
  static foundation::NeverDestroyed<UIApplication> application;
  return *application;
}

void UIApplication::reset() {
  visible_.clear();
  keyWindow_.reset();
  scenes_.clear();
  state_ = UIApplicationState::Inactive;
  launched_ = false;
  // With no opener, openURL falls back to xdg-open.
  opener_ = nullptr;
  statusBarUpdateRequests = 0;
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  std::vector<std::shared_ptr<UIWindow>> out;
  for (auto& w : visible_)
    if (auto strong = w.lock(); strong && strong->isVisible()) out.push_back(strong);
  // Sorted back to front: lower level first, and within a level the most recently shown last.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a->windowLevel() != b->windowLevel()) return a->windowLevel() < b->windowLevel();
    return a->visibleOrder() < b->visibleOrder();
  });
  return out;
}

std::shared_ptr<UIView> UIApplication::hitTest(CGPoint screenPoint) const {
  auto list = windows();
  // Front-most window first; the first hit wins.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (auto hit = (*it)->hitTestScreenPoint(screenPoint)) return hit;
  return nullptr;
}

void UIApplication::connectScene(const std::shared_ptr<UIWindowScene>& scene) {
  if (std::find(scenes_.begin(), scenes_.end(), scene) == scenes_.end()) scenes_.push_back(scene);
}

void UIApplication::windowBecameVisible(const std::shared_ptr<UIWindow>& window) {
  // Each showing takes a fresh, higher order, so a reshown window moves to the front of its level.
  window->visibleOrder_ = nextOrder_++;
  visible_.erase(std::remove_if(visible_.begin(), visible_.end(),
                                [&](const std::weak_ptr<UIWindow>& w) { return w.expired() || w.lock() == window; }),
                 visible_.end());
  visible_.push_back(window);
}

void UIApplication::windowBecameHidden(const UIWindow* window) {
  const_cast<UIWindow*>(window)->visibleOrder_ = 0;
  visible_.erase(std::remove_if(visible_.begin(), visible_.end(),
                                [&](const std::weak_ptr<UIWindow>& w) { return w.expired() || w.lock().get() == window; }),
                 visible_.end());
  if (keyWindow_.lock().get() == window) keyWindow_.reset();
}

void UIApplication::makeKey(const std::shared_ptr<UIWindow>& window) { keyWindow_ = window; }

void UIApplication::post(const char* name) { foundation::NotificationCenter::defaultCenter().post(name); }

// Example: Active to Background posts will-resign then did-enter-background; Background to Active
// posts will-enter-foreground then did-become-active; Inactive to Active posts only
// did-become-active.
void UIApplication::setApplicationState(UIApplicationState state) {
  if (state == state_) return;
  auto from = state_;
  state_ = state;
  using S = UIApplicationState;
  if (from == S::Active) post(UIApplicationWillResignActiveNotification);
  if (state == S::Background) {
    post(UIApplicationDidEnterBackgroundNotification);
    return;
  }
  if (from == S::Background) post(UIApplicationWillEnterForegroundNotification);
  if (state == S::Active) post(UIApplicationDidBecomeActiveNotification);
}

void UIApplication::finishLaunching() {
  // Runs only once until reset().
  if (launched_) return;
  launched_ = true;
  post(UIApplicationDidFinishLaunchingNotification);
  // A window minimised or hidden while the app was starting keeps it in the background.
  if (state_ == UIApplicationState::Inactive) setApplicationState(UIApplicationState::Active);
}

void UIApplication::openURL(const std::string& url, const foundation::Dictionary& options,
                            std::function<void(bool)> completion) {
  auto finish = [completion = std::move(completion)](bool opened) {
    // Every completion, from an opener or xdg-open, is delivered later on the main queue; a null
    // completion is skipped.
    if (completion) dispatch::DispatchQueue::main()->async([completion, opened] { completion(opened); });
  };
  if (opener_) {
    opener_(url, options, finish);
    return;
  }
  openWithDesktopOpener(url, finish);
}

void openWithDesktopOpener(const std::string& url, std::function<void(bool)> completion) {
  // Only addresses starting with these exact, case-sensitive prefixes are handed on; anything else
  // fails at once.
  bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("mailto:", 0) == 0;
  if (!web) {
    if (completion) completion(false);
    return;
  }
  // The address goes as one argument vector entry, never through a shell.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  // The opener is the desktop's program: it starts with the signal actions a shell gives it, not
  // with the ones the app ignores for its own writes (SIGPIPE, SIGXFSZ), which exec would keep.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The default set takes effect only with this flag.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    UIKitLog::write("Could not start xdg-open for " + url);
    if (completion) completion(false);
    return;
  }
  // The opener's exit says whether the address was handed on (xdg-open exits non-zero when
  // nothing opens it). It is waited for on a thread of its own, so the caller never blocks.
  std::thread([pid, url, completion = std::move(completion)] {
    int status = 0;
    pid_t waited = 0;
    do {
      // Retries when a signal interrupts the wait.
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Only a normal exit with status 0 counts as opened; death by a signal does not.
    const bool opened = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!opened) UIKitLog::write("xdg-open did not open " + url);
    if (completion) completion(opened);
  }).detach();
}

UIStatusBarStyle UIApplication::statusBarStyle() const {
  auto window = keyWindow();
  // Default when there is no key window or root; otherwise the top-most presented controller is
  // followed down its status-bar children.
  if (!window || !window->rootViewController()) return UIStatusBarStyle::Default;
  UIViewController* c = window->rootViewController().get();
  while (c->presentedViewController()) c = c->presentedViewController().get();
  while (auto* child = c->childViewControllerForStatusBarStyle()) c = child;
  return c->preferredStatusBarStyle();
}

bool UIApplication::isStatusBarHidden() const {
  auto window = keyWindow();
  // The same walk as statusBarStyle, ending at the controller that decides visibility.
  if (!window || !window->rootViewController()) return false;
  UIViewController* c = window->rootViewController().get();
  while (c->presentedViewController()) c = c->presentedViewController().get();
  while (auto* child = c->childViewControllerForStatusBarStyle()) c = child;
  return c->prefersStatusBarHidden();
}

}  // namespace uikit
