#include "app/core/AppliedSettings.h"

#include <algorithm>
#include <iterator>

#include "app/core/SettingsKeys.h"
#include "app/core/SharedAux.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/foundation/ContentFingerprint.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/StringArray.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

namespace fendrel {
namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

/// The strings of `value` as a set; none when it is not an array of strings.
std::optional<std::set<std::string>> stringSet(const Value& value) {
  const Array* array = value.array();
  if (!array) return std::nullopt;
  std::set<std::string> strings;
  for (const auto& element : *array) {
    const std::string* text = element.string();
    if (!text) return std::nullopt;
    strings.insert(*text);
  }
  return strings;
}

Value originValue(const RuleFileOrigin& origin) {
  Dictionary record{{"enabledIDs", foundation::arrayOfStrings(origin.enabledIDs)},
                    {"compiledLists", foundation::arrayOfStrings(origin.compiledLists)},
                    {"fingerprint", origin.fingerprint}};
  if (origin.listVersions) {
    Dictionary versions;
    for (const auto& [id, version] : *origin.listVersions) versions.set(id, version);
    record.set("listVersions", std::move(versions));
  }
  if (origin.whitelistDate) record.set("whitelistDate", *origin.whitelistDate);
  return Value(std::move(record));
}

/// The list versions of a record: none when it has none (kept by an earlier version); empty when
/// they are not of this form, so that every list of the record counts as of an unknown version.
std::optional<std::map<std::string, std::string>> storedListVersions(const Value& value) {
  if (value.isAbsent()) return std::nullopt;
  std::map<std::string, std::string> versions;
  const Dictionary* dictionary = value.dictionary();
  if (!dictionary) return versions;
  for (const auto& [id, version] : *dictionary) {
    const std::string* text = version.string();
    if (!text) return std::map<std::string, std::string>{};
    versions.emplace(id, *text);
  }
  return versions;
}

/// The record stored under `key`; none when there is none or it is not of this form.
std::optional<RuleFileOrigin> storedOrigin(foundation::UserDefaults& settings, const char* key) {
  const Value record = settings.object(key);
  auto enabled = stringSet(record["enabledIDs"]);
  auto compiled = stringSet(record["compiledLists"]);
  const std::string* fingerprint = record["fingerprint"].string();
  if (!enabled || !compiled || !fingerprint || fingerprint->empty()) return std::nullopt;
  RuleFileOrigin origin{std::move(*enabled), std::move(*compiled), storedListVersions(record["listVersions"]),
                        std::nullopt, *fingerprint};
  if (const foundation::Date* date = record["whitelistDate"].date()) origin.whitelistDate = *date;
  return origin;
}

/// What earlier versions kept of the last successful reload: its enabled set ("extConfigCompiledIDs",
/// strings only; none stored is the empty set) and its whitelist date. They kept no list of the
/// lists compiled in: each enabled one is taken to be.
RuleFileOrigin recordOfEarlierVersions(foundation::UserDefaults& settings) {
  RuleFileOrigin origin;
  if (auto stored = settings.array(settings::kExtConfigCompiledIDsKey)) {
    for (const auto& element : *stored) {
      if (auto id = element.asString()) origin.enabledIDs.insert(std::move(*id));
    }
  }
  origin.compiledLists = origin.enabledIDs;
  origin.whitelistDate = settings.date(settings::kWhitelistCompiledDateKey);
  return origin;
}

/// The fingerprint, in `form`, of the browser's copy of the rule file it last applied for the
/// app's extension; none when it has none or it cannot be read. The judgement runs on every
/// redraw of a list switch and before every compilation, and the copy of the largest rule file is
/// tens of megabytes: it is read only when it changed.
std::optional<std::string> appliedFileFingerprint(foundation::FingerprintForm form) {
  const std::string path =
      foundation::DeviceRoot::browserPath() + "/applied/" + SharedAux::kExtensionIdentifier + ".json";
  // Only a regular file the browser may have written is read, never what a link, a FIFO or an
  // oversized file in its place would give.
  return foundation::rememberedContentFingerprint(path, foundation::fileRecordFolder(), form,
                                                  browser::ContentBlockerManager::kMaxRuleFileLength);
}

/// Whether the browser's copy is the file of `origin`: its fingerprint made in the form the
/// record holds, so that a record an earlier version kept is still recognised.
bool browserHoldsFileOf(const std::optional<RuleFileOrigin>& origin) {
  if (!origin) return false;
  auto fingerprint = appliedFileFingerprint(foundation::fingerprintForm(origin->fingerprint));
  return fingerprint && *fingerprint == origin->fingerprint;
}

}  // namespace

CatalogueLists CatalogueLists::of(const std::vector<CloudObject>& lists, const std::set<std::string>& enabledIDs) {
  CatalogueLists catalogue;
  for (const CloudObject& list : lists) {
    // Only the first entry carrying an identifier counts, as in a compilation.
    if (!catalogue.ids.insert(list.objectId()).second) continue;
    if (!enabledIDs.contains(list.objectId())) continue;
    if (auto cached = list.existingAttachmentURL()) {
      catalogue.cachedIDs.insert(list.objectId());
      catalogue.cachedVersions[list.objectId()] = listVersion(cached->path());
    }
  }
  return catalogue;
}

