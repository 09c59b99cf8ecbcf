// The settings watch: another program's changes to a settings file are posted, also after the
// settings folder was removed and made again or moved aside and replaced, and events the kernel
// dropped count as a change; a burst of changes is posted once per turn of the main queue; a watch
// that cannot go on says so once and closes its descriptor, and one stopped ends its thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/FileWatchProblem.h"
#include "platform/foundation/FolderWatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/UserDefaultsWatch.h"
#include "platform/foundation/detail/FolderEvents.h"
#include "testing/FolderWatchSettle.h"
#include "testing/OpenDescriptors.h"
#include "testing/TemporaryFolder.h"
#include "testing/WaitUntil.h"

namespace {

using foundation::UserDefaults;

/// The threads of this process that the system names `name`.
int threadsNamed(const std::string& name) {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name ? 1 : 0;
  }
  return count;
}

TEST(UserDefaultsWatchTests, AChangeIsPostedAlsoAfterTheSettingsFolderWasRemovedAndMadeAgain) {
  testing_support::TemporaryFolder home("settings-watch");
  const std::string top = home.path() + "/Library";
  const std::string folder = top + "/Preferences";
  const std::string path = folder + "/settings.plist";
  std::filesystem::create_directories(folder);
  UserDefaults own(path);
  auto watch = foundation::UserDefaultsWatch::start(own);
  ASSERT_TRUE(watch.ok());

  // What each notification finds in the file, read as the observers of the program read it.
  std::vector<std::int64_t> seen;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      foundation::NSUserDefaultsDidChangeNotification, nullptr,
      [&](const foundation::Notification&) { seen.push_back(UserDefaults(path).integer("count")); });
  const auto seenCount = [&](std::int64_t count) {
    return dispatch::runMainLoopUntil([&] { return std::find(seen.begin(), seen.end(), count) != seen.end(); }, 20);
  };
  // Each change is another program's: a store of its own on the same file.
  ASSERT_TRUE(UserDefaults(path).setInteger("count", 1).ok());
  EXPECT_TRUE(seenCount(1));

  const std::size_t before = seen.size();
  std::filesystem::remove_all(top);
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return seen.size() > before; }, 20)) << "the removal is a change";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(UserDefaults(path).setInteger("count", 2).ok());
  EXPECT_TRUE(seenCount(2)) << "the folder made again is watched again";
  ASSERT_TRUE(UserDefaults(path).setInteger("count", 3).ok());
  EXPECT_TRUE(seenCount(3));
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(UserDefaultsWatchTests, AFolderMovedAsideIsWatchedAgainAtItsPathUntilTheWatchCannotGoOn) {
  testing_support::TemporaryFolder home("settings-moved");
  const std::string folder = home.path() + "/Preferences";
  const std::string path = folder + "/settings.plist";
  std::filesystem::create_directories(folder);
  UserDefaults own(path);
  std::vector<std::int64_t> seen;
  std::vector<bool> problems;  // whether each problem ended the watch
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Removed however the test ends, before what they fill goes.
  struct Observing {
    foundation::NotificationCenter::ObserverToken changes, told;
    ~Observing() {
      foundation::NotificationCenter::defaultCenter().removeObserver(changes);
      foundation::NotificationCenter::defaultCenter().removeObserver(told);
    }
  } observing{
      center.addObserver(foundation::NSUserDefaultsDidChangeNotification, nullptr,
                         [&](const foundation::Notification& n) {
                           if (n.userInfo["path"].asString() == path) seen.push_back(UserDefaults(path).integer("count"));
                         }),
      center.addObserver(foundation::FileWatchProblemNotification, nullptr, [&](const foundation::Notification& n) {
        if (n.userInfo["message"].asString().value_or("").find(folder) != std::string::npos)
          problems.push_back(n.userInfo["ended"].asBool().value_or(false));
      })};
  auto watch = foundation::UserDefaultsWatch::start(own);
  ASSERT_TRUE(watch.ok());
  const int descriptors = testing_support::openDescriptorsTo("anon_inode:inotify");

  // Moved aside, as a backup tool or a person does, and replaced by a new folder.
  std::filesystem::rename(folder, folder + ".old");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(UserDefaults(path).setInteger("count", 1).ok());
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return std::find(seen.begin(), seen.end(), 1) != seen.end(); }, 20))
      << "the folder now at the path is not watched";

  // Moved aside again, and in its place a link that leads nowhere a watch can go.
  std::filesystem::rename(folder, folder + ".older");
  std::filesystem::create_directory_symlink("Preferences", folder);
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return std::find(problems.begin(), problems.end(), true) != problems.end(); }, 20))
      << "the watch ended without a word";
  EXPECT_EQ(std::count(problems.begin(), problems.end(), true), 1);
  EXPECT_EQ(testing_support::openDescriptorsTo("anon_inode:inotify"), descriptors - 1) << "the watch kept its descriptor";
}

