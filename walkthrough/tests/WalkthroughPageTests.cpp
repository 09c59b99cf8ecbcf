/*
 * Tests for the walkthrough page controller and its container, covering animation-type names,
 * parsing of the static-tag list, the per-subview speeds set when the view loads, the parallax
 * transform and opacity for each animation type, loading from an interface file, and a rendered
 * mid-scroll picture. makePage builds a loaded page with three tagged subviews, and most tests
 * then call walkthroughDidScrollTo and read the layers it changed. Logged swaps the UIKit log sink
 * for its lifetime so a test can count the warnings that rejected input produces.
 */
#include "walkthrough/WalkthroughPageViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/uikit/Archive.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/Log.h"
#include "platform/uikit/render/Renderer.h"
#include "testing/ScopedManualClock.h"

namespace walkthrough {
namespace {

using uikit::CGPoint;
using uikit::UIView;

// The constructor stores the sink that setSink returns and the destructor puts it back, so only
// lines logged while a Logged is in scope are counted.
struct Logged {
  Logged() { previous = uikit::UIKitLog::setSink([this](const std::string& line) { lines.push_back(line); }); }
  ~Logged() { uikit::UIKitLog::setSink(previous); }
  uikit::UIKitLog::Sink previous;
  std::vector<std::string> lines;
};

// A page whose view holds three subviews tagged 1, 2 and 3, speed (0, 0), variance (1, 0.5).
std::shared_ptr<WalkthroughPageViewController> makePage(const std::string& staticTags = "") {
  auto page = std::make_shared<WalkthroughPageViewController>();
  page->speedVariance = {1, 0.5};
  page->setStaticTags(staticTags);
  page->loadView();  // the subviews are in place before viewDidLoad, as an interface file puts them
  for (int tag = 1; tag <= 3; ++tag) {
    auto subview = UIView::create({0, 0, 10, 10});
    subview->tag = tag;
    page->view()->addSubview(subview);
  }
  page->viewDidLoad();
  return page;
}

// Indexes the view's current subviews by position, not by tag, so the result changes when subviews
// are removed.
UIView& subview(WalkthroughPageViewController& page, std::size_t i) { return *page.view()->subviews()[i]; }

TEST(WalkthroughPageTest, AnimationTypesByTheirExactNames) {
  auto page = std::make_shared<WalkthroughPageViewController>();
  EXPECT_EQ(page->animationType(), "Linear");
  for (const char* name : {"Curve", "Zoom", "InOut", "Linear"}) {
    page->setAnimationType(name);
    EXPECT_EQ(page->animationType(), name);
  }
  // The valid "Zoom" logs nothing and the lowercase "zoom" is rejected with one line, which shows
  // that name matching is case-sensitive.
  Logged log;
  page->setAnimationType("Zoom");
  page->setAnimationType("zoom");
  EXPECT_EQ(page->animation, WalkthroughAnimationType::Zoom) << "an unknown name keeps the type";
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(WalkthroughPageTest, StaticTagsReadAndWrite) {
  struct Case {
    const char* written;
    std::vector<std::int64_t> tags;
    const char* read;
  } cases[] = {
      {"3,5", {3, 5}, "3,5"},
      {"+7", {7}, "7"},
      {"-2", {-2}, "-2"},
      {"", {}, ""},
      {"9223372036854775807,-9223372036854775808", {INT64_MAX, INT64_MIN}, "9223372036854775807,-9223372036854775808"},
  };
  // Each case uses a fresh page so that no tag list carries over from the previous case.
  for (const auto& c : cases) {
    auto page = std::make_shared<WalkthroughPageViewController>();
    page->setStaticTags(c.written);
    EXPECT_EQ(page->notAnimatableViews, c.tags) << c.written;
    EXPECT_EQ(page->staticTags(), c.read) << c.written;
  }
  // Anything else keeps the list as it was, and says so.
  Logged log;
  auto page = std::make_shared<WalkthroughPageViewController>();
  page->setStaticTags("4,8");
  // A leading "+" is accepted only in front of digits, and whitespace, decimals, hex, a value one
  // past INT64_MAX and doubled signs are all refused. Each of these twelve inputs logs exactly one
  // line.
  for (const char* bad : {"1,,2", ",1", "1,", " 3", "3 ", "x", "+", "-", "1.5", "0x10", "9223372036854775808", "+-1"}) {
    page->setStaticTags(bad);
    EXPECT_EQ(page->staticTags(), "4,8") << bad;
  }
  EXPECT_EQ(log.lines.size(), 12u);
}

// Speeds accumulate by adding speedVariance once per subview to a starting speed of (0, 0), so the
// three subviews get (1, 0.5), (2, 1) and (3, 1.5), and speed ends at the last value. Static tags
// do not change this list.
TEST(WalkthroughPageTest, EverySubviewGetsItsOwnSpeedWhenTheViewLoads) {
  std::vector<CGPoint> expected{{1, 0.5}, {2, 1}, {3, 1.5}};
  for (const char* tags : {"", "3", "1"}) {
    auto page = makePage(tags);
    EXPECT_EQ(page->subviewsSpeed, expected) << "static tags " << tags;
    EXPECT_EQ(page->speed, (CGPoint{3, 1.5}));
    EXPECT_TRUE(page->view()->layer()->masksToBounds());
  }
}

// Expected values come from the table below. For Linear and InOut, x is 2 × 100 × (1 − offset), so
// offset 0 gives 200. Opacity follows 1 − |1 − offset|, so 1.5 gives 0.5 and −1 gives −1. Past
// offset 1, InOut keeps the translation positive (100 at 1.5) where Linear turns negative. Zoom
// moves nothing and sets the scale equal to the opacity.
TEST(WalkthroughPageTest, ParallaxValuesForEachAnimationType) {
  // Offsets for subview 2 (speed (2, 1)): translation x and y, scale, alpha.
  struct Case {
    WalkthroughAnimationType type;
    double offset, tx, ty, scale, alpha;
  } cases[] = {
      {WalkthroughAnimationType::Linear, 1, 0, 0, 1, 1},
      {WalkthroughAnimationType::Linear, 0, 200, 100, 1, 0},
      {WalkthroughAnimationType::Linear, 1.5, -100, -50, 1, 0.5},
      {WalkthroughAnimationType::Linear, -1, 400, 200, 1, -1},
      {WalkthroughAnimationType::Curve, 1, 0, 0, 1, 1},
      {WalkthroughAnimationType::Curve, 0, 1500, 800, 1, 0},
      {WalkthroughAnimationType::Curve, 1.5, 0, -25, 1, 0.5},
      {WalkthroughAnimationType::Curve, -1, 15000, 7600, 1, -1},
      {WalkthroughAnimationType::Zoom, 1, 0, 0, 1, 1},
      {WalkthroughAnimationType::Zoom, 0, 0, 0, 0, 0},
      {WalkthroughAnimationType::Zoom, 1.5, 0, 0, 0.5, 0.5},
      {WalkthroughAnimationType::Zoom, -1, 0, 0, -1, -1},
      {WalkthroughAnimationType::InOut, 1, 0, 0, 1, 1},
      {WalkthroughAnimationType::InOut, 0, 200, 100, 1, 0},
      {WalkthroughAnimationType::InOut, 1.5, 100, 50, 1, 0.5},
      {WalkthroughAnimationType::InOut, -1, 400, 200, 1, -1},
  };
  for (const auto& c : cases) {
    auto page = makePage();
    page->animation = c.type;
    page->animateAlpha = true;
    // The first argument is an arbitrary content offset. The second check below passes −7 and
    // expects the same transform.
    page->walkthroughDidScrollTo(12345, c.offset);
    auto t = subview(*page, 1).layer()->transform();
    // Labels each assertion with the type's raw name and offset, so a failure identifies its table
    // row.
    std::string what = rawValue(c.type) + " at " + std::to_string(c.offset);
    EXPECT_NEAR(t.m41, c.tx, 1e-9) << what;
    EXPECT_NEAR(t.m42, c.ty, 1e-9) << what;
    EXPECT_NEAR(t.m11, c.scale, 1e-9) << what;
    EXPECT_NEAR(t.m22, c.scale, 1e-9) << what;
    EXPECT_EQ(t.m33, 1) << what;
    EXPECT_NEAR(subview(*page, 1).layer()->opacity(), c.alpha, 1e-9) << what;

    // The content offset has no part in it.
    auto again = makePage();
    again->animation = c.type;
    // animateAlpha stays false here. Only the transform is compared, so opacity plays no part in
    // this check.
    again->walkthroughDidScrollTo(-7, c.offset);
    EXPECT_EQ(subview(*again, 1).layer()->transform(), t) << what;
  }
}

// Tag 1 is static, so subview 0 keeps the identity transform while its opacity still drops to 0 at
// offset 0. Subview 2 still uses the third speed, giving 3 × 100 = 300.
TEST(WalkthroughPageTest, StaticSubviewsFadeButStayAndTheOthersKeepTheirSpeeds) {
  auto page = makePage("1");
  page->animateAlpha = true;
  page->walkthroughDidScrollTo(0, 0);
  EXPECT_TRUE(subview(*page, 0).layer()->transform().isIdentity()) << "static";
  EXPECT_EQ(subview(*page, 0).alpha(), 0) << "but it fades";
  EXPECT_EQ(subview(*page, 1).layer()->transform().m41, 200) << "its own speed (2, 1)";
  EXPECT_EQ(subview(*page, 2).layer()->transform().m41, 300) << "its own speed (3, 1.5)";
  EXPECT_EQ(subview(*page, 2).alpha(), 0);

  // Transforms are set, not added up; static tags are read at every message.
  page->setStaticTags("2");
  // At offset 0.5 the new translations are 1 × 100 × 0.5 = 50 and 3 × 100 × 0.5 = 150. Subview 1,
  // now static, is skipped and keeps the 200 from the earlier call.
  page->walkthroughDidScrollTo(0, 0.5);
  EXPECT_EQ(subview(*page, 0).layer()->transform().m41, 50);
  EXPECT_EQ(subview(*page, 1).layer()->transform().m41, 200) << "now static: keeps its last transform";
  EXPECT_EQ(subview(*page, 2).layer()->transform().m41, 150);
}

// Covers a page with no subviews, a page that lost subviews after loading, and a page whose view
// was never loaded.
TEST(WalkthroughPageTest, PagesWithoutOrWithFewerSubviewsAreSafe) {
  auto empty = std::make_shared<WalkthroughPageViewController>();
  // Loads a view with no subviews, so the speed list stays empty and a scroll message has nothing
  // to move.
  empty->view();
  empty->walkthroughDidScrollTo(0, 0.3);
  EXPECT_TRUE(empty->subviewsSpeed.empty());

  auto page = makePage();
  // Removes the last subview before the first so that index 2 still refers to the original third
  // subview when it is removed.
  page->view()->subviews()[2]->removeFromSuperview();
  page->view()->subviews()[0]->removeFromSuperview();
  page->walkthroughDidScrollTo(0, 0);
  ASSERT_EQ(page->view()->subviews().size(), 1u);
  // Speeds are matched by position, so the subview tagged 2 now uses speed (1, 0.5), and at offset
  // 0 that gives 1 × 100 = 100.
  EXPECT_EQ(subview(*page, 0).layer()->transform().m41, 100) << "the one left takes the first speed";

  // Holds a speed but has no loaded view, so the scroll message must not touch the view or load
  // it.
  auto unloaded = std::make_shared<WalkthroughPageViewController>();
  unloaded->subviewsSpeed = {{1, 1}};
  unloaded->walkthroughDidScrollTo(0, 0);
  EXPECT_FALSE(unloaded->isViewLoaded()) << "a message does not load the view";
}

TEST(WalkthroughPageTest, InterfaceFilesSetTheInspectableProperties) {
  // Registers the walkthrough classes before the storyboard is parsed so that the class names in
  // the JSON can be resolved.
  registerWalkthroughClasses();
  auto board = uikit::UIStoryboard::fromJSON("Tutorial", R"({"scenes": [
    {"identifier": "last", "controller": {"class": "WalkthroughPageViewController",
      "properties": {"speed": [0, 0], "speedVariance": [1, 0.5], "animationType": "InOut", "animateAlpha": true,
                     "staticTags": "7,8"},
      "view": {"class": "UIView",
               "subviews": [{"class": "UIView", "properties": {"tag": 7}}, {"class": "UIView"}]}}},
    {"identifier": "walk", "controller": {"id": "w", "class": "WalkthroughViewController",
      "outlets": {"pageControl": "dots", "nextButton": "next", "prevButton": "prev", "closeButton": "close"},
      "view": {"class": "UIView", "subviews": [{"id": "dots", "class": "UIPageControl"},
        {"id": "next", "class": "UIButton"}, {"id": "prev", "class": "UIButton"}, {"id": "close", "class": "UIButton"}]}}}
  ]})", nullptr);
  ASSERT_TRUE(board.ok()) << board.error().localizedDescription();
  auto made = (*board)->instantiateViewControllerWithIdentifier("last");
  ASSERT_TRUE(made.ok()) << made.error().localizedDescription();
  auto page = std::dynamic_pointer_cast<WalkthroughPageViewController>(*made);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->animation, WalkthroughAnimationType::InOut);
  EXPECT_TRUE(page->animateAlpha);
  EXPECT_EQ(page->staticTags(), "7,8");
  // Reading view() loads it, which is when speeds are computed: two subviews with variance (1,
  // 0.5) give (1, 0.5) and (2, 1).
  page->view();
  EXPECT_EQ(page->subviewsSpeed, (std::vector<CGPoint>{{1, 0.5}, {2, 1}}));

