#pragma once
// The desktop window's seams for tests: defined with DesktopWindow, declared only here.

#include <cstddef>

#include "platform/uikit/desktop/DesktopWindow.h"

namespace uikit {

/// Frames drawn so far.
std::size_t framesDrawnForTesting(const DesktopWindow& window);
/// Whether changes seen on the screen wait for their frame (false: the window shows the views
/// as they were at the last look).
bool hasChangesToDrawForTesting(const DesktopWindow& window);
/// Whether the window has come to rest: nothing shown animates, every change of the views is
/// drawn, and neither the toolkit nor the main queue has work waiting (input, a queued block, a
/// due timer, a frame). It looks at the views first, so a change made outside the window's loop
/// counts as not yet drawn, and its frame is asked for. A spinner that turns without end keeps
/// the window from rest for as long as it shows. Main thread.
bool isAtRestForTesting(DesktopWindow& window);

}  // namespace uikit
