// View-controller and tap tracing on the real toolkit: controllers shown in a window and buttons
// tapped through the event driver, with the lifecycle methods and the action dispatch replaced
// through the method table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "UIKitTrackingFixture.h"
#include "fixtures/ScreensLibrary.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/tests/PerformanceTrackerTesting.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIEventTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIViewControllerPerformanceTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIViewControllerSwizzling.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSubClassFinder.h"
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSwizzleWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDefaultObjCRuntimeWrapper.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/EventDriver.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace toolkit_test {

// Counts its viewDidLoad runs, so a test can check that the replaced method runs the original
// exactly once.
class RootController : public uikit::UIViewController {
 public:
  void viewDidLoad() override { ++didLoadCalls; }
  int didLoadCalls = 0;
};
// Overrides nothing, so every lifecycle method it runs is UIViewController's own.
class ChildController : public uikit::UIViewController {};
/// Overrides viewDidLoad and calls its superclass's, as subclasses do.
class DetailController : public RootController {
 public:
  // Both this override and RootController's are replaced, so the super call passes through a
  // second replaced method.
  void viewDidLoad() override { RootController::viewDidLoad(); }
};
/// A target of button actions.
class ActionTarget : public runtime::Object {
 public:
  // Incremented by the action handler on every tap, whether or not the tap is traced.
  int taps = 0;
};

}  // namespace toolkit_test

// The runtime names registered here become the transaction names. The classes live in the test
// program's image, which SetUp makes in-app.
RUNTIME_CLASS(toolkit_test::RootController, uikit::UIViewController, "Fendrel.RootController");
RUNTIME_CLASS(toolkit_test::ChildController, uikit::UIViewController, "Fendrel.ChildController");
RUNTIME_CLASS(toolkit_test::DetailController, toolkit_test::RootController, "Fendrel.DetailController");
RUNTIME_CLASS(toolkit_test::ActionTarget, runtime::Object, "Fendrel.ActionTarget");

