#include <set>

#include "app/cli/Commands.h"
#include "app/cli/ConfigurationReport.h"
#include "app/cli/EventLog.h"
#include "app/cli/PrintingListCell.h"
#include "app/core/ListElement.h"
#include "app/core/SharedAux.h"
#include "app/core/Singleton.h"
#include "platform/foundation/Value.h"
#include "tools/common/ShownText.h"

namespace fendrel::cli {

int runLists(const Invocation& invocation) {
  EventLog::shared().setEventsToStandardError(true);
  AppSession session(invocation.timeoutSeconds);
  if (auto status = openReadOnly(session)) return *status;
  const StoredCatalogue catalogue = readStoredCatalogue();
  if (!catalogue.known) {
    return runtimeError("no catalogue is known yet: no configuration was fetched on this device root (run '" +
                        std::string(kProgram) + " launch' to fetch it)");
  }
  warnLeftOutCatalogueEntries(catalogue.leftOut);

  // The states a list element would take from what is stored: its file cached or not, and the
  // enabled set.
  const std::set<std::string> enabled = Singleton::shared().extConfigIDs();
  for (const CloudObject& obj : catalogue.lists) {
    auto cached = obj.existingAttachmentURL();
    const bool on = enabled.contains(obj.objectId());
    const auto state = !cached ? ListElementState::Case::NotDownloaded
                               : (on ? ListElementState::Case::DownloadedEnabled
                                     : ListElementState::Case::DownloadedDisabled);
    EventLog::shared().result(foundation::Dictionary{
        {"id", obj.objectId()},
        {"name", obj.name()},
        {"num", obj.num()},
        {"count", obj.count()},
        {"state", PrintingListCell::stateName(state)},
        {"enabled", on},
        {"cachedFile", cached ? foundation::Value(cached->path()) : foundation::Value(nullptr)},
    });
  }
  return kExitSuccess;
}

int runEnable(const Invocation& invocation, bool enable) {
  const std::string& id = invocation.arguments.at(0);
  const std::string what = std::string(enable ? "enable" : "disable") + " list " + quotedText(id);
  AppSession session(invocation.timeoutSeconds);
  if (auto status = launchAndSettle(session)) return *status;

  auto element = session.listElement(id);
  if (!element) {
    const auto ids = session.listIdentifiers();
    if (ids.empty()) return runtimeError("cannot " + what + ": the catalogue is empty (no configuration is known)");
    std::string message = "cannot " + what + ": unknown list ID";
    if (auto match = closestMatch(id, ids)) message += " (did you mean " + quotedText(*match) + "?)";
    return runtimeError(message + "; '" + std::string(kProgram) + " lists' prints the IDs of the catalogue");
  }
  const auto mark = session.compileMark();
  const bool wasEnabled = Singleton::shared().extConfigIDs().contains(id);
  // What the list's switch in the main screen does. A change that cannot be stored is not made.
  if (auto changed = element->setEnabled(enable); !changed) {
    return runtimeError("cannot " + what + ": the settings cannot be stored: " + shownReason(changed.error().localizedDescription()));
  }
  // Put back without a compilation: the browser still holds the rules of the earlier set.
  auto undo = [&]() -> foundation::Result<void> {
    return wasEnabled ? SharedAux::shared().enableList(element->obj()) : SharedAux::shared().disableList(element->obj());
  };
  const int status = settleAndJudge(session, mark, what, undo);
  if (status != kExitSuccess || !enable) return status;
  // The switch shows the list enabled even when its file never arrived; the browser then has
  // none of its rules, which is not what was asked for.
  if (!element->obj().existingAttachmentURL()) {
    return runtimeError("cannot " + what + ": " +
                        shownReason(element->obj().lastDownloadFailure().value_or("its rule file could not be downloaded")) +
                        ", so the browser has none of its rules (the list "
                        "stays enabled and is compiled as soon as a download of it brings a rule list)");
  }
  return kExitSuccess;
}

}  // namespace fendrel::cli
