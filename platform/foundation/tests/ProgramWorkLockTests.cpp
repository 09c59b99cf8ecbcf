// The lock of programs at work: the end of the last holder is posted, however it ended, also in a
// folder moved aside and replaced, and a burst of closes once per turn of the main queue; a name
// that is no regular file is refused without a hang. Each count is taken once the watch acted on
// every close made before, so a post it should not have made is seen.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/FolderWatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProgramWorkLock.h"
#include "testing/FolderWatchSettle.h"
#include "testing/TemporaryFolder.h"

namespace {

using foundation::ProgramWorkLock;

/// A child process that holds the lock of a path from its start until it is told to end (or is
/// killed).
class Holder {
 public:
  explicit Holder(const std::string& path) {
    int started[2], told[2];
    if (::pipe(started) != 0 || ::pipe(told) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(started[0]);
      ::close(told[1]);
      const char held = ProgramWorkLock::holdUntilExit(path).ok() ? 'y' : 'n';
      (void)!::write(started[1], &held, 1);
      char ignored;
      (void)!::read(told[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(started[1]);
    ::close(told[0]);
    tell_ = told[1];
    char answer = 0;
    held_ = pid_ > 0 && ::read(started[0], &answer, 1) == 1 && answer == 'y';
    ::close(started[0]);
  }
  ~Holder() {
    if (pid_ > 0) kill();
  }
  bool held() const { return held_; }
  /// Ends the child as `how`: 0 lets it return, a signal kills it. Returns once it is gone.
  void end(int how = 0) {
    // A byte, not the pipe's end: a holder forked later has a copy of this end.
    if (how == 0) {
      (void)!::write(tell_, "x", 1);
    } else {
      ::kill(pid_, how);
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ::close(tell_);
  }

 private:
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(tell_);
  }
  pid_t pid_ = -1;
  int tell_ = -1;
  bool held_ = false;
};

/// Counts the posts for one path.
class Posts {
 public:
  explicit Posts(std::string path) : path_(std::move(path)) {
    token_ = foundation::NotificationCenter::defaultCenter().addObserver(
        foundation::ProgramWorkDidEndNotification, nullptr, [this](const foundation::Notification& notification) {
          if (notification.userInfo["path"].asString() == path_) ++count_;
        });
  }
  ~Posts() { foundation::NotificationCenter::defaultCenter().removeObserver(token_); }
  /// The posts that arrived once `watch` acted on every close made so far; -1 when it took
  /// longer than any machine would.
  int settled(foundation::FolderWatch& watch) { return testing_support::settle(watch) ? count_ : -1; }

 private:
  std::string path_;
  int count_ = 0;
  foundation::NotificationCenter::ObserverToken token_ = 0;
};

/// An open and close of the file by this process, which holds nothing: posted, since nobody
/// holds the lock after it.
void closeOnce(const std::string& path) { std::ifstream(path).close(); }

TEST(ProgramWorkLockTests, OnlyTheEndOfTheLastHolderIsPostedWhicheverWayItEnds) {
  testing_support::TemporaryFolder root("work-lock");
  const std::string path = root.file("work.lock");
  Posts posts(path);
  auto watch = ProgramWorkLock::startWatching(path);
  ASSERT_TRUE(watch.ok());
  Holder returns(path), killed(path);
  ASSERT_TRUE(returns.held());
  ASSERT_TRUE(killed.held());
  const int atWork = posts.settled(**watch);

  // The first to end leaves the other at work: nothing is posted for it.
  returns.end();
  EXPECT_EQ(posts.settled(**watch), atWork) << "an end was posted while another holder was still at work";
  killed.end(SIGKILL);
  EXPECT_EQ(posts.settled(**watch), atWork + 1) << "the end of the last holder, killed, was not posted once";

  // A program that opens and closes the file in a loop: one post for the turn of the main queue.
  for (int i = 0; i < 200; ++i) closeOnce(path);
  EXPECT_EQ(posts.settled(**watch), atWork + 2) << "a burst of closes was not taken as one";
  // The next turn of the main queue after a close has a post of its own.
  closeOnce(path);
  EXPECT_EQ(posts.settled(**watch), atWork + 3);
}

TEST(ProgramWorkLockTests, AFolderMovedAsideAndReplacedIsWatchedAgain) {
  testing_support::TemporaryFolder root("work-lock-moved");
  const std::string folder = root.file("device");
  const std::string path = folder + "/work.lock";
  std::filesystem::create_directories(folder);
  Posts posts(path);
  auto watch = ProgramWorkLock::startWatching(path);
  ASSERT_TRUE(watch.ok());

  std::filesystem::rename(folder, root.file("device.old"));
  // The watch looks at the lock once the folder is back: nobody holds it.
  std::filesystem::create_directories(folder);
  EXPECT_EQ(posts.settled(**watch), 1) << "the folder made again at the path is not watched";
  Holder holder(path);
  ASSERT_TRUE(holder.held());
  const int atWork = posts.settled(**watch);
  closeOnce(path);
  EXPECT_EQ(posts.settled(**watch), atWork) << "a close was posted while the holder was at work";
  holder.end();
  EXPECT_EQ(posts.settled(**watch), atWork + 1) << "the end of a holder in the new folder was not posted";
  closeOnce(root.file("device.old/work.lock"));
  EXPECT_EQ(posts.settled(**watch), atWork + 1) << "the folder moved aside is still watched";
  closeOnce(path);
  EXPECT_EQ(posts.settled(**watch), atWork + 2);
}

TEST(ProgramWorkLockTests, ANameThatIsNoRegularFileIsRefusedAtOnce) {
  testing_support::TemporaryFolder root("work-lock-names");
  std::filesystem::create_directories(root.file("folder"));
  ASSERT_EQ(::mkfifo(root.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(root.file("elsewhere"), root.file("link"));
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"a folder", root.file("folder")},
      {"a named pipe, which would block an open", root.file("pipe")},
      {"a link, never followed", root.file("link")},
      {"a folder that does not exist", root.file("missing/work.lock")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ProgramWorkLock::holdUntilExit(c.path).ok());
    auto watch = ProgramWorkLock::startWatching(c.path);
    EXPECT_FALSE(watch.ok());
  }
  EXPECT_FALSE(std::filesystem::exists(root.file("elsewhere")));
}

}  // namespace
