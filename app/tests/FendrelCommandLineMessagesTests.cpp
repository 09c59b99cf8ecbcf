// What the programs tell a person: text from servers and files shown escaped and cut, and the
// messages of failures that say what failed and what to do.

#include "app/tests/FendrelCommandLineTest.h"
#include "platform/foundation/UTF8.h"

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

/// The lines of `text` that are not empty, each of which must be a JSON object.
std::vector<Value> jsonLines(const std::string& text) {
  std::vector<Value> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(parseJSON(line));
  }
  return lines;
}

TEST_F(FendrelCommandLineMessagesTest, NamesInEveryScriptArePrintedWholeInEveryJSONLine) {
  // Most letters beyond ASCII hold a byte from 0x80 to 0x9F in their UTF-8 form (the "Ü" of
  // C3 9C, the "я" of D1 8F, most CJK characters and every emoji); the last name also holds a
  // real C1 control, U+009B, which is printed escaped and reads back as itself.
  const std::vector<std::pair<std::string, std::string>> lists = {
      {"список-1", "Русский фильтр — реклама"},
      {"中文-列表", "中文过滤器 広告ブロック 한국어"},
      {"emoji-😀", "😀 Emoji 🚀 lists"},
      {"deutsch", "Straße ÄÖÜ – “Werbung” € \xc2\x9b"},
      // Marks that show a line in another order ("exe.txt" for "txt.exe") and separators that
      // break it: printed escaped too.
      {"bidi", "Ads\u202etxt.exe \u2066\u200f\u061c\u2028\u2029 end"},
  };
  /// Each of the marks above, as UTF-8.
  const std::vector<std::string> marks = {"\u202e", "\u2066", "\u200f", "\u061c", "\u2028", "\u2029"};
  std::string entries;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    entries += std::string(i == 0 ? "" : ",") + R"({"objectId": ")" + lists[i].first + R"(", "name": ")" +
               lists[i].second + R"(", "desc": "d", "num": )" + std::to_string(i + 1) +
               R"(, "count": 1, "modifiedAt": 1700000000, "iconUrl": "icons/b.png", "attachmentUrl": ")" + base() +
               R"(Skyvane/lists/b.json"})";
  }
  const std::string config = R"({"cloudConfig": {}, "lists": [)" + entries + R"(], "apps": []})";
  server_->server().Get("/scripts/Skyvane/config1.7.json", [config](const httplib::Request&, httplib::Response& response) {
    response.set_content(config, "application/json");
  });
  const std::string scripts = base() + "scripts/";

  ChildRun launch = fendrel({"launch"}, scripts);
  ASSERT_EQ(launch.status, 0) << launch.err;
  // As earlier versions stored what was typed: a site name in its own letters.
  foundation::UserDefaults settings(container(std::string("Library/Preferences/") + kGroup + ".plist"));
  ASSERT_TRUE(settings.set("whitelist", foundation::Array{foundation::Dictionary{{"url", "ÜBER.de"}, {"enabled", true}}}));

  ChildRun listing = fendrel({"lists"}, scripts);
  ChildRun state = fendrel({"state"}, scripts);
  ChildRun whitelist = fendrel({"whitelist", "list"}, scripts);
  ChildRun enable = fendrel({"enable", "bidi"}, scripts);
  for (const ChildRun* run : {&launch, &listing, &state, &whitelist, &enable}) {
    EXPECT_EQ(run->status, 0) << run->err;
    for (const std::string* stream : {&run->out, &run->err}) {
      EXPECT_TRUE(foundation::isValidUTF8(*stream)) << *stream;
      EXPECT_EQ(stream->find("\xc2\x9b"), std::string::npos) << "a control reaches the terminal";
      for (const std::string& mark : marks) EXPECT_EQ(stream->find(mark), std::string::npos) << *stream;
    }
    for (const Value& line : jsonLines(run->out)) {
      if (line["event"].asString() != "listState") continue;
      const auto id = line["id"].asString();
      const auto named = std::find_if(lists.begin(), lists.end(), [&](const auto& list) { return list.first == id; });
      ASSERT_NE(named, lists.end()) << run->out;
      EXPECT_EQ(line["name"].asString(), named->second);
    }
  }

  std::vector<std::pair<std::string, std::string>> listed;
  for (const Value& line : jsonLines(listing.out)) {
    listed.emplace_back(line["id"].asString().value_or("?"), line["name"].asString().value_or("?"));
  }
  EXPECT_EQ(listed, lists) << listing.out;
  const Value stateJSON = parseJSON(state.out);
  EXPECT_EQ(stateJSON["extConfigIDs"], Value(foundation::Array{"список-1"})) << state.out;
  EXPECT_EQ(stateJSON["whitelist"][0]["url"].asString(), "ÜBER.de") << state.out;
  const std::vector<Value> entriesListed = jsonLines(whitelist.out);
  ASSERT_EQ(entriesListed.size(), 1u) << whitelist.out;
  EXPECT_EQ(entriesListed[0]["url"].asString(), "ÜBER.de");
}

}  // namespace

