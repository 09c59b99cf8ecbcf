#include "app/core/WhitelistSite.h"

#include <idn2.h>
#include <libpsl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/TextCase.h"
#include "platform/foundation/UTF8.h"

namespace fendrel {
namespace {

/// The longest host name, in ASCII form without a trailing dot, and the longest part of one.
constexpr std::size_t kMaximumNameLength = 253;
constexpr std::size_t kMaximumLabelLength = 63;
/// Longer text is refused as too long before it is converted: no site's name comes near it, and
/// the conversion then never runs on text of any length a paste may bring.
constexpr std::size_t kMaximumRawNameBytes = 4 * 1024;

foundation::Error refusal(WhitelistSiteError code, std::string reason) {
  return foundation::Error::withDescription(kWhitelistSiteErrorDomain, static_cast<std::int64_t>(code),
                                            std::move(reason));
}

bool isASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isHostCharacter(char c) { return isASCIILetter(c) || isASCIIDigit(c) || c == '-' || c == '.'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isASCIISpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isASCIISpace(text.back())) text.remove_suffix(1);
  return text;
}

bool isWebScheme(std::string_view scheme) {
  const std::string name = foundation::lowercased(scheme);
  return name == "http" || name == "https";
}

/// The scheme the text starts with ("https" of "https://…", "mailto" of "mailto:…"), as
/// written; none when it starts with none. A word with a dot before the colon is a host with a
/// port ("example.com:8080"), and so is one followed by digits only ("localhost:8080") or by
/// nothing ("localhost:", a host with a bare colon). A slash or backslash after the colon makes
/// the word a scheme, as browsers read "https:/example.com"; so does nothing after "http:".
std::optional<std::string_view> leadingScheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isASCIILetter(text.front())) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  const bool schemeCharacters = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return isASCIILetter(c) || isASCIIDigit(c) || c == '+' || c == '-';
  });
  if (!schemeCharacters) return std::nullopt;
  const std::string_view after = text.substr(colon + 1);
  if (after.empty()) return isWebScheme(scheme) ? std::optional(scheme) : std::nullopt;
  if (after.front() == '/' || after.front() == '\\') return scheme;
  const std::string_view port = after.substr(0, after.find_first_of("/?#\\"));
  if (std::all_of(port.begin(), port.end(), isASCIIDigit)) return std::nullopt;
  return scheme;
}

/// How an ASCII character the name cannot hold is named in a message: itself when printable,
/// else its code point.
std::string characterName(char c) {
  if (c > ' ' && c < 0x7F) return std::string("'") + c + "'";
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return name;
}

/// Refuses a name with an ASCII character no host name holds (letters beyond ASCII are left to
/// the conversion).
std::optional<foundation::Error> checkCharacters(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80 || isHostCharacter(c)) continue;
    if (isASCIISpace(c)) return refusal(WhitelistSiteError::Space, "a site name has no spaces");
    if (c == '*') {
      return refusal(WhitelistSiteError::MisplacedWildcard,
                     "'*' can only stand first, as in *example.com, which covers example.com and its subdomains");
    }
    return refusal(WhitelistSiteError::BadCharacter, "a site name has only letters, digits, '-' and '.', and " +
                                                         characterName(c) + " is none of them");
  }
  return std::nullopt;
}

