/*
 * Exercises the physics-driven banner animation on the shared animation stage. SetUp shows the
 * message and each test advances the stage clock with advance(). Tests then drive the pan
 * recognizer held by the animation's pan handler through scripted Began, Changed and Ended events.
 * Assertions read the view's geometry and layer animations, the handler's state and the delegate's
 * log of "panStarted", "panEnded" and "hide" calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AnimationStage.h"
#include "MessageBanners/PhysicsAnimation.h"
#include "platform/uikit/DynamicAnimator.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/tests/GestureRecognizerTesting.h"

namespace MessageBanners {
namespace {

using State = uikit::UIGestureRecognizerState;
using uikit::CGAffineTransform;

/// The stage with its message shown, centred, by the physics animator.
class PhysicsAnimationTests : public testing_support::AnimationStage {
 protected:
  void SetUp() override {
    AnimationStage::SetUp();
    animation_ = PhysicsAnimation::create(delegate_);
    // The show animation is started but not advanced, so every test begins mid-animation with
    // shown_ still false.
    animation_->show(AnimationContext(message_, container_, {}, true), [this](bool c) { shown_ = c; });
  }
  // Dereferences both the handler and its recognizer, so it relies on the animation having them
  // once SetUp has run.
  uikit::UIPanGestureRecognizer& pan() { return *animation_->panHandler->pan(); }

  std::shared_ptr<PhysicsAnimation> animation_;
  bool shown_ = false;
};

TEST_F(PhysicsAnimationTests, PopsInAtTheCentreAndShrinksOut) {
  EXPECT_EQ(message_->frame().midY(), 422);
  // The transform pop lasts 0.5 s and the opacity fade only 0.15 s, so advancing 0.5 s finishes
  // both.
  EXPECT_EQ(message_->layer()->animationForKey("transform")->duration, 0.5);
  EXPECT_NEAR(message_->layer()->animationForKey("opacity")->duration, 0.15, 1e-12);
  advance(0.5);
  EXPECT_TRUE(shown_);
  EXPECT_EQ(message_->alpha(), 1);

  bool hidden = false;
  animation_->hide(AnimationContext(message_, container_, {}, true), [&](bool c) { hidden = c; });
  // Hiding sets the model alpha to 0 at once; the completion only fires after the 0.15 s shrink.
  EXPECT_EQ(message_->alpha(), 0);
  advance(0.15);
  EXPECT_TRUE(hidden);
  // Put back for the next use of the view.
  EXPECT_EQ(message_->alpha(), 1);
  EXPECT_EQ(message_->transform(), CGAffineTransform::identity());
}

TEST_F(PhysicsAnimationTests, SlowReleaseSpringsBackToRest) {
  advance(0.5);
  const auto rest = message_->center();
  uikit::drivePanForTesting(pan(), State::Began, {0, 0}, {0, 0}, {195, 422});
  // A drag of 120 points released at 599 points per second is slow enough to spring back rather
  // than be thrown.
  uikit::drivePanForTesting(pan(), State::Changed, {0, 120}, {0, 599}, {195, 542});
  advance(0.1);
  // Within 0.1 s the message has followed the finger more than 50 points down from its resting
  // centre.
  EXPECT_GT(message_->center().y, rest.y + 50);
  uikit::drivePanForTesting(pan(), State::Ended, {0, 120}, {0, 599}, {195, 542});
  EXPECT_EQ(delegate_->log, (std::vector<std::string>{"panStarted", "panEnded"}));
  // Releasing without a throw clears the handler's state.
  EXPECT_FALSE(animation_->panHandler->state());
  advance(0.5);
  EXPECT_EQ(message_->center(), rest);
  // A further second of settling produces no extra delegate calls.
  advance(1);
  EXPECT_EQ(delegate_->log.size(), 2u);
}

TEST_F(PhysicsAnimationTests, FastThrowIsCappedAndHidesOnceAfterLeaving) {
  advance(0.5);
  uikit::drivePanForTesting(pan(), State::Began, {0, 0}, {0, 0}, {195, 422});
  advance(0.05);
  // The rotation applied before release feeds the angular velocity checked below.
  message_->setTransform(CGAffineTransform::makeRotation(1.0));
  // A velocity of 3000 points per second is reduced to 1800 on release, as the next assertions
  // show.
  uikit::drivePanForTesting(pan(), State::Changed, {0, 10}, {0, 3000}, {195, 432});
  uikit::drivePanForTesting(pan(), State::Ended, {0, 10}, {0, 3000}, {195, 432});
  const auto& state = animation_->panHandler->state();
  ASSERT_TRUE(state);
  // A thrown message keeps only its item behaviour, with no attachment left.
  EXPECT_FALSE(state->attachmentBehavior());
  EXPECT_NEAR(state->itemBehavior()->linearVelocityForItem(message_.get()).y, 1800, 1e-9);
  EXPECT_NEAR(state->itemBehavior()->angularVelocityForItem(message_.get()), 10, 1e-6);

  // Flies out within half a second; the hide request follows 0.2 s later, exactly once.
  for (int i = 0; i < 30 && !animation_->panHandler->isOffScreen(); ++i) advance(1.0 / 60);
  ASSERT_TRUE(animation_->panHandler->isOffScreen());
  // Leaving the screen alone does not yet ask for the hide.
  EXPECT_EQ(delegate_->log, std::vector<std::string>{"panStarted"});
  advance(0.2);
  // The extra second shows the hide request is not repeated.
  advance(1);
  EXPECT_EQ(delegate_->log, (std::vector<std::string>{"panStarted", "hide"}));
}

TEST_F(PhysicsAnimationTests, PanOnAReleasedMessageIsIgnored) {
  // A standalone handler, separate from the one the animation owns.
  auto handler = PhysicsPanHandler::create();
  auto recognizer = handler->pan();
  {
    auto gone = BaseView::create();
    container_->addSubview(gone);
    handler->configure(AnimationContext(gone, container_, {}, true), animation_);
    // The view is removed from its container, and its local reference ends with the block, before
    // any pan arrives.
    gone->removeFromSuperview();
  }
  for (auto s : {State::Began, State::Changed, State::Ended})
    uikit::drivePanForTesting(*recognizer, s, {0, 10}, {0, 3000}, {1, 1});
  // Even a fast full gesture produces no delegate calls and leaves no handler state.
  EXPECT_TRUE(delegate_->log.empty());
  EXPECT_FALSE(handler->state());
}

}  // namespace
}  // namespace MessageBanners
