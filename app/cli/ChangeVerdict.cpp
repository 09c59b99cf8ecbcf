#include "app/cli/ChangeVerdict.h"

#include "app/cli/CommandLine.h"
#include "app/core/SharedAux.h"
#include "platform/browser/ContentBlockerManager.h"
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
}

void ChangeVerdict::stored(BrowserHasIt browserHasIt, BeyondACompilation beyondACompilation) {
  if (stage_ == Stage::None) return;
  stage_ = Stage::Stored;
  browserHasIt_ = std::move(browserHasIt);
  beyondACompilation_ = std::move(beyondACompilation);
}

void ChangeVerdict::undone() {
  if (stage_ == Stage::Stored) stage_ = Stage::Undone;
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
  if (browserHasIt_ && browserHasIt_()) return start + "is stored and the browser has it";
  if (beyondACompilation_) {
    if (auto why = beyondACompilation_()) return start + "is stored, but " + *why;
  }
  // A rule file the browser's compiler ran out of time on is refused by every later start until
  // the user asks for it again: the next start alone would not apply the change.
  const bool ranOutOfTime = browser::ContentBlockerManager::ranOutOfTimeOnLastRules(SharedAux::kExtensionIdentifier);
  return start + "is kept and waits to be applied: it is stored, but the browser does not have it yet; " +
         (ranOutOfTime ? std::string("run `") + kProgram + " compile --force` to try it again"
                       : std::string("the next start of the app applies it (`") + kProgram + " launch`)");
}

}  // namespace fendrel::cli
