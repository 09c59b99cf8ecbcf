#include "app/core/AppliedSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <tuple>

#include "app/core/SettingsKeys.h"
#include "app/core/SharedAux.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/foundation/ContentFingerprint.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/StringArray.h"
#include "platform/foundation/SystemCalls.h"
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
  if (origin.whitelistDate) record.set("whitelistDate", *origin.whitelistDate);
  return Value(std::move(record));
}

/// The record stored under `key`; none when there is none or it is not of this form.
std::optional<RuleFileOrigin> storedOrigin(foundation::UserDefaults& settings, const char* key) {
  const Value record = settings.object(key);
  auto enabled = stringSet(record["enabledIDs"]);
  auto compiled = stringSet(record["compiledLists"]);
  const std::string* fingerprint = record["fingerprint"].string();
  if (!enabled || !compiled || !fingerprint || fingerprint->empty()) return std::nullopt;
  RuleFileOrigin origin{std::move(*enabled), std::move(*compiled), std::nullopt, *fingerprint};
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

/// Which file a fingerprint was taken of: the browser replaces its copy by a rename, so a new copy
/// is a new file with new times.
struct FileVersion {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

/// The last fingerprint taken of the browser's copy. The judgement runs on every redraw of a list
/// switch and before every compilation, and a copy of the largest rule file is tens of megabytes.
struct FingerprintCache {
  std::mutex mutex;
  std::optional<FileVersion> version;
  std::string fingerprint;
};

FingerprintCache& fingerprintCache() {
  static foundation::NeverDestroyed<FingerprintCache> cache;
  return *cache;
}

/// The fingerprint of the browser's copy of the rule file it last applied for the app's
/// extension; none when it has none or it cannot be read.
std::optional<std::string> appliedFileFingerprint() {
  const std::string path =
      foundation::DeviceRoot::browserPath() + "/applied/" + SharedAux::kExtensionIdentifier + ".json";
  // The browser's own copy: only a regular file it may have written is read, never what a link,
  // a FIFO or an oversized file in its place would give.
  std::uint64_t size = 0;
  const int fd =
      foundation::openRegularFileForReading(path.c_str(), browser::ContentBlockerManager::kMaxRuleFileLength, size);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const FileVersion version{path,
                            status.st_dev,
                            status.st_ino,
                            status.st_size,
                            status.st_mtim.tv_sec,
                            status.st_mtim.tv_nsec,
                            status.st_ctim.tv_sec,
                            status.st_ctim.tv_nsec};
  FingerprintCache& cache = fingerprintCache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.version == version) {
      ::close(fd);
      return cache.fingerprint;
    }
  }
  // Read outside the lock: another thread asking meanwhile reads the file too, and both agree.
  auto fingerprint = foundation::readContentFingerprint(fd);
  ::close(fd);
  if (!fingerprint) return std::nullopt;
  std::lock_guard lock(cache.mutex);
  cache.version = version;
  cache.fingerprint = *fingerprint;
  return fingerprint;
}

}  // namespace

CatalogueLists CatalogueLists::of(const std::vector<CloudObject>& lists, const std::set<std::string>& enabledIDs) {
  CatalogueLists catalogue;
  for (const CloudObject& list : lists) {
    // Only the first entry carrying an identifier counts, as in a compilation.
    if (!catalogue.ids.insert(list.objectId()).second) continue;
    if (enabledIDs.contains(list.objectId()) && list.existingAttachmentURL()) catalogue.cachedIDs.insert(list.objectId());
  }
  return catalogue;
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
  if (auto fingerprint = appliedFileFingerprint()) {
    if (built && built->fingerprint == *fingerprint) return built;
    if (applied && applied->fingerprint == *fingerprint) return applied;
  }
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
    return judged;
  }
  const RuleFileOrigin& has = *judged.browserHas;
  if (!catalogue) {
    judged.enabledListsWait = has.enabledIDs != enabledIDs;
  } else {
    // By the lists whose rules the browser holds: those of a list switched off or dropped by the
    // catalogue are still in force, those of an enabled list with a cached file not yet. An enabled
    // list without one changes no rule: it waits for its download, whose end compiles it.
    for (const auto& id : has.compiledLists) {
      if (!catalogue->ids.contains(id)) {
        judged.compiledListsNotInCatalogue.push_back(id);
        judged.enabledListsWait = true;
      } else if (!enabledIDs.contains(id)) {
        judged.enabledListsWait = true;
      }
    }
    for (const auto& id : catalogue->cachedIDs) judged.enabledListsWait |= !has.compiledLists.contains(id);
  }
  const auto reference = foundation::Date::referenceDate();
  judged.whitelistWaits = has.whitelistDate.value_or(reference) != whitelistDate.value_or(reference);
  return judged;
}

}  // namespace fendrel
