#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "app/cli/ChangeVerdict.h"
#include "app/cli/Commands.h"
#include "app/cli/ConfigurationReport.h"
#include "app/cli/EventLog.h"
#include "app/cli/PrintingListCell.h"
#include "app/core/AppliedSettings.h"
#include "app/core/ListElement.h"
#include "app/core/SharedAux.h"
#include "app/core/Singleton.h"
#include "platform/foundation/OperationQueue.h"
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

namespace {

/// Whether the browser has `enable` of the list `id`: its rules are in the browser's exactly when
/// it is switched on.
bool browserHasSwitch(const std::string& id, bool enable) {
  auto has = SharedAux::shared().appliedSettings().browserHas;
  return has && has->compiledLists.contains(id) == enable;
}

/// For a list switched on without its rules, because no rule list of it was downloaded, while the
/// browser has everything else: what the browser has, and what brings the list's rules. None
/// otherwise.
std::optional<std::string> switchOnWaitingForItsRules(const std::string& id) {
  const AppliedSettings judged = SharedAux::shared().appliedSettings();
  if (!judged.applied()) return std::nullopt;
  const auto& without = judged.listsWithoutRuleFile;
  if (std::find(without.begin(), without.end(), id) == without.end()) return std::nullopt;
  const std::string program = kProgram;
  return "the browser has none of the list's rules, as no rule list of it was downloaded: the browser has the "
         "other enabled lists and the whitelist, and the list waits for a download that brings a rule list (every "
         "start tries one: `" + program + " launch`), or `" + program + " disable " + shownText(id) +
         "` takes it back";
}

/// `disable ID` of an enabled list the catalogue no longer has: the ID is taken out of the
/// enabled set, and the compilation that follows applies that.
int disableListNotInCatalogue(AppSession& session, const std::string& id, const std::string& what) {
  const auto mark = session.compileMark();
  if (auto removed = SharedAux::shared().disableListNotInCatalogue(id); !removed) {
    return runtimeError("cannot " + what + ": the settings cannot be stored: " +
                        shownReason(removed.error().localizedDescription()));
  }
  ChangeVerdict::shared().stored([id] { return browserHasSwitch(id, false); });
  SharedAux::shared().compileQueue()->addOperationWithBlock(
      [] { SharedAux::shared().recompileSafari(Recompilation::IfChanged); });
  return settleAndJudge(session, mark, what);
}

}  // namespace

int runEnable(const Invocation& invocation, bool enable) {
  const std::string& id = invocation.arguments.at(0);
  const std::string what = std::string(enable ? "enable" : "disable") + " list " + quotedText(id);
  ChangeVerdict::shared().begin(what);
  AppSession session(invocation.timeoutSeconds);
  if (auto status = launchAndSettle(session)) return *status;

  auto element = session.listElement(id);
  if (!element && !enable && Singleton::shared().extConfigIDs().contains(id)) {
    return disableListNotInCatalogue(session, id, what);
  }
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
  ChangeVerdict::shared().stored([id, enable] { return browserHasSwitch(id, enable); },
                                 [id, enable]() -> std::optional<std::string> {
                                   if (!enable) return std::nullopt;
                                   return switchOnWaitingForItsRules(id);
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
