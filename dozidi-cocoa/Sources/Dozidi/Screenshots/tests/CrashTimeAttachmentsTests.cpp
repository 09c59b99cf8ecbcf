// Real programs with screenshots and the view hierarchy on: a crash while the main thread draws
// text always ends with its signal and a report, and a hang that never ends is stored at once
// and delivered by the next start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/Gzip.h"
#include "testing/IngestionServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> filesIn(const std::string& root, const std::string& folderName) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
    if (it->is_regular_file() && it->path().parent_path().filename() == folderName) files.push_back(it->path());
  }
  return files;
}

// True when some file under `root` holds `text`.
/// True when a finished file under `root` holds `text`. The temporary file of an atomic write
/// still under way ("<name>.tmp-XXXXXX") is not stored yet: a process killed then leaves nothing.
bool someFileHolds(const std::string& root, const std::string& text) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
    if (it->path().filename().string().find(".tmp-") != std::string::npos) continue;
    if (it->is_regular_file() && testing_support::readText(it->path()).find(text) != std::string::npos) return true;
  }
  return false;
}

bool fileNamed(const std::string& root, const std::string& name) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
    if (it->path().filename() == name) return true;
  }
  return false;
}

// Kills every child still running when the bound passes, so a hang fails the test instead of
// stalling it.
class Watchdog {
 public:
  Watchdog(std::vector<pid_t> pids, std::chrono::seconds bound)
      : thread_([this, pids, bound] {
          const auto deadline = std::chrono::steady_clock::now() + bound;
          while (!done_.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          if (!done_.load()) {
            for (pid_t pid : pids) kill(pid, SIGKILL);
          }
        }) {}
  ~Watchdog() {
    done_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(CrashTimeAttachmentsTests, CrashWhileTheMainThreadDrawsEndsWithItsSignalAndAReport) {
  constexpr int kRuns = 20;
  testing_support::IngestionServer server;
  std::vector<testing_support::TemporaryFolder> roots(kRuns);
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i) {
    pids.push_back(testing_support::startProgram(
        {ATTACHMENT_CHILD, "crash", server.dsn("0123456789abcdef0123456789abcdef", "/42")},
        testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", roots[i].path()}}), roots[i].path()));
    ASSERT_GT(pids.back(), 0);
  }
  // A bounded capture adds at most two seconds to a crash.
  Watchdog watchdog(pids, std::chrono::seconds(60));
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const auto run = testing_support::finishProgram(pids[i], roots[i].path());
    EXPECT_EQ(run.status, 128 + SIGABRT) << run.err;
    const auto reports = filesIn(roots[i].path(), "Reports");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(testing_support::readText(reports[0]).find("thrown by a worker"), std::string::npos);
    // Each attachment is either there or named as left out.
    EXPECT_TRUE(fileNamed(roots[i].path(), "screenshot.png") || someFileHolds(roots[i].path(), "screenshot: "));
    EXPECT_TRUE(fileNamed(roots[i].path(), "view-hierarchy-0.txt") ||
                someFileHolds(roots[i].path(), "view hierarchy: "));
  }
}

TEST(CrashTimeAttachmentsTests, HangThatNeverEndsIsStoredAtOnceAndDeliveredByTheNextStart) {
  testing_support::IngestionServer server;
  testing_support::TemporaryFolder root;
  const std::string dsn = server.dsn("0123456789abcdef0123456789abcdef", "/42");
  // Nothing answers during the hang: the event must wait on disk.
  server.stop();
  const pid_t hung = testing_support::startProgram(
      {ATTACHMENT_CHILD, "hang", dsn}, testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root.path()}}),
      root.path());
  ASSERT_GT(hung, 0);
  bool stored = false;
  for (int i = 0; i < 400 && !stored; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stored = someFileHolds(root.path(), "App Hanging");
  }
  kill(hung, SIGKILL);
  const auto killed = testing_support::finishProgram(hung, root.path());
  ASSERT_TRUE(stored) << killed.err;
  EXPECT_EQ(killed.status, 128 + SIGKILL);

  ASSERT_TRUE(server.start());
  const auto next = testing_support::runProgram(
      {ATTACHMENT_CHILD, "start", dsn}, testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root.path()}}),
      root.path());
  EXPECT_EQ(next.status, 0) << next.err;
  bool delivered = false;
  for (const auto& request : server.requests()) {
    const auto body = testing_support::gunzip(request.body);
    if (body && body->find("App Hanging") != std::string::npos) delivered = true;
  }
  EXPECT_TRUE(delivered);
}

}  // namespace
