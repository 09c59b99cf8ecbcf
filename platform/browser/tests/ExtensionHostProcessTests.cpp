// The browser's run of an extension host that misbehaves: each fault fails the request with the
// loading-interrupted error and its reason, within the time limit, and never hangs the browser.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/browser/BrowserError.h"
#include "platform/browser/detail/ExtensionHostProcess.h"

namespace {

/// Whether process `pid` exists and has not ended (a child not yet reaped has ended).
bool processRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

class ExtensionHostProcessTests : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fendrel-host-XXXXXX";
    work_ = ::mkdtemp(pattern);
    if (const char* previous = std::getenv("FENDREL_EXTENSION_HOST")) previousHost_ = previous;
  }
  void TearDown() override {
    if (previousHost_.empty()) {
      ::unsetenv("FENDREL_EXTENSION_HOST");
    } else {
      ::setenv("FENDREL_EXTENSION_HOST", previousHost_.c_str(), 1);
    }
    std::filesystem::remove_all(work_);
  }

  /// Makes the browser run a shell script with `body` as its extension host.
  void useHost(const std::string& body) {
    const std::string path = work_ + "/host.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    ::setenv("FENDREL_EXTENSION_HOST", path.c_str(), 1);
  }

  foundation::Result<browser::detail::HostAnswer> run(double timeLimitSeconds) {
    const browser::InstalledExtension extension{"com.morvit.Test.Blocker", work_ + "/plugin.so", work_};
    return browser::detail::runExtensionHost(extension, work_ + "/device", timeLimitSeconds);
  }

  std::string work_;
  std::string previousHost_;
};

TEST_F(ExtensionHostProcessTests, HostThatFailsToAnswerFailsTheRequestWithItsReason) {
  struct Case {
    const char* name;
    const char* script;
    const char* reason;
  };
  const Case cases[] = {
      {"crashes", "kill -SEGV $$", "the extension com.morvit.Test.Blocker ended with signal 11"},
      {"prints nothing", "exit 0", "the extension host gave no answer (exit status 0)"},
      {"fails with a message", "echo 'cannot load the plug-in' >&2; echo more >&2; exit 3",
       "the extension host gave no answer (cannot load the plug-in)"},
      {"prints no JSON", "echo hello", "the extension host gave no answer"},
      {"prints a JSON array", "echo '[1]'", "the extension host gave no answer"},
      {"answers without a rule file", "echo '{\"items\":[]}'", "answered without a rule file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useHost(c.script);
    auto answer = run(30);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().domain(), browser::kSFErrorDomain);
    EXPECT_NE(answer.error().localizedDescription().find(c.reason), std::string::npos)
        << answer.error().localizedDescription();
  }
}

TEST_F(ExtensionHostProcessTests, HostThatHangsIsKilledAtTheTimeLimit) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"keeps its output open", "exec sleep 120"},
      // Closed output is no answer yet: the host is still waited for, up to the limit.
      {"closes its output", "exec >&- 2>&-; exec sleep 120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useHost(c.script);
    const auto start = std::chrono::steady_clock::now();
    auto answer = run(0.5);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is(browser::kSFErrorDomain,
                                  static_cast<std::int64_t>(browser::SFErrorCode::LoadingInterrupted)));
    EXPECT_NE(answer.error().localizedDescription().find("did not answer in time"), std::string::npos)
        << answer.error().localizedDescription();
    // Far above a loaded machine's half second, far below the host's own end.
    EXPECT_LT(took, std::chrono::seconds(60));
  }
}

TEST_F(ExtensionHostProcessTests, HostThatAnswersAndThenLingersIsNotWaitedFor) {
  // The host answers, closes its output and goes on, as while its crash reporter sends a session
  // to a host that does not resolve. No request waits for that: each answer comes back while the
  // host still runs.
  const std::string pidFile = work_ + "/host.pid";
  useHost("echo $$ > '" + pidFile + "'; "
          "echo '{\"items\":[{\"attachments\":[{\"path\":\"/rules.json\",\"size\":7}]}]}'; "
          "exec >&- 2>&-; exec sleep 30");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto answer = run(20);
    pid_t host = 0;
    std::ifstream(pidFile) >> host;
    const bool lingering = host > 0 && processRuns(host);
    if (host > 0) ::kill(host, SIGKILL);
    ASSERT_TRUE(answer) << answer.error().localizedDescription();
    EXPECT_EQ(answer->attachmentPath, "/rules.json");
    EXPECT_TRUE(lingering) << "the request waited for the host to end";
  }
}

}  // namespace