namespace {

using namespace performance_test;
using namespace toolkit_test;

// Reads the file name of the running executable through the /proc/self/exe link. That name is what
// marks the test program's image as in-app.
std::string testProgramName() {
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

class UIKitToolkitTrackingTests : public UIKitTrackingFixture {
 protected:
  void SetUp() override {
    UIKitTrackingFixture::SetUp();
    // Resets the shared application so that windows left by an earlier test are not taken as
    // roots.
    uikit::UIApplication::shared().reset();
    // The test program is the app: its classes are in-app, the toolkit's are not.
    options->inAppIncludes = {testProgramName()};
    // Built after inAppIncludes is set, so this tracker and the swizzling share one in-app list.
    viewControllers = DozidiUIViewControllerPerformanceTracker::create(
        makePerformanceTrackerForTesting(), DozidiInAppLogic(options->inAppIncludes, {}));
  }
  void TearDown() override {
    if (window) window->setVisible(false);
    uikit::UIApplication::shared().reset();
    UIKitTrackingFixture::TearDown();
  }
  // Must run before a controller loads for that controller to be measured. The key-window test
  // shows that a controller loaded before its classes were replaced gets no transaction.
  void startSwizzling() {
    swizzling = DozidiUIViewControllerSwizzling::initWithOptions(
        *options, queue, DozidiSubClassFinder::initWithDispatchQueue(queue, DozidiDefaultObjCRuntimeWrapper::sharedInstance()),
        viewControllers);
    swizzling->start();
  }
  /// Shows `root` in a new key window.
  void show(const std::shared_ptr<uikit::UIViewController>& root) {
    window = uikit::UIWindow::create(uikit::UIScreen::main().bounds());
    window->setRootViewController(root);
    // Making the window key is what the swizzling's key-window observation reacts to when it
    // started before any window existed.
    window->makeKeyAndVisible();
  }

  std::shared_ptr<DozidiUIViewControllerPerformanceTracker> viewControllers;
  std::shared_ptr<DozidiUIViewControllerSwizzling> swizzling;
  std::shared_ptr<uikit::UIWindow> window;
};

// The child is attached before the window exists, so each controller has its own transaction. Each
// transaction gets one span per lifecycle step, and viewAppearing spans the time from will-appear
// to did-appear.
TEST_F(UIKitToolkitTrackingTests, ARootWithAChildShownInAWindowGivesATransactionEach) {
  startSwizzling();
  auto root = std::make_shared<RootController>();
  auto child = std::make_shared<ChildController>();
  // Loading the root's view here, outside any window, runs loadView and viewDidLoad now, and
  // loadView opens the root's transaction.
  root->view();
  root->addChildViewController(child);
  root->view()->addSubview(child->view());
  child->didMoveToParentViewController(root.get());
  show(root);

  for (const char* name : {"Fendrel.RootController", "Fendrel.ChildController"}) {
    SCOPED_TRACE(name);
    auto sent = sentTransaction(name);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent["contexts"]["trace"]["op"].asString(), "ui.load");
    EXPECT_EQ(sent["contexts"]["trace"]["status"].asString(), "ok");
    const auto spans = spanDescriptions(sent);
    for (const char* method : {"loadView", "viewDidLoad", "viewWillAppear", "viewAppearing", "viewDidAppear"}) {
      EXPECT_EQ(std::count(spans.begin(), spans.end(), method), 1) << method;
    }
  }
  EXPECT_EQ(sentTransactions().size(), 2u);
  // The replaced viewDidLoad ran the original body once and only once.
  EXPECT_EQ(root->didLoadCalls, 1);
}

// The reporter starts before the app has a window: the screens' library is found through the
// root of the first window that becomes key, and every controller of it is traced from then on.
TEST_F(UIKitToolkitTrackingTests, TheFirstKeyWindowsRootLeadsToItsLibrarysControllers) {
  // Adds the screens library to the in-app list. viewControllers is then rebuilt so that its
  // in-app logic knows the library too.
  options->inAppIncludes.push_back("libuikit_tracking_screens");
  viewControllers = DozidiUIViewControllerPerformanceTracker::create(makePerformanceTrackerForTesting(),
                                                                     DozidiInAppLogic(options->inAppIncludes, {}));
  startSwizzling();
  // Made key while it has no root: nothing to look up yet, so the next key window is awaited.
  auto empty = uikit::UIWindow::create(uikit::UIScreen::main().bounds());
  // This key window has no root, so the observation stays open for the next one.
  empty->makeKeyAndVisible();
  // This root leads to its library's image. That image is read on the dispatch queue and its
  // classes replaced on the main queue, so this home controller loads unmeasured.
  show(screens_library::makeHomeController());
  // The first screen loaded before its classes were found: it has no transaction.
  EXPECT_TRUE(sentTransactions().empty());

  // Later screens of both classes are: the library was read for its other controllers too.
  std::vector<std::shared_ptr<uikit::UIWindow>> later;
  // Fresh instances of both library classes, each in its own key window, now run the replaced
  // methods.
  for (auto screen : {screens_library::makeDetailController(), screens_library::makeHomeController()}) {
    later.push_back(uikit::UIWindow::create(uikit::UIScreen::main().bounds()));
    later.back()->setRootViewController(screen);
    later.back()->makeKeyAndVisible();
  }
  for (const char* name : {"Screens.DetailController", "Screens.HomeController"}) {
    SCOPED_TRACE(name);
    auto sent = sentTransaction(name);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent["contexts"]["trace"]["status"].asString(), "ok");
  }
  // Hides every window so the next test starts with none visible.
  for (auto& shown : later) shown->setVisible(false);
  empty->setVisible(false);
}

// The overrides of both DetailController and RootController are replaced, yet viewDidLoad is
// measured once. didLoadCalls shows the original body still ran once.
TEST_F(UIKitToolkitTrackingTests, ASubclassCallingItsSuperclassGivesOneSpan) {
  startSwizzling();
  auto detail = std::make_shared<DetailController>();
  show(detail);
  auto sent = sentTransaction("Fendrel.DetailController");
  ASSERT_FALSE(sent.empty());
  const auto spans = spanDescriptions(sent);
  EXPECT_EQ(std::count(spans.begin(), spans.end(), "viewDidLoad"), 1);
  EXPECT_EQ(detail->didLoadCalls, 1);
}

