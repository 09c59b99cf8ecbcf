#include "platform/cli/ShownText.h"

#include <gtest/gtest.h>

#include <string>

namespace fendrel::cli {
namespace {

TEST(ShownTextTests, EscapesWhatATerminalWouldActOnAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text and international letters", "list-a bücher.de", "list-a bücher.de"},
      {"letters of every script", "ÜBER ß — “€” привет 中文 😀", "ÜBER ß — “€” привет 中文 😀"},
      {"clear screen and colour", "\x1b[2J\x1b[31mRED", "\\u001b[2J\\u001b[31mRED"},
      {"line breaks, tab, bell", "a\nb\r\tc\a", "a\\nb\\r\\tc\\u0007"},
      {"delete and a C1 control sequence introducer", "x\x7f\xc2\x9b" "2J", "x\\u007f\\u009b2J"},
      {"a direction override", "abc\xe2\x80\xae" "fed", "abc\\u202efed"},
      {"bytes that are not UTF-8", "a\x9b\xff\xc3", "a\\x9b\\xff\\xc3"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate written as UTF-8", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a truncated emoji", "\xf0\x9f\x98" "a", "\\xf0\\x9f\\x98a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownText(c.text), c.shown);
  }
}

TEST(ShownTextTests, CutsALongTextAtACharacterWithAnEllipsis) {
  EXPECT_EQ(shownText(std::string(10000, 'x')), std::string(kShownCharacters, 'x') + "...");
  EXPECT_EQ(shownText(std::string(kShownCharacters, 'x')), std::string(kShownCharacters, 'x'));
  // Counted in characters: a cut never splits one, and an escaped one counts once.
  EXPECT_EQ(shownText("ééé", 2), "éé...");
  EXPECT_EQ(shownText("😀中я", 2), "😀中...");
  EXPECT_EQ(shownText("\x1b\x1b\x1b", 2), "\\u001b\\u001b...");
}

TEST(ShownTextTests, AReasonKeepsItsOwnWordsWholeAndCutsOnlyWhatCameFromOutside) {
  // The words of a message, however long the message, stay whole.
  const std::string advice =
      "loading interrupted: the browser's compiler ran out of time on this same rule file before, so it is not "
      "compiled again until it changes (enable fewer lists for a smaller rule file, or try this one again with "
      "`fendrel compile --force`)";
  EXPECT_EQ(shownReason(advice), advice);
  // A long address keeps its start and its end, and the words around it stay.
  const std::string address = "http://127.0.0.1:8080/Skyvane/lists/" + std::string(3000, 'w') + ".json";
  const std::string shown = shownReason("cannot download " + address + ": not JSON at line 3, column 7");
  EXPECT_TRUE(shown.starts_with("cannot download http://127.0.0.1:8080/Skyvane/lists/www")) << shown;
  EXPECT_TRUE(shown.ends_with("www.json: not JSON at line 3, column 7")) << shown;
  EXPECT_LT(shown.size(), kShownWordCharacters + 100);
  // A server's long prose: its middle goes, the reason's start and end stay.
  std::string prose;
  for (int i = 0; i < 2000; ++i) prose += "blah ";
  const std::string long_ = shownReason("the answer reports an error: " + prose + "; try another host");
  EXPECT_TRUE(long_.starts_with("the answer reports an error: blah")) << long_;
  EXPECT_TRUE(long_.ends_with("blah ; try another host")) << long_;
  EXPECT_LE(long_.size(), kShownReasonCharacters + 3);
  // Escaped as any shown text is; an escape counts as one character of a word.
  EXPECT_EQ(shownReason("a\x1b[2J b\n"), "a\\u001b[2J b\\n");
  EXPECT_EQ(shownReason(std::string(kShownWordCharacters, '\x1b')).find("..."), std::string::npos);
}

TEST(ShownTextTests, QuotedFormsAndWholeLines) {
  EXPECT_EQ(quotedText("list\x1b"), "'list\\u001b'");
  EXPECT_EQ(doubleQuotedText("x\"y"), "\"x\\\"y\"");
  // A message's own line breaks stay when asked; nothing of a line is cut.
  EXPECT_EQ(terminalSafe("one\ntwo\x1b", LineBreaks::Keep), "one\ntwo\\u001b");
  EXPECT_EQ(terminalSafe("one\ntwo"), "one\\ntwo");
  EXPECT_EQ(terminalSafe(std::string(1000, 'z')).size(), 1000u);
}

}  // namespace
}  // namespace fendrel::cli
