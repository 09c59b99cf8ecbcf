#pragma once
// The alert's seam for tests: defined with UIAlertController, declared only here.

#include <string>

#include "platform/uikit/SystemSheets.h"

namespace uikit {

/// Chooses the action titled `title` as its button would: dismisses the alert and runs the
/// action's handler once it is gone. False when the alert has no such action or took a choice.
bool chooseAlertActionForTesting(UIAlertController& alert, const std::string& title);

}  // namespace uikit
