// What is compiled for the browser and kept: a list stored but never compiled, rules the browser
// would refuse, a write stopped by the file size limit, and changes the browser can never take.

#include "app/tests/FendrelCommandLineTest.h"

namespace {

using namespace fendrel::command_line_testing;

using FendrelCommandLineCompileTest = FendrelCommandLineTest;

TEST_F(FendrelCommandLineCompileTest, AnEnabledListStoredButNeverCompiledIsCompiledByTheNextLaunch) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  // The browser stops answering: `enable` stores the list, then waits for a reload that never
  // comes, and ends before its compilation reached the browser.
  writeText(root_ + "/browser/control.json", R"({"neverAnswer": true})");
  ChildRun stopped = fendrel({"enable", "list-b", "--timeout", "15"});
  EXPECT_NE(stopped.status, 0);
  EXPECT_THAT(appliedText(), Not(HasSubstr("beacon")));

  std::filesystem::remove(root_ + "/browser/control.json");
  ChildRun launch = fendrel({"launch"});
  ASSERT_EQ(launch.status, 0) << launch.err;
  EXPECT_EQ(eventLines(launch.out, "reload").size(), 1u);
  EXPECT_THAT(appliedText(), HasSubstr("beacon"));
  EXPECT_EQ(appliedText(), outputText());

  // Nothing changed since: the next launch compiles nothing.
  ChildRun again = fendrel({"launch"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(eventLines(again.out, "reload").empty());
}

/// What `fendrel state` says waits to be applied.
Value waitsToBeApplied(const ChildRun& state) {
  EXPECT_EQ(state.status, 0) << state.err;
  return parseJSON(state.out)["waitsToBeApplied"];
}

TEST_F(FendrelCommandLineCompileTest, ACompileEndsByWhatTheBrowserTookAndTheBrowsersOwnReloadOfTheStoredRulesCounts) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  // Another program stored a whitelist entry and ended before the browser took it.
  foundation::UserDefaults settings(container(std::string("Library/Preferences/") + kGroup + ".plist"));
  ASSERT_TRUE(settings.set("whitelist", foundation::Array{foundation::Dictionary{{"url", "fail.example.com"}, {"enabled", true}}}));
  ASSERT_TRUE(settings.set("whitelistDate", Value(foundation::Date::now())));

  // The browser refuses every reload: the compile must not pass for done.
  writeText(root_ + "/browser/control.json", R"({"failNextReloads": 40})");
  ChildRun compile = fendrel({"compile"});
  EXPECT_EQ(compile.status, 1) << compile.err;
  EXPECT_THAT(compile.err, HasSubstr("fendrel: error: cannot compile: the browser does not have the whitelist as stored "
                                     "(loading interrupted: failure injected by control.json); the change waits to be "
                                     "applied; a running `fendrel-app` applies it as soon as the browser takes it"));
  EXPECT_THAT(appliedText(), Not(HasSubstr("fail.example.com")));
  EXPECT_EQ(waitsToBeApplied(fendrel({"state"})), Value(foundation::Array{"whitelist"}));

  // The browser's own reload hands it the rule file built from the stored settings: it has them.
  std::filesystem::remove(root_ + "/browser/control.json");
  const std::string browser = std::filesystem::path(FENDREL_BINARY).parent_path().string() + "/fendrel-browser";
  ChildRun reload = testing_support::runProgram({browser, "reload", kExtension}, environment(), work_);
  ASSERT_EQ(reload.status, 0) << reload.err;
  EXPECT_THAT(appliedText(), HasSubstr("fail.example.com"));
  EXPECT_EQ(waitsToBeApplied(fendrel({"state"})), Value(foundation::Array{}));
  ChildRun again = fendrel({"compile"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(eventLines(again.out, "reload").empty()) << again.out;
}

// The catalogue with a newer version of list A, the list a first launch enables.
constexpr const char* kConfigWithNewerListA = R"({
 "cloudConfig": {"analyticsEnabled": true},
 "lists": [
  {"objectId": "list-a", "name": "A", "desc": "a", "num": 1, "count": 1, "modifiedAt": 1700009000,
   "iconUrl": "/Skyvane/icons/a.png", "attachmentUrl": "/Skyvane/lists/a.json"}
 ],
 "apps": []
})";

TEST_F(FendrelCommandLineCompileTest, ANewVersionOfAnEnabledListWaitsUntilTheBrowserTakesIt) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  ASSERT_THAT(appliedText(), HasSubstr(R"(tracker\\.js)"));
  // The server publishes new content of list A under a newer "modifiedAt".
  answer("a.json", {200, R"([{"trigger": {"url-filter": "fresh\\.example"}, "action": {"type": "block"}}])"});
  server_->server().Get("/newer/Skyvane/config1.7.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kConfigWithNewerListA, "application/json");
  });
  const std::string newer = base() + "newer/";

  // The start that downloads it cannot hand it to the browser, and says what the browser lacks.
  writeText(root_ + "/browser/control.json", R"({"failNextReloads": 40})");
  ChildRun launch = fendrel({"launch"}, newer);
  EXPECT_EQ(launch.status, 1) << launch.err;
  ASSERT_THAT(cachedFiles(), ::testing::Contains("1700009000a.json")) << launch.err;
  EXPECT_THAT(launch.err, HasSubstr("fendrel: error: cannot bring the browser's rules up to date: the browser does not "
                                    "have the enabled lists as stored ('list-a' waits; loading interrupted: failure "
                                    "injected by control.json)"));
  EXPECT_THAT(launch.err, Not(HasSubstr("which hold the stored lists")));
  EXPECT_THAT(appliedText(), Not(HasSubstr("fresh")));

  // Every program judges it waiting, and a plain compile applies it.
  std::filesystem::remove(root_ + "/browser/control.json");
  ChildRun state = fendrel({"state"});
  EXPECT_EQ(waitsToBeApplied(state), Value(foundation::Array{"enabledLists"}));
  EXPECT_EQ(parseJSON(state.out)["listsWaitingToBeApplied"], Value(foundation::Array{"list-a"})) << state.out;
  ChildRun compile = fendrel({"compile"}, newer);
  EXPECT_EQ(compile.status, 0) << compile.err;
  EXPECT_EQ(eventLines(compile.out, "reload").size(), 1u) << compile.out;
  EXPECT_THAT(appliedText(), HasSubstr("fresh"));
  EXPECT_THAT(appliedText(), Not(HasSubstr("tracker")));
  ChildRun after = fendrel({"state"});
  EXPECT_EQ(waitsToBeApplied(after), Value(foundation::Array{}));
  EXPECT_EQ(parseJSON(after.out)["listsWaitingToBeApplied"], Value(foundation::Array{})) << after.out;
}

