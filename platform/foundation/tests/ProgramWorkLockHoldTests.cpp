// The holding side of the lock of programs at work: a process never both holds and watches a
// path's lock (a watch's descriptors would drop it), and asking who holds it drops nothing.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/ProgramWorkLock.h"
#include "testing/TemporaryFolder.h"

namespace {

using foundation::ProgramWorkLock;

bool heldHereAsShared(const std::string& path) {
  for (const auto& holder : ProgramWorkLock::holders(path)) {
    if (holder.pid == ::getpid() && !holder.exclusive) return true;
  }
  return false;
}

TEST(ProgramWorkLockHoldTests, APathIsEitherHeldOrWatchedAndAskingDropsNothing) {
  testing_support::TemporaryFolder root("work-lock-hold");
  const std::string held = root.file("held.lock"), watched = root.file("watched.lock");

  ASSERT_TRUE(ProgramWorkLock::holdUntilExit(held).ok());
  ASSERT_TRUE(heldHereAsShared(held));
  // Asked twice: a first ask that opened and closed the file would have dropped the lock.
  EXPECT_TRUE(heldHereAsShared(held));
  auto watch = ProgramWorkLock::startWatching(held);
  ASSERT_FALSE(watch.ok());
  EXPECT_NE(watch.error().localizedDescription().find("holds its lock"), std::string::npos)
      << watch.error().localizedDescription();
  EXPECT_TRUE(heldHereAsShared(held)) << "the refused watch opened nothing";

  ASSERT_TRUE(ProgramWorkLock::startWatching(watched).ok());
  auto hold = ProgramWorkLock::holdUntilExit(watched);
  ASSERT_FALSE(hold.ok());
  EXPECT_NE(hold.error().localizedDescription().find("watches it"), std::string::npos)
      << hold.error().localizedDescription();
  EXPECT_TRUE(ProgramWorkLock::holders(watched).empty());
}

}  // namespace
