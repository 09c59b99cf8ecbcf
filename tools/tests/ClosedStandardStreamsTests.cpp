// Starts each program of the system with one of its standard streams closed, as `prog 2>&-` does,
// or with standard output on a full device. A closed descriptor must not be taken by the next file
// the program opens (its lines would land in that file), and a result that cannot be written is a
// failed run, said on standard error with the reason of the write.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

using ::testing::HasSubstr;

struct Case {
  std::string name;
  std::vector<std::string> arguments;  ///< the program's path first
  /// A shell redirection applied to the program alone: "0<&-", ">&-", "2>&-" or ">/dev/full".
  std::string redirection;
  int status;
  /// Text the stream left open must hold (standard error when standard output is redirected,
  /// else standard output), or "" for none.
  std::string said;
  /// Text of the program's lines that no file under the work folder may hold.
  std::string inNoFile;
};

class ClosedStandardStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(bundle_);
    std::ofstream(bundle_ + "/Info.json") << R"({"CFBundleIdentifier": "ext.id"})";
    std::ofstream(bundle_ + "/rules.json") << R"([{"trigger":{"url-filter":"ads"},"action":{"type":"block"}}])";
    std::ofstream(work_ + "/source.json") << R"([{"trigger":{"url-filter":"ads"},"action":{"type":"block"}}])";
  }

  testing_support::ProgramRun run(const Case& c) {
    // The shell applies the redirection to the program alone; runProgram's own files stand for
    // the streams left open.
    std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + c.redirection};
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    return testing_support::runProgram(
        args,
        testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root_},
                                          {"FENDREL_CONFIG_BASES", "http://127.0.0.1:1"},
                                          {"FENDREL_DSN", ""}}),
        runs_.path());
  }

  /// The files under the work folder whose content holds `text`.
  std::vector<std::string> filesHolding(const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(work_, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
      if (testing_support::readText(it->path().string()).find(text) != std::string::npos) {
        found.push_back(it->path().string());
      }
    }
    return found;
  }

  testing_support::TemporaryFolder workFolder_{"fendrel-closed-streams"};
  testing_support::TemporaryFolder runs_{"fendrel-closed-streams-runs"};
  std::string work_ = workFolder_.path();
  std::string root_ = work_ + "/device";
  std::string bundle_ = work_ + "/Quellbox.appex";
};

TEST_F(ClosedStandardStreamsTest, EachProgramKeepsItsLinesOutOfItsFilesAndFailsWhenItsResultIsLost) {
  // Nothing listens at port 1: the reporter's envelopes stay undelivered.
  const std::string dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:1/42";
  const std::string report = FENDREL_REPORT_TOOL, browser = FENDREL_BROWSER_TOOL, app = FENDREL_APP;
  const std::string host = FENDREL_EXTENSION_HOST, compiler = FENDREL_BROWSER_COMPILER;
  const std::string plugin = FENDREL_TEST_PLUGIN;
  ASSERT_EQ(run({"install", {browser, "install", "ext.id", plugin, bundle_}, "", 0, "", ""}).status, 0);
  const std::string store = work_ + "/store";
  std::filesystem::create_directories(store);

  const Case cases[] = {
      // fendrel: a command that opens its lock, main loop and watches before it says how it ended.
      {"fendrel, error closed", {FENDREL_BINARY, "whitelist", "add", "example.org"}, "2>&-", 1, "", "fendrel:"},
      {"fendrel, output closed", {FENDREL_BINARY, "whitelist", "add", "example.org"}, ">&-", 1, "fendrel:", "\"event\""},
      {"fendrel, input closed", {FENDREL_BINARY, "whitelist", "add", "example.org"}, "0<&-", 1, "\"event\"", ""},
      {"fendrel help, output closed", {FENDREL_BINARY, "--help"}, ">&-", 1, "Bad file descriptor", ""},
      // fendrel-report: its diagnostics once went into its own sending.lock.
      {"report, error closed", {report, "--dsn", dsn, "--flush", "1"}, "2>&-", 1, "captured 1 event", "not delivered"},
      {"report, output closed", {report, "--dsn", dsn, "--flush", "1"}, ">&-", 1,
       "cannot write the summary to standard output: Bad file descriptor", "captured 1 event"},
      {"report, output full", {report, "--dsn", dsn, "--flush", "1"}, ">/dev/full", 1,
       "cannot write the summary to standard output: No space left on device", ""},
      {"report, input closed", {report, "--dsn", dsn, "--flush", "1"}, "0<&-", 1, "captured 1 event", ""},
      // fendrel-browser: a reload done whose line reaches nobody is a failed run.
      {"browser reload, output closed", {browser, "reload", "ext.id"}, ">&-", 1,
       "cannot write to standard output: Bad file descriptor", "reloaded ext.id"},
      {"browser reload, output full", {browser, "reload", "ext.id"}, ">/dev/full", 1,
       "cannot write to standard output: No space left on device", ""},
      {"browser reload, error closed", {browser, "reload", "ext.id"}, "2>&-", 0, "reloaded ext.id", ""},
      {"browser failure, error closed", {browser, "reload", "other.id"}, "2>&-", 1, "", "fendrel-browser:"},
      {"browser reload, input closed", {browser, "reload", "ext.id"}, "0<&-", 0, "reloaded ext.id", ""},
      // fendrel-app: its help is its whole result.
      {"app help, output closed", {app, "--help"}, ">&-", 1, "Bad file descriptor", ""},
      {"app help, output full", {app, "--help"}, ">/dev/full", 1, "No space left on device", ""},
      {"app usage error, error closed", {app, "--bogus"}, "2>&-", 2, "", ""},
      // The browser's own helpers answer on standard output.
      {"extension host, output closed", {host, plugin, bundle_}, ">&-", 1, "", "\"attachments\""},
      {"extension host, error closed", {host, plugin, bundle_}, "2>&-", 0, "\"attachments\"", ""},
      {"extension host, input closed", {host, plugin, bundle_}, "0<&-", 0, "\"attachments\"", ""},
      {"extension host help, output closed", {host, "--help"}, ">&-", 1, "", ""},
      {"compiler, output closed", {compiler, store, "ext.id", work_ + "/source.json"}, ">&-", 1, "", "\"compiled\""},
      {"compiler, error closed", {compiler, store, "ext.id", work_ + "/source.json"}, "2>&-", 0, "\"compiled\":true", ""},
      {"compiler, input closed", {compiler, store, "ext.id", work_ + "/source.json"}, "0<&-", 0, "\"compiled\":true", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ran = run(c);
    EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
    const bool outputRedirected = c.redirection.starts_with(">");
    if (!c.said.empty()) EXPECT_THAT(outputRedirected ? ran.err : ran.out + ran.err, HasSubstr(c.said));
    if (!c.inNoFile.empty()) EXPECT_THAT(filesHolding(c.inNoFile), ::testing::IsEmpty());
  }
}

}  // namespace
