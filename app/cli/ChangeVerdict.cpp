#include "app/cli/ChangeVerdict.h"

#include "app/cli/CommandLine.h"
#include "app/cli/ExtensionState.h"
#include "app/core/AppEnd.h"
#include "app/core/SharedAux.h"
#include "platform/foundation/NeverDestroyed.h"

namespace fendrel::cli {

ChangeVerdict& ChangeVerdict::shared() {
  static foundation::NeverDestroyed<ChangeVerdict> verdict;
  return *verdict;
}

void ChangeVerdict::begin(std::string what) {
  what_ = std::move(what);
  stage_ = Stage::Begun;
  browserHasIt_ = nullptr;
  beyondACompilation_ = nullptr;
  // From here on the verdict is the last line, and the one that tells of the change: an end
  // before the change is stored abandons only a compilation of what was stored before, which the
  // verdict's "the browser keeps the rules it has" covers.
  setChangeVerdictFollows(true);
}

void ChangeVerdict::stored(BrowserHasIt browserHasIt, BeyondACompilation beyondACompilation) {
  if (stage_ == Stage::None) return;
  stage_ = Stage::Stored;
  browserHasIt_ = std::move(browserHasIt);
  beyondACompilation_ = std::move(beyondACompilation);
  // The verdict, the last line, says what applies a change the end leaves waiting.
  setChangeVerdictFollows(true);
}

void ChangeVerdict::undone() {
  if (stage_ != Stage::Stored) return;
  stage_ = Stage::Undone;
}

std::optional<std::string> ChangeVerdict::line() const {
  const std::string start = std::string(kProgram) + ": " + what_ + ": the change ";
  switch (stage_) {
    case Stage::None:
      return std::nullopt;
    case Stage::Begun:
      return start + "is not stored: nothing was changed, and the browser keeps the rules it has";
    case Stage::Undone:
      return start + "is undone: nothing is stored, and the browser keeps the earlier rules";
    case Stage::Stored:
      break;
  }
  if (browserHasIt_ && browserHasIt_()) {
    // The browser applies none of the extension's rules while its switch for it is off.
    if (askExtensionState().enabled == false) {
      const std::string id = SharedAux::kExtensionIdentifier;
      return start + "is stored and the browser has it, but the browser has the extension switched off, so nothing "
                     "is blocked until it is switched on: `fendrel-browser set-enabled " + id + " on`";
    }
    return start + "is stored and the browser has it";
  }
  if (beyondACompilation_) {
    if (auto why = beyondACompilation_()) return start + "is stored, but " + *why;
  }
  return start + "is kept and waits to be applied: it is stored, but the browser does not have it yet; " +
         whatAppliesAWaitingChange();
}

}  // namespace fendrel::cli
