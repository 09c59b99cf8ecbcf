/*
 * Builds the basic layer animations that play a presentation or dismissal and takes them off
 * again. Each is stored under one shared key, so removal can find it on any layer of a tree.
 */
#include "platform/uikit/detail/TransitionAnimation.h"

#include "platform/uikit/Animation.h"
#include "platform/uikit/Layer.h"

namespace uikit::detail {

void addTransitionAnimation(CALayer& layer, const char* keyPath, AnimationValue from, AnimationValue to,
                            bool appearing, double duration, std::optional<CAMediaTimingFunction::Name> curve) {
  auto animation = CABasicAnimation::create(keyPath);
  animation->fromValue = std::move(from);
  animation->toValue = std::move(to);
  animation->duration = duration;
  // An explicit curve wins; without one, the direction alone picks the easing.
  animation->timingFunction = CAMediaTimingFunction(
      curve ? *curve : appearing ? CAMediaTimingFunction::Name::EaseOut : CAMediaTimingFunction::Name::EaseIn);
  if (!appearing) {
    animation->removedOnCompletion = false;
    animation->fillMode = CAFillMode::Forwards;
  }
  layer.addAnimation(animation, kTransitionAnimationKey);
}

void removeTransitionAnimations(CALayer& layer) {
  // The walk goes on into the sublayers whether or not this layer had an animation, since each
  // moved layer holds its own under the key.
  if (layer.animationForKey(kTransitionAnimationKey)) layer.removeAnimation(kTransitionAnimationKey);
  for (const auto& sub : layer.sublayers()) removeTransitionAnimations(*sub);
}

}  // namespace uikit::detail