std::string listVersion(const std::string& cachedFilePath) {
  return foundation::rememberedContentFingerprint(cachedFilePath, foundation::fileRecordFolder()).value_or("");
}

void recordRuleFileBuilt(foundation::UserDefaults& settings, const RuleFileOrigin& origin) {
  (void)settings.set(settings::kRuleFileBuiltKey, originValue(origin));
}

void recordRuleFileApplied(foundation::UserDefaults& settings, const RuleFileOrigin& origin) {
  (void)settings.set(settings::kRuleFileAppliedKey, originValue(origin));
  // A whitelist never changed has no date to record: none is stored, rather than the stand-in
  // date its absence reads as.
  if (origin.whitelistDate) (void)settings.set(settings::kWhitelistCompiledDateKey, *origin.whitelistDate);
  (void)settings.set(settings::kExtConfigCompiledIDsKey, foundation::arrayOfStrings(origin.enabledIDs));
}

std::optional<RuleFileOrigin> appliedRuleFileOrigin(foundation::UserDefaults& settings) {
  auto built = storedOrigin(settings, settings::kRuleFileBuiltKey);
  auto applied = storedOrigin(settings, settings::kRuleFileAppliedKey);
  // A file handed to the browser by any means (a reload of this app, of another program, of the
  // browser's own tool) is recognised: the last one built, or the last one a reload took.
  if (browserHoldsFileOf(built)) return built;
  if (browserHoldsFileOf(applied)) return applied;
  if (!applied) return recordOfEarlierVersions(settings);
  return std::nullopt;
}

AppliedSettings judgeAppliedSettings(foundation::UserDefaults& settings, const std::set<std::string>& enabledIDs,
                                     const std::optional<foundation::Date>& whitelistDate,
                                     const std::optional<CatalogueLists>& catalogue) {
  AppliedSettings judged;
  judged.browserHas = appliedRuleFileOrigin(settings);
  if (catalogue) {
    for (const auto& id : enabledIDs) {
      if (!catalogue->ids.contains(id)) {
        judged.listsNotInCatalogue.push_back(id);
      } else if (!catalogue->cachedIDs.contains(id)) {
        judged.listsWithoutRuleFile.push_back(id);
      }
    }
  }
  if (!judged.browserHas) {
    judged.enabledListsWait = !enabledIDs.empty();
    judged.whitelistWaits = whitelistDate.has_value();
    judged.listsWaiting.assign(enabledIDs.begin(), enabledIDs.end());
    return judged;
  }
  const RuleFileOrigin& has = *judged.browserHas;
  if (!catalogue) {
    judged.enabledListsWait = has.enabledIDs != enabledIDs;
    std::set_symmetric_difference(has.enabledIDs.begin(), has.enabledIDs.end(), enabledIDs.begin(), enabledIDs.end(),
                                  std::back_inserter(judged.listsWaiting));
  } else {
    // By the lists whose rules the browser holds: those of a list switched off or dropped by the
    // catalogue are still in force, those of an enabled list with a cached file not yet, or not
    // from the version cached now. An enabled list without one changes no rule: it waits for its
    // download, whose end compiles it.
    for (const auto& id : has.compiledLists) {
      if (!catalogue->ids.contains(id)) {
        judged.compiledListsNotInCatalogue.push_back(id);
        judged.listsWaiting.push_back(id);
      } else if (!enabledIDs.contains(id)) {
        judged.listsWaiting.push_back(id);
      }
    }
    for (const auto& id : catalogue->cachedIDs) {
      if (!has.compiledLists.contains(id)) {
        judged.listsWaiting.push_back(id);
        continue;
      }
      // A record of an earlier version has no versions: its lists are taken as compiled from the
      // files cached now, as that version judged them.
      if (!has.listVersions) continue;
      const auto recorded = has.listVersions->find(id);
      const auto cached = catalogue->cachedVersions.find(id);
      const bool same = recorded != has.listVersions->end() && cached != catalogue->cachedVersions.end() &&
                        !recorded->second.empty() && recorded->second == cached->second;
      if (!same) {
        judged.listsAtAnotherVersion.push_back(id);
        judged.listsWaiting.push_back(id);
      }
    }
    judged.enabledListsWait = !judged.listsWaiting.empty();
  }
  std::sort(judged.listsWaiting.begin(), judged.listsWaiting.end());
  judged.listsWaiting.erase(std::unique(judged.listsWaiting.begin(), judged.listsWaiting.end()), judged.listsWaiting.end());
  const auto reference = foundation::Date::referenceDate();
  judged.whitelistWaits = has.whitelistDate.value_or(reference) != whitelistDate.value_or(reference);
  return judged;
}

}  // namespace fendrel
