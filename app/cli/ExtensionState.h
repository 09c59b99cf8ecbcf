#pragma once
#include <optional>
#include <string>

namespace fendrel::cli {

/// What the browser says of the app's content-blocker extension: whether the user has it switched
/// on in the browser's settings. While it is off the browser applies none of its rules, whatever
/// the app compiles.
struct ExtensionState {
  /// None when the browser could not say.
  std::optional<bool> enabled;
  /// Why the browser could not say (its error, or that it did not answer).
  std::string problem;
};

/// Asks the browser, as the main screen does, and waits on this thread for its answer (bounded:
/// the browser answers from its settings file at once).
ExtensionState askExtensionState();

/// When the browser has the extension switched off, prints a warning on standard error that
/// nothing is blocked and how to switch it on; prints nothing otherwise.
void warnWhenExtensionSwitchedOff();

}  // namespace fendrel::cli
