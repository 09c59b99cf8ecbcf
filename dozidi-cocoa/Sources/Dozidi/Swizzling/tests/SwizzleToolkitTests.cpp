/*
 * Tests the swizzling tools against the platform toolkit. It checks that toolkit classes live in
 * an image of their own and that the subclass finder reports only the executable's view
 * controllers. It also checks that lifecycle replacements installed once per class hierarchy run
 * in the toolkit's order, and that send-action listeners share one replacement of sendAction. Each
 * test starts from a reset shared application, no listeners and a drained main queue, under a
 * manual clock; the fixture clears listeners and the application again afterwards. Two app
 * controllers registered with the runtime are the subjects, and a shared vector records which
 * replaced methods ran.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSubClassFinder.h"
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSwizzle.h"
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSwizzleWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDefaultObjCRuntimeWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/tests/LogCapture.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/EventDriver.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ViewController.h"
#include "testing/ScopedManualClock.h"

namespace {

using Log = std::vector<std::string>;

// The application's own controllers, as an app registers them.
class ScreenController : public uikit::UIViewController {
 public:
  // A shared pointer, so a test can hand one log to both the traced replacements and the
  // controller by overwriting this member.
  std::shared_ptr<Log> log = std::make_shared<Log>();
  // Records after the superclass call, so in a trace its entry follows the replacement's own
  // "viewDidLoad".
  void viewDidLoad() override {
    UIViewController::viewDidLoad();  // a call of super is a C++ call: it sends nothing
    log->push_back("ScreenController.viewDidLoad");
  }
  // Does not call the superclass; the lifecycle test expects "override", so the window shows the
  // controller with the flag false.
  void viewWillAppear(bool animated) override { log->push_back(animated ? "override.animated" : "override"); }
};
// Declares nothing, so replacements made on ScreenController reach it only through its superclass.
class DetailController : public ScreenController {};
// A plain target, not a runtime object.
struct Counter {
  // Counts taps itself; as the target of a button action it shows up in listener output as "-"
  // rather than a class name.
  int taps = 0;
};

}  // namespace

// Registers both classes with the runtime under these names, which class_getName and
// object_getClassName then report.
RUNTIME_CLASS(ScreenController, uikit::UIViewController, "Tests.ScreenController");
RUNTIME_CLASS(DetailController, ScreenController, "Tests.DetailController");

namespace {

// Resolves the link to the running test binary, the image in which the registered app classes
// live.
std::string executablePath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Names ending in ':' take one bool, and traceLifecycle picks the block signature from that last
// character.
const char* const kLifecycle[] = {"loadView",         "viewDidLoad",           "viewWillAppear:",
                                  "viewDidAppear:",   "viewWillDisappear:",    "viewDidDisappear:",
                                  "viewWillLayoutSubviews", "viewDidLayoutSubviews"};

// One swizzle key per lifecycle method, as each replacing site has its own.
const void* lifecycleKey(int index) {
  // Each index yields a distinct address, and that address is what tells the swizzle one lifecycle
  // key from another.
  static const char keys[std::size(kLifecycle)] = {};
  return &keys[index];
}

// Replaces every lifecycle method of `cls` with one that logs the selector, then calls on.
void traceLifecycle(runtime::Class cls, const std::shared_ptr<Log>& log) {
  for (int index = 0; index < static_cast<int>(std::size(kLifecycle)); ++index) {
    const char* name = kLifecycle[index];
    runtime::SEL selector = runtime::sel_registerName(name);
    // E.g. "viewWillAppear:" gives true and "loadView" false.
    bool animated = std::string(name).back() == ':';
    auto factory = [log, animated](const std::shared_ptr<DozidiSwizzleInfo>& info) -> runtime::IMP {
      // Taken from the info's selector, so each block logs exactly the selector it replaced.
      std::string name = runtime::sel_getName(info->selector);
      if (animated) {
        return runtime::imp_implementationWithBlock<void(bool)>([log, info, name](runtime::Object* self, bool a) {
          log->push_back(name);
          // Forwards the same flag, so the C++ override still sees the caller's value.
          info->getOriginalImplementationAs<void(bool)>()->call(self, a);
        });
      }
      return runtime::imp_implementationWithBlock<void()>([log, info, name](runtime::Object* self) {
        log->push_back(name);
        info->getOriginalImplementationAs<void()>()->call(self);
      });
    };
    // ASSERT_TRUE fails the test but returns only from this helper; the streamed name shows which
    // selector was refused.
    ASSERT_TRUE(DozidiSwizzle::swizzleInstanceMethod(selector, cls, factory,
                                                     DozidiSwizzleModeOncePerClassAndSuperclasses, lifecycleKey(index)))
        << name;
  }
}

class SwizzleToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::UIApplication::shared().reset();
    DozidiSwizzleWrapper::removeAllCallbacks();
    // Drains the main queue, so work queued by an earlier test does not run inside this one.
    dispatch::drainMainQueue();
  }
  void TearDown() override {
    DozidiSwizzleWrapper::removeAllCallbacks();
    uikit::UIApplication::shared().reset();
  }
  // A member, so it is constructed before SetUp and lives until after TearDown.
  testing_support::ScopedManualClock clock;
};

TEST_F(SwizzleToolkitTest, TheToolkitIsAnImageOfItsOwn) {
  std::string toolkit = runtime::class_getImageName(runtime::objc_getClass("UIViewController"));
  // The toolkit image must differ both from the test binary and from the image holding NSObject,
  // and its path must contain "uikit".
  EXPECT_NE(toolkit, executablePath());
  EXPECT_NE(toolkit, runtime::class_getImageName(runtime::NSObjectClass()));
  EXPECT_NE(toolkit.find("uikit"), std::string::npos) << toolkit;
  // App classes registered in this file belong to the executable image.
  EXPECT_EQ(runtime::class_getImageName(runtime::classOf<ScreenController>()), executablePath());
  for (const char* name : {"UIApplication", "UIButton", "UIWindow", "UINavigationController"}) {
    EXPECT_EQ(runtime::class_getImageName(runtime::objc_getClass(name)), toolkit) << name;
  }
}

// The finder lists the app's controllers and never one of the toolkit's, which therefore are
// never replaced by view-controller tracking.
TEST_F(SwizzleToolkitTest, TheFinderListsTheViewControllersOfOneImage) {
  LogCapture capture;
  // Debug logging is switched on so that the finder's summary line reaches the capture; the last
  // line switches it off again.
  DozidiLog::configure(true, DozidiEventLevel::Debug);
  auto finder = DozidiSubClassFinder::initWithDispatchQueue(DozidiDispatchQueueWrapper::initWithName("finder"),
                                                            DozidiDefaultObjCRuntimeWrapper::sharedInstance());
  std::vector<std::string> found;
  std::atomic<bool> called{false};
  finder->actOnSubclassesOfViewControllerInImage(executablePath(), [&](runtime::Class cls) {
    found.push_back(runtime::class_getName(cls));
    called = true;
  });
  // Waits on the main loop until the first callback arrives, then drains the main queue so the
  // remaining callbacks run before the comparison.
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return called.load(); }, 10));
  dispatch::drainMainQueue();
  EXPECT_EQ(found, (std::vector<std::string>{"Tests.ScreenController", "Tests.DetailController"}));

  std::string toolkit = runtime::class_getImageName(runtime::objc_getClass("UIViewController"));
  std::vector<std::string> platformControllers;
  std::atomic<bool> finished{false};
  finder->actOnSubclassesOfViewControllerInImage(toolkit, [&](runtime::Class cls) {
    platformControllers.push_back(runtime::class_getName(cls));
  });
  // The toolkit search gives no signal of its own, so this block is queued on the finder's queue
  // after the search and then hops to the main queue to mark the end.
  finder->dispatchQueue()->dispatchAsyncWithBlock([&] { finder->dispatchQueue()->dispatchAsyncOnMainQueue([&] { finished = true; }); });
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return finished.load(); }, 10));
  dispatch::drainMainQueue();
  // The toolkit's own subclasses, not UIViewController itself.
  EXPECT_NE(std::find(platformControllers.begin(), platformControllers.end(), "UINavigationController"),
            platformControllers.end());
  // UIViewController itself is not reported, only its subclasses.
  EXPECT_EQ(std::find(platformControllers.begin(), platformControllers.end(), "UIViewController"),
            platformControllers.end());
  bool logged = false;
  for (const auto& line : capture.lines()) {
    // The summary line comes from the search of the executable, and it names only the app's two
    // controllers.
    logged |= line.find("The following UIViewControllers will generate automatic transactions: "
                        "Tests.ScreenController, Tests.DetailController") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  DozidiLog::configure(false, DozidiEventLevel::Error);
}

// Replaced lifecycle methods of an app controller run in the toolkit's order when the controller
// is shown and hidden, and each calls the C++ override exactly once.
TEST_F(SwizzleToolkitTest, ReplacedLifecycleMethodsRunInOrderAndCallTheOverrides) {
  auto log = std::make_shared<Log>();
  // Replaces on ScreenController under one key per selector, so DetailController inherits every
  // replacement.
  traceLifecycle(runtime::classOf<ScreenController>(), log);
  // The subclass only inherits the replacements: under the same key it is not replaced again.
  EXPECT_FALSE(DozidiSwizzle::swizzleInstanceMethod(
      runtime::sel_registerName("viewDidLoad"), runtime::classOf<DetailController>(),
      [](const std::shared_ptr<DozidiSwizzleInfo>&) { return runtime::imp_implementationWithBlock<void()>([](runtime::Object*) {}); },
      DozidiSwizzleModeOncePerClassAndSuperclasses, lifecycleKey(1)));

  // A DetailController, so each lifecycle call reaches the replacements through the superclass.
  auto controller = std::make_shared<DetailController>();
  controller->log = log;
  auto window = uikit::UIWindow::create({0, 0, 390, 844});
  window->setRootViewController(controller);
  window->makeKeyAndVisible();
  // Each replacement logs before calling on, so "viewDidLoad" precedes
  // "ScreenController.viewDidLoad", and a layout pass comes both before and after
  // "viewWillAppear:".
  EXPECT_EQ(*log, (Log{"loadView", "viewDidLoad", "ScreenController.viewDidLoad", "viewWillLayoutSubviews",
                       "viewDidLayoutSubviews", "viewWillAppear:", "override", "viewWillLayoutSubviews",
                       "viewDidLayoutSubviews", "viewDidAppear:"}));

  log->clear();
  // A non-animated disappearance logs only the two disappear methods and no layout pass.
  controller->beginAppearanceTransition(false, false);
  controller->endAppearanceTransition();
  EXPECT_EQ(*log, (Log{"viewWillDisappear:", "viewDidDisappear:"}));

  // A toolkit controller is untouched: its sends run the toolkit's implementations.
  log->clear();
  auto plain = std::make_shared<uikit::UIViewController>();
  // The log stays empty because the replacements sit on ScreenController, below UIViewController.
  plain->view();
  EXPECT_TRUE(log->empty());
}

TEST_F(SwizzleToolkitTest, ActionListenersShareOneReplacementOfSendAction) {
  auto wrapper = DozidiSwizzleWrapper::sharedInstance();
  Log heard;
  // Builds a listener that records its tag, the action name and the class names of the target and
  // sender, or "-" for a null one.
  auto listener = [&heard](const char* who) {
    return [&heard, who](const std::string& action, runtime::Object* target, runtime::Object* sender, runtime::Object*) {
      heard.push_back(std::string(who) + " " + action + " " + (target ? runtime::object_getClassName(target) : "-") +
                      " " + (sender ? runtime::object_getClassName(sender) : "-"));
    };
  };
  runtime::Class application = runtime::objc_getClass("UIApplication");
  runtime::SEL sendAction = runtime::sel_registerName("sendAction:to:from:forEvent:");
  wrapper->swizzleSendAction(listener("a"), "a");
  // The implementation after the first registration; the second registration must leave it
  // unchanged, which shows there is one replacement.
  runtime::IMP replaced = runtime::class_getMethodImplementation(application, sendAction);
  wrapper->swizzleSendAction(listener("b"), "b");
  EXPECT_EQ(runtime::class_getMethodImplementation(application, sendAction), replaced);
  EXPECT_TRUE(DozidiSwizzleWrapper::hasCallbacks());

  auto window = uikit::UIWindow::create({0, 0, 390, 844});
  auto screen = std::make_shared<ScreenController>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  auto button = uikit::UIButton::create({10, 10, 100, 44});
  screen->view()->addSubview(button);
  int screenTaps = 0;
  // Two targets on one button, so one tap sends two actions, and each action reaches both
  // listeners.
  button->addTarget<ScreenController>(screen, "buttonTapped:forEvent:", uikit::UIControlEventTouchUpInside,
                                      [&](ScreenController&, uikit::UIControl&) { ++screenTaps; });
  auto counter = std::make_shared<Counter>();
  button->addTarget<Counter>(counter, "count:", uikit::UIControlEventTouchUpInside,
                             [](Counter& c, uikit::UIControl&) { ++c.taps; });
  window->layoutIfNeeded();

  uikit::UIEventDriver::shared().tap(*button);
  dispatch::drainMainQueue();
  EXPECT_EQ(screenTaps, 1);
  EXPECT_EQ(counter->taps, 1);
  // For each action the listeners run in key order, a then b, and the Counter target shows as "-".
  EXPECT_EQ(heard, (Log{"a buttonTapped:forEvent: Tests.ScreenController UIButton",
                        "b buttonTapped:forEvent: Tests.ScreenController UIButton", "a count: - UIButton",
                        "b count: - UIButton"}));

  heard.clear();
  // Only b remains, so the tap gives 2 entries, one per action, both from b.
  wrapper->removeSwizzleSendActionForKey("a");
  uikit::UIEventDriver::shared().tap(*button);
  EXPECT_EQ(screenTaps, 2);
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].substr(0, 2), "b ");

  // Without listeners the replacement passes straight through.
  DozidiSwizzleWrapper::removeAllCallbacks();
  heard.clear();
  uikit::UIEventDriver::shared().tap(*button);
  // The original still runs with no listeners, so taps keep counting.
  EXPECT_EQ(screenTaps, 3);
  EXPECT_TRUE(heard.empty());
  EXPECT_FALSE(DozidiSwizzleWrapper::hasCallbacks());
}

// A listener may add and remove listeners while it is called: the others are called from a copy.
TEST_F(SwizzleToolkitTest, AListenerMayChangeTheListeners) {
  auto wrapper = DozidiSwizzleWrapper::sharedInstance();
  int calls = 0;
  wrapper->swizzleSendAction(
      [&](const std::string&, runtime::Object*, runtime::Object*, runtime::Object*) {
        ++calls;
        // Removes itself and adds "added" during the call; the copy was taken before the call, so
        // "added" is not called for this same send and calls stays 1.
        wrapper->removeSwizzleSendActionForKey("self");
        wrapper->swizzleSendAction([&](const std::string&, runtime::Object*, runtime::Object*, runtime::Object*) { ++calls; },
                                   "added");
      },
      "self");
  auto item = std::make_shared<uikit::UIBarButtonItem>();
  int itemTaps = 0;
  item->selector = "done:";
  item->action = [&](uikit::UIBarButtonItem&) { ++itemTaps; };
  // The item's tap reaches the listeners, so it passes through the replaced sendAction.
  item->tap();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(itemTaps, 1);
  // "self" is gone and "added" counts once, so calls becomes 2 and nothing is re-registered.
  item->tap();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(itemTaps, 2);
  EXPECT_EQ(DozidiSwizzleWrapper::swizzleSendActionCallbacks().count("added"), 1u);
}

}  // namespace
