#include <gtest/gtest.h>

#include <string>

#include "app/core/WhitelistSite.h"
#include "app/core/tests/WhitelistSiteCases.h"

namespace fendrel {
namespace {

TEST(WhitelistSiteTests, TypedOrPastedTextGivesTheSiteOrARefusalThatSaysWhy) {
  for (const auto& c : test_support::whitelistSiteCases()) {
    SCOPED_TRACE(c.name);
    auto site = parseWhitelistSite(c.typed);
    if (c.site) {
      if (!site) {
        ADD_FAILURE() << "refused: " << site.error().localizedDescription();
        continue;
      }
      EXPECT_EQ(*site, *c.site);
      // What the rule gives, it gives again unchanged: a stored site read back through it is itself.
      EXPECT_EQ(parseWhitelistSite(*site).valueOr("refused"), *site);
    } else if (site) {
      ADD_FAILURE() << "accepted as " << *site;
    } else {
      EXPECT_EQ(site.error().domain(), kWhitelistSiteErrorDomain);
      EXPECT_NE(site.error().localizedDescription().find(c.because), std::string::npos)
          << site.error().localizedDescription();
    }
  }
}

TEST(WhitelistSiteTests, TheLimitsOfAHostNameHoldInItsASCIIForm) {
  // 63 characters a part and 253 in all pass; one more does not. An international part counts
  // in its ASCII form, which is longer than what was typed.
  const std::string part63(63, 'a');
  const std::string name253 = part63 + "." + part63 + "." + part63 + "." + std::string(61, 'a');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_TRUE(parseWhitelistSite(part63 + ".org"));
  EXPECT_TRUE(parseWhitelistSite(name253));
  EXPECT_TRUE(parseWhitelistSite(name253 + "."));
  EXPECT_FALSE(parseWhitelistSite(name253 + "a"));
  std::string longUmlauts;
  for (int i = 0; i < 60; ++i) longUmlauts += "\xC3\xBC";
  EXPECT_FALSE(parseWhitelistSite(longUmlauts + ".de")) << "60 letters whose ASCII form has more than 63";
  EXPECT_FALSE(parseWhitelistSite("\xFF" "example.org"));
}

}  // namespace
}  // namespace fendrel
