#pragma once
// What the main screen says about its state: the line under its title and the message shown in
// place of the lists when no configuration came.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "TovelCommon/CloudConfig.h"

namespace fendrel {

struct CompilationOutcome;

/// What the main screen knows of the catalogue of filter lists.
enum class CatalogueState { Loading, Failed, Known };

/// The line under the main screen's title: what the browser blocks with now. `catalogue`: whether
/// the lists are known, still loading, or every configuration host failed; `enabledLists`: how
/// many lists are switched on; `appliedLists`: how many lists the browser's rules were last
/// compiled from (by any program on the device); `extensionEnabled`: the browser's switch for the
/// extension, none while unknown.
/// `changeWaits`, when the stored lists or whitelist wait to be applied after a failed attempt:
/// why, in a few words (waitingChangeReason), added after what the browser blocks with.
std::string blockingSubtitle(CatalogueState catalogue, std::size_t enabledLists, std::size_t appliedLists,
                             std::optional<bool> extensionEnabled, const std::optional<std::string>& changeWaits = {});

/// Why a change waits after the failed attempt `outcome`, in the few words the subtitle has room
/// for ("browser refused it"): the programs that print the error show it in full.
std::string waitingChangeReason(const CompilationOutcome& outcome);

/// The message shown in place of the lists when no configuration host gave a configuration:
/// what failed, for each host, and what happens and what to do.
std::string configurationFailureMessage(const std::vector<tovel::CloudConfigHostStatus>& hosts);

}  // namespace fendrel
