#include <cctype>
#include <optional>
#include <set>

#include "app/cli/ChangeVerdict.h"
#include "app/cli/Commands.h"
#include "app/cli/ConfigurationReport.h"
#include "app/cli/EventLog.h"
#include "app/cli/PrintingListCell.h"
#include "app/core/ListElement.h"
#include "app/core/SharedAux.h"
#include "app/core/Singleton.h"
#include "platform/foundation/Value.h"
#include "platform/cli/ShownText.h"

namespace fendrel::cli {

namespace {

/// The ID of the catalogue's list whose name is `name`, compared without regard to letter case;
/// none when no list, or more than one, has that name.
std::optional<std::string> listNamed(const std::string& name) {
  auto folded = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string wanted = folded(name);
  std::optional<std::string> found;
  for (const auto& element : *Singleton::shared().lists()) {
    if (folded(element->obj().name()) != wanted) continue;
    if (found) return std::nullopt;
    found = element->obj().objectId();
  }
  return found;
}

}  // namespace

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
  ChangeVerdict::shared().begin(what);
  AppSession session(invocation.timeoutSeconds);
  if (auto status = launchAndSettle(session)) return *status;

  auto element = session.listElement(id);
  if (!element) {
    const auto ids = session.listIdentifiers();
    if (ids.empty()) return runtimeError("cannot " + what + ": the catalogue is empty (no configuration is known)");
    std::string message = "cannot " + what + ": unknown list ID";
    // A list's name given for its ID is the likeliest slip: the ID of the list so named first,
    // then an ID close to what was typed.
    if (auto named = listNamed(id)) {
      message += " (did you mean " + quotedText(*named) + ", the ID of the list named " + quotedText(id) + "?)";
    } else if (auto match = closestMatch(id, ids)) {
      message += " (did you mean " + quotedText(*match) + "?)";
    }
    return runtimeError(message + "; '" + std::string(kProgram) + " lists' prints the IDs of the catalogue");
  }
  const auto mark = session.compileMark();
  const bool wasEnabled = Singleton::shared().extConfigIDs().contains(id);
  // What the list's switch in the main screen does. A change that cannot be stored is not made.
  if (auto changed = element->setEnabled(enable); !changed) {
    return runtimeError("cannot " + what + ": the settings cannot be stored: " + shownReason(changed.error().localizedDescription()));
  }
  // The browser has the change when the set it last took agrees about the list, and, for a list
  // switched on, when the list's rules were there to compile.
  ChangeVerdict::shared().stored([id, enable] {
    if (SharedAux::shared().appliedEnabledIDs().contains(id) != enable) return false;
    if (!enable) return true;
    for (const auto& listed : *Singleton::shared().lists()) {
      if (listed->obj().objectId() == id) return listed->obj().existingAttachmentURL().has_value();
    }
    return false;
  });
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
