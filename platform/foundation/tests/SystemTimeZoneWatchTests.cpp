// The time-zone watch: replacing the watched zone file posts one change notification on the main
// queue, once the zone read from it changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/tests/SystemTimeZoneWatchTesting.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

using foundation::SystemTimeZoneWatch;

TEST(SystemTimeZoneWatchTests, ReplacingTheZoneFilePostsAChangeOnlyWhenTheZoneChanged) {
  testing_support::TemporaryFolder folder("time-zone");
  const std::string zone = folder.path() + "/localtime";
  // The system replaces the file: a new one renamed over it.
  const auto replace = [&](const std::string& name) {
    std::ofstream(zone + ".new") << name;
    std::filesystem::rename(zone + ".new", zone);
  };
  replace("UTC");
  // The zone is what the file names; a reader of the system's zone would give its offset too.
  ASSERT_TRUE(foundation::startWatchingZoneFileForTesting(zone, [zone] {
    return SystemTimeZoneWatch::Zone{0, testing_support::readText(zone)};
  }));

  int changes = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      foundation::NSSystemTimeZoneDidChangeNotification, nullptr, [&](const foundation::Notification&) { ++changes; });
  // The same zone written again, then another one: only the second is a change.
  replace("UTC");
  replace("JST");
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return changes > 0; }, 10));
  replace("CET");
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return changes > 1; }, 10));
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(changes, 2);
}

TEST(SystemTimeZoneWatchTests, TheSystemZoneIsTheProcesssLocalTime) {
  const auto zone = SystemTimeZoneWatch::currentZone();
  EXPECT_FALSE(zone.name.empty());
  EXPECT_GE(zone.offset, -14 * 3600);
  EXPECT_LE(zone.offset, 14 * 3600);
}

}  // namespace
