// The reporter's own folders hold whatever anyone put there: a FIFO, a link to /dev/zero or a
// 190 MiB file under the name of each file the reporter reads. The program's start still finishes
// in seconds, with its memory bounded, and clears what it met.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/IngestionServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

/// Longer than any start takes; a start that blocks or reads without end is ended here.
constexpr auto kStartBound = std::chrono::seconds(60);
/// Far above a start's own memory (tens of MiB), far below what reading the planted files takes.
constexpr long kMemoryBoundKiB = 150 * 1024;

enum class Kind { Fifo, LinkToZero, LinkOutside, Large };

/// What the links of Kind::LinkOutside name, and the bytes it must keep.
constexpr const char* kOutsideBytes = "a file outside the reporter's folders\n";

/// Puts `kind` at `path` in place of whatever is there; `outside` is the file a link names.
void plant(const fs::path& path, Kind kind, const fs::path& outside) {
  fs::remove_all(path);
  switch (kind) {
    case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    case Kind::LinkToZero: fs::create_symlink("/dev/zero", path); break;
    case Kind::LinkOutside: fs::create_symlink(outside, path); break;
    case Kind::Large: {
      std::ofstream(path).close();
      fs::resize_file(path, 190ull * 1024 * 1024);  // sparse: no disk taken
      break;
    }
  }
}

/// The peak resident memory of a process, from the kernel's record of it; -1 once it is gone.
long peakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class ReporterFoldersTests : public ::testing::TestWithParam<Kind> {
 protected:
  std::map<std::string, std::string> environment() const {
    return testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root_.path()},
                                             {"FENDREL_DSN", server_.dsn("0123456789abcdef0123456789abcdef", "/42")},
                                             {"FENDREL_CONFIG_BASES", "http://127.0.0.1:9/"},
                                             {"FENDREL_ANALYTICS_ENDPOINT", "http://127.0.0.1:9/"}});
  }

  /// Runs `fendrel state` to its end under a watchdog that ends it past the time or memory bound.
  /// Its exit status, and the peak of its resident memory.
  std::pair<int, long> runStart() {
    const pid_t pid = testing_support::startProgram({FENDREL_BINARY, "state"}, environment(), work_.path());
    if (pid <= 0) return {-1, 0};
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    long peak = 0;
    int status = 0;
    for (;;) {
      peak = std::max(peak, peakResidentKiB(pid));
      const pid_t ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == pid) break;
      if (std::chrono::steady_clock::now() > deadline || peak > 4 * kMemoryBoundKiB) {
        ADD_FAILURE() << "the start took longer than the bound or grew past it; ended";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rusage usage{};
    // The peak of every child waited for so far: the start just ended, and the small first one.
    if (::getrusage(RUSAGE_CHILDREN, &usage) == 0) peak = std::max(peak, usage.ru_maxrss);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), peak};
  }

  testing_support::TemporaryFolder root_{"reporter-folders"};
  testing_support::TemporaryFolder work_{"reporter-folders-run"};
  testing_support::IngestionServer server_;
};

TEST_P(ReporterFoldersTests, AStartPassesOverWhatStandsInPlaceOfItsFiles) {
  // A first start makes the folders.
  ASSERT_EQ(runStart().first, 0);
  const fs::path caches = fs::path(root_.path()) / "data/com.morvit.Fendrel/Library/Caches";
  fs::path dsnFolder;
  for (const auto& entry : fs::directory_iterator(caches / "io.dozidi")) {
    if (entry.is_directory()) dsnFolder = entry.path();
  }
  ASSERT_FALSE(dsnFolder.empty());
  const fs::path crash = caches / "DozidiCrash/Fendrel";
  ASSERT_TRUE(fs::is_directory(crash / "Reports"));

  const std::vector<fs::path> read = {
      dsnFolder / "app.state",
      dsnFolder / "session.current",
      dsnFolder / "lastInForeground.timestamp",
      dsnFolder / "timezone.offset",
      dsnFolder / "breadcrumbs.1.state",
      // Named so that it is the oldest envelope, the first one sent.
      dsnFolder / "envelopes/0000000001.000000-00000-00000000-0000-0000-0000-000000000000.json",
      caches / "INSTALLATION",
      crash / "Data/CrashState.json",
      crash / "Data/SentReports",
      crash / "Reports/Fendrel-report-0000000000000001.json",
      // Names the programs write under: the crash state's temporary name of earlier versions and
      // the lock files, which a start opens (making them when missing).
      crash / "Data/CrashState.json.tmp",
      crash / "Data/Sending.lock",
      dsnFolder / "runs/0.lock",
  };
  const fs::path outside = fs::path(work_.path()) / "outside";
  std::ofstream(outside) << kOutsideBytes;
  for (const auto& path : read) plant(path, GetParam(), outside);

  const auto [status, peak] = runStart();
  EXPECT_EQ(status, 0);
  EXPECT_LT(peak, kMemoryBoundKiB);
  // The files the start writes again are files again; the planted envelope is gone.
  for (const auto& path : {dsnFolder / "app.state", dsnFolder / "timezone.offset", crash / "Data/CrashState.json"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_LT(fs::file_size(path), 1024u * 1024u);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(read[5])));
  // Nothing was written through a link.
  EXPECT_EQ(testing_support::readText(outside), kOutsideBytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReporterFoldersTests,
                         ::testing::Values(Kind::Fifo, Kind::LinkToZero, Kind::LinkOutside, Kind::Large),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           switch (info.param) {
                             case Kind::Fifo: return "Fifo";
                             case Kind::LinkToZero: return "LinkToZero";
                             case Kind::LinkOutside: return "LinkOutside";
                             case Kind::Large: return "Large";
                           }
                           return "Unknown";
                         });

}  // namespace
