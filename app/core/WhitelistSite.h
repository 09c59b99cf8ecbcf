#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

namespace fendrel {

/// Why a text gives no whitelist site (domain kWhitelistSiteErrorDomain). Each error's
/// description says why in words a person reads, as a clause: "a site name has no spaces".
enum class WhitelistSiteError : std::int64_t {
  NoSite = 1,           ///< nothing, or an address without a host ("https://", "http:", "https:/")
  NotWebAddress = 2,    ///< an address of another kind ("mailto:", "file://", "about:")
  NotUTF8 = 3,          ///< bytes that are no text
  Space = 4,            ///< a space or other white space inside the name
  BadCharacter = 5,     ///< a character a host name cannot hold ("_", "\"", "%")
  MisplacedWildcard = 6,  ///< "*" anywhere but first, or "*" with nothing after it
  BadPort = 7,          ///< a port that is no number from 0 to 65535, or none after the colon
  EmptyLabel = 8,       ///< "a..b", ".example.com"
  LabelTooLong = 9,     ///< a part between dots of more than 63 characters
  TooLong = 10,         ///< more than 253 characters in all
  IPv6Address = 11,     ///< "[::1]": the browser's rules take no IPv6 address
  BadInternationalName = 12,  ///< a name with letters beyond ASCII that has no ASCII form, or an
                              ///< "xn--" part that is the ASCII form of no name ("xn--zz")
  EmailAddress = 13,    ///< "someone@example.com" without a scheme: a person, not a site
  MisplacedHyphen = 14, ///< a part that starts or ends with "-" ("-bad-.com", "a-.com")
  SchemeOnly = 15,      ///< a scheme's word standing as the site ("http//example.com", "http:8080")
  PublicSuffix = 16,    ///< a name under which the sites of many owners live ("com", "co.uk", "*.com")
  BadIPv4Address = 17,  ///< a name of numbers that is no IPv4 address in four decimal parts
                        ///< ("999.999.999.999", "0x7f.1", "1.2.3", "010.0.0.1"), or one with "*"
};
inline constexpr const char* kWhitelistSiteErrorDomain = "Fendrel.WhitelistSite.Error";

/// The one rule for whitelist entries: turns what a person types or pastes into the host that the
/// browser matches a page's address against, in the form the browser's rule format takes:
///   - white space around the text goes; an "http" or "https" scheme, user and password, port,
///     path, query and fragment are dropped, as is one trailing dot; the scheme is read as a
///     browser reads it, whatever number of slashes or backslashes follows its colon
///     ("https:/example.com" is "https://example.com");
///   - the name is lower-cased, and an international name ("bücher.de") is turned into its ASCII
///     form ("xn--bcher-kva.de") by the IDNA 2008 rules with the Unicode mapping browsers apply;
///   - a leading "*" (the rule format's wildcard: the site and all its subdomains) is kept, and
///     "*.example.com", as people write it, becomes "*example.com";
///   - what is left must be a host name: parts of 1 to 63 letters, digits and "-", none starting
///     or ending with "-", separated by ".", at most 253 characters in all; a part that starts
///     with "xn--" must be the ASCII form of an international name;
///   - a name whose last part is a number (digits, or "0x" and hexadecimal digits) is read by
///     browsers as an IPv4 address, in any of the old short, octal and hexadecimal forms; it is
///     taken only in the one form the browser matches a page against, four decimal numbers from
///     0 to 255 without leading zeros ("127.0.0.1"), and without "*" (an address has no
///     subdomains);
///   - the name must not be a public suffix ("com", "co.uk", "github.io": a name under which the
///     sites of many owners live), by libpsl's public-suffix list, since whitelisting it would let
///     all of them through.
/// A text with a user but no scheme ("someone@example.com") is an e-mail address and is refused,
/// as is a scheme's word standing where the site should be ("http//example.com"). A backslash
/// ends the host only in an address with its scheme, where browsers read it as "/"
/// ("https://a.com\@b.com/" is a page of a.com); in a bare name it is refused
/// ("ads.com\.example.org" names no site).
/// Anything else is refused with a WhitelistSiteError that says why. Pure: any thread.
foundation::Result<std::string> parseWhitelistSite(std::string_view text);

}  // namespace fendrel
