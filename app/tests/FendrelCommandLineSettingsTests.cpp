// The settings: changes made by processes at the same time, a change that cannot be stored,
// unreadable settings, and the command line's usage errors.

#include "app/tests/FendrelCommandLineTest.h"
#include "testing/WaitUntil.h"

namespace {

using namespace fendrel::command_line_testing;

using FendrelCommandLineSettingsTest = FendrelCommandLineTest;

// The rounds run as six runs of five, each on a device root of its own, so that they can run in
// parallel: every round waits its turn at the browser's compiler four times.
class FendrelCommandLineRoundsTest : public FendrelCommandLineTest, public ::testing::WithParamInterface<int> {};

TEST_P(FendrelCommandLineRoundsTest, ChangesMadeByProcessesAtTheSameTimeAreAllKept) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  // Each round adds two sites and enables (then, next round, disables) two lists at once; the
  // settings must hold every change afterwards.
  std::vector<std::string> sites;
  const int first = GetParam();
  for (int round = first; round < first + 5; ++round) {
    SCOPED_TRACE(round);
    const std::string a = "a" + std::to_string(round) + ".example", b = "b" + std::to_string(round) + ".example";
    // Each run begins by enabling, from the lists a launch enables.
    const bool enabling = (round - first) % 2 == 0;
    const char* verb = enabling ? "enable" : "disable";
    auto runs = fendrelAtOnce({{"whitelist", "add", a}, {"whitelist", "add", b}, {verb, "list-b"}, {verb, "list-c"}});
    for (const ChildRun& run : runs) EXPECT_EQ(run.status, 0) << run.err;
    sites.push_back(a);
    sites.push_back(b);

    const foundation::Dictionary settings = storedSettings();
    std::set<std::string> stored;
    for (const Value& entry : settings["whitelist"].array() ? *settings["whitelist"].array() : foundation::Array())
      stored.insert(entry["url"].asString().value_or(""));
    EXPECT_EQ(stored, std::set<std::string>(sites.begin(), sites.end()));
    std::set<std::string> enabled;
    for (const Value& id : settings["extConfigIDs"].array() ? *settings["extConfigIDs"].array() : foundation::Array())
      enabled.insert(id.asString().value_or(""));
    const std::set<std::string> expected =
        enabling ? std::set<std::string>{"list-a", "list-b", "list-c"} : std::set<std::string>{"list-a"};
    EXPECT_EQ(enabled, expected);
    // One launch count per process.
    EXPECT_EQ(settings["launchCount"].asInt64(), 1 + 4 * (round - first + 1));
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, FendrelCommandLineRoundsTest, ::testing::Values(0, 5, 10, 15, 20, 25));

TEST_F(FendrelCommandLineSettingsTest, ChangeThatCannotBeStoredFailsAndIsNotCompiled) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  const std::string output = outputText();
  const std::string applied = appliedText();
  // A folder in place of the settings' lock file makes every write fail, even for root, while
  // the settings stay readable.
  const std::string lock = container(std::string("Library/Preferences/") + kGroup + ".plist.lock");
  std::filesystem::remove(lock);
  std::filesystem::create_directory(lock);