namespace {

// Each message of a failure says what failed and what to do, through the real programs.
TEST_F(FendrelCommandLineMessagesTest, FailuresAreToldAsWhatTheyAre) {
  const std::string app = std::filesystem::path(FENDREL_BINARY).parent_path().string() + "/fendrel-app";
  writeText(work_ + "/a-file", "x");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"a port out of range", {FENDREL_BINARY, "launch"}, {{"FENDREL_CONFIG_BASES", "http://127.0.0.1:99999/"}}, 2,
       "the port 99999 of 'http://127.0.0.1:99999/' is out of range (1 to 65535)"},
      {"bases that are only a comma", {FENDREL_BINARY, "launch"}, {{"FENDREL_CONFIG_BASES", ","}}, 2,
       "FENDREL_CONFIG_BASES: the value names no base URL"},
      {"bases set empty", {app, "--headless"}, {{"FENDREL_CONFIG_BASES", ""}}, 2,
       "FENDREL_CONFIG_BASES: the value is empty"},
      {"a DSN that is none", {FENDREL_BINARY, "launch"}, {{"FENDREL_DSN", "not-a-dsn"}}, 2,
       "FENDREL_DSN is not a crash-reporting address: "},
      {"a DSN that is none, in the window's program", {app, "--headless"}, {{"FENDREL_DSN", "http://host/1"}}, 2,
       "FENDREL_DSN is not a crash-reporting address: User component of DSN is missing"},
      {"a DSN whose key is no key", {FENDREL_BINARY, "launch"}, {{"FENDREL_DSN", "http://x@127.0.0.1:9/42"}}, 2,
       "FENDREL_DSN is not a crash-reporting address: Public key of DSN is not 32 hexadecimal digits"},
      {"a DSN whose key is no key, in the window's program", {app, "--headless"},
       {{"FENDREL_DSN", "http://0123456789abcdef@127.0.0.1:9/42"}}, 2,
       "Public key of DSN is not 32 hexadecimal digits (it has 16 characters)"},
      {"a device root under a file", {FENDREL_BINARY, "--device", work_ + "/a-file/device", "launch"}, {}, 1,
       work_ + "/a-file is not a folder, so the device root " + work_ + "/a-file/device cannot be made in it"},
      {"the window's program under a file too", {app, "--headless", "--device", work_ + "/a-file/device"}, {}, 1,
       work_ + "/a-file is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = environment();
    for (const auto& [key, value] : c.environment) env[key] = value;
    ChildRun run = testing_support::runProgram(c.args, env, work_);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.said));
  }

  // With no configuration host set and nothing fetched before, a launch says so at once.
  auto unset = environment();
  unset.erase("FENDREL_CONFIG_BASES");
  ChildRun placeholders = testing_support::runProgram({FENDREL_BINARY, "launch"}, unset, work_);
  EXPECT_EQ(placeholders.status, 1);
  EXPECT_THAT(placeholders.err, HasSubstr("no configuration host is set (FENDREL_CONFIG_BASES is unset"));
}

