#pragma once

/// The keys of the app group's settings suite (Singleton::userDefs()). The app state reads and
/// writes them; the compile service writes the records of the rule files it builds and the browser
/// takes. Stored settings outlive every version of the app, so a key never changes once shipped.
namespace fendrel::settings {

/// The identifiers of the enabled filter lists, an array of strings.
inline constexpr const char* kExtConfigIDsKey = "extConfigIDs";
/// The names of the enabled filter lists, an array of strings.
inline constexpr const char* kExtConfigListNamesKey = "extConfigListNames";
/// The whitelist, an array of entry dictionaries.
inline constexpr const char* kWhitelistKey = "whitelist";
/// When the whitelist last changed, a date.
inline constexpr const char* kWhitelistDateKey = "whitelistDate";
/// The whitelist date that the last successful compilation carried, a date. Kept beside
/// kRuleFileAppliedKey; on a device whose records earlier versions kept, it is what the browser has.
inline constexpr const char* kWhitelistCompiledDateKey = "whitelistCompiledDate";
/// The enabled set that the last successful compilation compiled, an array of strings. Kept beside
/// kRuleFileAppliedKey, as kWhitelistCompiledDateKey is.
inline constexpr const char* kExtConfigCompiledIDsKey = "extConfigCompiledIDs";
/// What the last rule file the app wrote was built from, a dictionary: "enabledIDs" and
/// "compiledLists" (arrays of strings), "whitelistDate" (a date, absent when the whitelist never
/// changed) and "fingerprint" (the file's, a string). A browser that holds a file of that
/// fingerprint, however it got it, has those settings (AppliedSettings.h).
inline constexpr const char* kRuleFileBuiltKey = "ruleFileBuilt";
/// The same record for the rule file of the last successful reload.
inline constexpr const char* kRuleFileAppliedKey = "ruleFileApplied";
/// How many times the app was launched, an integer.
inline constexpr const char* kLaunchCountKey = "launchCount";
/// Set once, on the first launch ever, a boolean.
inline constexpr const char* kLaunchedEverKey = "launchedEver";

}  // namespace fendrel::settings
