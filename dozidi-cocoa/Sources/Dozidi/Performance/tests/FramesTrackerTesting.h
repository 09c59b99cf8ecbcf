#pragma once
// The frames tracker's seam for tests: defined with DozidiFramesTracker, declared only here.

#include <memory>

#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiFramesTracker.h"

/// Replaces the tracker's display link, while the tracker is stopped, so that a test sends the
/// frames itself.
void setDisplayLinkWrapperForTesting(DozidiFramesTracker& tracker, std::shared_ptr<DozidiDisplayLinkWrapper> wrapper);
