#include <optional>
#include <string>

#include "app/cli/ChangeVerdict.h"
#include "app/cli/Commands.h"
#include "app/cli/EventLog.h"
#include "platform/cli/ShownText.h"
#include "app/core/SettingsKeys.h"
#include "app/core/Singleton.h"
#include "app/core/WhitelistElement.h"
#include "app/core/WhitelistSite.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace fendrel::cli {
namespace {

int listWhitelist() {
  for (const WhitelistElement& entry : Singleton::shared().whitelist()) {
    EventLog::shared().result(
        foundation::Dictionary{{"index", entry.index}, {"url", entry.url}, {"enabled", entry.enabled}});
  }
  return kExitSuccess;
}

/// Applies the change as the whitelist screens do (for "add", `argument` is the site the
/// whitelist's rule made of what was typed); the reason when it cannot be made.
std::optional<std::string> changeWhitelist(const std::string& action, const std::string& argument) {
  Singleton& singleton = Singleton::shared();
  foundation::Result<void> changed;
  if (action == "add") {
    changed = singleton.addWhitelistElement(argument, true);
  } else {
    const std::int64_t position = parsePosition(argument).value_or(-1);
    const auto entries = singleton.whitelist();
    if (position >= 0 && static_cast<std::size_t>(position) < entries.size()) {
      changed = action == "remove" ? singleton.removeWhitelistElement(position)
                                   : singleton.updateWhitelistElement(
                                         position, entries[static_cast<std::size_t>(position)].url, action == "enable");
    } else {
      changed = foundation::Error::withDescription(Singleton::kErrorDomain,
                                                   static_cast<std::int64_t>(Singleton::Error::noWhitelistEntry), "");
    }
  }
  if (changed) return std::nullopt;
  return singleton.whitelistFailureReason(changed.error());
}

/// The stored entry at the position `typed`; none when there is no such entry.
std::optional<WhitelistElement> entryAt(const std::string& typed) {
  const std::int64_t position = parsePosition(typed).value_or(-1);
  const auto entries = Singleton::shared().whitelist();
  if (position < 0 || static_cast<std::size_t>(position) >= entries.size()) return std::nullopt;
  return entries[static_cast<std::size_t>(position)];
}

/// Says why `typed` gives no site, as a usage error: the words given were wrong.
int refusedSite(const std::string& typed, const foundation::Error& reason) {
  EventLog::shared().diagnostic(std::string(kProgram) + ": cannot whitelist " + doubleQuotedText(typed) + ": " +
                                shownReason(reason.localizedDescription()));
  EventLog::shared().diagnostic(std::string("Try '") + kProgram + " --help' for more information.");
  return kExitUsage;
}

}  // namespace

int runWhitelist(const Invocation& invocation) {
  const std::string& action = invocation.arguments.at(0);
  if (action == "list") {
    AppSession session(invocation.timeoutSeconds);
    EventLog::shared().setEventsToStandardError(true);
    if (auto status = openReadOnly(session)) return *status;
    return listWhitelist();
  }
  std::string argument = invocation.arguments.at(1);
  std::string what = "whitelist " + action + " " + quotedText(argument);
  ChangeVerdict::shared().begin(what);
  if (action == "add") {
    // What was typed becomes the site the browser matches, or is refused before the app starts:
    // nothing is stored, and the device is not touched.
    auto site = parseWhitelistSite(argument);
    if (!site) return refusedSite(argument, site.error());
    argument = std::move(*site);
  }
  AppSession session(invocation.timeoutSeconds);
  if (auto status = launchAndSettle(session)) return *status;
  if (action == "add") EventLog::shared().event("whitelistSite", {{"site", argument}});
  // A position says nothing of the site it stood for: the verdict and a result line name it.
  const std::optional<WhitelistElement> removed = action == "remove" ? entryAt(argument) : std::nullopt;
  if (removed) {
    what += " (" + doubleQuotedText(removed->url) + ")";
    ChangeVerdict::shared().begin(what);
  }

  const auto mark = session.compileMark();
  // What the change replaces: the list as stored (entries of a wrong form included) and its date.
  auto defaults = Singleton::shared().userDefs();
  const foundation::Value storedList = defaults->object(settings::kWhitelistKey);
  const foundation::Value storedDate = defaults->object(settings::kWhitelistDateKey);
  if (auto reason = changeWhitelist(action, argument)) return runtimeError("cannot " + what + ": " + shownReason(*reason));
  if (removed) EventLog::shared().event("whitelistRemoved", {{"index", removed->index}, {"url", removed->url}});
  // The browser has the change once it took a whitelist stamped no earlier than this change.
  const foundation::Date changedAt = Singleton::shared().whitelistDate();
  ChangeVerdict::shared().stored([changedAt] {
    return Singleton::shared().whitelistCompiledDate().timeIntervalSince(changedAt) >= 0;
  });
  // Put back with its date, so that no later start compiles it again: the browser still holds the
  // rules of the earlier list.
  auto undo = [&]() -> foundation::Result<void> {
    auto restore = [&](const char* key, const foundation::Value& value) {
      return value.isAbsent() ? defaults->removeObject(key) : defaults->set(key, value);
    };
    if (auto restored = restore(settings::kWhitelistKey, storedList); !restored) return restored;
    return restore(settings::kWhitelistDateKey, storedDate);
  };
  // Back from the whitelist screen, the main screen appears again and compiles the change.
  session.appear();
  return settleAndJudge(session, mark, what, undo);
}

}  // namespace fendrel::cli