  auto walk = (*board)->instantiateViewControllerWithIdentifier("walk");
  ASSERT_TRUE(walk.ok()) << walk.error().localizedDescription();
  auto container = std::dynamic_pointer_cast<WalkthroughViewController>(*walk);
  ASSERT_TRUE(container);
  EXPECT_TRUE(container->pageControl && container->nextButton && container->prevButton && container->closeButton);
  // The page is added before the container's view loads. Once loaded, the container's scroll view
  // must be its first subview.
  container->add(page);
  container->view();
  EXPECT_EQ(container->view()->subviews().front(), container->scrollview());
  // The page control taken from the outlet ends up with only the touch-up-inside event attached.
  EXPECT_EQ(container->pageControl->allControlEvents(), uikit::UIControlEventTouchUpInside);
}

// A page of a colour band with three coloured cards moving at different speeds.
std::shared_ptr<WalkthroughPageViewController> pictureBook(uikit::UIColor background, uikit::UIColor card,
                                                           const std::string& title) {
  // Uses horizontal variance only, so the cards' speeds are (0.6, 0), (1.2, 0) and (1.8, 0). The
  // label added last, being static, gets a fourth speed that is never applied.
  auto page = std::make_shared<WalkthroughPageViewController>();
  page->speedVariance = {0.6, 0};
  page->animateAlpha = true;
  page->loadView();
  page->view()->setBackgroundColor(background);
  for (int i = 0; i < 3; ++i) {
    // Each card sits 30 points further right and 110 points lower than the one before, starting at
    // y = 120.
    auto box = UIView::create({40.0 + 30 * i, 120.0 + 110 * i, 160, 80});
    box->setBackgroundColor(card);
    page->view()->addSubview(box);
  }
  // The title stays in place and only fades.
  page->setStaticTags("9");
  // The tag must match the static list set above, or the title would move with the cards.
  auto label = std::make_shared<uikit::UILabel>();
  label->tag = 9;
  label->setFrame({40, 40, 240, 40});
  label->textColor = uikit::UIColor(1, 1, 1, 1);
  label->setText(title);
  page->view()->addSubview(label);
  page->viewDidLoad();
  return page;
}

