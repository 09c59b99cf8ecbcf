// A browser whose compiler keeps failing or crashes: the reload fails and the app still answers.

#include "app/tests/FendrelCommandLineTest.h"

namespace {

using namespace fendrel::command_line_testing;

using FendrelCommandLineBrowserFailureTest = FendrelCommandLineTest;

TEST_F(FendrelCommandLineBrowserFailureTest, BrowserThatKeepsFailingGivesErrRecompileSafariAndAFailedExit) {
  writeText(root_ + "/browser/control.json", R"({"failNextReloads": 3})");

  ChildRun launch = fendrel({"launch"});
  EXPECT_EQ(launch.status, 1) << launch.out;
  EXPECT_EQ(eventLines(launch.out, "reloadFailed").size(), 3u);
  // The busy state ends after the last retry.
  EXPECT_THAT(launch.out.substr(launch.out.rfind("busy")), HasSubstr("busyOff"));
  EXPECT_THAT(launch.err, HasSubstr("error: cannot"));
  EXPECT_THAT(tracked(), ::testing::Contains("errRecompileSafari"));
}

TEST_F(FendrelCommandLineBrowserFailureTest, BrowserCompilerThatCrashesFailsTheReloadAndTheAppStillAnswers) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  const std::string applied = appliedText();

  writeText(root_ + "/browser/control.json", R"({"compilerFault": "abort"})");
  ChildRun crashed = fendrel({"compile", "--force"});
  EXPECT_EQ(crashed.status, 1) << crashed.err;
  auto failures = eventLines(crashed.out, "reloadFailed");
  ASSERT_FALSE(failures.empty()) << crashed.out;
  EXPECT_THAT(failures[0]["error"]["description"].asString().value_or(""),
              HasSubstr("the browser's compiler stopped: signal 6"));
  EXPECT_THAT(crashed.err, HasSubstr("error: cannot compile: loading interrupted: the browser's compiler stopped"));
  EXPECT_EQ(appliedText(), applied);

  ChildRun state = fendrel({"state"});
  EXPECT_EQ(state.status, 0) << state.err;
  EXPECT_EQ(parseJSON(state.out)["extConfigIDs"], Value(foundation::Array{"list-a"}));

  std::filesystem::remove(root_ + "/browser/control.json");
  ChildRun compiled = fendrel({"compile", "--force"});
  EXPECT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_EQ(appliedText(), outputText());

  // A compiler that runs out of time even when asked with --force: the browser refuses that file
  // until it changes, so the run does not retry it only to be told to run the command just run.
  writeText(root_ + "/browser/control.json", R"({"compilerFault": "hang", "compilerTimeLimitSeconds": 1})");
  ChildRun slow = fendrel({"compile", "--force"});
  EXPECT_EQ(slow.status, 1) << slow.err;
  EXPECT_EQ(eventLines(slow.out, "reload").size(), 1u) << slow.out;
  EXPECT_THAT(slow.out, Not(HasSubstr("on this same rule file before")));
  EXPECT_THAT(slow.err, HasSubstr("the browser's compiler ran out of time on the rule file again, even with --force"));
  EXPECT_EQ(appliedText(), outputText());
}

}  // namespace