// The catalogue without list A, the list a first launch enables.
constexpr const char* kConfigWithoutListA = R"({
 "cloudConfig": {"analyticsEnabled": true},
 "lists": [
  {"objectId": "list-b", "name": "B", "desc": "b", "num": 2, "count": 1, "modifiedAt": 1700000200,
   "iconUrl": "/Skyvane/icons/b.png", "attachmentUrl": "/Skyvane/lists/b.json"}
 ],
 "apps": []
})";

TEST_F(FendrelCommandLineCompileTest, AnEnabledListThatLeavesTheCatalogueLeavesTheBrowserAndCanBeDisabled) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  ASSERT_THAT(appliedText(), HasSubstr(R"(tracker\\.js)"));
  server_->server().Get("/shrunk/Skyvane/config1.7.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kConfigWithoutListA, "application/json");
  });
  const std::string shrunk = base() + "shrunk/";

  // The start that learns of it compiles the list out, says so, and succeeds.
  ChildRun launch = fendrel({"launch"}, shrunk);
  EXPECT_EQ(launch.status, 0) << launch.err;
  EXPECT_THAT(launch.err, HasSubstr("fendrel: warning: the enabled list 'list-a' has left the catalogue, so the browser "
                                    "has none of its rules; `fendrel disable list-a` clears it"));
  EXPECT_THAT(appliedText(), Not(HasSubstr(R"(tracker\\.js)")));
  EXPECT_EQ(appliedText(), outputText());
  EXPECT_EQ(waitsToBeApplied(fendrel({"state"})), Value(foundation::Array{}));

  ChildRun disable = fendrel({"disable", "list-a"}, shrunk);
  EXPECT_EQ(disable.status, 0) << disable.err;
  EXPECT_THAT(disable.err, HasSubstr("disable list 'list-a': the change is stored and the browser has it"));
  ChildRun state = fendrel({"state"});
  EXPECT_EQ(parseJSON(state.out)["extConfigIDs"], Value(foundation::Array{})) << state.out;
  EXPECT_EQ(waitsToBeApplied(state), Value(foundation::Array{}));
  ChildRun later = fendrel({"launch"}, shrunk);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_THAT(later.err, Not(HasSubstr("left the catalogue")));
}

TEST_F(FendrelCommandLineCompileTest, RuleTheBrowserWouldRefuseIsLeftOutAndNamedWithItsList) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  ChildRun enable = fendrel({"enable", "list-c"});
  ASSERT_EQ(enable.status, 0) << enable.err;
  auto leftOut = eventLines(enable.out, "rulesLeftOut");
  ASSERT_EQ(leftOut.size(), 1u) << enable.out;
  EXPECT_EQ(leftOut[0]["list"].asString(), "list-c");
  EXPECT_EQ(leftOut[0]["name"].asString(), "C");
  EXPECT_EQ(leftOut[0]["count"].asInt64(), 1);
  EXPECT_EQ(leftOut[0]["reasons"]["the url-filter is not a regular expression the browser supports"].asInt64(), 1);
  // The rest reached the browser.
  EXPECT_EQ(appliedText(), outputText());
  EXPECT_NE(outputText().find("pixel"), std::string::npos);
  EXPECT_EQ(outputText().find("banners"), std::string::npos);
}

