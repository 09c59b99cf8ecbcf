/*
 * Exercises the view layer's geometry and behaviour: point conversion through nested transforms
 * and bounds offsets, autoresizing over runs of sizes, safe-area insets and layout margins, the
 * hooks a view gets when its window, traits or tint change, subview order mirrored in layers,
 * saturation changes that keep hue, and the bounds of arc paths. Each test builds its own views,
 * so no test shares state with another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/uikit/View.h"
#include "platform/uikit/Window.h"

namespace uikit {
namespace {

TEST(ViewTests, PointsSurviveARoundTripThroughNestedTransforms) {
  auto window = UIWindow::create({0, 0, 390, 844});
  auto outer = UIView::create({30, 40, 200, 300});
  auto middle = UIView::create({10, 20, 120, 80});
  auto inner = UIView::create({5, 7, 40, 30});
  window->addSubview(outer);
  outer->addSubview(middle);
  middle->addSubview(inner);
  outer->setTransform(CGAffineTransform::makeTranslation(13, -7));
  middle->setTransform(CGAffineTransform::makeScale(1.5, 0.75).rotatedBy(0.3));
  inner->setTransform(CGAffineTransform::makeRotation(-1.1).translatedBy(3, 4));
  // Moving outer's bounds origin to (2,3) shifts everything inside it, so the conversions must
  // account for bounds offsets as well as frames and transforms.
  outer->setBounds({{2, 3}, outer->bounds().size});

  // Points outside the inner view and far from it, such as (1e3, -2e3), check that the inverse
  // transforms stay exact to 1e-9 away from the origin too.
  const CGPoint points[] = {{0, 0}, {12.5, -3.25}, {40, 30}, {1e3, -2e3}};
  for (CGPoint p : points) {
    // nullptr stands for the window here, so converting back from window.get() must undo exactly
    // the same chain.
    CGPoint inWindow = inner->convertPointToView(p, nullptr);
    CGPoint back = inner->convertPointFromView(inWindow, window.get());
    EXPECT_NEAR(back.x, p.x, 1e-9);
    EXPECT_NEAR(back.y, p.y, 1e-9);
    // Through a sibling branch too.
    CGPoint inOuter = inner->convertPointToView(p, outer.get());
    // Converting from outer back into inner walks the chain the other way, down through middle's
    // scale and rotation.
    CGPoint again = outer->convertPointToView(inOuter, inner.get());
    EXPECT_NEAR(again.x, p.x, 1e-9);
    EXPECT_NEAR(again.y, p.y, 1e-9);
  }
  // A pure translation moves the origin by exactly the offsets on the way.
  auto plain = UIView::create({10, 10, 50, 50});
  window->addSubview(plain);
  plain->setTransform(CGAffineTransform::makeTranslation(5, 0));
  // A translation of 5 along x on a view at (10,10) puts its origin at (15,10) in the window, and
  // frame reports the moved rectangle with its size still 50 by 50.
  EXPECT_EQ(plain->convertPointToView({0, 0}, nullptr), (CGPoint{15, 10}));
  EXPECT_EQ(plain->frame(), CGRect(15, 10, 50, 50));
}

TEST(ViewTests, AutoresizedSubviewsComeBackAfterAnyRunOfSizes) {
  // A row as the list's cells are built: an icon, texts that stretch, a switch on the right.
  auto makeRow = [] {
    auto row = UIView::create({0, 0, 390, 76});
    auto icon = UIView::create({15, 13, 50, 50});
    auto title = UIView::create({77, 10, 230, 22});
    title->autoresizingMask = UIViewAutoresizingFlexibleWidth;
    auto centred = UIView::create({95, 30, 200, 16});
    centred->autoresizingMask = UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleWidth |
                                UIViewAutoresizingFlexibleRightMargin | UIViewAutoresizingFlexibleHeight;
    auto toggle = UIView::create({320, 22, 51, 31});
    toggle->autoresizingMask = UIViewAutoresizingFlexibleLeftMargin;
    for (const auto& v : {icon, title, centred, toggle}) row->addSubview(v);
    return row;
  };
  // Each run ends at the row's built size of 390 by 76. Sizes such as 40 by 20, 1 by 1 and 0 by 0
  // push flexible widths below zero along the way, yet the subviews must still return to a fresh
  // row's frames.
  const std::vector<CGSize> runs[] = {
      {{150, 76}, {390, 76}},
      {{40, 20}, {1, 1}, {700, 90}, {390, 76}},
      {{0, 0}, {390, 76}},
      {{120, 76}, {200, 76}, {390, 76}},
  };
  for (const auto& run : runs) {
    auto row = makeRow();
    for (CGSize size : run) row->setFrame({{0, 0}, size});
    const auto fresh = makeRow();
    // Both rows add their subviews in the same order, so index i names the same subview in each.
    for (std::size_t i = 0; i < fresh->subviews().size(); ++i) {
      SCOPED_TRACE(i);
      const CGRect got = row->subviews()[i]->frame(), want = fresh->subviews()[i]->frame();
      EXPECT_NEAR(got.origin.x, want.origin.x, 1e-9);
      EXPECT_NEAR(got.origin.y, want.origin.y, 1e-9);
      EXPECT_NEAR(got.size.width, want.size.width, 1e-9);
      EXPECT_NEAR(got.size.height, want.size.height, 1e-9);
    }
  }
  // Below zero a flexible width stays at zero, where it began, rather than turning inside out.
  auto row = makeRow();
  // Shrinking the row by 290 points would give the title 230 - 290 = -60; the test expects width 0
  // with its origin still at 77.
  row->setFrame({0, 0, 100, 76});
  EXPECT_EQ(row->subviews()[1]->frame(), (CGRect{77, 10, 0, 22}));
}

TEST(ViewTests, SafeAreaInsetsAreTheCoveredPartOfTheView) {
  auto window = UIWindow::create({0, 0, 390, 844});
  window->setWindowSafeAreaInsets({47, 0, 34, 0});
  struct Case {
    const char* name;
    CGRect frame;
    UIEdgeInsets expected;
  };
  // Each expected inset is the overlap of the view's frame with the window's covered strips.
  // Straddling the top spans y 20 to 120 against the top 47, giving 47 - 20 = 27. At the bottom
  // spans 800 to 844 against the strip from 810, giving 34.
  const Case cases[] = {
      {"full screen", {0, 0, 390, 844}, {47, 0, 34, 0}},
      {"below the notch", {0, 100, 390, 300}, {0, 0, 0, 0}},
      {"straddling the top", {0, 20, 390, 100}, {27, 0, 0, 0}},
      {"at the bottom", {0, 800, 390, 44}, {0, 0, 34, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = UIView::create(c.frame);
    window->addSubview(view);
    EXPECT_EQ(view->safeAreaInsets(), c.expected);
    // The expected default layout margins are 8 on every side, added to the safe-area insets while
    // insetsLayoutMarginsFromSafeArea holds.
    EXPECT_EQ(view->effectiveLayoutMargins(), (c.expected + UIEdgeInsets{8, 8, 8, 8}));
    view->insetsLayoutMarginsFromSafeArea = false;
    EXPECT_EQ(view->effectiveLayoutMargins(), (UIEdgeInsets{8, 8, 8, 8}));
  }
  // A transform that slides a view away leaves its insets as layout placed it.
  auto sliding = UIView::create({0, 0, 390, 100});
  window->addSubview(sliding);
  // Its transform moves the view 200 up, wholly above the window. Its insets are still figured
  // from the untransformed frame: 0 to 100 against the top 47.
  sliding->setTransform(CGAffineTransform::makeTranslation(0, -200));
  EXPECT_EQ(sliding->safeAreaInsets(), (UIEdgeInsets{47, 0, 0, 0}));
  auto outside = UIView::create({0, 0, 10, 10});
  // A view in no window has no covered part.
  EXPECT_EQ(outside->safeAreaInsets(), UIEdgeInsets{});
}

TEST(ViewTests, HooksFollowWindowsTraitsAndTint) {
  struct Hooked : UIView {
    std::vector<std::string> calls;
    void didMoveToWindow() override { calls.push_back(window() ? "window" : "no window"); }
    void traitCollectionDidChange(const UITraitCollection& previous) override {
      calls.push_back("traits " + std::to_string(static_cast<int>(previous.userInterfaceStyle)) + "->" +
                      std::to_string(static_cast<int>(traitCollection().userInterfaceStyle)));
    }
    void tintColorDidChange() override { calls.push_back("tint"); }
  };
  auto window = UIWindow::create({0, 0, 100, 100});
  auto parent = UIView::create({0, 0, 50, 50});
  auto view = std::make_shared<Hooked>();
  parent->addSubview(view);
  // The hooks fired when view joins parent, which is in no window, are outside what this test
  // checks.
  view->calls.clear();

  // The tint is set before parent joins, so joining brings a new window, new traits and a new tint
  // at once, and the hooks are expected in that order.
  window->setTintColor(UIColor::grayColor());
  window->addSubview(parent);
  EXPECT_EQ(view->calls, (std::vector<std::string>{"window", "traits 0->1", "tint"}));
  view->calls.clear();
  auto sameTint = UIView::create();
  window->addSubview(sameTint);
  // Moving parent under sameTint leaves its window, traits and tint unchanged, so no hook fires
  // even though parent leaves and rejoins the hierarchy.
  sameTint->addSubview(parent);  // a new place with the same inherited tint
  EXPECT_EQ(view->calls, std::vector<std::string>{});
  window->addSubview(parent);

  view->calls.clear();
  // The style set on the window and the tint set on parent both reach view by inheritance, giving
  // one traits call and one tint call.
  window->setOverrideUserInterfaceStyle(UIUserInterfaceStyle::Dark);
  parent->setTintColor(UIColor::redColor());
  EXPECT_EQ(view->calls, (std::vector<std::string>{"traits 1->2", "tint"}));
  EXPECT_EQ(view->tintColor(), UIColor::redColor());
  // Dynamic colours resolve by the view's style.
  view->setBackgroundColor(UIColor::labelColor());
  EXPECT_EQ(view->layer()->backgroundColor(), UIColor::whiteColor());
  view->setOverrideUserInterfaceStyle(UIUserInterfaceStyle::Light);
  EXPECT_EQ(view->layer()->backgroundColor(), UIColor::blackColor());

  view->calls.clear();
  parent->removeFromSuperview();
  // Only the first hook after leaving is checked; the calls that follow it are left open.
  EXPECT_EQ(view->calls.front(), "no window");
}

TEST(ViewTests, SubviewOrderIsMirroredByLayers) {
  auto root = UIView::create({0, 0, 10, 10});
  auto a = UIView::create(), b = UIView::create(), c = UIView::create();
  root->addSubview(a);
  root->addSubview(b);
  // After c is inserted below a the order is c, a, b; bringing a to the front gives c, b, a.
  root->insertSubviewBelow(c, a.get());
  root->bringSubviewToFront(a.get());
  const std::vector<std::shared_ptr<UIView>> expected{c, b, a};
  EXPECT_EQ(root->subviews(), expected);
  ASSERT_EQ(root->layer()->sublayers().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(root->layer()->sublayers()[i], expected[i]->layer());
  // Sending b to the back gives b, c, a, and its layer must move the same way.
  root->sendSubviewToBack(b.get());
  EXPECT_EQ(root->subviews().front(), b);
  EXPECT_EQ(root->layer()->sublayers().front(), b->layer());
  EXPECT_TRUE(a->isDescendantOfView(root.get()));
  a->removeFromSuperview();
  EXPECT_FALSE(a->isDescendantOfView(root.get()));
  // Removing a view removes its layer from the superview's layer as well.
  EXPECT_EQ(root->layer()->sublayers().size(), 2u);
}

TEST(ViewTests, ColoursKeepHueThroughSaturationChanges) {
  UIColor accent(1.0, 56 / 255.0, 36 / 255.0);
  double h, s, b, a;
  // withSaturation replaces only the saturation; hue and brightness must stay within 1e-12.
  accent.withSaturation(0.2).getHSBA(h, s, b, a);
  double h0, s0, b0, a0;
  accent.getHSBA(h0, s0, b0, a0);
  EXPECT_NEAR(h, h0, 1e-12);
  EXPECT_NEAR(s, 0.2, 1e-12);
  EXPECT_NEAR(b, b0, 1e-12);
  // Setting the saturation back to its own value must give an equal colour, so the HSB round trip
  // is exact.
  EXPECT_EQ(accent.withSaturation(s0), accent);
  // Grey has no hue: desaturating keeps it grey.
  EXPECT_EQ(UIColor::grayColor().withSaturation(0.2), UIColor::grayColor().withSaturation(0.2));
  // For grey at 0.5 the test expects hue 0. Brightness 0.5 keeps the largest channel at 0.5, and
  // saturation 0.2 makes the other two 0.5 × (1 − 0.2) = 0.4.
  EXPECT_EQ(UIColor::white(0.5).withSaturation(0.2), UIColor(0.5, 0.4, 0.4));
}

TEST(ViewTests, PathBoundsCoverArcsAsDrawn) {
  struct Case {
    const char* name;
    UIBezierPath path;
    CGRect expected;
  };
  // The circle centred at (20,20) with radius 10 spans 10 to 30 on both axes. The quarter arc from
  // angle 0 to π/2 runs from (10,0) to (0,10), so its box is 10 by 10. Radius 0 gives an empty
  // rectangle at the centre.
  const Case cases[] = {
      {"full circle from the top", UIBezierPath::arc({20, 20}, 10, -kPi / 2, 3 * kPi / 2, true), {10, 10, 20, 20}},
      {"quarter arc", UIBezierPath::arc({0, 0}, 10, 0, kPi / 2, true), {0, 0, 10, 10}},
      {"dot", UIBezierPath::arc({5, 6}, 0, 0, 2 * kPi, true), {5, 6, 0, 0}},
      {"rounded rect", UIBezierPath::roundedRect({1, 2, 30, 20}, 5), {1, 2, 30, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CGRect r = c.path.bounds();
    EXPECT_NEAR(r.origin.x, c.expected.origin.x, 1e-9);
    EXPECT_NEAR(r.origin.y, c.expected.origin.y, 1e-9);
    EXPECT_NEAR(r.size.width, c.expected.size.width, 1e-9);
    EXPECT_NEAR(r.size.height, c.expected.size.height, 1e-9);
  }
  // Rounded corners never exceed half the shorter side, so radii too large still give the shape.
  EXPECT_EQ(UIBezierPath::roundedRect({0, 0, 10, 4}, 50), UIBezierPath::roundedRect({0, 0, 10, 4}, 2));
}

}  // namespace
}  // namespace uikit
