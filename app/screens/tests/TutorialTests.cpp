/*
 * Tests the tutorial screen by presenting it over a plain root controller in a key, visible
 * window, then turning its pages through controller calls or keys and checking what it logs, shows
 * and opens. Each test gets a fresh clock, device root, app state and screens from the fixture's
 * scoped members. settle() moves the manual clock and drains the main queue so that presentations,
 * dismissals and page turns finish before the checks. ParameterAnalytics is installed as the
 * shared tracker before anything is presented, so tests can read back the logged events by name.
 * Some tests write PNG screenshots into FENDREL_SCREENSHOT_DIR.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "MessageBanners/MessageView.h"
#include "app/screens/TutorialViewController.h"
#include "app/screens/tests/BannerSteps.h"
#include "app/screens/tests/ScreensTestSupport.h"
#include "TovelCommon/CommonQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/EventDriver.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/KeyboardFocus.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/render/ImageDecoding.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/Window.h"

namespace fendrel {
namespace {

using Context = TutorialViewController::LaunchContext;

/// Keeps every event with its parameters as text.
class ParameterAnalytics final : public tovel::AnalyticsTracker {
 public:
  // One logged event: its name, and each parameter turned into text by log().
  struct Event {
    std::string name;
    std::map<std::string, std::string> params;
  };
  std::string identifier() override { return "test-device"; }
  bool enabled() const override { return true; }
  void setEnabled(bool) override {}
  void log(std::string_view event, const tovel::AnalyticsParameters& params = {}, tovel::Once = tovel::Once::No) override {
    Event e{std::string(event), {}};
    for (const auto& [key, value] : params) {
      if (auto text = value.asString()) {
        e.params[key] = *text;
      } else if (auto number = value.asInt64()) {
        e.params[key] = std::to_string(*number);
      } else {
        // The first test expects this text as the launch context when the tutorial is opened with
        // no context.
        e.params[key] = "<none>";
      }
    }
    // Only the append is locked, because the converted event is local until here.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  void logError(std::string_view, std::string_view, const tovel::AnalyticsParameters&, std::string_view,
                std::uint64_t) override {}
  void logPurchase(bool, std::string_view, std::string_view, foundation::Number, const tovel::AnalyticsParameters&,
                   std::optional<std::string>) override {}
  void logInvite(std::string_view, const tovel::AnalyticsParameters&) override {}
  // Returns copies of the matching events in logging order, so back() is the latest one. An
  // unknown name gives an empty vector.
  std::vector<Event> named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  // Mutable so that the const named() can lock it. It guards events_ between log() and named().
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class TutorialTests : public ::testing::Test {
 protected:
  // Analytics is installed before any presentation so that tutorialOpened is captured. The root
  // controller is hosted in a key, visible window so that present() has something to present from.
  void SetUp() override {
    Singleton::shared().setAnalytics(analytics_);
    window_ = uikit::UIWindow::create(uikit::UIScreen::main().bounds());
    root_ = std::make_shared<uikit::UIViewController>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }
  // One test sets systemVersion to "12.4". This puts the shared device value back for the tests
  // after it.
  void TearDown() override { uikit::UIDevice::current().systemVersion = "17.0"; }
  // Returns nullptr when the "Main" resources give no tutorial. launchContext is set before
  // presenting, because the opening event reports it.
  std::shared_ptr<TutorialViewController> present(std::optional<Context> context) {
    auto tutorial = screens_.instantiate<TutorialViewController>("Main", "TutorialViewController");
    if (!tutorial) return nullptr;
    tutorial->launchContext = context;
    root_->presentViewController(tutorial, true);
    settle();
    return tutorial;
  }
  // Four steps of 0.5 s move the clock 2 s in all. The queue is drained after each step, so work
  // that an earlier step schedules still runs.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      clock_->advance(0.5);
      dispatch::drainMainQueue();
    }
  }

  // These scoped members are built in declaration order and torn down in reverse, after the window
  // and controllers below are released.
  test_support::ScopedManualClock clock_;
  test_support::ScopedDeviceRoot device_;
  test_support::ScopedAppState state_;
  test_support::ScopedScreens screens_;
  std::shared_ptr<ParameterAnalytics> analytics_ = std::make_shared<ParameterAnalytics>();
  std::shared_ptr<uikit::UIWindow> window_;
  std::shared_ptr<uikit::UIViewController> root_;
};

// Each row presents a new tutorial and turns it to the row's index (0 to 3) before closing. This
// way every close reports a different page beside its context.
TEST_F(TutorialTests, OpeningAndClosingReportTheLaunchContextAndThePage) {
  const std::pair<std::optional<Context>, const char*> rows[] = {
      {Context::navigationButton, "navigationButton"},
      {Context::transientButton, "transientButton"},
      {Context::onLaunch, "onLaunch"},
      {std::nullopt, "<none>"},
  };
  int page = 0;
  for (const auto& [context, raw] : rows) {
    SCOPED_TRACE(raw);
    auto tutorial = present(context);
    ASSERT_TRUE(tutorial);
    EXPECT_EQ(tutorial->controllers().size(), 6u);
    EXPECT_EQ(analytics_->named("tutorialOpened").back().params.at("launchContext"), raw);
    // nextPage() is called page times from page 0, then one settle() lets all the turns finish.
    for (int i = 0; i < page; ++i) tutorial->nextPage();
    settle();
    ASSERT_EQ(tutorial->currentPage(), page);
    tutorial->closeTap();
    settle();
    EXPECT_FALSE(root_->presentedViewController());
    auto closed = analytics_->named("tutorialClosed").back().params;
    EXPECT_EQ(closed.at("launchContext"), raw);
    EXPECT_EQ(closed.at("onPage"), std::to_string(page));
    ++page;
  }
  // Four rows give exactly four open and four close events, so no event is logged twice.
  EXPECT_EQ(analytics_->named("tutorialOpened").size(), 4u);
  EXPECT_EQ(analytics_->named("tutorialClosed").size(), 4u);
}

TEST_F(TutorialTests, EachPageSetsTheStatusBarAndTheLastShowsDoneAndOpensSettings) {
  auto tutorial = present(Context::navigationButton);
  ASSERT_TRUE(tutorial);
  auto container = tutorial->skipButtonContainerView;
  EXPECT_TRUE(container->isHidden());
  EXPECT_EQ(tutorial->skipButton()->titleForState(uikit::UIControlStateNormal), "Done");
  EXPECT_EQ(tutorial->skipButtonOriginalText(), "Skip");
  using Style = uikit::UIStatusBarStyle;
  // The expected style for each page index from 0 to 5. Only pages 2 and 4 are light.
  const Style styles[] = {Style::Default, Style::Default, Style::LightContent,
                          Style::Default, Style::LightContent, Style::Default};
  auto last = std::dynamic_pointer_cast<TutorialLastPageViewController>(tutorial->controllers().back());
  ASSERT_TRUE(last);
  auto scroll = last->scrollView.lock();
  for (int page = 0; page < 6; ++page) {
    SCOPED_TRACE(page);
    if (page > 0) tutorial->nextPage();
    settle();
    ASSERT_EQ(tutorial->currentPage(), page);
    EXPECT_EQ(tutorial->preferredStatusBarStyle(), styles[page]);
    EXPECT_EQ(uikit::UIApplication::shared().statusBarStyle(), styles[page]);
    // With sheet presentations the skip container stays hidden on every page but the last one (5).
    EXPECT_EQ(container->isHidden(), page != 5);
    // The last page's scroll view flashes its indicators once, on reaching page 5, and not on
    // earlier pages.
    EXPECT_EQ(scroll->indicatorFlashes, page == 5 ? 1 : 0);
    if (page == 2) {
      std::filesystem::create_directories(FENDREL_SCREENSHOT_DIR);
      ASSERT_TRUE(uikit::Renderer::renderViewToPNG(*window_, std::string(FENDREL_SCREENSHOT_DIR) + "/tutorial.png", 2.0));
    }
  }

  std::vector<std::string> opened;
  // Records each opened address and reports success, so the test sees exactly one settings
  // address.
  uikit::UIApplication::shared().setURLOpener([&](const std::string& url, const foundation::Dictionary&, std::function<void(bool)> done) {
    opened.push_back(url);
    if (done) done(true);
  });
  last->settingsButton.lock()->sendActionsForControlEvents(uikit::UIControlEventTouchUpInside);
  settle();
  EXPECT_EQ(opened, std::vector<std::string>{Singleton::shared().settingsUrl().absoluteString()});
  EXPECT_FALSE(root_->presentedViewController()) << "the settings button closes the tutorial";
}

TEST_F(TutorialTests, SettingsThatCannotOpenSayHowTheExtensionIsSwitchedOnHere) {
  auto tutorial = present(Context::navigationButton);
  ASSERT_TRUE(tutorial);
  auto last = std::dynamic_pointer_cast<TutorialLastPageViewController>(tutorial->controllers().back());
  ASSERT_TRUE(last);
  // As on the desktop: nothing opens the settings' address.
  uikit::UIApplication::shared().setURLOpener(
      [](const std::string&, const foundation::Dictionary&, std::function<void(bool)> done) {
        // Reports failure for every address, which makes the settings button show a banner
        // instead.
        if (done) done(false);
      });
  last->settingsButton.lock()->sendActionsForControlEvents(uikit::UIControlEventTouchUpInside);
  // Banners appear over time, so the clock is run for one second before the card is read.
  test_support::runBannersUntil(*clock_, clock_->uptime() + 1.0);
  auto banners = MessageBanners::MessageBanners::sharedInstance();
  auto card = banners->current<MessageBanners::MessageView>();
  ASSERT_TRUE(card) << "the failure said nothing";
  EXPECT_EQ(card->titleLabel()->text(), "Cannot open the settings");
  EXPECT_EQ(card->bodyLabel()->text(),
            "Switch the extension on with the command: fendrel-browser set-enabled com.morvit.Fendrel.Quellbox on");
  // Hides the card and runs the clock again, so the banner's hiding has run within this test.
  banners->hideAll();
  test_support::runBannersUntil(*clock_, clock_->uptime() + 1.0);
}

TEST_F(TutorialTests, BeforeSheetPresentationsTheSkipButtonSwapsItsTitle) {
  // An older system version: the skip button is shown on every page and swaps its title on the
  // last one.
  uikit::UIDevice::current().systemVersion = "12.4";
  auto tutorial = present(Context::onLaunch);
  ASSERT_TRUE(tutorial);
  auto skip = tutorial->skipButton();
  EXPECT_FALSE(tutorial->skipButtonContainerView->isHidden());
  EXPECT_EQ(tutorial->skipButtonContainerView->layer()->cornerRadius(), 7.5);
  for (int i = 0; i < 5; ++i) tutorial->nextPage();
  settle();
  ASSERT_EQ(tutorial->currentPage(), 5);
  EXPECT_EQ(skip->titleForState(uikit::UIControlStateNormal), "Done");
  // Going back from page 5 to page 4 restores the "Skip" title.
  tutorial->prevPage();
  settle();
  EXPECT_EQ(skip->titleForState(uikit::UIControlStateNormal), "Skip");
  // Tapping skip dismisses the tutorial, as closeTap does in the first test.
  skip->sendActionsForControlEvents(uikit::UIControlEventTouchUpInside);
  settle();
  EXPECT_FALSE(root_->presentedViewController());
}

/// The contrast ratio of two colours, as legibility rules measure it (1 to 21).
double contrast(const uikit::UIColor& a, const uikit::UIColor& b) {
  // Relative luminance: each channel is linearised, then weighted. Black against white gives (1 +
  // 0.05) / (0 + 0.05) = 21, and equal colours give 1.
  auto luminance = [](const uikit::UIColor& c) {
    // sRGB linearisation: small values are scaled, larger ones follow the 2.4 power curve.
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
  };
  const double la = luminance(a), lb = luminance(b);
  // The larger luminance is always the numerator, so the ratio is never below 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(TutorialTests, TheKeyboardsRingOnThePageDotsStandsOutFromEveryPage) {
  auto tutorial = present(Context::navigationButton);
  ASSERT_TRUE(tutorial);
  auto dots = tutorial->pageControl;
  ASSERT_TRUE(dots);
  auto& driver = uikit::UIEventDriver::shared();
  auto& focus = uikit::UIKeyboardFocus::shared();
  // Tab is pressed at most 8 times, so the loop ends even if focus never reaches the dots.
  for (int i = 0; i < 8 && focus.focusedView() != dots; ++i) driver.pressKey(uikit::UIKey::Tab);
  ASSERT_EQ(focus.focusedView(), dots);
  // The dots lie over the pages' backgrounds (white, red, dark grey), which slide under them as
  // the arrows turn the pages: the ring follows what is behind it.
  for (int page = 0; page < 6; ++page) {
    SCOPED_TRACE(page);
    // With the dots focused, Right turns the page. The press must be taken for the test to go on.
    if (page > 0) ASSERT_TRUE(driver.pressKey(uikit::UIKey::Right));
    settle();
    ASSERT_EQ(tutorial->currentPage(), page);
    ASSERT_EQ(focus.focusedView(), dots);
    const auto ring = dots->layer()->borderColor();
    ASSERT_TRUE(ring);
    EXPECT_GT(dots->layer()->borderWidth(), 0);
    // The background of the page under the dots, taken from the controller at the current index.
    const auto background = tutorial->controllers()[static_cast<std::size_t>(page)]->view()->backgroundColor();
    ASSERT_TRUE(background);
    // The ring needs at least 3:1 contrast against each page's background.
    EXPECT_GE(contrast(*ring, *background), 3.0) << "ring " << ring->red() << "," << ring->green() << ","
                                                  << ring->blue();
    if (page == 4) {
      std::filesystem::create_directories(FENDREL_SCREENSHOT_DIR);
      ASSERT_TRUE(uikit::Renderer::renderViewToPNG(
          *window_, std::string(FENDREL_SCREENSHOT_DIR) + "/tutorial-dark-page-focus.png", 1.0));
    }
  }
  // Focus is shared, so it is cleared to keep the dots from staying focused after the test.
  focus.focus(nullptr);
}

/// The picture views of the tutorial's pages.
std::vector<std::shared_ptr<uikit::UIImageView>> pictures(TutorialViewController& tutorial) {
  std::vector<std::shared_ptr<uikit::UIImageView>> found;
  // The walk is depth-first through subviews. It is a std::function because the lambda calls
  // itself.
  std::function<void(const std::shared_ptr<uikit::UIView>&)> look = [&](const std::shared_ptr<uikit::UIView>& view) {
    if (auto image = std::dynamic_pointer_cast<uikit::UIImageView>(view)) found.push_back(image);
    for (const auto& sub : view->subviews()) look(sub);
  };
  for (const auto& page : tutorial.controllers()) look(page->view());
  return found;
}

TEST_F(TutorialTests, PicturesAreDecodedOffTheMainThreadAndShowOnceDecoded) {
  // As the app runs: pictures named in the interface files are decoded from their files.
  uikit::useDecodedArchiveImages();
  // Restores the image loader when the test leaves, including when an ASSERT returns early.
  struct Restore {
    ~Restore() { uikit::setArchiveImageLoader(nullptr); }
  } restore;
  // The thumbnail queue is held, so that a decode on it cannot finish before the tutorial is up.
  std::promise<void> gate;
  // Opens the gate at most once, since a second set_value on the promise would throw. The
  // destructor opens it, so the queued task never waits forever after an early return.
  struct Open {
    std::promise<void>& gate;
    bool opened = false;
    void operator()() {
      if (!opened) gate.set_value();
      opened = true;
    }
    ~Open() { (*this)(); }
  } open{gate};
  // Shared so that the queued lambda can hold its own copy of the future.
  std::shared_future<void> held = gate.get_future().share();
  std::promise<std::thread::id> queueThread;
  // This task occupies the common queue's thread until the gate opens, so decodes queued after it
  // cannot run yet.
  tovel::commonQueue()->async([held, &queueThread] {
    queueThread.set_value(std::this_thread::get_id());
    held.wait();
  });
  // Waiting for the id ensures the queue is already held before the tutorial is presented. The id
  // also shows that the queue runs off the test's own thread.
  const auto decoder = queueThread.get_future().get();
  ASSERT_NE(decoder, std::this_thread::get_id());

  auto tutorial = present(Context::onLaunch);
  ASSERT_TRUE(tutorial);
  auto views = pictures(*tutorial);
  // Five picture views are expected across the pages.
  ASSERT_EQ(views.size(), 5u);
  for (const auto& view : views) {
    // No picture may have its decoded image while the queue is still held.
    EXPECT_FALSE(view->image() && view->image()->cgImage()) << "a picture was decoded while the tutorial opened";
  }
  // Releases the queue. pumpUntil then keeps running until every view has a decoded image.
  open();
  ASSERT_TRUE(test_support::pumpUntil([&] {
    for (const auto& view : views)
      if (!view->image() || !view->image()->cgImage()) return false;
    return true;
  })) << "the pictures never showed";
  // A decoded picture must also have a real width.
  for (const auto& view : views) EXPECT_GT(view->image()->size().width, 0);
  std::filesystem::create_directories(FENDREL_SCREENSHOT_DIR);
  ASSERT_TRUE(
      uikit::Renderer::renderViewToPNG(*window_, std::string(FENDREL_SCREENSHOT_DIR) + "/tutorial-picture.png", 1.0));
}

}  // namespace
}  // namespace fendrel
