#include "platform/foundation/ControlCharacters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ControlCharactersTests, EveryControlIsEscapedInOneFormAndEverythingElseStays) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\x1b[2J", "\\u001b[2J"},
      {"del\x7f", "del\\u007f"},
      {"csi\xc2\x9b" "1m", "csi\\u009b1m"},          // C1 in its UTF-8 form
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                // U+00A0 is no control
      {"lead\xc2\n", "lead\xc2\\n"},                   // a stray lead byte is left as it is
      {"end\xc2", "end\xc2"},
      {"\xc3\xa9t\xc3\xa9 \"q\" \\", "\xc3\xa9t\xc3\xa9 \"q\" \\"},
  };
  for (const auto& c : cases) EXPECT_EQ(foundation::withControlsEscaped(c.text), c.escaped) << c.escaped;
}

}  // namespace
