/*
 * Runs parseCommandLine over tables of argument vectors and checks either the parsed result or the
 * usage error it returns. Accepted cases compare the command, its entry, the leftover arguments,
 * device, timeout and force flag. The help case checks only the help flag. Rejected cases compare
 * the error's domain, code and exact message. Each loop wraps its checks in SCOPED_TRACE with the
 * printed arguments, so a failure names the row that broke.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cli/CLIError.h"
#include "app/cli/CommandLine.h"

namespace fendrel::cli {
namespace {

// Rows that write 120 instead of kDefaultTimeoutSeconds tie those cases to that number, so
// changing the default means editing them too.
TEST(CommandLineTests, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::vector<std::string> arguments;
    std::optional<std::string> device;
    // Compared with EXPECT_EQ, so a value such as 2.5 from "--timeout=2.5" must parse to exactly
    // the same double.
    double timeoutSeconds;
    bool force;
  };
  const Case cases[] = {
      {{"launch"}, "launch", {}, std::nullopt, kDefaultTimeoutSeconds, false},
      // Options stand before or after the command, with their value attached or as the next word.
      {{"--device", "/d", "enable", "easylist"}, "enable", {"easylist"}, "/d", kDefaultTimeoutSeconds, false},
      {{"compile", "--force", "--timeout=2.5", "--device=/e"}, "compile", {}, "/e", 2.5, true},
      {{"whitelist", "add", "example.com"}, "whitelist", {"add", "example.com"}, std::nullopt, 120, false},
      {{"whitelist", "remove", "0"}, "whitelist", {"remove", "0"}, std::nullopt, 120, false},
      // After "--" a word that looks like an option is an argument.
      {{"whitelist", "add", "--", "--odd"}, "whitelist", {"add", "--odd"}, std::nullopt, 120, false},
      {{"disable", "-"}, "disable", {"-"}, std::nullopt, 120, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto parsed = parseCommandLine(c.args);
    // ASSERT ends this iteration before a failed result is dereferenced; the streamed error text
    // shows why parsing refused.
    ASSERT_TRUE(parsed) << parsed.error().localizedDescription();
    EXPECT_FALSE(parsed->help);
    EXPECT_EQ(parsed->command, c.command);
    // The entry is checked for null before its name is read, so a missing entry fails the case
    // instead of crashing the loop.
    ASSERT_NE(parsed->entry, nullptr);
    EXPECT_EQ(parsed->entry->name, c.command);
    EXPECT_EQ(parsed->arguments, c.arguments);
    EXPECT_EQ(parsed->device, c.device);
    EXPECT_EQ(parsed->timeoutSeconds, c.timeoutSeconds);
    EXPECT_EQ(parsed->force, c.force);
  }
}

// A help flag in front still succeeds with help set, even with a misspelled command and extra
// words that would otherwise be usage errors.
TEST(CommandLineTests, HelpWinsOverEverythingElse) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h", "lanch", "x", "y"}}) {
    auto parsed = parseCommandLine(args);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->help);
  }
}

// Messages are compared whole, so rewording any of them, including the "did you mean" suggestions,
// requires updating these rows.
TEST(CommandLineTests, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Covers empty input, misspelled commands and options, missing or empty values, timeouts that
  // are zero, infinite or suffixed, and positions that are non-numeric, negative or twenty digits
  // long.
  const Case cases[] = {
      {{}, "missing command"},
      {{"lanch"}, "unknown command 'lanch' (did you mean 'launch'?)"},
      {{"enable"}, "missing list ID for 'enable'"},
      {{"disable", ""}, "the list ID for 'disable' is empty"},
      {{"launch", "extra"}, "unexpected argument 'extra'"},
      {{"--devise", "/d", "launch"}, "unrecognized option '--devise' (did you mean '--device'?)"},
      {{"launch", "--device"}, "option '--device' needs a value"},
      {{"launch", "--device="}, "option '--device' needs a folder"},
      {{"launch", "--timeout", "0"}, "invalid timeout '0': expected a number of seconds above 0"},
      {{"launch", "--timeout=inf"}, "invalid timeout 'inf': expected a number of seconds above 0"},
      {{"launch", "--timeout=5s"}, "invalid timeout '5s': expected a number of seconds above 0"},
      {{"launch", "--force"}, "option '--force' applies only to 'compile'"},
      {{"whitelist"}, "missing whitelist action (list, add, remove, enable or disable)"},
      {{"whitelist", "ad", "x"}, "unknown whitelist action 'ad' (did you mean 'add'?)"},
      {{"whitelist", "add"}, "missing site for 'whitelist add'"},
      {{"whitelist", "add", ""}, "the site for 'whitelist add' is empty"},
      {{"whitelist", "enable"}, "missing position for 'whitelist enable'"},
      {{"whitelist", "list", "1"}, "unexpected argument '1'"},
      {{"whitelist", "remove", "first"}, "invalid position 'first': expected a whole number from 0"},
      {{"whitelist", "enable", "-1"}, "invalid position '-1': expected a whole number from 0"},
      {{"whitelist", "disable", "99999999999999999999"},
       "invalid position '99999999999999999999': expected a whole number from 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto parsed = parseCommandLine(c.args);
    ASSERT_FALSE(parsed);
    // Every usage failure must carry both kCommandLineErrorDomain and the kExitUsage code,
    // whatever its message.
    EXPECT_EQ(parsed.error().domain(), kCommandLineErrorDomain);
    EXPECT_EQ(parsed.error().code(), kExitUsage);
    EXPECT_EQ(parsed.error().localizedDescription(), c.message);
  }
}

}  // namespace
}  // namespace fendrel::cli
