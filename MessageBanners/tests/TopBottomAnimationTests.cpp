/*
 * Tests the edge-sliding animation in both its top and bottom styles. Showing pins the message
 * past its edge and springs it in; hiding moves it off by its height. A pan released afterwards
 * either springs it back, logging "panEnded", or dismisses it, logging "hide", depending on
 * distance and release speed. shown() completes a show by advancing exactly showDuration, and
 * drag() sends a Began, Changed, Ended sequence. Tests reuse the stage's single message_, removing
 * it from the container after each run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AnimationStage.h"
#include "MessageBanners/TopBottomAnimation.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/tests/GestureRecognizerTesting.h"

namespace MessageBanners {
namespace {

using State = uikit::UIGestureRecognizerState;
using Style = TopBottomAnimation::Style;

class TopBottomAnimationTests : public testing_support::AnimationStage {
 protected:
  std::shared_ptr<TopBottomAnimation> shown(Style style) {
    auto animation = TopBottomAnimation::create(style, delegate_);
    bool done = false;
    animation->show(AnimationContext(message_, container_, {}, true), [&](bool c) { done = c; });
    // Advancing by exactly showDuration must be enough for the completion to report true.
    advance(animation->showDuration());
    EXPECT_TRUE(done);
    return animation;
  }
  /// A drag by `dy` (window axes) released at `speed`, in the drag's direction.
  void drag(TopBottomAnimation& animation, double dy, double speed) {
    auto& pan = *animation.panGestureRecognizer();
    uikit::drivePanForTesting(pan, State::Began, {0, 0}, {0, 0}, {100, 50});
    // Speed is a magnitude: its sign follows dy, so dy −31 at speed 10 gives a velocity of −10.
    uikit::drivePanForTesting(pan, State::Changed, {0, dy}, {0, dy < 0 ? -speed : speed}, {100, 50 + dy});
    uikit::drivePanForTesting(pan, State::Ended, {0, dy}, {0, dy < 0 ? -speed : speed}, {100, 50 + dy});
  }
};

TEST_F(TopBottomAnimationTests, SlidesInFromItsEdgeAndOutAgain) {
  for (auto style : {Style::Top, Style::Bottom}) {
    SCOPED_TRACE(style == Style::Top ? "top" : "bottom");
    auto animation = TopBottomAnimation::create(style, delegate_);
    animation->show(AnimationContext(message_, container_, {}, true), {});
    // Pinned past the edge by the bounce offset, and moved off screen by its height first.
    EXPECT_EQ(message_->frame().height(), 100);
    // −5 is the bounce offset. For top, the message's top edge sits 5 points above the container;
    // for bottom, its bottom edge sits 5 points below.
    EXPECT_EQ(style == Style::Top ? message_->layer()->frame().minY() : container_->bounds().maxY() - message_->layer()->frame().maxY(), -5);
    auto spring = message_->layer()->animationForKey("transform");
    ASSERT_TRUE(spring);
    EXPECT_EQ(spring->duration, 0.4);
    advance(0.4);
    // After the 0.4 s spring no translation remains.
    EXPECT_EQ(message_->transform().ty, 0);

    bool hidden = false;
    animation->hide(AnimationContext(message_, container_, {}, true), [&](bool c) { hidden = c; });
    // The top style moves up by the 100-point height; the bottom style moves down by that height
    // plus 849.
    EXPECT_EQ(message_->transform().ty, style == Style::Top ? -100 : 849 + 100);
    advance(0.2);
    EXPECT_TRUE(hidden);
    // Detaching the message lets the next style start from a view outside the container.
    message_->removeFromSuperview();
  }
}

TEST_F(TopBottomAnimationTests, DragTowardsTheEdgeDismissesPastAnyThreshold) {
  struct Case {
    const char* name;
    double towardsEdge, speed;
    bool dismisses;
  };
  // 95-point height: 0.33 of it is 31.35, so the percentage decides before the absolute distance.
  const Case cases[] = {
      {"slow 31 points", 31, 10, false},
      {"slow 32 points (percent)", 32, 10, true},
      {"fling at 751 after 5 points", 5, 751, true},
      {"fling at 750 is not enough", 5, 750, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto style : {Style::Top, Style::Bottom}) {
      // The log is cleared per style so each run's expectation stands alone.
      delegate_->log.clear();
      auto animation = shown(style);
      // Moving towards the edge is upward (negative) for top and downward for bottom.
      drag(*animation, style == Style::Top ? -c.towardsEdge : c.towardsEdge, c.speed);
      // 0.4 s covers either the spring back or the dismissal.
      advance(0.4);
      EXPECT_EQ(delegate_->log, c.dismisses ? (std::vector<std::string>{"panStarted", "hide"})
                                            : (std::vector<std::string>{"panStarted", "panEnded"}));
      if (!c.dismisses) {
        EXPECT_EQ(message_->transform().ty, 0);
      }
      message_->removeFromSuperview();
    }
  }
}

TEST_F(TopBottomAnimationTests, AbsoluteDistanceDecidesForATallMessage) {
  message_ = BaseView::create();
  message_->heightAnchor().constraintEqualToConstant(400)->setActive(true);
  // 75 points keeps the message and 76 dismisses it, so the distance must exceed 75.
  for (auto [distance, dismisses] : {std::pair{75.0, false}, std::pair{76.0, true}}) {
    delegate_->log.clear();
    auto animation = shown(Style::Top);
    // 76 / 395 stays below the percentage threshold: only the 75-point rule can dismiss.
    drag(*animation, -distance, 10);
    advance(0.4);
    // Only the last log entry is checked, since both outcomes follow "panStarted".
    EXPECT_EQ(delegate_->log.back(), dismisses ? "hide" : "panEnded") << distance;
    message_->removeFromSuperview();
  }
}

TEST_F(TopBottomAnimationTests, DragAwayFromTheEdgeMovesNothingUnlessTheBackgroundStopsShort) {
  auto animation = shown(Style::Top);
  // Dragging down 40 points moves a top message away from its edge.
  drag(*animation, 40, 10);
  // Never moved, never started; the release still springs back and reports the end.
  EXPECT_EQ(delegate_->log, std::vector<std::string>{});
  advance(0.4);
  // "panEnded" is still reported although "panStarted" never was.
  EXPECT_EQ(delegate_->log, std::vector<std::string>{"panEnded"});
  message_->removeFromSuperview();

  // A background inset from the top edge lets the message follow with resistance.
  auto background = uikit::UIView::create();
  // The background is inset 10 points from the top, leaving room to pull the message downward.
  message_->installBackground(background, {10, 0, 0, 0});
  message_->layoutIfNeeded();
  delegate_->log.clear();
  animation = shown(Style::Top);
  // A Changed event alone is enough to start following the finger.
  uikit::drivePanForTesting(*animation->panGestureRecognizer(), State::Changed, {0, 40}, {0, 10}, {100, 90});
  // The 40-point drag is damped to 40^0.7, about 13.2 points.
  EXPECT_NEAR(message_->transform().ty, std::pow(40.0, 0.7), 1e-9);
  // The first actual movement is what logs "panStarted".
  EXPECT_EQ(delegate_->log, std::vector<std::string>{"panStarted"});
}

TEST_F(TopBottomAnimationTests, MessageNoTallerThanTheBounceOffsetIgnoresDrags) {
  message_ = BaseView::create();
  // A 5-point message is no taller than the bounce offset.
  message_->heightAnchor().constraintEqualToConstant(5)->setActive(true);
  auto animation = shown(Style::Bottom);
  uikit::drivePanForTesting(*animation->panGestureRecognizer(), State::Changed, {0, 50}, {0, 2000}, {100, 840});
  EXPECT_EQ(message_->transform().ty, 0);
  // Even a 50-point drag at 2000 points per second neither moves the message nor logs anything.
  EXPECT_TRUE(delegate_->log.empty());
}

}  // namespace
}  // namespace MessageBanners
