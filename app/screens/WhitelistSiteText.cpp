#include "app/screens/WhitelistSiteText.h"

#include <idn2.h>

#include <memory>

#include "app/core/WhitelistSite.h"

namespace fendrel {

std::string shownWhitelistSite(const std::string& stored) {
  // Only a rule in the form the whitelist stores is turned: an older entry that stands for no
  // site is shown as it is, beside the reason it whitelists nothing.
  if (stored.find("xn--") == std::string::npos) return stored;
  auto site = parseWhitelistSite(stored);
  if (!site || *site != stored) return stored;
  const bool wildcard = stored.front() == '*';
  const std::string name = wildcard ? stored.substr(1) : stored;
  char* decoded = nullptr;
  const int status = idn2_to_unicode_8z8z(name.c_str(), &decoded, 0);
  std::unique_ptr<char, decltype(&idn2_free)> owned(decoded, &idn2_free);
  if (status != IDN2_OK || !decoded || !*decoded) return stored;
  std::string shown = (wildcard ? "*" : "") + std::string(decoded);
  // What is shown must give the stored rule back when it is saved again.
  auto again = parseWhitelistSite(shown);
  return again && *again == stored ? shown : stored;
}

}  // namespace fendrel
