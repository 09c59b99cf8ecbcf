#pragma once
// The device's battery seams for tests: defined with UIDevice, declared only here.

#include <string>

#include "platform/uikit/Application.h"

namespace uikit {

/// Fixes the battery's facts; the power supplies are no longer read. Monitoring still decides
/// whether they are told.
void setBatteryForTesting(UIDevice& device, UIDeviceBatteryState state, float level);
/// Reads the power supplies in `folder` from now on, and no fixed facts [default:
/// "/sys/class/power_supply"].
void setPowerSupplyFolderForTesting(UIDevice& device, std::string folder);

}  // namespace uikit
