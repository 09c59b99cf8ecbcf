#pragma once
// What the main screen says about its state: the line under its title and the message shown in
// place of the lists when no configuration came.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "TovelCommon/CloudConfig.h"

namespace fendrel {

/// The line under the main screen's title: what blocks now. `gotData`: the catalogue is known;
/// `enabledLists`: how many of its lists are switched on; `extensionEnabled`: the browser's
/// switch for the extension, none while unknown.
std::string blockingSubtitle(bool gotData, std::size_t enabledLists, std::optional<bool> extensionEnabled);

/// The message shown in place of the lists when no configuration host gave a configuration:
/// what failed, for each host, and what happens and what to do.
std::string configurationFailureMessage(const std::vector<tovel::CloudConfigHostStatus>& hosts);

}  // namespace fendrel
