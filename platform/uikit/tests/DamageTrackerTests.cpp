/*
 * Checks that the damage tracker reports the screen areas that must be redrawn since its previous
 * update, given the root view and the current media time through look(). The fixture builds one
 * screen with a label, a red box, a switch and a clipping container whose gray child lies outside
 * it. The table test applies its cases in order to the same tracker, so each case is compared with
 * the picture the one before left. The second test runs an opacity animation on the manual clock,
 * then lays a blur over the whole screen to see how far damage spreads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/Animation.h"
#include "platform/uikit/DamageTracker.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/View.h"
#include "platform/uikit/VisualEffectView.h"
#include "testing/ScopedManualClock.h"

namespace uikit {
namespace {

/// The smallest rectangle around all of `rects`; empty for none.
CGRect unionOf(const std::vector<CGRect>& rects) {
  // No rectangles give the default rectangle, which the table test reads through isEmpty() as
  // nothing to redraw.
  if (rects.empty()) return {};
  // Starting from the first rectangle rather than an empty one keeps the result from depending on
  // how unionWith treats an empty rectangle; folding the first one in again changes nothing.
  CGRect all = rects.front();
  for (const auto& r : rects) all = all.unionWith(r);
  return all;
}

class DamageTrackerTests : public ::testing::Test {
 public:
  DamageTrackerTests() {
    screen->setBackgroundColor(UIColor::whiteColor());
    label->setFrame({10, 10, 100, 20});
    label->setText("One");
    screen->addSubview(label);
    box->setFrame({10, 50, 40, 40});
    box->setBackgroundColor(UIColor::redColor());
    screen->addSubview(box);
    toggle->setFrame({200, 10, 51, 31});
    screen->addSubview(toggle);
    // A clipping container whose second child lies outside it, as rows scrolled away do.
    clipper->setFrame({0, 300, 300, 100});
    clipper->setClipsToBounds(true);
    screen->addSubview(clipper);
    outside->setFrame({0, 150, 300, 40});
    outside->setBackgroundColor(UIColor::grayColor());
    clipper->addSubview(outside);
  }

  // Each call is compared with the tree seen by the call before it. The time comes from the manual
  // clock, so animations move only when a test advances it.
  std::vector<CGRect> look() { return tracker.update({screen}, CACurrentMediaTime()); }

  // Declared first, so it is built before the views and the tracker and outlives them.
  testing_support::ScopedManualClock clock_;
  std::shared_ptr<UIView> screen = UIView::create({0, 0, 400, 600});
  std::shared_ptr<UILabel> label = std::make_shared<UILabel>();
  std::shared_ptr<UIView> box = UIView::create();
  std::shared_ptr<UISwitch> toggle = std::make_shared<UISwitch>();
  std::shared_ptr<UIView> clipper = UIView::create();
  std::shared_ptr<UIView> outside = UIView::create();
  DamageTracker tracker;
};

TEST_F(DamageTrackerTests, ChangesDamageWhereTheChangedViewWasAndIs) {
  struct Case {
    const char* name;
    std::function<void(DamageTrackerTests&)> change;
    CGRect damaged;  // empty: nothing to redraw
  };
  // The cases depend on their order: "a view moved" takes the box from x 10 to x 100, so its
  // damage is the union of {10,50,40,40} and {100,50,40,40}, which is {10,50,130,40}. Later box
  // cases expect the new place, and "a hidden view's colour" relies on the box hidden just before
  // it.
  const Case cases[] = {
      {"nothing changed", [](auto&) {}, {}},
      {"a label's text", [](auto& t) { t.label->setText("Two"); }, {10, 10, 100, 20}},
      {"a switch flipped", [](auto& t) { t.toggle->setOn(true); }, {200, 10, 51, 31}},
      {"a view moved", [](auto& t) { t.box->setFrame({100, 50, 40, 40}); }, {10, 50, 130, 40}},
      {"a colour", [](auto& t) { t.box->setBackgroundColor(UIColor(0, 0, 1)); }, {100, 50, 40, 40}},
      {"a view's own drawing marked", [](auto& t) { t.box->setNeedsDisplay(); }, {100, 50, 40, 40}},
      {"a view clipped away", [](auto& t) { t.outside->setBackgroundColor(UIColor(0, 1, 0)); }, {}},
      {"a view hidden", [](auto& t) { t.box->setHidden(true); }, {100, 50, 40, 40}},
      {"a hidden view's colour", [](auto& t) { t.box->setBackgroundColor(UIColor::redColor()); }, {}},
      {"a view added", [](auto& t) { t.screen->addSubview(UIView::create({300, 500, 20, 20})); }, {300, 500, 20, 20}},
      {"a view removed", [](auto& t) { t.label->removeFromSuperview(); }, {10, 10, 100, 20}},
  };
  // The first look only records the picture that later looks are compared with.
  EXPECT_TRUE(look().empty()) << "the first look has nothing to compare with";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(*this);
    const CGRect damaged = unionOf(look());
    if (c.damaged.isEmpty()) {
      EXPECT_TRUE(damaged.isEmpty());
      continue;
    }
    // The changed area, and no more than the edges kept around it.
    EXPECT_EQ(damaged.unionWith(c.damaged), damaged);
    // It may reach at most 3 points beyond it on each side; for the label, at most {7,7,106,26}.
    EXPECT_EQ(c.damaged.insetBy(-3, -3).unionWith(damaged), c.damaged.insetBy(-3, -3));
  }
}

TEST_F(DamageTrackerTests, RunningAnimationsDamageTheirViewFrameByFrameAndBlursSpreadIt) {
  auto fade = CABasicAnimation::create("opacity");
  fade->fromValue = 1.0;
  fade->toValue = 0.0;
  fade->duration = 1;
  // The box's frame is still the fixture's {10,50,40,40} here, because each test gets a fresh
  // fixture.
  box->layer()->addAnimation(fade, "fade");
  (void)look();
  // A tenth of a second into the fade the box's opacity has changed, so it is damaged with a
  // 2-point edge: {8,48,44,44}.
  clock_->advance(0.1);
  const CGRect frame = box->frame();
  EXPECT_EQ(unionOf(look()), frame.insetBy(-2, -2));
  clock_->advance(0.1);
  EXPECT_FALSE(look().empty()) << "each frame of the animation";
  // Two seconds is well past the one-second fade, so this look sees the view return to its own
  // opacity, and the look after it sees no change.
  clock_->advance(2);
  EXPECT_FALSE(look().empty()) << "its end puts the view back";
  EXPECT_TRUE(look().empty());

  // Under a blur, a change reaches as far as the blur spreads it.
  auto blur = std::make_shared<UIVisualEffectView>(UIBlurEffectStyle::Light);
  blur->setFrame(screen->bounds());
  screen->addSubview(blur);
  (void)look();
  box->setBackgroundColor(UIColor(0, 0, 1));
  const CGRect damaged = unionOf(look());
  // The damage is the box grown by 2 points plus the blur's reach, cut to the screen grown by 2.
  // With the box at x 10 and y 50, the left edge stops at -2 only if kBlurReachPoints exceeds 10,
  // and the top edge only if it exceeds 50.
  EXPECT_EQ(damaged,
            frame.insetBy(-2 - kBlurReachPoints, -2 - kBlurReachPoints).intersection(screen->bounds().insetBy(-2, -2)));
}

}  // namespace
}  // namespace uikit