  const std::vector<std::string> changes[] = {{"whitelist", "add", "s.example"}, {"enable", "list-b"}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change[0]);
    ChildRun run = fendrel(change);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("error: cannot " + change[0]));
    EXPECT_THAT(run.err, HasSubstr("the settings cannot be stored"));
    EXPECT_THAT(run.err, HasSubstr("warning: cannot store the launch count"));
    EXPECT_TRUE(eventLines(run.out, "reload").empty()) << run.out;
    EXPECT_EQ(outputText(), output);
    EXPECT_EQ(appliedText(), applied);
  }
  // The window's program runs on without its launch count and says so as it says its warnings.
  const std::string appBinary = std::filesystem::path(FENDREL_BINARY).parent_path().string() + "/fendrel-app";
  const pid_t app = testing_support::startProgram({appBinary, "--headless"}, environment(), work_);
  ASSERT_GT(app, 0);
  const bool started = testing_support::waitUntil(testing_support::FilesIn{{work_}}, [&] {
    return readText(work_ + "/stderr").find("started without a window") != std::string::npos;
  });
  ::kill(app, SIGTERM);
  const ChildRun appRun = testing_support::finishProgram(app, work_);
  ASSERT_TRUE(started) << appRun.err;
  EXPECT_THAT(appRun.err, HasSubstr("fendrel-app: warning: cannot store the launch count: "));
  std::filesystem::remove(lock);
  ChildRun state = fendrel({"state"});
  ASSERT_EQ(state.status, 0) << state.err;
  Value settings = parseJSON(state.out);
  EXPECT_EQ(settings["whitelist"], Value(foundation::Array{}));
  EXPECT_EQ(settings["extConfigIDs"], Value(foundation::Array{"list-a"}));
}

TEST_F(FendrelCommandLineSettingsTest, UnreadableSettingsAreKeptAsideAndReportedOnce) {
  ASSERT_EQ(fendrel({"whitelist", "add", "s.example"}).status, 0);
  const std::string settings = container(std::string("Library/Preferences/") + kGroup + ".plist");
  const std::string damaged = readText(settings).substr(0, 20);
  writeText(settings, damaged);

  ChildRun run = fendrel({"launch"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string notice = "the settings file " + settings + " cannot be read";
  EXPECT_THAT(run.err, HasSubstr(notice));
  EXPECT_EQ(run.err.find(notice), run.err.rfind(notice)) << "said more than once";
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(container("Library/Preferences"))) {
    if (entry.path().filename().string().find(".plist.corrupt-") != std::string::npos) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readText(kept[0]), damaged);
  EXPECT_THAT(run.err, HasSubstr(kept[0]));
  // The app went on from its defaults: a first launch again, with a whitelist of none.
  EXPECT_EQ(storedSettings()["launchCount"].asInt64(), 1);
  EXPECT_EQ(fendrel({"launch"}).err.find("cannot be read"), std::string::npos);
}

TEST_F(FendrelCommandLineSettingsTest, UsageErrorsExitTwoAndHelpExitsZero) {
  // The parser's messages are covered case by case in-process; this is how the program reports one.
  ChildRun run = fendrel({"lanch"});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("unknown command 'lanch' (did you mean 'launch'?)"));
  EXPECT_THAT(run.err, HasSubstr("Try 'fendrel --help' for more information."));
  EXPECT_FALSE(std::filesystem::exists(root_)) << "a usage error must not touch the device";
  ChildRun help = fendrel({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: fendrel [OPTION]... COMMAND"));
  EXPECT_THAT(help.out, HasSubstr("lists, state and whitelist list only read what earlier launches stored"));

  // Every program prints its help to standard output and exits 0, with either spelling.
  const std::string bin = std::filesystem::path(FENDREL_BINARY).parent_path();
  for (const char* program : {"fendrel", "fendrel-app", "fendrel-extension-host", "fendrel-report"}) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(program) + " " + flag);
      ChildRun run = testing_support::runProgram({bin + "/" + program, flag}, environment(), work_);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_THAT(run.out, HasSubstr(std::string("Usage: ") + program));
      EXPECT_EQ(run.err, "");
    }
  }

  // A device root that is a file is refused as what it is.
  writeText(root_, "not a folder");
  ChildRun file = fendrel({"launch"});
  EXPECT_EQ(file.status, 1);
  EXPECT_THAT(file.err, HasSubstr("fendrel: error: cannot prepare the device root: " + root_ +
                                  " is not a folder (give a folder with --device)"));
  EXPECT_EQ(readText(root_), "not a folder");
  ChildRun state = fendrel({"state"});
  EXPECT_EQ(state.status, 1);
  EXPECT_THAT(state.err, HasSubstr(root_ + " is not a folder"));
}

}  // namespace
