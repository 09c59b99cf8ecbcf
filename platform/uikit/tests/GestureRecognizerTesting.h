#pragma once
// The pan recognizer's seam for tests: defined with UIPanGestureRecognizer, declared only here.

#include "platform/uikit/GestureRecognizer.h"

namespace uikit {

/// Sets the pan's state, translation (window axes), velocity and location, and fires its
/// actions, as a real pan of those values would.
void drivePanForTesting(UIPanGestureRecognizer& pan, UIGestureRecognizerState state, CGPoint translation,
                        CGPoint velocity, CGPoint windowLocation);

}  // namespace uikit
