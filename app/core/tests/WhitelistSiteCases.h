#pragma once
// What people type or paste as a whitelist entry, and what must come of it: the site stored, or a
// refusal whose message says why. The rule's own tests, the command line's and the whitelist
// screen's all run this one table, so every door into the whitelist keeps the same rule.

#include <optional>
#include <string>
#include <vector>

namespace fendrel::test_support {

struct WhitelistSiteCase {
  std::string name;
  std::string typed;
  /// The site stored; none when the entry is refused.
  std::optional<std::string> site;
  /// For a refusal, words its message must hold.
  std::string because = "";
};

inline std::vector<WhitelistSiteCase> whitelistSiteCases() {
  const std::string longName = std::string(10000, 'a') + ".org";
  const std::string longPart = std::string(64, 'a') + ".example.org";
  return {
    {"plain name", "example.org", "example.org"},
    {"pasted page address", "https://www.Example.org/page?id=1#top", "www.example.org"},
    {"user, password and port", "http://me:secret@shop.example.org:8443/cart", "shop.example.org"},
    {"name with a path, no scheme", "example.org/some/page", "example.org"},
    {"name with a port, no scheme", "localhost:8080", "localhost"},
    {"trailing dot and white space", "  Example.ORG.\n", "example.org"},
    {"international name", "b\xC3\xBC" "cher.de", "xn--bcher-kva.de"},
    {"international name in capitals", "https://B\xC3\x9C" "CHER.de/", "xn--bcher-kva.de"},
    {"wildcard as the rule format writes it", "*example.org", "*example.org"},
    {"wildcard as people write it", "*.Example.org", "*example.org"},
    {"IPv4 address", "http://127.0.0.1:8080/", "127.0.0.1"},
    {"scheme with one slash, as browsers read it", "https:/www.example.org/page", "www.example.org"},
    {"scheme with backslashes", "https:\\\\example.com", "example.com"},
    {"digits and inner hyphens", "123-a--b.example.org", "123-a--b.example.org"},
    {"international name in its ASCII form", "XN--BCHER-KVA.de", "xn--bcher-kva.de"},
    {"public suffix's site", "www.example.co.uk", "www.example.co.uk"},
    {"a space inside", "not a site", std::nullopt, "no spaces"},
    {"a quote", "x\"y", std::nullopt, "'\"' is none of them"},
    {"an underscore", "my_site.org", std::nullopt, "'_' is none of them"},
    {"two dots in a row", "a..b", std::nullopt, "two dots in a row"},
    {"leading dot", ".example.org", std::nullopt, "start with '.'"},
    {"a name too long", longName, std::nullopt, "at most 253 characters, and this one has 10004"},
    {"a part too long", longPart, std::nullopt, "at most 63 characters"},
    {"wildcard inside", "www.*.example.org", std::nullopt, "'*' can only stand first"},
    {"wildcard alone", "*", std::nullopt, "needs a site name after it"},
    {"mail address", "mailto:someone@example.org", std::nullopt, "'mailto:' address is no web site"},
    {"file address", "file:///etc/hosts", std::nullopt, "'file:' address is no web site"},
    {"scheme without a host", "https://", std::nullopt, "no site name"},
    {"white space only", " \t ", std::nullopt, "no site name"},
    {"bad port", "example.org:99999", std::nullopt, "port '99999'"},
    {"IPv6 address", "http://[::1]/", std::nullopt, "no IPv6 address"},
    {"name IDNA refuses", "a\xE2\x9C\x88" ".example", std::nullopt, "no ASCII form"},
    {"scheme alone", "http:", std::nullopt, "no site name"},
    {"scheme and one slash alone", "https:/", std::nullopt, "no site name"},
    {"scheme without its colon", "http//example.com", std::nullopt, "'http' is a scheme, not a site"},
    {"scheme's word with a port", "http:8080", std::nullopt, "'http' is a scheme, not a site"},
    {"bare colon after the name", "example.com:/page", std::nullopt, "needs a port number"},
    {"hyphens around a part", "-bad-.com", std::nullopt, "cannot start or end with '-', and '-bad-' does"},
    {"hyphen ending a part", "a-.com", std::nullopt, "and 'a-' does"},
    {"ASCII form of no name", "xn--zz.com", std::nullopt, "'xn--zz' is written as the ASCII form"},
    {"ASCII form of a character no name holds", "xn--a.com", std::nullopt, "'xn--a' is written as the ASCII form"},
    {"top-level name", "com", std::nullopt, "'com' is a public suffix"},
    {"two-part public suffix", "https://CO.UK/", std::nullopt, "'co.uk' is a public suffix"},
    {"wildcard over a top-level name", "*.com", std::nullopt, "'com' is a public suffix"},
    {"e-mail address", "foo@example.com", std::nullopt, "looks like an e-mail address"},
    // A backslash is "/" to a browser only in an address with its scheme; in a bare name it is
    // no part of a site, and cutting the text there would store another site.
    {"backslash before a dot", "ads.com\\.example.org", std::nullopt, "site name has no '\\'"},
    {"backslash inside a part", "e\\xample.com", std::nullopt, "site name has no '\\'"},
    {"backslash between parts", "a.b\\c.d", std::nullopt, "site name has no '\\'"},
    {"backslash after a port", "localhost:8080\\x", std::nullopt, "site name has no '\\'"},
    {"backslash after a user", "a.com\\@b.com", std::nullopt, "site name has no '\\'"},
    {"backslash in a bare name's path", "example.org/a\\b?c\\d", "example.org"},
    {"backslash ending the host of an address", "https://ads.com\\.example.org", "ads.com"},
    {"backslash before a user's '@' in an address", "https://a.com\\@b.com/", "a.com"},
    {"user before a backslash in an address", "https://u@a.com\\@b.com", "a.com"},
    {"backslash in an address's query", "http://example.org/p?q=a\\b#c\\d", "example.org"},
    // A name whose last part is a number is an IPv4 address to a browser, whatever its form.
    {"IPv4 address of zeros", "0.0.0.0", "0.0.0.0"},
    {"IPv4 address in full-width digits", "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", "127.0.0.1"},
    {"numbers over 255", "999.999.999.999", std::nullopt, "browsers read it as an IPv4 address, and it is none"},
    {"five numbers", "1.2.3.4.5", std::nullopt, "it is none: an address is four numbers from 0 to 255"},
    {"a name ending in a number", "example.123", std::nullopt, "'example.123' ends in a number"},
    {"hexadecimal short form", "0x7f.1", std::nullopt, "read '0x7f.1' as the IPv4 address 127.0.0.1"},
    {"three numbers", "1.2.3", std::nullopt, "as the IPv4 address 1.2.0.3; write it that way"},
    {"one number", "2130706433", std::nullopt, "as the IPv4 address 127.0.0.1"},
    {"octal part", "010.0.0.1", std::nullopt, "as the IPv4 address 8.0.0.1"},
    {"wildcard before an address", "*.10.0.0.1", std::nullopt, "'*' cannot stand before an IPv4 address"},
  };
}

}  // namespace fendrel::test_support