/// The ASCII form of a name with letters beyond ASCII, by the IDNA 2008 rules with the Unicode
/// mapping (lower case, full-width forms, ideographic dots), non-transitional as browsers use it
/// ("faß.de" keeps its "ß").
foundation::Result<std::string> asciiForm(const std::string& name) {
  char* converted = nullptr;
  const int status = idn2_to_ascii_8z(name.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, decltype(&idn2_free)> owned(converted, &idn2_free);
  if (status != IDN2_OK || !converted) {
    return refusal(WhitelistSiteError::BadInternationalName,
                   std::string("the international name has no ASCII form: ") + idn2_strerror(status));
  }
  return std::string(converted);
}

/// Refuses an "xn--" part that is not the ASCII form of an international name: it must decode,
/// and the name it decodes to must give this same part again by the rule typed names follow.
std::optional<foundation::Error> checkASCIIFormLabel(std::string_view label) {
  const std::string written(label);
  char* decoded = nullptr;
  const int status = idn2_to_unicode_8z8z(written.c_str(), &decoded, 0);
  std::unique_ptr<char, decltype(&idn2_free)> owned(decoded, &idn2_free);
  bool sameAgain = false;
  if (status == IDN2_OK && decoded && *decoded) {
    auto encoded = asciiForm(decoded);
    sameAgain = encoded && foundation::lowercased(*encoded) == written;
  }
  if (sameAgain) return std::nullopt;
  return refusal(WhitelistSiteError::BadInternationalName,
                 "'" + written + "' is written as the ASCII form of an international name, but is the form of no name");
}

/// Refuses a name in ASCII form whose parts or length a host name cannot have.
std::optional<foundation::Error> checkLabels(std::string_view name) {
  if (name.size() > kMaximumNameLength) {
    return refusal(WhitelistSiteError::TooLong, "a site name has at most " + std::to_string(kMaximumNameLength) +
                                                    " characters, and this one has " + std::to_string(name.size()));
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::size_t length = (dot == std::string_view::npos ? name.size() : dot) - start;
    if (length == 0) {
      return refusal(WhitelistSiteError::EmptyLabel,
                     "a site name cannot start with '.' or have two dots in a row");
    }
    if (length > kMaximumLabelLength) {
      return refusal(WhitelistSiteError::LabelTooLong, "each part of a site name between dots has at most " +
                                                           std::to_string(kMaximumLabelLength) + " characters");
    }
    const std::string_view label = name.substr(start, length);
    if (label.front() == '-' || label.back() == '-') {
      return refusal(WhitelistSiteError::MisplacedHyphen,
                     "a part of a site name cannot start or end with '-', and '" + std::string(label) + "' does");
    }
    if (label.starts_with("xn--")) {
      if (auto refused = checkASCIIFormLabel(label)) return refused;
    }
    if (dot == std::string_view::npos) return std::nullopt;
    start = dot + 1;
  }
}

/// Whether browsers read `name` (lower case, no trailing dot) as an IPv4 address: its last part
/// is a number, all digits or "0x" and hexadecimal digits.
bool endsInANumber(std::string_view name) {
  const std::string_view last = name.substr(name.rfind('.') == std::string_view::npos ? 0 : name.rfind('.') + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), isASCIIDigit)) return true;
  return last.starts_with("0x") && std::all_of(last.begin() + 2, last.end(), [](char c) {
           return isASCIIDigit(c) || (c >= 'a' && c <= 'f');
         });
}

/// One part of an IPv4 address as browsers read it: decimal, octal after a leading "0", or
/// hexadecimal after "0x"; none when it is no number or over 2^32.
std::optional<std::uint64_t> addressNumber(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned base = 10;
  if (part.starts_with("0x")) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() > 1 && part.front() == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    unsigned digit = 0;
    if (isASCIIDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > (std::uint64_t{1} << 32)) return std::nullopt;
  }
  return value;
}

/// The address browsers read in `name`, in four decimal parts; none when they read none (too many
/// parts, an empty one, a number too large for its place).
std::optional<std::string> browsersAddress(std::string_view name) {
  std::vector<std::uint64_t> numbers;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    auto number = addressNumber(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!number || numbers.size() == 4) return std::nullopt;
    numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::uint64_t address = numbers.back();
  // The last number fills the places the parts before it leave.
  if (address >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

/// Refuses a name that browsers read as an IPv4 address unless it is written as that address in
/// its one form of four decimal parts, which is how a page's address reaches the rules.
std::optional<foundation::Error> checkIPv4Address(const std::string& name, bool wildcard) {
  const auto address = browsersAddress(name);
  if (!address) {
    return refusal(WhitelistSiteError::BadIPv4Address,
                   "'" + name + "' ends in a number, so browsers read it as an IPv4 address, and it is none: an "
                   "address is four numbers from 0 to 255, as in 192.168.0.1");
  }
  if (*address != name) {
    return refusal(WhitelistSiteError::BadIPv4Address, "browsers read '" + name + "' as the IPv4 address " +
                                                           *address + "; write it that way");
  }
  if (wildcard) {
    return refusal(WhitelistSiteError::BadIPv4Address,
                   "'*' cannot stand before an IPv4 address, which has no subdomains; give the address alone, as " +
                       name);
  }
  return std::nullopt;
}

/// The public-suffix list: the newest of libpsl's own and the system's copy, loaded once. Null
/// when neither can be had; no name is then refused as a public suffix.
const psl_ctx_t* publicSuffixList() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

/// Refuses a name under which the sites of many owners live. The list's implicit rule that
/// makes every unknown top-level name a suffix is left out, so that "localhost" and the names
/// of a home network stay sites.
std::optional<foundation::Error> checkNotPublicSuffix(const std::string& name) {
  const psl_ctx_t* list = publicSuffixList();
  if (!list || !psl_is_public_suffix2(list, name.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE)) return std::nullopt;
  return refusal(WhitelistSiteError::PublicSuffix,
                 "'" + name + "' is a public suffix, under which the sites of many owners live; give one site's name, "
                 "as in example." + name);
}

/// The host part of an address or of a bare name, as written: scheme, user, port, path, query
/// and fragment left out. Refuses an address of another kind than the web's, an e-mail address,
/// an IPv6 address and a bad or missing port.
foundation::Result<std::string_view> writtenHost(std::string_view text) {
  std::string_view rest = text;
  const auto scheme = leadingScheme(rest);
  if (scheme) {
    const std::string name = foundation::lowercased(*scheme);
    if (name != "http" && name != "https") {
      return refusal(WhitelistSiteError::NotWebAddress,
                     "a '" + name + ":' address is no web site; give a site's name (example.com) or the address of "
                     "a web page (https://example.com/page)");
    }
    // Browsers read "https:example.com" and "https:///example.com" as "https://example.com".
    rest.remove_prefix(scheme->size() + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  }
  // The authority ends where the path, the query or the fragment begins. In a web address "\"
  // counts as "/", as browsers read it: "https://a.com\@b.com/" is a page of a.com. A bare name
  // has no such reading: "ads.com\.example.org" is no site, and cutting it at the backslash
  // would quietly give another one.
  std::string_view host = rest.substr(0, rest.find_first_of(scheme ? "/?#\\" : "/?#"));
  if (!scheme && host.find('\\') != std::string_view::npos) {
    return refusal(WhitelistSiteError::BadCharacter,
                   "a site name has no '\\'; a page's address is written with '/', as in https://example.com/page");
  }
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    // Only an address has a user before its host; without a scheme, this is a person's address.
    if (!scheme) {
      return refusal(WhitelistSiteError::EmailAddress,
                     "this looks like an e-mail address; give a site's name (example.com) or the address of a web "
                     "page (https://example.com/page)");
    }
    host.remove_prefix(at + 1);
  }
  if (host.starts_with('[')) {
    return refusal(WhitelistSiteError::IPv6Address,
                   "the browser's rules take no IPv6 address; give the site's name instead");
  }
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty()) {
      return refusal(WhitelistSiteError::BadPort,
                     "a ':' after the site name needs a port number after it, as in example.com:8080");
    }
    const bool digits = std::all_of(port.begin(), port.end(), isASCIIDigit);
    // Leading zeros aside, six digits or more are over 65535.
    const std::string_view significant = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (!digits || significant.size() > 5 || (significant.size() == 5 && significant > "65535")) {
      return refusal(WhitelistSiteError::BadPort,
                     "the port '" + std::string(port) + "' is not a number from 0 to 65535");
    }
    host.remove_suffix(port.size() + 1);
  }
  return host;
}

}  // namespace

