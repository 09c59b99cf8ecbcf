#pragma once
// Whether the browser has what is stored: the one judgement every program of the app makes, from
// what the settings record of the rule files the app built and what the browser keeps of the rule
// file it last applied, never from a program's own memory of its run.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/CloudObject.h"
#include "platform/foundation/Date.h"

namespace foundation {
class UserDefaults;
}

namespace fendrel {

/// What one rule file was built from. The app records it for each rule file it writes and for the
/// one each successful reload handed the browser; the browser's copy of the file it applied,
/// recognised by its fingerprint, then tells which record it holds.
struct RuleFileOrigin {
  /// The enabled set the compilation read.
  std::set<std::string> enabledIDs;
  /// The enabled lists whose cached rule files went into the file (the first stage of the
  /// compilation chose them: lists in the catalogue with a cached file).
  std::set<std::string> compiledLists;
  /// The version of each compiled list: the fingerprint of the cached rule file the compilation
  /// read (listVersion), by identifier; an empty one when the file changed while it was read. None
  /// in a record that earlier versions of the app kept: its lists count as compiled at the
  /// versions cached now.
  std::optional<std::map<std::string, std::string>> listVersions;
  /// The whitelist date read before the compilation read the whitelist; none when the whitelist
  /// was never changed.
  std::optional<foundation::Date> whitelistDate;
  /// The fingerprint of the file (foundation::ContentFingerprint); empty in a record that earlier
  /// versions of the app kept, which has none.
  std::string fingerprint;
};

/// The catalogue's lists as the judgement needs them.
struct CatalogueLists {
  /// Every list identifier of the catalogue.
  std::set<std::string> ids;
  /// The identifiers of `enabledIDs` whose list (the first catalogue entry carrying it) has a
  /// cached rule file: the lists a compilation would take now.
  std::set<std::string> cachedIDs;
  /// The version (listVersion) of each list of `cachedIDs`.
  std::map<std::string, std::string> cachedVersions;

  /// From catalogue entries, in catalogue order.
  static CatalogueLists of(const std::vector<CloudObject>& lists, const std::set<std::string>& enabledIDs);
};

/// What the browser has of the stored settings.
struct AppliedSettings {
  /// What the browser's rules were built from; none when the browser holds no rule file the app
  /// knows (none at all, or one of another origin).
  std::optional<RuleFileOrigin> browserHas;
  /// The browser's rules are not those of the enabled lists. With the catalogue known: rules of a
  /// list switched off or dropped by the catalogue in them, or rules of an enabled list with a
  /// cached file missing (an enabled list without one changes no rule, and is named in
  /// listsWithoutRuleFile). Without: another enabled set.
  bool enabledListsWait = false;
  /// The browser's rules carry another whitelist than the stored one.
  bool whitelistWaits = false;
  /// Enabled lists the catalogue no longer has: they contribute no rule, whatever is compiled.
  std::vector<std::string> listsNotInCatalogue;
  /// Lists whose rules the browser holds that the catalogue no longer has.
  std::vector<std::string> compiledListsNotInCatalogue;
  /// Enabled lists of the catalogue without a cached rule file: the browser has none of their
  /// rules until a download brings one.
  std::vector<std::string> listsWithoutRuleFile;
  /// Enabled lists whose rules the browser holds from another version of their cached rule file
  /// than the one cached now (a new version was downloaded since).
  std::vector<std::string> listsAtAnotherVersion;
  /// Every list whose rules in the browser are not as stored, sorted: enabled lists with a cached
  /// file whose rules it lacks or holds at another version, and lists switched off or gone from
  /// the catalogue whose rules it still holds. Without the catalogue: the lists by which the
  /// enabled set differs from the one the browser's rules were built from.
  std::vector<std::string> listsWaiting;

  /// The browser has everything stored that can be compiled now.
  bool applied() const { return !enabledListsWait && !whitelistWaits; }
};

/// The version of a cached list's rule file: its content fingerprint, read again only when the file
/// changed (foundation::rememberedContentFingerprint, with the records every program on the
/// device root shares); empty when it cannot be read. Any thread.
std::string listVersion(const std::string& cachedFilePath);

/// Records that the rule file of `origin` was built (it may not reach the browser). Written
/// before or after the file replaces the one in place: the record only says what a file of that
/// fingerprint holds. A write that fails leaves the earlier record, which only makes a later
/// judgement call for a compilation again.
void recordRuleFileBuilt(foundation::UserDefaults& settings, const RuleFileOrigin& origin);
/// Records that a reload handed the browser the rule file of `origin`, with the keys earlier
/// versions read ("extConfigCompiledIDs", "whitelistCompiledDate") kept up to date beside it.
void recordRuleFileApplied(foundation::UserDefaults& settings, const RuleFileOrigin& origin);

/// What the rules the browser applies now for the app's extension were built from: the record
/// whose fingerprint is that of the browser's copy of the file it applied. A device whose records
/// were kept by an earlier version (no fingerprint) is taken at its word: the set and the date of
/// its last successful reload. None when the browser holds a file of no known origin, or none
/// while the app's records say it took one. Any thread; reads the browser's copy only when it
/// changed since the last call.
std::optional<RuleFileOrigin> appliedRuleFileOrigin(foundation::UserDefaults& settings);

/// Judges the stored `enabledIDs` and `whitelistDate` (none: never changed) against what the
/// browser has. With `catalogue` the enabled lists are judged by the lists whose rules a
/// compilation would take now; without it (the catalogue is not known yet) by the enabled set
/// alone. Any thread.
AppliedSettings judgeAppliedSettings(foundation::UserDefaults& settings, const std::set<std::string>& enabledIDs,
                                     const std::optional<foundation::Date>& whitelistDate,
                                     const std::optional<CatalogueLists>& catalogue);

}  // namespace fendrel
