#include <optional>
#include <set>

#include "app/cli/Commands.h"
#include "app/cli/ConfigurationReport.h"
#include "app/cli/EventLog.h"
#include "app/cli/ExtensionState.h"
#include "app/core/AppliedSettings.h"
#include "app/core/SettingsKeys.h"
#include "app/core/SharedAux.h"
#include "app/core/Singleton.h"
#include "platform/foundation/DateFormatting.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/StringArray.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/cli/ShownText.h"

namespace fendrel::cli {
namespace {

/// The date stored under `key` as text; null when none is stored, where the app reads its
/// stand-in date of 2001, which no change ever had.
foundation::Value storedDate(foundation::UserDefaults& defaults, const char* key, const foundation::Date& read) {
  if (defaults.object(key).isAbsent()) return nullptr;
  return foundation::iso8601String(read);
}

}  // namespace

int runState(const Invocation& invocation) {
  EventLog::shared().setEventsToStandardError(true);
  AppSession session(invocation.timeoutSeconds);
  if (auto status = openReadOnly(session)) return *status;
  const StoredCatalogue catalogue = readStoredCatalogue();
  warnLeftOutCatalogueEntries(catalogue.leftOut);

  Singleton& singleton = Singleton::shared();
  auto defaults = singleton.userDefs();
  foundation::Array whitelist;
  for (const WhitelistElement& entry : singleton.whitelist()) {
    whitelist.push_back(foundation::Dictionary{{"url", entry.url}, {"enabled", entry.enabled}});
  }
  // Entries that whitelist nothing stay in the list; they are named here with the reason.
  foundation::Array unusable;
  for (const auto& [entry, reason] : singleton.unusableWhitelistElements()) {
    unusable.push_back(
        foundation::Dictionary{{"index", entry.index}, {"url", entry.url}, {"enabled", entry.enabled}, {"reason", reason}});
  }
  auto names = singleton.extConfigListNames();
  // Changes stored but not in the rules the browser applies, whichever program handed them to it:
  // a compilation failed for a passing reason, or a list left the catalogue.
  const std::set<std::string> enabled = singleton.extConfigIDs();
  std::optional<CatalogueLists> lists;
  if (catalogue.listed) lists = CatalogueLists::of(catalogue.lists, enabled);
  const AppliedSettings judged =
      judgeAppliedSettings(*defaults, enabled, defaults->date(settings::kWhitelistDateKey), lists);
  foundation::Array waiting;
  if (judged.enabledListsWait) waiting.push_back("enabledLists");
  if (judged.whitelistWaits) waiting.push_back("whitelist");
  const auto compiledDate = judged.browserHas ? judged.browserHas->whitelistDate : std::nullopt;
  auto output = SharedAux::appGroupFileURL("output.json");
  const bool outputExists = output && foundation::FileManager::defaultManager().fileExists(*output);
  auto source = session.configurationSource();
  // The configuration's settings as the app reads them (its defaults where the configuration has
  // none).
  foundation::Dictionary remoteSettings{
      {"analyticsEnabled", singleton.analyticsEnabled()},
      {"learnMoreEnabled", singleton.learnMoreEnabled()},
      {"learnMorePageUrl", singleton.learnMorePageUrl()},
      {"settingsUrl", singleton.settingsUrl().absoluteString()},
      {"shareAppUrl", singleton.shareAppUrl().absoluteString()},
      {"shareText", singleton.shareText()},
      {"rateUrl", singleton.rateUrl()},
      {"rateMinimumLaunches", singleton.rateMinimumLaunches()},
      {"iTunesAffiliateToken", singleton.iTunesAffiliateToken()},
      {"iTunesCampaignToken", singleton.iTunesCampaignToken()},
      {"loadStoreForApps", singleton.loadStoreForApps()},
  };

  // Whether the browser applies the rules at all: with the extension switched off it blocks nothing.
  const ExtensionState extension = askExtensionState();
  if (!extension.enabled) {
    EventLog::shared().diagnostic(std::string(kProgram) +
                                  ": warning: cannot learn whether the browser has the extension enabled: " +
                                  shownReason(extension.problem));
  }

  EventLog::shared().result(foundation::Dictionary{
      {"deviceRoot", foundation::DeviceRoot::path()},
      {"launchCount", defaults->integer(settings::kLaunchCountKey)},
      {"launchedEver", defaults->boolean(settings::kLaunchedEverKey)},
      {"extConfigIDs", foundation::arrayOfStrings(singleton.extConfigIDs())},
      {"extConfigListNames",
       names ? foundation::Value(foundation::arrayOfStrings(*names)) : foundation::Value(nullptr)},
      {"whitelist", whitelist},
      {"unusableWhitelistEntries", unusable},
      {"whitelistDate", storedDate(*defaults, settings::kWhitelistDateKey, singleton.whitelistDate())},
      {"whitelistCompiledDate",
       compiledDate ? foundation::Value(foundation::iso8601String(*compiledDate)) : foundation::Value(nullptr)},
      {"waitsToBeApplied", waiting},
      {"listsWaitingToBeApplied", foundation::arrayOfStrings(judged.listsWaiting)},
      {"tutorialShown", defaults->boolean("tutorialShown")},
      {"triedToRateEver", defaults->boolean("triedToRateEver")},
      {"remoteSettings", remoteSettings},
      {"configurationSource",
       source ? foundation::Value(*source == tovel::CloudConfigSource::Remote ? "remote" : "local")
              : foundation::Value(nullptr)},
      {"lists", catalogue.lists.size()},
      {"apps", catalogue.apps.size()},
      {"outputFile", outputExists ? foundation::Value(output->path()) : foundation::Value(nullptr)},
      {"extensionEnabled", extension.enabled ? foundation::Value(*extension.enabled) : foundation::Value(nullptr)},
  });
  return kExitSuccess;
}

}  // namespace fendrel::cli
