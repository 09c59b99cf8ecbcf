#pragma once
// The performance tracker's seam for tests: defined with DozidiPerformanceTracker, declared only here.

#include <memory>

#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiPerformanceTracker.h"

/// A tracker of its own, apart from the shared one, so that a test's spans meet no other test's.
std::shared_ptr<DozidiPerformanceTracker> makePerformanceTrackerForTesting();
