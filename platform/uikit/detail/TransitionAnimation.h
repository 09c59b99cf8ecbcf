#pragma once
// The layer animations that show a presentation or dismissal without a custom animator. They run
// on the clock for the transition's duration and are drawn by whatever shows the tree, frame by
// frame; the transition itself ends on the same clock, so the two end together.

#include <optional>

#include "platform/uikit/AnimationValue.h"
#include "platform/uikit/MediaTimingFunction.h"

namespace uikit {
class CALayer;
}

namespace uikit::detail {

/// The key the transition's animations are added under, on every layer they move.
inline constexpr const char* kTransitionAnimationKey = "presentation";

/// Animates `keyPath` of `layer` from `from` to `to` over `duration` seconds: easing out when the
/// view comes up (`appearing`), easing in when it goes away. A going-away animation holds its last
/// value until removeTransitionAnimations(), so the view does not flash back into place before
/// the transition's end takes it off the screen. `curve`, when given, replaces the easing, so
/// views that move together (a push's two screens) keep in step.
void addTransitionAnimation(CALayer& layer, const char* keyPath, AnimationValue from, AnimationValue to,
                            bool appearing, double duration,
                            std::optional<CAMediaTimingFunction::Name> curve = std::nullopt);
/// Takes the transition's animations off `layer` and every layer below it.
void removeTransitionAnimations(CALayer& layer);

}  // namespace uikit::detail
