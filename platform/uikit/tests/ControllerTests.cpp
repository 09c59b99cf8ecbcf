/*
 * Tests view-controller behaviour against a manual clock: modal presentation and dismissal, custom
 * animators, navigation pushes and pops with their slides, bar items, tab bars, window levels,
 * application state notifications, device facts, battery polling and URL opening. Logged
 * controllers add "name.callback" entries to one shared Log, and each test compares that log with
 * the order it expects. ControllerTest resets the shared application and drains the main queue
 * before each test, then builds a 390 by 844 window with a 47-point top and 34-point bottom safe
 * area. Tests move time through advance, which steps the manual clock and then drains the main
 * queue, so animations and their completions finish only when a test advances.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/DeviceFacts.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/tests/UIDeviceTesting.h"
#include "platform/uikit/EventDriver.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/TabBarController.h"
#include "platform/uikit/ViewController.h"
#include "testing/ScopedManualClock.h"
#include "testing/TemporaryFolder.h"

namespace uikit {
namespace {

using Log = std::vector<std::string>;

// A controller that logs each lifecycle callback it receives, so one log can show how the
// callbacks of several controllers interleave.
class Logged : public UIViewController {
 public:
  // The log is held by shared_ptr, so every controller built by one fixture writes into the same
  // vector.
  Logged(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}
  void viewDidLoad() override { log_->push_back(name_ + ".didLoad"); }
  void viewWillAppear(bool) override { log_->push_back(name_ + ".willAppear"); }
  void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
  void viewWillDisappear(bool) override { log_->push_back(name_ + ".willDisappear"); }
  void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
  std::shared_ptr<Log> log_;
};

class ControllerTest : public ::testing::Test {
 protected:
  // Resetting first and then draining keeps state and queued blocks left by an earlier test from
  // acting inside this one.
  void SetUp() override {
    UIApplication::shared().reset();
    dispatch::drainMainQueue();
    window = UIWindow::create({0, 0, 390, 844});
    // These insets give the numbers checked later: the navigation bar starts at y 47, and the tab
    // bar grows by 34 points at the bottom.
    window->setWindowSafeAreaInsets({47, 0, 34, 0});
  }
  void TearDown() override { UIApplication::shared().reset(); }
  // Draining after the step runs the completions of work that ended within it before the test
  // looks. Example: a 0.3-second presentation completes on the call that brings the total to 0.3,
  // not on the one reaching 0.29.
  void advance(double s) {
    clock->advance(s);
    dispatch::drainMainQueue();
  }
  // Each controller made here shares the fixture's log.
  std::shared_ptr<Logged> make(const std::string& name) { return std::make_shared<Logged>(name, log); }

  testing_support::ScopedManualClock clock;
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<UIWindow> window;
};

// Animated full-screen presentation takes 0.3 seconds: the completion has not run at 0.29 and has
// run at 0.30.
TEST_F(ControllerTest, PresentAndDismissCallTheCallbacksInOrder) {
  auto a = make("A"), b = make("B");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  EXPECT_EQ(*log, (Log{"A.didLoad", "A.willAppear", "A.didAppear"}));
  log->clear();

  b->modalPresentationStyle = UIModalPresentationStyle::FullScreen;
  bool presented = false;
  a->presentViewController(b, true, [&] { presented = true; });
  // The presented controller loads its view before any appearance callback, and both
  // will-callbacks come at once, before any time passes.
  EXPECT_EQ(*log, (Log{"B.didLoad", "A.willDisappear", "B.willAppear"}));
  advance(0.29);
  EXPECT_FALSE(presented);
  advance(0.01);
  EXPECT_TRUE(presented);
  EXPECT_EQ(*log, (Log{"B.didLoad", "A.willDisappear", "B.willAppear", "B.didAppear", "A.didDisappear"}));
  EXPECT_EQ(a->presentedViewController(), b);
  EXPECT_EQ(b->presentingViewController(), a);

  // A second presentation while one is there does nothing.
  auto c = make("C");
  a->presentViewController(c, false);
  advance(1);
  EXPECT_EQ(c->presentingViewController(), nullptr);

  log->clear();
  // Even a non-animated dismissal needs advance(0) to drain the queue before its did-callbacks are
  // all logged.
  b->dismissViewControllerAnimated(false);
  advance(0);
  EXPECT_EQ(*log, (Log{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear"}));
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(b->view()->superview(), nullptr);
}

// Presentation style depends on the device's system version: under 17.0 A gets no disappear
// callbacks, under 12.4 it does.
TEST_F(ControllerTest, SheetLeavesThePresenterAppeared) {
  auto a = make("A"), b = make("B");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  // Loading B's view before clearing the log keeps B.didLoad out of both expected lists.
  b->view();
  log->clear();
  for (const char* version : {"17.0", "12.4"}) {
    UIDevice::current().systemVersion = version;
    log->clear();
    a->presentViewController(b, false);
    advance(0);
    bool sheet = std::string(version) == "17.0";
    Log expected = sheet ? Log{"B.willAppear", "B.didAppear"}
                         : Log{"A.willDisappear", "B.willAppear", "B.didAppear", "A.didDisappear"};
    EXPECT_EQ(*log, expected) << version;
    a->dismissViewControllerAnimated(false);
    advance(0);
  }
  // UIDevice::current is shared across tests, so the version is set back after the loop.
  UIDevice::current().systemVersion = "17.0";
}

// An animator that records its calls and leaves the ending to the test.
struct ManualAnimator : UIViewControllerAnimatedTransitioning, UIViewControllerTransitioningDelegate {
  // Kept by the test so it can end the transition itself through completeTransition.
  UIViewControllerContextTransitioning* context = nullptr;
  int runs = 0;
  // The 0.5 reported here does not end the transition: the test later advances five seconds and
  // the presentation is still open.
  double transitionDuration(UIViewControllerContextTransitioning&) override { return 0.5; }
  // Sets the incoming view's alpha to 0.5 and returns without completing, so the test can see its
  // own animation ran and decide how it ends.
  void animateTransition(UIViewControllerContextTransitioning& c) override {
    context = &c;
    runs++;
    c.viewForKey(UITransitionContextToViewControllerKey)->setAlpha(0.5);
  }
  std::shared_ptr<UIViewControllerAnimatedTransitioning> animationControllerForPresentedController(
      UIViewController&, UIViewController&, UIViewController&) override {
    // The aliasing constructor with an empty owner gives a pointer that owns nothing, so it never
    // deletes the animator; the test's own shared_ptr keeps it alive.
    return std::shared_ptr<UIViewControllerAnimatedTransitioning>(std::shared_ptr<void>(), this);
  }
  std::shared_ptr<UIViewControllerAnimatedTransitioning> animationControllerForDismissedController(
      UIViewController&) override {
    return std::shared_ptr<UIViewControllerAnimatedTransitioning>(std::shared_ptr<void>(), this);
  }
};

// A dismissal asked for 0.05 seconds into a 0.3-second presentation waits: at 0.3 the presentation
// ends, then the dismissal starts and ends 0.3 later, at 0.6.
TEST_F(ControllerTest, TransitionsAskedDuringAnotherRunWhenItEnds) {
  auto a = make("A"), menu = make("Menu"), sheet = make("Sheet");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  // Closed 50 ms into its opening: the menu still goes, once it is up.
  a->presentViewController(menu, true);
  advance(0.05);
  bool dismissed = false;
  menu->dismissViewControllerAnimated(true, [&] { dismissed = true; });
  EXPECT_EQ(a->presentedViewController(), menu);
  log->clear();
  advance(0.25);
  EXPECT_EQ(*log, (Log{"Menu.didAppear", "Menu.willDisappear"})) << "the presentation ends, then the dismissal starts";
  advance(0.3);
  EXPECT_TRUE(dismissed);
  EXPECT_FALSE(a->presentedViewController());
  EXPECT_FALSE(menu->view()->superview());

  // Presented while the menu leaves: the sheet comes up once it has gone.
  a->presentViewController(menu, true);
  advance(1);
  menu->dismissViewControllerAnimated(true);
  a->presentViewController(sheet, true);
  EXPECT_EQ(a->presentedViewController(), menu);
  advance(0.3);
  EXPECT_EQ(a->presentedViewController(), sheet);
  advance(0.3);
  EXPECT_TRUE(sheet->isAppeared() && !sheet->isBeingPresented());
  // A second presentation while one is up is still refused.
  a->presentViewController(make("Other"), false);
  advance(1);
  EXPECT_EQ(a->presentedViewController(), sheet);
}

// After the window grows to 700 by 800, the page sheet spans the full width and its bottom edge
// stays on the window's bottom.
TEST_F(ControllerTest, PresentedViewFollowsTheWindowSize) {
  auto a = make("A"), b = make("B");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  b->modalPresentationStyle = UIModalPresentationStyle::PageSheet;
  a->presentViewController(b, false);
  advance(0);
  window->setFrame({0, 0, 700, 800});
  const CGRect frame = b->view()->frame();
  EXPECT_EQ(frame.size.width, 700);
  EXPECT_EQ(frame.origin.y + frame.size.height, 800);
}

// A page sheet adds a dimming view sized to the whole window, just under the sheet and above the
// rest.
TEST_F(ControllerTest, APageSheetDimsTheWholeWindowBehindItWhileItIsUp) {
  auto a = make("A"), b = make("B");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  b->modalPresentationStyle = UIModalPresentationStyle::PageSheet;
  a->presentViewController(b, true);
  auto dimming = b->dimmingView();
  ASSERT_NE(dimming, nullptr);
  EXPECT_EQ(dimming->frame(), window->bounds());
  EXPECT_GT(b->view()->frame().origin.y, 0) << "the sheet leaves a strip of the screen above it";
  // Between the screen and the sheet, taking the touches that miss the sheet.
  const auto& layers = window->subviews();
  ASSERT_GE(layers.size(), 3u);
  EXPECT_EQ(layers[layers.size() - 2], dimming);
  EXPECT_EQ(layers.back(), b->view());
  // A touch at y 5 lies in the strip above the sheet, so it lands on the dimming view.
  EXPECT_EQ(window->hitTest({200, 5}), dimming);
  // It fades in with the sheet's slide, and out with its slide away.
  auto opacity = [&] { return std::get<double>(dimming->layer()->presentationValue("opacity", CACurrentMediaTime())); };
  // The dimming fades with the sheet's 0.3-second slide: partly opaque at 0.15 seconds, fully
  // opaque by 0.35, and the same in reverse on dismissal.
  advance(0.15);
  EXPECT_GT(opacity(), 0.2);
  EXPECT_LT(opacity(), 0.95);
  advance(0.2);
  EXPECT_EQ(opacity(), 1.0);
  b->dismissViewControllerAnimated(true);
  advance(0.15);
  EXPECT_GT(opacity(), 0.05);
  EXPECT_LT(opacity(), 0.8);
  // The dimming view stays in the window until the dismissal ends, then is removed and dropped
  // from the controller.
  EXPECT_EQ(dimming->superview(), window);
  advance(0.2);
  EXPECT_EQ(dimming->superview(), nullptr);
  EXPECT_EQ(b->dimmingView(), nullptr);
  EXPECT_EQ(window->hitTest({200, 5}), a->view());

  // A screen presented over the full window has none; a sheet closed before it came up leaves
  // none behind.
  auto full = make("Full");
  full->modalPresentationStyle = UIModalPresentationStyle::OverFullScreen;
  a->presentViewController(full, false);
  advance(0);
  EXPECT_EQ(full->dimmingView(), nullptr);
  full->dismissViewControllerAnimated(false);
  advance(0);
  // Presenting and at once dismissing animated leaves, after both transitions run, nothing
  // presented and only one subview in the window.
  a->presentViewController(b, true);
  a->dismissViewControllerAnimated(true);
  advance(0.3);
  advance(0.3);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(b->dimmingView(), nullptr);
  EXPECT_EQ(window->subviews().size(), 1u);
}

// With a Custom style and an animator, completion follows completeTransition, not the clock.
TEST_F(ControllerTest, CustomAnimatorEndsThePresentationOnlyWhenItCompletes) {
  auto a = make("A"), b = make("B");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  auto animator = std::make_shared<ManualAnimator>();
  b->transitioningDelegate = animator;
  b->modalPresentationStyle = UIModalPresentationStyle::Custom;

  // Cancelled: the presentation is rolled back and its completion never runs.
  bool completed = false;
  a->presentViewController(b, true, [&] { completed = true; });
  ASSERT_EQ(animator->runs, 1);
  EXPECT_EQ(&animator->context->containerView(), window.get());
  EXPECT_EQ(b->view()->alpha(), 0.5) << "the animator's own animation ran";
  advance(5);
  EXPECT_FALSE(completed) << "no fixed duration when an animator takes over";
  // Completing with false rolls the presentation back: no presented controller, B's view removed,
  // and the completion never runs.
  animator->context->completeTransition(false);
  EXPECT_FALSE(completed);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(b->view()->superview(), nullptr);

  log->clear();
  a->presentViewController(b, true, [&] { completed = true; });
  // Only B.willAppear: B's view was already loaded by the cancelled attempt, and didAppear waits
  // for the animator.
  EXPECT_EQ(*log, (Log{"B.willAppear"}));
  animator->context->completeTransition(true);
  animator->context->completeTransition(false);  // only the first call counts
  EXPECT_TRUE(completed);
  EXPECT_EQ(*log, (Log{"B.willAppear", "B.didAppear"}));
  EXPECT_EQ(a->presentedViewController(), b);

  // A cancelled dismissal leaves the controller presented; a completed one removes it.
  log->clear();
  bool dismissed = false;
  b->dismissViewControllerAnimated(true, [&] { dismissed = true; });
  // On dismissal the animator's context names B as the controller leaving.
  EXPECT_EQ(animator->context->viewControllerForKey(UITransitionContextFromViewControllerKey), b);
  animator->context->completeTransition(false);
  // A cancelled dismissal sends B's appear callbacks again after its willDisappear and leaves it
  // presented.
  EXPECT_EQ(*log, (Log{"B.willDisappear", "B.willAppear", "B.didAppear"}));
  EXPECT_EQ(a->presentedViewController(), b);
  EXPECT_FALSE(dismissed);
  b->dismissViewControllerAnimated(true, [&] { dismissed = true; });
  animator->context->completeTransition(true);
  EXPECT_TRUE(dismissed);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(b->view()->superview(), nullptr);
}

// Push and pop callbacks, and the navigation bar: 44 points high at the 47-point top inset, across
// the 390-point width.
TEST_F(ControllerTest, PushAndPopCallTheCallbacksInOrder) {
  auto a = make("A"), b = make("B");
  auto nav = UINavigationController::create(a);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  EXPECT_EQ(*log, (Log{"A.didLoad", "A.willAppear", "A.didAppear"}));
  auto bar = nav->navigationBar();
  EXPECT_EQ(bar->frame(), (CGRect{0, 47, 390, 44}));
  EXPECT_EQ(bar->superview(), nav->view());

  log->clear();
  nav->pushViewController(b, true);
  EXPECT_EQ(*log, (Log{"B.didLoad", "A.willDisappear", "B.willAppear"}));
  advance(0.3);
  EXPECT_EQ(*log, (Log{"B.didLoad", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear"}));
  EXPECT_EQ(b->navigationController(), nav.get());
  auto& subviews = nav->view()->subviews();
  // The bar is kept last among the navigation view's subviews, so pushed content sits below it.
  EXPECT_EQ(subviews.back(), bar) << "content goes below the bar";
  EXPECT_EQ(a->view()->superview(), nullptr);

  log->clear();
  // Non-animated pops finish their callbacks at once; popping the root returns nullptr and keeps
  // it.
  EXPECT_EQ(nav->popViewControllerAnimated(false), b);
  EXPECT_EQ(*log, (Log{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear"}));
  EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr) << "the root stays";
  EXPECT_EQ(b->parentViewController(), nullptr);
}

/// How far `view` is drawn off its place sideways now.
double shownOffset(const UIView& view) {
  // m41 is the x translation of the transform, read from the presentation value at the current
  // media time, so it shows where the view is drawn mid-slide.
  return std::get<CATransform3D>(view.layer()->presentationValue("transform", CACurrentMediaTime())).m41;
}

// Pushes and pops slide over about 0.3 seconds: 0.15 plus 0.16 reaches the end.
TEST_F(ControllerTest, PushesAndPopsSlideSidewaysAndEndInPlace) {
  auto a = make("A"), b = make("B"), c = make("C");
  auto nav = UINavigationController::create(a);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();

  // A push: the new screen comes in from the right edge, the old one moves a little left.
  nav->pushViewController(b, true);
  // The pushed view starts one window width (390) to the right; the covered view starts in place.
  EXPECT_EQ(shownOffset(*b->view()), 390);
  EXPECT_EQ(shownOffset(*a->view()), 0);
  EXPECT_TRUE(nav->isTransitioning());
  // During a transition a touch on the moving screens lands on the navigation view instead.
  EXPECT_EQ(window->hitTest(b->view()->convertPointToView({100, 100}, nullptr)), nav->view())
      << "the moving screens take no touch";
  advance(0.15);
  EXPECT_GT(shownOffset(*b->view()), 50);
  EXPECT_LT(shownOffset(*b->view()), 340);
  EXPECT_LT(shownOffset(*a->view()), -10);
  // The covered view moves left by at most 117 points, which is 0.3 of the 390-point width; the
  // bound allows a tenth of a point.
  EXPECT_GT(shownOffset(*a->view()), -117.1);
  advance(0.16);
  EXPECT_FALSE(nav->isTransitioning());
  EXPECT_EQ(shownOffset(*b->view()), 0);
  EXPECT_EQ(a->view()->superview(), nullptr);
  // Once a slide ends no animations are left on the layer.
  EXPECT_EQ(b->view()->layer()->animationKeys(), std::vector<std::string>{});

  // A pop plays it backwards: the top screen goes right, over the one it uncovers.
  nav->popViewControllerAnimated(true);
  // A pop starts the uncovered view at -117 and keeps it below the leaving view in the subview
  // order.
  EXPECT_EQ(shownOffset(*a->view()), -117);
  auto& subviews = nav->view()->subviews();
  EXPECT_LT(std::find(subviews.begin(), subviews.end(), a->view()),
            std::find(subviews.begin(), subviews.end(), b->view()));
  advance(0.15);
  EXPECT_GT(shownOffset(*b->view()), 50);
  EXPECT_LT(shownOffset(*a->view()), -10);
  advance(0.16);
  EXPECT_EQ(shownOffset(*a->view()), 0);
  EXPECT_EQ(b->view()->superview(), nullptr);
  EXPECT_EQ(b->view()->layer()->animationKeys(), std::vector<std::string>{});

  // A pop during a push's slide turns it back from where it shows; both end in place.
  nav->pushViewController(c, true);
  advance(0.1);
  // A pop 0.1 seconds into a push starts its reverse slide from the offset then shown, within half
  // a point.
  const double halfway = shownOffset(*c->view());
  nav->popViewControllerAnimated(true);
  EXPECT_NEAR(shownOffset(*c->view()), halfway, 0.5) << "no jump";
  advance(0.5);
  EXPECT_FALSE(nav->isTransitioning());
  EXPECT_EQ(nav->topViewController(), a);
  EXPECT_EQ(a->view()->superview(), nav->view());
  EXPECT_EQ(c->view()->superview(), nullptr);
  EXPECT_EQ(shownOffset(*a->view()), 0);

  // Not animated: at once, even in the middle of a slide.
  nav->pushViewController(b, true);
  advance(0.1);
  // A non-animated pop during a slide puts the root in place at once and the cut slide does not
  // move it later.
  nav->popToRootViewControllerAnimated(false);
  EXPECT_EQ(shownOffset(*a->view()), 0) << "the slide that was moving it is cut short";
  advance(0.5);
  EXPECT_EQ(shownOffset(*a->view()), 0);
  EXPECT_EQ(a->view()->superview(), nav->view());
  nav->pushViewController(c, false);
  EXPECT_EQ(shownOffset(*c->view()), 0);
  EXPECT_FALSE(nav->isTransitioning());
}

// The bar builds its title, back button and item buttons from the top controller's navigation
// item, and taps reach them.
TEST_F(ControllerTest, NavigationBarShowsTheTopItemAsTouchableViews) {
  auto list = make("List"), entry = make("Entry");
  list->title = "Rules";
  int adds = 0, saves = 0;
  auto add = std::make_shared<UIBarButtonItem>();
  add->title = "Add";
  add->action = [&](UIBarButtonItem&) { ++adds; };
  list->navigationItem.rightBarButtonItems = {add};
  auto nav = UINavigationController::create(list);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  auto bar = nav->navigationBar();
  // With no item title, the bar shows the controller's title.
  EXPECT_EQ(bar->titleLabel()->text(), "Rules") << "the controller's title when the item has none";
  EXPECT_EQ(bar->backButton(), nullptr) << "nothing to go back to";
  auto addButton = bar->buttonForItem(*add);
  ASSERT_NE(addButton, nullptr);
  EXPECT_EQ(addButton->superview(), bar);
  // The Add button starts no further left than a point before the title's right edge.
  EXPECT_GT(addButton->frame().minX(), bar->titleLabel()->frame().maxX() - 1) << "right items right of the title";
  UIEventDriver::shared().tap(*addButton);
  EXPECT_EQ(adds, 1);

  // Items set after the push, and changed later, show without any other call; a touch reaches them.
  nav->pushViewController(entry, false);
  auto save = std::make_shared<UIBarButtonItem>();
  save->title = "Save";
  save->enabled = false;
  save->action = [&](UIBarButtonItem&) { ++saves; };
  entry->navigationItem.title = "Add rule";
  entry->navigationItem.rightBarButtonItems = {save};
  // Twenty points from the bar's right edge and halfway down its 44-point height, where the Save
  // button sits.
  CGPoint right = bar->convertPointToView({bar->bounds().width() - 20, 22}, nullptr);
  UIEventDriver::shared().tap(right);
  EXPECT_EQ(saves, 0) << "a disabled item does not act";
  EXPECT_FALSE(bar->buttonForItem(*save)->isEnabled());
  save->enabled = true;
  UIEventDriver::shared().tap(right);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(bar->buttonForItem(*add), nullptr) << "the covered controller's items are gone";
  EXPECT_EQ(bar->titleLabel()->text(), "Add rule");

  auto back = bar->backButton();
  ASSERT_NE(back, nullptr);
  // The back button's title includes the covered controller's title.
  EXPECT_NE(back->titleForState(UIControlStateNormal).find("Rules"), std::string::npos);
  UIEventDriver::shared().tap(*back);
  advance(0.3);
  EXPECT_EQ(nav->topViewController(), list);
  bar->updateItems();
  EXPECT_EQ(bar->backButton(), nullptr);
  EXPECT_EQ(bar->titleLabel()->text(), "Rules");
}

// The tab bar is 49 points plus the 34-point bottom inset: y = 844 - 49 - 34 = 761, height 83.
TEST_F(ControllerTest, TabBarSwitchesAndSitsAboveTheHomeIndicator) {
  auto a = make("A"), b = make("B");
  auto tabs = UITabBarController::create();
  tabs->setViewControllers({a, b});
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  EXPECT_EQ(tabs->tabBar()->frame(), (CGRect{0, 844 - 49 - 34, 390, 49 + 34}));
  log->clear();
  tabs->setSelectedIndex(1);
  // Selecting a tab sends all five callbacks at once, with no animation to wait for.
  EXPECT_EQ(*log, (Log{"B.didLoad", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear"}));
  EXPECT_EQ(tabs->selectedViewController(), b);
}

// Windows are ordered by level, not by when they were shown: the last made key is key, but the
// alert-level window is hit first.
TEST_F(ControllerTest, KeyWindowAndLevels) {
  auto& app = UIApplication::shared();
  auto low = UIWindow::create({0, 0, 100, 100}), high = UIWindow::create({0, 0, 100, 100});
  high->setWindowLevel(UIWindowLevelAlert);
  high->makeKeyAndVisible();
  low->makeKeyAndVisible();
  EXPECT_TRUE(low->isKeyWindow());
  EXPECT_FALSE(high->isKeyWindow());
  EXPECT_EQ(app.windows(), (std::vector<std::shared_ptr<UIWindow>>{low, high})) << "by level, not by order";
  EXPECT_EQ(app.hitTest({5, 5}), high);
  // A hidden window is skipped by hit testing, so the touch falls to the lower one.
  high->setVisible(false);
  EXPECT_EQ(app.hitTest({5, 5}), low);
}

// The observer is registered with an empty name and no object, and the expected list shows it
// receives each posted name in order.
TEST_F(ControllerTest, ApplicationStateNotificationsFollowThePlatformOrder) {
  auto& app = UIApplication::shared();
  Log names;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      "", nullptr, [&](const foundation::Notification& n) { names.push_back(n.name); });
  // Inactive until the launch ends; the end of the launch makes it active, once.
  EXPECT_EQ(app.applicationState(), UIApplicationState::Inactive);
  app.finishLaunching();
  // The second finishLaunching posts nothing: the expected list has one launch and one becoming
  // active.
  app.finishLaunching();
  EXPECT_EQ(app.applicationState(), UIApplicationState::Active);
  // Going to the background posts WillResignActive then DidEnterBackground; returning posts
  // WillEnterForeground then DidBecomeActive.
  app.setApplicationState(UIApplicationState::Background);
  app.setApplicationState(UIApplicationState::Active);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(names, (Log{UIApplicationDidFinishLaunchingNotification, UIApplicationDidBecomeActiveNotification,
                        UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
                        UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification}));
}

// When the state is already Background, finishing the launch posts only DidFinishLaunching and
// leaves the state as it was.
TEST_F(ControllerTest, ALaunchThatEndsInTheBackgroundStaysThere) {
  auto& app = UIApplication::shared();
  app.setApplicationState(UIApplicationState::Background);
  Log names;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      "", nullptr, [&](const foundation::Notification& n) { names.push_back(n.name); });
  app.finishLaunching();
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(app.applicationState(), UIApplicationState::Background);
  EXPECT_EQ(names, Log{UIApplicationDidFinishLaunchingNotification});
}

// The device facts tell a screen only while the program shows on a display, with its size then.
TEST_F(ControllerTest, TheScreenIsADeviceFactOnlyWhileOnADisplay) {
  // Device facts are read under a temporary root, set back to "" afterwards.
  testing_support::TemporaryFolder root("fendrel-root");
  foundation::DeviceRoot::setPath(root.path());
  auto& screen = UIScreen::main();
  const CGRect laidOut = screen.bounds();
  EXPECT_FALSE(foundation::DeviceFacts::current().screen) << "headless";
  screen.setOnDisplay(true);
  screen.setBounds({0, 0, 1024, 700});
  const auto shown = foundation::DeviceFacts::current().screen;
  screen.setOnDisplay(false);
  const auto hidden = foundation::DeviceFacts::current().screen;
  // Bounds and root are restored before the assertions, so a failing ASSERT, which returns at
  // once, cannot leave the shared screen changed.
  screen.setBounds(laidOut);
  foundation::DeviceRoot::setPath("");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 1024);
  EXPECT_EQ(shown->height, 700);
  EXPECT_EQ(shown->scale, screen.scale());
  EXPECT_FALSE(hidden);
}

// Battery facts are read from power-supply files in a temporary folder, only while monitoring is
// on.
TEST_F(ControllerTest, AMonitoredBatteryIsReadFromThePowerSuppliesAndItsChangesAnnounced) {
  testing_support::TemporaryFolder supplies("power-supply");
  const std::string battery = supplies.path() + "/BAT0";
  std::filesystem::create_directories(battery);
  // The temporary ofstream is closed at the end of the statement, so each value is on disk before
  // the device reads it.
  const auto write = [&](const char* name, const char* value) { std::ofstream(battery + "/" + name) << value << "\n"; };
  write("type", "Battery");
  write("capacity", "57");
  write("status", "Discharging");
  auto& device = UIDevice::current();
  setPowerSupplyFolderForTesting(device, supplies.path());
  EXPECT_EQ(device.batteryState(), UIDeviceBatteryState::Unknown) << "read only while monitored";
  device.setBatteryMonitoringEnabled(true);
  EXPECT_EQ(device.batteryState(), UIDeviceBatteryState::Unplugged);
  // Capacity 57 gives level 0.57, and status Discharging gives Unplugged.
  EXPECT_FLOAT_EQ(device.batteryLevel(), 0.57f);

  Log names;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      "", nullptr, [&](const foundation::Notification& n) { names.push_back(n.name); });
  write("capacity", "58");
  write("status", "Charging");
  // Changes are found only when a poll comes due: one second short of the period nothing is
  // posted, at the full period the level and then the state notification.
  advance(UIDevice::kBatteryPollSeconds - 1);
  EXPECT_TRUE(names.empty());
  advance(1);
  EXPECT_EQ(names, (Log{UIDeviceBatteryLevelDidChangeNotification, UIDeviceBatteryStateDidChangeNotification}));
  // With monitoring off no poll runs, so the capacity written next is never announced.
  device.setBatteryMonitoringEnabled(false);
  write("capacity", "90");
  advance(UIDevice::kBatteryPollSeconds);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(names.size(), 2u) << "no looking once monitoring is off";

  // The battery goes away: unknown, never a full one made up.
  std::filesystem::remove_all(battery);
  device.setBatteryMonitoringEnabled(true);
  EXPECT_EQ(device.batteryState(), UIDeviceBatteryState::Unknown);
  EXPECT_EQ(device.batteryLevel(), -1.0f);
  device.setBatteryMonitoringEnabled(false);
}

// openURL hands the address and options to the installed opener and calls its completion later, on
// the main queue, even though this opener reports success at once.
TEST_F(ControllerTest, OpenURLGoesThroughTheReplaceableOpener) {
  std::vector<std::string> opened;
  UIApplication::shared().setURLOpener([&](const std::string& url, const foundation::Dictionary&, auto done) {
    opened.push_back(url);
    done(true);
  });
  bool result = false;
  UIApplication::shared().openURL("https://example.org/", {}, [&](bool ok) { result = ok; });
  EXPECT_FALSE(result) << "the completion runs on the main queue";
  dispatch::drainMainQueue();
  EXPECT_TRUE(result);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/"});

  // The desktop opener refuses anything that is not a web or mail address, without starting a program.
  bool refused = true;
  // A file: address is refused by the desktop opener.
  openWithDesktopOpener("file:///etc/passwd", [&](bool ok) { refused = !ok; });
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace uikit
