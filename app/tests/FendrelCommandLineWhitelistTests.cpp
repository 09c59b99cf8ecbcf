// The whitelist from the command line: what `whitelist add` stores, and how each compile rewrites
// the lists' domain conditions for it.

#include "app/core/tests/WhitelistSiteCases.h"
#include "app/tests/FendrelCommandLineTest.h"

namespace {

using namespace fendrel::command_line_testing;

using FendrelCommandLineWhitelistTest = FendrelCommandLineTest;

/// The JSON text of a rule's trigger condition `key` ("absent" when the rule has none).
std::string domains(const Value& rule, const char* key) {
  const Value& condition = rule["trigger"][key];
  if (condition.isAbsent()) return "absent";
  return foundation::JSONSerialization::dataWithJSONObject(condition).valueOr("unwritable");
}

TEST_F(FendrelCommandLineWhitelistTest, FirstLaunchCompilesTheFirstListAndTheWhitelistRewritesItsDomains) {
  ChildRun launch = fendrel({"launch"});
  ASSERT_EQ(launch.status, 0) << launch.err;
  EXPECT_EQ(eventLines(launch.out, "configuration").size(), 1u);
  EXPECT_FALSE(eventLines(launch.out, "busyOff").empty());

  // The first list in display order was enabled, downloaded, cached under its file name and is the
  // only one compiled; the browser applied exactly the bytes of "output.json".
  EXPECT_EQ(readText(container("Library/Caches/1700000000a.json")), kListA);
  EXPECT_EQ(appliedText(), outputText());
  Value rules = parseJSON(outputText());
  ASSERT_TRUE(rules.array());
  std::vector<std::string> types;
  for (const Value& rule : *rules.array()) types.push_back(rule["action"]["type"].asString().value_or(""));
  EXPECT_EQ(types, (std::vector<std::string>{"block", "css-display-none", "ignore-previous-rules"}));

  ChildRun add = fendrel({"whitelist", "add", "site.example"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(appliedText(), outputText());
  // The list's rules keep their own conditions; only an "if-domain" loses the whitelisted site.
  // The whitelist itself is one exception rule at the very end.
  EXPECT_EQ(domains(outputRule("ads\\.example"), "unless-domain"), "absent");
  EXPECT_EQ(domains(outputRule(".*"), "if-domain"), R"(["other.example"])");
  EXPECT_EQ(domains(outputRule("tracker\\.js"), "unless-domain"), R"(["kept.example"])");
  auto lastRule = [&] { return parseJSON(outputText()).array()->toVector().back(); };
  EXPECT_EQ(domains(lastRule(), "if-domain"), R"(["site.example"])");
  EXPECT_EQ(lastRule()["action"]["type"].asString(), "ignore-previous-rules");

  // Capitals are lower-cased, and WebKit takes the file.
  ChildRun caps = fendrel({"whitelist", "add", "Caps.Example"});
  EXPECT_EQ(caps.status, 0) << caps.err;
  EXPECT_THAT(caps.out, Not(HasSubstr("reloadFailed")));
  EXPECT_EQ(appliedText(), outputText());
  EXPECT_EQ(domains(lastRule(), "if-domain"), R"(["site.example","caps.example"])");

  ChildRun state = fendrel({"state"});
  ASSERT_EQ(state.status, 0) << state.err;
  Value settings = parseJSON(state.out);
  EXPECT_EQ(settings["extConfigIDs"], Value(foundation::Array{"list-a"}));
  EXPECT_EQ(settings["whitelist"].array()->size(), 2u);
  // Three launches: `state` only reads and is not counted.
  EXPECT_EQ(settings["launchCount"].asInt64(), 3);
  EXPECT_EQ(settings["whitelistDate"], settings["whitelistCompiledDate"]);
  EXPECT_EQ(settings["remoteSettings"]["analyticsEnabled"].asBool(), true);
  EXPECT_EQ(settings["remoteSettings"]["rateMinimumLaunches"].asInt64(), 5);

  ChildRun unknown = fendrel({"enable", "list-aa"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err,
              HasSubstr("unknown list ID (did you mean 'list-a'?); 'fendrel lists' prints the IDs of the catalogue"));
}

TEST_F(FendrelCommandLineWhitelistTest, WhitelistAddStoresTheSiteOfWhatWasTypedOrRefusesItWithExitTwo) {
  const auto cases = fendrel::test_support::whitelistSiteCases();
  // A refusal is a usage error, found before the app starts: nothing is stored, the device is
  // not even created. "--" lets a text that starts with '-' reach the rule.
  for (const auto& c : cases) {
    if (c.site) continue;
    SCOPED_TRACE(c.name);
    ChildRun add = fendrel({"whitelist", "add", "--", c.typed});
    EXPECT_EQ(add.status, 2) << add.err;
    EXPECT_THAT(add.err, HasSubstr("fendrel: cannot whitelist \""));
    EXPECT_THAT(add.err, HasSubstr(c.because));
    EXPECT_THAT(add.err, HasSubstr("Try 'fendrel --help'"));
    EXPECT_EQ(add.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(root_));

  std::vector<std::string> sites;
  for (const auto& c : cases) {
    if (!c.site) continue;
    SCOPED_TRACE(c.name);
    ChildRun add = fendrel({"whitelist", "add", "--", c.typed});
    ASSERT_EQ(add.status, 0) << add.err;
    auto said = eventLines(add.out, "whitelistSite");
    ASSERT_EQ(said.size(), 1u) << add.out;
    EXPECT_EQ(said[0]["site"].asString(), *c.site);
    if (std::find(sites.begin(), sites.end(), *c.site) == sites.end()) sites.push_back(*c.site);
  }
  // Stored as sites, each once, and in force in the browser: WebKit took every one of them.
  ChildRun list = fendrel({"whitelist", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> stored;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) stored.push_back(parseJSON(line)["url"].asString().value_or(""));
  EXPECT_EQ(stored, sites);
  EXPECT_EQ(appliedText(), outputText());
  const Value last = parseJSON(outputText()).array()->toVector().back();
  std::string expected = "[";
  for (const auto& site : sites) expected += (expected.size() > 1 ? ",\"" : "\"") + site + "\"";
  EXPECT_EQ(domains(last, "if-domain"), expected + "]");
}

TEST_F(FendrelCommandLineWhitelistTest, StoredEntriesThatStandForNoSiteStayAndEveryCompileAndStateNameThem) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  // As earlier versions stored what was typed: a page's address, which now whitelists its site,
  // and two texts that stand for no site, one of them disabled.
  foundation::UserDefaults settings(container(std::string("Library/Preferences/") + kGroup + ".plist"));
  ASSERT_TRUE(settings.set("whitelist", foundation::Array{
                                            foundation::Dictionary{{"url", "https://www.Example.org/page"}, {"enabled", true}},
                                            foundation::Dictionary{{"url", "not a site"}, {"enabled", true}},
                                            foundation::Dictionary{{"url", "x\"y"}, {"enabled", false}},
                                        }));
  for (int compile = 0; compile < 2; ++compile) {
    SCOPED_TRACE(compile);
    ChildRun run = fendrel({"compile", "--force"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("fendrel: warning: 1 whitelist entry stands for no site and whitelists nothing: "
                                   "\"not a site\" (a site name has no spaces)"));
    EXPECT_THAT(run.err, Not(HasSubstr("x\\\"y"))) << "a disabled entry takes no part in a compilation";
    EXPECT_EQ(domains(parseJSON(outputText()).array()->toVector().back(), "if-domain"), R"(["www.example.org"])");
  }

  ChildRun state = fendrel({"state"});
  ASSERT_EQ(state.status, 0) << state.err;
  Value stateJSON = parseJSON(state.out);
  EXPECT_EQ(stateJSON["whitelist"].array()->size(), 3u) << "nothing is dropped";
  EXPECT_EQ(stateJSON["unusableWhitelistEntries"],
            Value(foundation::Array{
                foundation::Dictionary{
                    {"index", 1}, {"url", "not a site"}, {"enabled", true}, {"reason", "a site name has no spaces"}},
                foundation::Dictionary{{"index", 2},
                                       {"url", "x\"y"},
                                       {"enabled", false},
                                       {"reason", "a site name has only letters, digits, '-' and '.', and '\"' is none "
                                                  "of them"}},
            }))
      << state.out;

  // A removal by position names the entry that stood there, in the verdict and in a result line.
  ChildRun remove = fendrel({"whitelist", "remove", "1"});
  ASSERT_EQ(remove.status, 0) << remove.err;
  EXPECT_THAT(remove.err, HasSubstr("fendrel: whitelist remove '1' (\"not a site\"): the change is stored"));
  const auto removed = eventLines(remove.out, "whitelistRemoved");
  ASSERT_EQ(removed.size(), 1u) << remove.out;
  EXPECT_EQ(removed[0]["index"].asInt64(), 1);
  EXPECT_EQ(removed[0]["url"].asString(), "not a site");
  EXPECT_EQ(parseJSON(fendrel({"state"}).out)["whitelist"].array()->size(), 2u);
}

}  // namespace
