/*
 * Holds the app's end until switched-on lists finish downloading. It collects the enabled lists
 * whose download is under way, announces them through `say`, and runs the main loop until they are
 * done, a new end signal arrives, or the time limit passes. It then warns about each list still
 * downloading and each finished download that left no file.
 */
#include "app/core/EnabledListDownloads.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "app/core/ListElement.h"
#include "app/core/Singleton.h"
#include "platform/dispatch/EndSignals.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/ControlCharacters.h"

namespace fendrel {
namespace {

/// The enabled lists whose download is under way now.
std::vector<std::shared_ptr<ListElement>> enabledListsDownloading() {
  Singleton& singleton = Singleton::shared();
  // A list counts only when it is both enabled (its identifier is among the extension's config
  // IDs) and downloading.
  const std::set<std::string> enabled = singleton.extConfigIDs();
  std::vector<std::shared_ptr<ListElement>> downloading;
  for (const auto& element : *singleton.lists()) {
    if (enabled.contains(element->obj().objectId()) && element->isDownloadInFlight()) downloading.push_back(element);
  }
  return downloading;
}

/// "the list 'a'" or "the lists 'a', 'b'", each identifier as the command line takes it.
std::string namesOf(const std::vector<std::shared_ptr<ListElement>>& lists) {
  // For example, lists "a" and "b" give "the lists 'a', 'b'", and a single list takes the
  // singular. Identifiers are escaped so that control characters cannot garble the message.
  std::string names = lists.size() == 1 ? "the list " : "the lists ";
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (i) names += ", ";
    names += "'" + foundation::withControlsEscaped(lists[i]->obj().objectId()) + "'";
  }
  return names;
}

}  // namespace

void finishEnabledListDownloads(const std::string& program, const std::function<void(const std::string&)>& say,
                                double timeoutSeconds) {
  const auto downloading = enabledListsDownloading();
  if (downloading.empty()) return;
  // Counted before waiting, so the signal that started this end does not cut the wait short; only
  // a further one does.
  const int signalsBefore = dispatch::endSignalCount();
  say(program + ": finishing the download of " + namesOf(downloading) +
      ", switched on, to apply it before ending (at most " + std::to_string(static_cast<int>(timeoutSeconds)) +
      " seconds; interrupt to end at once)");
  // The downloads report on the main queue; an end signal's handler wakes the loop as well.
  auto stillDownloading = [&] {
    return std::any_of(downloading.begin(), downloading.end(),
                       [](const auto& element) { return element->isDownloadInFlight(); });
  };
  dispatch::runMainLoopUntil(
      [&] { return !stillDownloading() || dispatch::endSignalCount() > signalsBefore; }, timeoutSeconds,
      dispatch::Recheck::Periodically);
  // Rechecked after the loop: only downloads still in flight now get the "ended before" warning.
  std::vector<std::shared_ptr<ListElement>> unfinished;
  std::copy_if(downloading.begin(), downloading.end(), std::back_inserter(unfinished),
               [](const auto& element) { return element->isDownloadInFlight(); });
  if (!unfinished.empty()) {
    say(program + ": warning: ended before the download of " + namesOf(unfinished) +
        " was over; it stays switched on, and the next start downloads and applies it (`fendrel launch`)");
  }
  for (const auto& element : downloading) {
    // Skips downloads already warned about and those that stored their file. What remains ended
    // without a rule list, with the stored failure reason when there is one.
    if (element->isDownloadInFlight() || element->obj().existingAttachmentURL()) continue;
    const auto why = element->obj().lastDownloadFailure();
    say(program + ": warning: the download of " + namesOf({element}) + " brought no rule list" +
        (why ? ": " + foundation::withControlsEscaped(*why) : std::string()) +
        "; it stays switched on, and the next start downloads and applies it (`fendrel launch`)");
  }
}

}  // namespace fendrel