foundation::Result<std::string> parseWhitelistSite(std::string_view text) {
  if (!foundation::isValidUTF8(text)) return refusal(WhitelistSiteError::NotUTF8, "the text is not valid UTF-8");
  auto written = writtenHost(trimmed(text));
  if (!written) return written.error();
  std::string_view host = *written;
  if (host.empty()) return refusal(WhitelistSiteError::NoSite, "there is no site name");

  const bool wildcard = host.front() == '*';
  if (wildcard) {
    host.remove_prefix(1);
    // "*.example.com", as people write it, is "*example.com" in the rule format, where a name
    // with its leading dot would match nothing.
    if (host.starts_with('.')) host.remove_prefix(1);
    if (host.empty()) {
      return refusal(WhitelistSiteError::MisplacedWildcard,
                     "'*' needs a site name after it, as in *example.com, which covers example.com and its "
                     "subdomains");
    }
  }
  // "example.com." names the same site as "example.com".
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return refusal(WhitelistSiteError::NoSite, "there is no site name");
  if (isWebScheme(host)) {
    // "http//example.com" and "http:8080": the scheme's colon or slashes went astray.
    return refusal(WhitelistSiteError::SchemeOnly, "'" + std::string(host) +
                                                       "' is a scheme, not a site; a page's address is written "
                                                       "https://example.com/page");
  }
  if (host.size() > kMaximumRawNameBytes) {
    // Counted as characters: the bytes that start one.
    const auto characters = std::count_if(host.begin(), host.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    return refusal(WhitelistSiteError::TooLong, "a site name has at most " + std::to_string(kMaximumNameLength) +
                                                    " characters, and this one has " + std::to_string(characters));
  }
  if (auto refused = checkCharacters(host)) return *refused;

  std::string name = foundation::lowercased(host);
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    auto converted = asciiForm(name);
    if (!converted) return converted.error();
    // The mapping may turn a letter into a character no host name holds (U+3000 into a space).
    if (auto refused = checkCharacters(*converted)) return *refused;
    name = foundation::lowercased(*converted);
  }
  if (endsInANumber(name)) {
    if (auto refused = checkIPv4Address(name, wildcard)) return *refused;
    return name;
  }
  if (auto refused = checkLabels(name)) return *refused;
  if (auto refused = checkNotPublicSuffix(name)) return *refused;
  return wildcard ? "*" + name : name;
}

}  // namespace fendrel
