#pragma once
#include <string>

namespace fendrel {

/// The site of a stored whitelist rule as a person reads it: a working rule's international name,
/// stored in its ASCII form ("xn--bcher-kva.de", as the browser matches it), in its own letters
/// ("bücher.de"), a leading wildcard kept ("*xn--bcher-kva.de" is "*bücher.de"). Anything else
/// (a plain name, an entry that stands for no site) is shown as stored. Saving the shown text
/// again gives the stored rule back. Any thread.
std::string shownWhitelistSite(const std::string& stored);

}  // namespace fendrel