TEST_F(FendrelCommandLineMessagesTest, ListsAndDatesAreToldAsWhatTheyAre) {
  // No whitelist was ever stored: no date is shown for it.
  ChildRun first = fendrel({"state"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(parseJSON(first.out)["whitelistDate"].isNull()) << first.out;
  EXPECT_TRUE(parseJSON(first.out)["whitelistCompiledDate"].isNull());

  // A page in place of the list, and a list server that is down: each named with the address asked.
  answer("a.json", {200, "<!DOCTYPE html><html><body>Sign in</body></html>", "text/html"});
  answer("b.json", {500, "oops", "text/plain"});
  ChildRun launch = fendrel({"launch"});
  EXPECT_EQ(launch.status, 1);
  EXPECT_THAT(launch.err, HasSubstr("but none of the rules of these enabled lists: 'list-a' (" + base() +
                                    "Skyvane/lists/a.json answered with a web page, not a rule list)"));
  ChildRun enable = fendrel({"enable", "list-b"});
  EXPECT_EQ(enable.status, 1);
  EXPECT_THAT(enable.err, HasSubstr("cannot download " + base() + "Skyvane/lists/b.json: the server answered with status 500"));
  EXPECT_THAT(enable.err, HasSubstr("compiled as soon as a download of it brings a rule list"));

  // An answer that is no configuration gives the same reason in its event line as in the human one.
  server_->server().Get("/text/Skyvane/config1.7.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("just words", "text/plain");
  });
  ChildRun offline = fendrel({"launch"}, base() + "text/");
  auto failed = eventLines(offline.out, "configurationAttemptFailed");
  ASSERT_FALSE(failed.empty()) << offline.out;
  const std::string reason = failed[0]["error"].asString().value_or("(none)");
  EXPECT_NE(reason, "(none)");
  EXPECT_THAT(offline.err, HasSubstr(reason.ends_with('.') ? reason.substr(0, reason.size() - 1) : reason));

  // A demo leaves no temporary device root behind.
  ChildRun demo = testing_support::runProgram({FENDREL_BINARY, "--timeout", "90", "demo"}, environment(), work_);
  EXPECT_EQ(demo.status, 0) << demo.err;
  EXPECT_THAT(demo.out, HasSubstr("(removed as the demo ends"));
  for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("fendrel-demo-")) << entry.path();
  }
}

}  // namespace

namespace {

TEST_F(FendrelCommandLineMessagesTest, OutOfDescriptorsALaunchDoesNotDenyTheConfigurationFetchedBefore) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  // Under these limits a launch runs offline from the stored configuration, or cannot read it
  // either; in that case it must not say that none was fetched before. Which limit gives which
  // depends on the descriptors the program's libraries take, so a few are tried.
  int deniedRuns = 0;
  for (const int limit : {6, 7, 8, 9}) {
    SCOPED_TRACE(limit);
    ChildRun limited = testing_support::runProgram(
        {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$@\"", "sh", FENDREL_BINARY, "--timeout",
         "10", "launch"},
        environment(), work_);
    if (limited.err.find("no configuration is known") == std::string::npos ||
        limited.err.find("(EMFILE)") == std::string::npos) {
      continue;
    }
    ++deniedRuns;
    EXPECT_EQ(limited.status, 1);
    EXPECT_THAT(limited.err, Not(HasSubstr("none was fetched before")));
    EXPECT_THAT(limited.err, HasSubstr("the settings file that keeps the configuration fetched before could not be "
                                       "read either"));
  }
  RecordProperty("runsWithoutTheStoredConfiguration", deniedRuns);
}

}  // namespace