TEST_F(UIKitToolkitTrackingTests, DisappearingBeforeAppearingCancels) {
  startSwizzling();
  auto root = std::make_shared<RootController>();
  root->view();
  // Appearing begins and, before it ends, disappearing begins. The tracker treats this as a
  // disappearance before appearance and cancels the transaction.
  root->beginAppearanceTransition(true, false);
  root->beginAppearanceTransition(false, false);
  root->endAppearanceTransition();
  auto sent = sentTransaction("Fendrel.RootController");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent["contexts"]["trace"]["status"].asString(), "cancelled");
}

// A plain UIViewController is a toolkit class, so only its loadView is replaced, and that opens
// nothing for a class outside the app.
TEST_F(UIKitToolkitTrackingTests, TheToolkitsOwnControllersAreNotTraced) {
  startSwizzling();
  show(std::make_shared<uikit::UIViewController>());
  EXPECT_TRUE(sentTransactions().empty());
}

TEST_F(UIKitToolkitTrackingTests, TapsOnRealButtonsExtendOrFinishAnIdleTransaction) {
  // Two advances of 2.0 around the second tap add up to 4 seconds. That is more than the 3.0 given
  // here, yet the first transaction stays open because the second tap extended it.
  auto events = DozidiUIEventTracker::initWithSwizzleWrapper(DozidiSwizzleWrapper::sharedInstance(), queue, 3.0);
  events->start();
  auto screen = std::make_shared<uikit::UIViewController>();
  show(screen);
  auto target = std::make_shared<ActionTarget>();
  auto save = uikit::UIButton::create({20, 100, 120, 44});
  auto cancel = uikit::UIButton::create({20, 200, 120, 44});
  save->accessibilityIdentifier = "save";
  // The selector's shape shows in the name: "saveTapped:" becomes saveTapped and
  // "cancelTapped:forEvent:" becomes cancelTapped(forEvent:). Only save has an
  // accessibilityIdentifier, and it arrives as a tag.
  for (const auto& [button, selector] : {std::pair{save, "saveTapped:"}, std::pair{cancel, "cancelTapped:forEvent:"}}) {
    screen->view()->addSubview(button);
    button->addTarget<ActionTarget>(target, selector, uikit::UIControlEventTouchUpInside,
                                    [](ActionTarget& t, uikit::UIControl&) { ++t.taps; });
  }

  uikit::UIEventDriver::shared().tap(*save);
  ASSERT_EQ(events->activeTransactions().size(), 1u);
  auto first = events->activeTransactions().front();
  first->startChildWithOperation("work")->finish();
  queue->advance(2.0);
  uikit::UIEventDriver::shared().tap(*save);
  queue->advance(2.0);
  EXPECT_FALSE(first->isFinished()) << "the second tap extended the transaction";
  // A tap on a different control finishes the save transaction and starts one for cancel.
  uikit::UIEventDriver::shared().tap(*cancel);
  EXPECT_TRUE(first->isFinished()) << "another control finishes it";
  // The handler ran on each of the three taps, as the replaced dispatch still calls the original
  // action.
  EXPECT_EQ(target->taps, 3);

  auto sent = sentTransaction("Fendrel.ActionTarget.saveTapped");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent["contexts"]["trace"]["op"].asString(), "ui.action.click");
  EXPECT_EQ(sent["tags"]["accessibilityIdentifier"].asString(), "save");
  ASSERT_EQ(events->activeTransactions().size(), 1u);
  EXPECT_EQ(events->activeTransactions().front()->transactionContext()->name(),
            "Fendrel.ActionTarget.cancelTapped(forEvent:)");

  events->stop();
  // After stop the action still reaches its handler, but no transaction starts, so the cancel
  // transaction is still the only active one.
  uikit::UIEventDriver::shared().tap(*save);
  EXPECT_EQ(events->activeTransactions().size(), 1u) << "a stopped tracker hears no more actions";
  EXPECT_EQ(target->taps, 4);
}

}  // namespace
