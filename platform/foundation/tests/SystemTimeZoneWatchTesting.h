#pragma once
// The time-zone watch's seam for tests: defined with SystemTimeZoneWatch, declared only here.

#include <functional>
#include <string>

#include "platform/foundation/SystemTimeZoneWatch.h"

namespace foundation {

/// Watches `file` as the system's zone file is watched, and tells a change by `readZone`, so a
/// test can replace a zone file of its own. False when the watch cannot be set up.
bool startWatchingZoneFileForTesting(const std::string& file, std::function<SystemTimeZoneWatch::Zone()> readZone);

}  // namespace foundation
