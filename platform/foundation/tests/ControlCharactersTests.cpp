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
      {"lead\xc2\n", "lead\\xc2\\n"},                  // a stray lead byte is escaped as a byte
      {"end\xc2", "end\\xc2"},
      {"\xc3\xa9t\xc3\xa9 \"q\" \\", "\xc3\xa9t\xc3\xa9 \"q\" \\"},
  };
  for (const auto& c : cases) EXPECT_EQ(foundation::withControlsEscaped(c.text), c.escaped) << c.escaped;
}

// The bytes 0x80 to 0x9F stand inside most characters beyond ASCII; only the code points U+0080 to
// U+009F are controls, and only bytes outside a well-formed sequence are escaped as bytes.
TEST(ControlCharactersTests, CharactersOfEveryScriptStayWholeAndOnlyControlsAndStrayBytesAreEscaped) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"German letters with a continuation byte 0x84 to 0x9f", "\xc3\x9c" "BER.de \xc3\x84\xc3\x96\xc3\x9f",
       "\xc3\x9c" "BER.de \xc3\x84\xc3\x96\xc3\x9f"},
      {"em dash, curly quotes, euro", "\xe2\x80\x94 \xe2\x80\x9cq\xe2\x80\x9d \xe2\x82\xac",
       "\xe2\x80\x94 \xe2\x80\x9cq\xe2\x80\x9d \xe2\x82\xac"},
      {"Cyrillic er to ya", "\xd1\x80\xd1\x81\xd1\x82\xd1\x8f \xd0\xbf", "\xd1\x80\xd1\x81\xd1\x82\xd1\x8f \xd0\xbf"},
      {"CJK", "\xe4\xb8\xad\xe6\x96\x87\xe3\x83\x96\xed\x95\x9c", "\xe4\xb8\xad\xe6\x96\x87\xe3\x83\x96\xed\x95\x9c"},
      {"emoji", "\xf0\x9f\x98\x80\xf0\x9f\x9a\x80", "\xf0\x9f\x98\x80\xf0\x9f\x9a\x80"},
      {"the edges of the C1 block", "\xc2\x80\xc2\x85\xc2\x9f\xc2\xa0", "\\u0080\\u0085\\u009f\xc2\xa0"},
      {"a control between letters of other scripts", "\xd1\x8f\x1b\xe4\xb8\xad\xc2\x9b\xf0\x9f\x98\x80",
       "\xd1\x8f\\u001b\xe4\xb8\xad\\u009b\xf0\x9f\x98\x80"},
      {"stray continuation bytes", "a\x9b" "b\x80\xbf", "a\\x9bb\\x80\\xbf"},
      {"bytes no UTF-8 has", "\xc0\xaf\xff\xf5", "\\xc0\\xaf\\xff\\xf5"},
      {"a surrogate written as UTF-8", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a truncated emoji before ASCII", "\xf0\x9f\x98" "x", "\\xf0\\x9f\\x98x"},
      {"a truncated CJK character at the end", "\xe4\xb8\xad\xe4\xb8", "\xe4\xb8\xad\\xe4\\xb8"},
      // Marks that reorder a line (a name "txt.exe" shown as "exe.txt") and separators that break it.
      {"right-to-left override", "evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe"},
      {"Arabic letter mark, left- and right-to-left marks", "\xd8\x9c" "a\xe2\x80\x8e" "b\xe2\x80\x8f",
       "\\u061ca\\u200eb\\u200f"},
      {"embeddings, overrides and the pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
       "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
      {"their neighbours stay", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
       "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(foundation::withControlsEscaped(c.text), c.escaped);
  }
}

}  // namespace
