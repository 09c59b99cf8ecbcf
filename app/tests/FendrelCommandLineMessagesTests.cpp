// What the programs tell a person: text from servers and files shown escaped and cut, and the
// messages of failures that say what failed and what to do.

#include "app/tests/FendrelCommandLineTest.h"

namespace {

using namespace fendrel::command_line_testing;

using FendrelCommandLineMessagesTest = FendrelCommandLineTest;

/// A text that clears the screen, colours the line and retitles the window, then goes on for
/// `length` characters of `fill`, as JSON text.
std::string hostile(char fill, std::size_t length = 10000) {
  return "\\u001b[2J\\u001b[31mRED\\u001b]0;title\\u0007\\u009b" + std::string(length, fill);
}

/// The lines of `text` that are not JSON: the ones written for a person.
std::vector<std::string> humanLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!foundation::JSONSerialization::JSONObjectWithData(line)) lines.push_back(line);
  }
  return lines;
}

void expectShownSafely(const ChildRun& run) {
  for (const std::string* stream : {&run.out, &run.err}) {
    EXPECT_EQ(stream->find('\x1b'), std::string::npos) << *stream;
    EXPECT_EQ(stream->find('\x07'), std::string::npos);
    EXPECT_EQ(stream->find("\xc2\x9b"), std::string::npos);
    for (const std::string& line : humanLines(*stream)) {
      // The app's own analytics trace prints each event whole, as the platform's console does.
      if (line.starts_with("TRACK ")) continue;
      EXPECT_LT(line.size(), 1000u) << line.substr(0, 300);
    }
  }
}

TEST_F(FendrelCommandLineMessagesTest, TextsOfTheCatalogueAndOfServersReachTheTerminalEscapedAndCut) {
  // Every text the catalogue carries is hostile: ids, names, descriptions, icon and list
  // addresses, the store id; one list lacks a key and is left out with a warning naming it.
  const std::string listId = hostile('i');
  const std::string config = R"({"cloudConfig": {},
   "lists": [
    {"objectId": ")" + listId + R"(", "name": ")" + hostile('n') + R"(", "desc": ")" + hostile('d') +
                             R"(", "num": 1, "count": 1, "modifiedAt": 1700000000,
     "iconUrl": "icons/a.png", "attachmentUrl": "lists/a.json"},
    {"objectId": "list-b", "name": "B", "desc": "b", "num": 2, "count": 1, "modifiedAt": 1700000200,
     "iconUrl": "icons/b.png", "attachmentUrl": "lists/)" + std::string(3000, 'w') + R"("},
    {"objectId": "left-out", "name": ")" + hostile('l') + R"(", "desc": "x", "num": 3, "count": 1}
   ],
   "apps": [{"objectId": ")" + hostile('a') + R"(", "name": ")" + hostile('p') + R"(", "modifiedAt": 1700000000,
             "iconUrl": "icons/r.png", "iTunesId": ")" + hostile('t') + R"("}]})";
  server_->server().Get("/hostile/Skyvane/config1.7.json", [config](const httplib::Request&, httplib::Response& response) {
    response.set_content(config, "application/json");
  });
  // A configuration host whose answer is an error with a hostile text.
  const std::string refusal = R"({"error": ")" + hostile('e') + R"("})";
  server_->server().Get("/refusing/Skyvane/config1.7.json", [refusal](const httplib::Request&, httplib::Response& response) {
    response.set_content(refusal, "application/json");
  });
  const std::string hostileBase = base() + "hostile/";

  // The first list is enabled on the first launch; its file is no list.
  answer("a.json", {200, "{}"});
  ChildRun launch = fendrel({"launch"}, hostileBase);
  EXPECT_EQ(launch.status, 1) << launch.err.substr(0, 2000);
  EXPECT_THAT(launch.err, HasSubstr("is left out"));
  EXPECT_THAT(launch.err, HasSubstr("\\u001b[2J\\u001b[31mRED\\u001b]0;title\\u0007\\u009b"));
  EXPECT_THAT(launch.err, HasSubstr("..."));
  expectShownSafely(launch);

  // A typing error next to the hostile id: the suggestion quotes the catalogue's id.
  std::string typo = "\x1b[2J\x1b[31mRED\x1b]0;title\x07\xc2\x9b" + std::string(9999, 'i') + "x";
  ChildRun unknown = fendrel({"enable", typo}, hostileBase);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("did you mean '\\u001b[2J"));
  expectShownSafely(unknown);

  // A list whose address is too long for a line fails with the address cut.
  ChildRun enable = fendrel({"enable", "list-b"}, hostileBase);
  EXPECT_EQ(enable.status, 1);
  expectShownSafely(enable);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"compile"}, {"lists"}, {"state"}}) {
    SCOPED_TRACE(args[0]);
    ChildRun run = fendrel(args, hostileBase);
    expectShownSafely(run);
  }

  // Offline, the host's refusal is named with its text.
  ChildRun refused = fendrel({"launch"}, base() + "refusing/");
  EXPECT_THAT(refused.err, HasSubstr("the answer reports an error"));
  expectShownSafely(refused);
}

}  // namespace
