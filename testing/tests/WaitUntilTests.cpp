#include "testing/WaitUntil.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

using testing_support::FilesIn;
using testing_support::waitUntil;

TEST(WaitUntilTests, SeesAConditionAnotherThreadMakesTrueAndGivesUpAtTheBound) {
  std::atomic<bool> set = false;
  std::thread setter([&] { set = true; });
  EXPECT_TRUE(waitUntil([&] { return set.load(); }, 30));
  setter.join();

  int looks = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitUntil([&] { return ++looks < 0; }, 0.05));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_GT(looks, 1);
}

// A child process writes a file into a folder that does not exist when the wait starts: the
// wait follows the folder's creation and wakes on the file's rename into place.
TEST(WaitUntilTests, WakesOnAFileAnotherProcessWritesIntoAFolderMadeLater) {
  testing_support::TemporaryFolder root;
  const auto folder = std::filesystem::path(root.path()) / "a" / "b";
  const auto file = folder / "done";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::usleep(20'000);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "done.tmp") << "yes";
    std::filesystem::rename(folder / "done.tmp", file);
    ::_exit(0);
  }
  const bool written = waitUntil(FilesIn{{folder}}, [&] { return testing_support::readText(file) == "yes"; }, 30);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(written);
  EXPECT_FALSE(waitUntil(FilesIn{{folder}}, [] { return false; }, 0.05));
}

// What another thread writes into a pipe ends a wait that reads the pipe; once the writing end is
// closed, the wait still looks at its condition until its bound.
TEST(WaitUntilTests, WakesOnWhatComesOverADescriptorAndOutlivesItsClose) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  std::string read;
  auto readAll = [&] {
    char buffer[64];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(n));
  };
  std::thread writer([&] { EXPECT_EQ(::write(ends[1], "news", 4), 4); });
  EXPECT_TRUE(waitUntil(testing_support::ReadableFrom{ends[0]}, [&] {
    readAll();
    return read == "news";
  }, 30));
  writer.join();

  ::close(ends[1]);
  int looks = 0;
  EXPECT_FALSE(waitUntil(testing_support::ReadableFrom{ends[0]}, [&] { return ++looks < 0; }, 0.05));
  EXPECT_GT(looks, 1);
  ::close(ends[0]);
}

// A reader of the file is seen even when it came before the wait; the test's own rewrite of the
// file is no reader, and each read is taken once.
TEST(WaitUntilTests, FileReadsSeesEachReaderOnceAndNoWriter) {
  testing_support::TemporaryFolder root;
  const auto file = std::filesystem::path(root.path()) / "control.json";
  std::ofstream(file) << "{}";
  testing_support::FileReads reads(file);
  std::ofstream(file) << R"({"delaySeconds": 5})";
  EXPECT_FALSE(reads.waitForRead(0.05));

  std::thread reader([&] { (void)testing_support::readText(file); });
  reader.join();
  EXPECT_TRUE(reads.waitForRead(30));
  EXPECT_FALSE(reads.waitForRead(0.05));
}

}  // namespace
