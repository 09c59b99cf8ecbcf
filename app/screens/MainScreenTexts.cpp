#include "app/screens/MainScreenTexts.h"

#include "app/core/SharedAux.h"

namespace fendrel {

namespace {

/// Hosts named in the message; more would push the advice out of a small window.
constexpr std::size_t kHostsNamed = 3;
/// Longest failure text quoted for one host, in bytes: a server's answer can be any length.
constexpr std::size_t kLongestReason = 160;

/// `text` on one line, without control characters, cut with an ellipsis where it is too long
/// for the message.
std::string quoted(const std::string& text, std::size_t longest) {
  std::string out;
  for (unsigned char c : text) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  if (out.size() <= longest) return out;
  std::size_t cut = longest;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut) + "…";
}

/// What the browser blocks with now.
std::string blockingNow(CatalogueState catalogue, std::size_t enabledLists, std::size_t appliedLists,
                        std::optional<bool> extensionEnabled) {
  if (extensionEnabled == false) return "Not blocking: the extension is off";
  // What the browser has, also while the catalogue loads or cannot be had: rules an earlier run
  // gave it still block.
  if (appliedLists == 1) return "Blocking with 1 list";
  if (appliedLists > 1) return "Blocking with " + std::to_string(appliedLists) + " lists";
  switch (catalogue) {
    case CatalogueState::Loading: return "Loading the filter lists...";
    case CatalogueState::Failed: return "Not blocking: the filter lists could not be loaded";
    case CatalogueState::Known: break;
  }
  if (enabledLists == 0) return "Not blocking: every list is off";
  return "Not blocking yet: no list is applied";
}

}  // namespace

std::string waitingChangeReason(const CompilationOutcome& outcome) {
  if (outcome.joinJsonsError) return outcome.refusedForGood() ? "too many rules" : "rules not written";
  return outcome.refusedForGood() ? "browser can't take it" : "browser refused it";
}

std::string blockingSubtitle(CatalogueState catalogue, std::size_t enabledLists, std::size_t appliedLists,
                             std::optional<bool> extensionEnabled, const std::optional<std::string>& changeWaits) {
  const std::string blocking = blockingNow(catalogue, enabledLists, appliedLists, extensionEnabled);
  // The line has room for a few words: what the browser blocks with, then the change in short.
  if (!changeWaits || extensionEnabled == false || catalogue != CatalogueState::Known) return blocking;
  return blocking + " · change waits: " + *changeWaits;
}

std::string configurationFailureMessage(const std::vector<tovel::CloudConfigHostStatus>& hosts) {
  if (hosts.empty())
    return "Cannot load the filter lists: no configuration address is set.\n\nStart the app with "
           "FENDREL_CONFIG_BASES set to the address of a configuration server.";
  std::string message = hosts.size() == 1 ? "Cannot load the filter lists: the configuration host did not give one."
                                          : "Cannot load the filter lists: no configuration host gave one.";
  message += "\n";
  for (std::size_t at = 0; at < hosts.size() && at < kHostsNamed; ++at) {
    const auto& host = hosts[at];
    message += "\n" + quoted(host.url.absoluteString(), kLongestReason) + ": " +
               quoted(host.lastFailure.value_or("no answer yet"), kLongestReason);
  }
  if (hosts.size() > kHostsNamed) message += "\n(and " + std::to_string(hosts.size() - kHostsNamed) + " more)";
  message += "\n\nThe app tries again by itself. Check the network connection, or the addresses in "
             "FENDREL_CONFIG_BASES.";
  return message;
}

}  // namespace fendrel
