#include "platform/foundation/tests/ConsoleCapture.h"
#include "platform/foundation/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/SystemCalls.h"

namespace foundation {
namespace {

TEST(ConsoleTest, CaptureTakesWholeLinesFromAnyThread) {
  auto outer = foundation::captureConsoleForTesting();
  Console::print("before");
  {
    auto inner = foundation::captureConsoleForTesting();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 100; ++i) Console::print("TRACK event");
      });
    }
    for (auto& thread : threads) thread.join();
    std::string expected;
    for (int i = 0; i < 400; ++i) expected += "TRACK event\n";
    EXPECT_EQ(inner->text(), expected);
  }
  Console::print("after");
  EXPECT_EQ(outer->text(), "before\nafter\n");
}

// Lines of different writers share one descriptor: console lines printed to standard output,
// and lines written to the descriptor itself (a program's diagnostics). A pipe takes a long write
// in pieces, and the pieces of writers that do not share one lock run into each other; here every
// line arrives whole.
TEST(ConsoleTest, WritersOfEveryKindNeverSplitALine) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  std::string received;
  std::thread reader([&] { (void)readFully(pipe[0], received); });
  const int savedOutput = ::dup(STDOUT_FILENO);
  ASSERT_GE(savedOutput, 0);
  ASSERT_GE(::dup2(pipe[1], STDOUT_FILENO), 0);

  // Far longer than what a pipe takes in one piece (4 KiB), so that any split shows.
  constexpr std::size_t kLength = 50000;
  constexpr int kWriters = 4, kLines = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, fd = pipe[1]] {
      const std::string line(kLength, static_cast<char>('a' + w));
      for (int i = 0; i < kLines; ++i) {
        if (w % 2 == 0) Console::print(line);
        else (void)Console::writeLine(fd, line);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  ::dup2(savedOutput, STDOUT_FILENO);
  ::close(savedOutput);
  ::close(pipe[1]);
  reader.join();
  ::close(pipe[0]);

  std::istringstream lines(received);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.size(), kLength) << "line " << count;
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "line " << count;
  }
  EXPECT_EQ(count, kWriters * kLines);
}

}  // namespace
}  // namespace foundation