TEST_F(FendrelCommandLineCompileTest, WriteStoppedByTheFileSizeLimitFailsWithAMessageAndLeavesNoTemporaryFile) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  // What a run killed in the middle of its writes left behind.
  const std::string leftovers[] = {container(std::string("Library/Preferences/") + kGroup + ".plist.tmp-Ab12Cd"),
                                   container("Library/Caches/1700000200b.json.tmp-Ab12Cd"),
                                   container("output.json.tmp-Ab12Cd")};
  for (const auto& path : leftovers) writeText(path, "half written");

  // Only the program runs under the limit; what it prints reaches the test through a pipe.
  ChildRun limited = testing_support::runProgram(
      {"/bin/sh", "-c", "{ (ulimit -f 1 && exec \"$@\"); echo \"exit status $?\"; } 2>&1 | cat", "sh",
       FENDREL_BINARY, "--timeout", "90", "whitelist", "add", "x.example"},
      environment(), work_);
  EXPECT_THAT(limited.out, HasSubstr("exit status 1"));
  EXPECT_THAT(limited.out, HasSubstr("cannot whitelist add 'x.example'"));
  EXPECT_THAT(limited.out, HasSubstr("File too large"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/containers")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  ChildRun list = fendrel({"whitelist", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, Not(HasSubstr("x.example")));
}

/// A rule list of `count` blocking rules.
std::string manyRules(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"({"trigger":{"url-filter":"r)" + std::to_string(i) + R"(\\.example"},"action":{"type":"block"}})";
  }
  return text + "]";
}

TEST_F(FendrelCommandLineCompileTest, ChangeTheBrowserCanNeverTakeIsUndoneAndOneThatMayPassIsKept) {
  // List A keeps 3 rules; with B's 150,000 the browser's limit is passed by 3.
  answer("b.json", {200, manyRules(150000)});
  ChildRun launch = fendrel({"launch"});
  ASSERT_EQ(launch.status, 0) << launch.err;
  ASSERT_THAT(cachedFiles(), ::testing::Contains("1700000200b.json")) << launch.err;
  // The long download reported its progress as a percentage: whole numbers from 0 to 100.
  std::vector<std::int64_t> percents;
  for (const Value& line : eventLines(launch.out, "listState")) {
    if (line["state"].asString() != "Downloading") continue;
    ASSERT_TRUE(line["percent"].asInt64()) << foundation::JSONSerialization::dataWithJSONObject(line).valueOr("");
    percents.push_back(*line["percent"].asInt64());
  }
  ASSERT_FALSE(percents.empty()) << launch.out;
  EXPECT_GE(*std::min_element(percents.begin(), percents.end()), 0);
  EXPECT_LE(*std::max_element(percents.begin(), percents.end()), 100);
  EXPECT_GT(*std::max_element(percents.begin(), percents.end()), 1) << "a fraction, not a percentage";
  const std::string applied = appliedText();
  ChildRun refused = fendrel({"enable", "list-b"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("cannot enable list 'list-b': the rule file could not be compiled: too many rules: the enabled lists make 150003 rules, "
                                     "3 over the 150000 the browser takes ('list-a' (A) 3 rules, 'list-b' (B) 150000 "
                                     "rules); the change is undone"));
  EXPECT_TRUE(eventLines(refused.out, "reload").empty()) << "the browser is not asked to take such a file";
  EXPECT_EQ(appliedText(), applied);
  EXPECT_EQ(outputText(), applied);

  // The earlier state is in force: it is what the settings show, and later changes go through.
  ChildRun state = fendrel({"state"});
  ASSERT_EQ(state.status, 0) << state.err;
  EXPECT_EQ(parseJSON(state.out)["extConfigIDs"], Value(foundation::Array{"list-a"}));
  EXPECT_EQ(parseJSON(state.out)["waitsToBeApplied"], Value(foundation::Array{}));
  ChildRun added = fendrel({"whitelist", "add", "site.example"});
  EXPECT_EQ(added.status, 0) << added.err;

  // A browser that fails for a while: the change is kept and waits to be applied.
  writeText(root_ + "/browser/control.json", R"({"failNextReloads": 100})");
  ChildRun failing = fendrel({"whitelist", "add", "other.example"});
  EXPECT_EQ(failing.status, 1) << failing.err;
  EXPECT_THAT(failing.err, HasSubstr("the change is kept and waits to be applied"));
  ChildRun waiting = fendrel({"state"});
  ASSERT_EQ(waiting.status, 0) << waiting.err;
  EXPECT_EQ(parseJSON(waiting.out)["whitelist"].array()->size(), 2u);
  EXPECT_EQ(parseJSON(waiting.out)["waitsToBeApplied"], Value(foundation::Array{"whitelist"})) << waiting.out;
}

}  // namespace
