/*
 * Applies the whitelist to compiled rules. make turns the enabled entries into two forms: the
 * exact strings matched against each rule's "if-domain", and the parsed, de-duplicated sites used
 * for the exception rule. Entries that fail to parse are kept aside. applyWhitelist then filters
 * each rule's "if-domain" through stringArray and removeWhitelistedDomains, and
 * whitelistExceptionRule builds the one rule that lifts earlier rules on the whitelisted sites.
 */
#include "app/core/RuleCompiler/WhitelistRewrite.h"

#include <algorithm>
#include <utility>

#include "app/core/WhitelistSite.h"
#include "json/JSON.h"
#include "platform/foundation/StringArray.h"

namespace fendrel {
namespace {

using foundation::Array;
using json::JSON;

constexpr const char* kTrigger = "trigger";
constexpr const char* kIfDomain = "if-domain";

}  // namespace

RuleWhitelist RuleWhitelist::make(std::vector<std::string> enabledEntries) {
  RuleWhitelist whitelist;
  for (const auto& entry : enabledEntries) {
    auto site = parseWhitelistSite(entry);
    if (!site) {
      whitelist.unusable.push_back({entry, site.error().localizedDescription()});
      continue;
    }
    auto& domains = whitelist.ruleDomains;
    // Entries that parse to the same site are added once, at the position of the first.
    if (std::find(domains.begin(), domains.end(), *site) == domains.end()) domains.push_back(std::move(*site));
  }
  // Moved only after the loop, which reads the entries. Refused entries stay in stored, so they
  // still remove exact matches from "if-domain".
  whitelist.stored = std::move(enabledEntries);
  return whitelist;
}

std::optional<std::vector<std::string>> stringArray(const foundation::Array& values) {
  std::vector<std::string> strings;
  strings.reserve(values.size());
  for (const auto& value : values) {
    const std::string* s = value.string();
    if (!s) return std::nullopt;
    strings.push_back(*s);
  }
  return strings;
}

std::vector<std::string> removeWhitelistedDomains(const std::vector<std::string>& domains,
                                                  const std::vector<std::string>& whitelist) {
  std::vector<std::string> kept;
  kept.reserve(domains.size());
  for (const auto& domain : domains) {
    if (std::find(whitelist.begin(), whitelist.end(), domain) == whitelist.end()) kept.push_back(domain);
  }
  return kept;
}

std::optional<json::JSON> applyWhitelist(json::JSON rule, const RuleWhitelist& whitelist) {
  if (whitelist.empty()) return rule;
  const foundation::Dictionary* conditions = rule.object()[kTrigger].dictionary();
  if (!conditions) return rule;
  const foundation::Value* ifDomain = conditions->find(kIfDomain);
  if (!ifDomain) return rule;
  const Array* list = ifDomain->array();
  // A non-array value, or one non-string element, leaves the rule untouched rather than partly
  // filtered.
  std::optional<std::vector<std::string>> domains = list ? stringArray(*list) : std::nullopt;
  if (!domains) return rule;
  auto kept = removeWhitelistedDomains(*domains, whitelist.stored);
  // For example, "if-domain" ["a.com"] with "a.com" stored leaves nothing, and the rule is
  // dropped.
  if (kept.empty()) return std::nullopt;
  // Rewritten only when something was removed; otherwise the rule goes on unmodified.
  if (kept.size() != domains->size()) {
    rule.modify({kTrigger}, [&](JSON& trigger) {
      trigger.set(kIfDomain, JSON(foundation::Value(foundation::arrayOfStrings(kept))));
    });
  }
  return rule;
}

std::optional<foundation::Value> whitelistExceptionRule(const RuleWhitelist& whitelist) {
  if (whitelist.ruleDomains.empty()) return std::nullopt;
  foundation::Dictionary trigger;
  trigger.set("url-filter", ".*");
  trigger.set(kIfDomain, foundation::arrayOfStrings(whitelist.ruleDomains));
  foundation::Dictionary action;
  action.set("type", "ignore-previous-rules");
  foundation::Dictionary rule;
  rule.set(kTrigger, std::move(trigger));
  rule.set("action", std::move(action));
  return foundation::Value(std::move(rule));
}

}  // namespace fendrel