TEST(WalkthroughPictureTest, APageHalfWayThroughAScroll) {
  // Puts the clock under the test's control while the container appears and lays out before the
  // picture is taken.
  testing_support::ScopedManualClock clock;
  auto container = WalkthroughViewController::create();
  container->pageControl = std::make_shared<uikit::UIPageControl>();
  container->add(pictureBook(uikit::UIColor(0.16, 0.38, 0.75, 1), uikit::UIColor(1, 0.85, 0.3, 1), "One"));
  container->add(pictureBook(uikit::UIColor(0.13, 0.6, 0.4, 1), uikit::UIColor(1, 1, 1, 1), "Two"));
  container->add(pictureBook(uikit::UIColor(0.7, 0.2, 0.3, 1), uikit::UIColor(0.1, 0.1, 0.1, 1), "Three"));
  auto& view = container->view();
  view->setFrame({0, 0, 320, 480});
  view->setBackgroundColor(uikit::UIColor(0, 0, 0, 1));
  container->pageControl->setFrame({110, 440, 100, 20});
  view->addSubview(container->pageControl);
  container->viewWillAppear(false);
  view->layoutIfNeeded();
  // The view is 320 wide, so an offset of 160 is half a page and splits the screen between page
  // one and page two.
  container->scrollview()->setContentOffset({160, 0});  // half way from the first page to the second

  std::string path = std::string(WALKTHROUGH_PICTURE_DIR) + "/walkthrough-mid-scroll.png";
  auto written = uikit::Renderer::renderViewToPNG(*view, path, 1);
  ASSERT_TRUE(written.ok()) << written.error().localizedDescription();
  // Renders a second time into memory to inspect pixels. The PNG written above is only for a
  // person to look at.
  auto image = uikit::Renderer::renderView(*view, 1);
  ASSERT_TRUE(image.ok());
  const auto& bitmap = *(*image)->cgImage();
  // Left half: the first page's blue; right half: the second page's green, at the top edge.
  auto rgb = [&](int x, int y) { return bitmap.pixel(x, y) & 0xFFFFFF; };
  // Row 5 lies above the title (y = 40) and the cards (y ≥ 120), so it shows only page
  // backgrounds, and the alpha byte is masked off. Points on the same side of x = 160 must match
  // each other.
  EXPECT_EQ(rgb(10, 5), rgb(150, 5));
  EXPECT_EQ(rgb(170, 5), rgb(310, 5));
  // The two halves must differ, which proves both pages are on screen at once.
  EXPECT_NE(rgb(10, 5), rgb(310, 5));
  std::printf("picture: %s\n", path.c_str());
}

}  // namespace
}  // namespace walkthrough