TEST(UserDefaultsWatchTests, ABurstIsPostedOnceAndAStoppedWatchLetsGoOfEverything) {
  testing_support::TemporaryFolder home("settings-stop");
  const std::string path = home.file("settings.plist");
  UserDefaults own(path);
  std::vector<std::int64_t> seen;
  struct Observing {
    foundation::NotificationCenter::ObserverToken token;
    ~Observing() { foundation::NotificationCenter::defaultCenter().removeObserver(token); }
  } observing{foundation::NotificationCenter::defaultCenter().addObserver(
      foundation::NSUserDefaultsDidChangeNotification, nullptr, [&](const foundation::Notification& n) {
        if (n.userInfo["path"].asString() == path) seen.push_back(UserDefaults(path).integer("count"));
      })};
  const int descriptors = testing_support::openDescriptorsTo("anon_inode:inotify");
  const int threads = threadsNamed("settings-watch");
  auto started = foundation::UserDefaultsWatch::start(own);
  ASSERT_TRUE(started.ok());
  std::shared_ptr<foundation::FolderWatch> watch = *started;
  // Named by the thread itself once it runs.
  EXPECT_TRUE(testing_support::waitUntil([&] { return threadsNamed("settings-watch") == threads + 1; }, 30));
  auto again = foundation::UserDefaultsWatch::start(own);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, watch) << "a second watch of the same file would post each change twice";

  // Changes while the main queue does not turn: one notification, which reads the last.
  for (int count = 1; count <= 20; ++count) ASSERT_TRUE(UserDefaults(path).setInteger("count", count).ok());
  ASSERT_TRUE(testing_support::settle(*watch));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{20}));

  // A change acted on whose notification still waits in the main queue when the watch stops.
  ASSERT_TRUE(UserDefaults(path).setInteger("count", 21).ok());
  std::promise<void> acted;
  watch->afterPendingChanges([&acted] { acted.set_value(); });
  ASSERT_EQ(acted.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Stopped through either holder: it is the one watch.
  (*again)->stop();
  dispatch::drainMainQueue();
  EXPECT_EQ(seen.size(), 1u) << "a stopped watch posted";
  EXPECT_EQ(testing_support::openDescriptorsTo("anon_inode:inotify"), descriptors) << "the watch kept its descriptor";
  EXPECT_EQ(threadsNamed("settings-watch"), threads) << "the watch's thread still runs";
  watch.reset();

  // The next start watches anew.
  auto next = foundation::UserDefaultsWatch::start(own);
  ASSERT_TRUE(next.ok());
  EXPECT_NE(*next, *again) << "a stopped watch was handed out";
}

TEST(UserDefaultsWatchTests, EventsTheKernelDroppedAndTheFolderGoneEndAWait) {
  testing_support::TemporaryFolder folder("folder-events");
  const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(inotify, 0);
  const int watch = ::inotify_add_watch(inotify, folder.path().c_str(), IN_ATTRIB);
  ASSERT_GE(watch, 0);
  // More events than the kernel queues, none of the entry waited for; two files in turn, since
  // identical events in a row are merged.
  long limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  const int files[] = {::open(folder.file("a").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644),
                       ::open(folder.file("b").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)};
  ASSERT_GE(files[0], 0);
  ASSERT_GE(files[1], 0);
  for (long i = 0; i <= limit + 1; ++i) ASSERT_EQ(::futimens(files[i % 2], nullptr), 0);
  EXPECT_EQ(foundation::detail::waitForFolderEvent(inotify, watch, "settings.plist"),
            foundation::detail::FolderEvent::EventsLost);
  // Nothing left to read on a descriptor that does not block: the wait ends as failed.
  EXPECT_EQ(foundation::detail::waitForFolderEvent(inotify, watch, "settings.plist"),
            foundation::detail::FolderEvent::Failed);

  ::close(files[0]);
  ::close(files[1]);

  // A folder moved aside is gone from its path: its watch, which would follow it, is removed.
  const std::string moved = folder.file("moved");
  std::filesystem::create_directory(moved);
  const int movedWatch = foundation::detail::watchFolder(inotify, moved, IN_CLOSE_WRITE);
  ASSERT_GE(movedWatch, 0);
  std::filesystem::rename(moved, moved + ".aside");
  EXPECT_EQ(foundation::detail::waitForFolderEvent(inotify, movedWatch, "settings.plist"),
            foundation::detail::FolderEvent::FolderGone);
  std::ofstream(moved + ".aside/settings.plist") << "written where the folder went";
  EXPECT_EQ(foundation::detail::waitForFolderEvent(inotify, movedWatch, "settings.plist"),
            foundation::detail::FolderEvent::FolderGone)
      << "the watch followed the folder it moved aside";

  std::filesystem::remove_all(folder.path());
  EXPECT_EQ(foundation::detail::waitForFolderEvent(inotify, watch, "settings.plist"),
            foundation::detail::FolderEvent::FolderGone);
  ::close(inotify);
}

}  // namespace
