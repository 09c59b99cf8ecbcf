// The lock of programs at work: the end of the last holder is posted, however it ended, also in a
// folder moved aside and replaced; a name that is no regular file is refused without a hang.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProgramWorkLock.h"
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
  int count() const { return count_; }
  bool reach(int count) {
    return dispatch::runMainLoopUntil([&] { return count_ >= count; }, 30);
  }

 private:
  std::string path_;
  int count_ = 0;
  foundation::NotificationCenter::ObserverToken token_ = 0;
};

/// An open and close of the file by this process, which holds nothing: posted, since nobody
/// holds the lock after it. Every close before it has been looked at once its post is seen.
void closeOnce(const std::string& path) { std::ifstream(path).close(); }

TEST(ProgramWorkLockTests, OnlyTheEndOfTheLastHolderIsPostedWhicheverWayItEnds) {
  testing_support::TemporaryFolder root("work-lock");
  const std::string path = root.file("work.lock");
  Posts posts(path);
  ASSERT_TRUE(ProgramWorkLock::startWatching(path).ok());
  Holder returns(path), killed(path);
  ASSERT_TRUE(returns.held());
  ASSERT_TRUE(killed.held());

  // The first to end leaves the other at work: nothing is posted for it.
  returns.end();
  killed.end(SIGKILL);
  ASSERT_TRUE(posts.reach(1)) << "the end of the last holder, killed, was not posted";
  closeOnce(path);
  ASSERT_TRUE(posts.reach(2));
  EXPECT_EQ(posts.count(), 2) << "an end was posted while another holder was still at work";
}

TEST(ProgramWorkLockTests, AFolderMovedAsideAndReplacedIsWatchedAgain) {
  testing_support::TemporaryFolder root("work-lock-moved");
  const std::string folder = root.file("device");
  const std::string path = folder + "/work.lock";
  std::filesystem::create_directories(folder);
  Posts posts(path);
  ASSERT_TRUE(ProgramWorkLock::startWatching(path).ok());

  std::filesystem::rename(folder, root.file("device.old"));
  // The watch looks at the lock once the folder is back: nobody holds it.
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(posts.reach(1)) << "the folder made again at the path is not watched";
  Holder holder(path);
  ASSERT_TRUE(holder.held());
  const int before = posts.count();
  holder.end();
  EXPECT_TRUE(posts.reach(before + 1)) << "the end of a holder in the new folder was not posted";
  // The folder moved aside is watched no more.
  const int seen = posts.count();
  closeOnce(root.file("device.old/work.lock"));
  closeOnce(path);
  ASSERT_TRUE(posts.reach(seen + 1));
  EXPECT_EQ(posts.count(), seen + 1);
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
    EXPECT_FALSE(ProgramWorkLock::startWatching(c.path).ok());
  }
  EXPECT_FALSE(std::filesystem::exists(root.file("elsewhere")));
}

}  // namespace
