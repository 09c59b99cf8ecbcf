// Run slots: a slot held by a running program is never taken, and a free slot whose run ended
// without an orderly end is taken before the others.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiRunSlot.h"
#include "testing/TemporaryFolder.h"

namespace {

/// Holds slot `index` of `folder` as another running program would (a lock of its own).
class HeldSlot {
 public:
  HeldSlot(const std::string& folder, int index) {
    std::filesystem::create_directories(folder + "/runs");
    fd_ = ::open((folder + "/runs/" + std::to_string(index) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldSlot() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

void leaveRun(const std::string& folder, const std::string& appState) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/app.state") << appState;
}

TEST(ReporterRunSlotTests, SlotsOfRunningProgramsAreNeverTaken) {
  testing_support::TemporaryFolder dsn("run-slots");
  HeldSlot first(dsn.path(), 0);
  ASSERT_TRUE(first.held());
  const auto slot = DozidiRunSlot::claim(dsn.path());
  EXPECT_EQ(slot.index(), 1);
  EXPECT_EQ(slot.folder(), dsn.path() + "/runs/1");
  // The claim is the process's for good: asking again gives the same slot, and nobody else gets it.
  EXPECT_EQ(DozidiRunSlot::claim(dsn.path()).index(), 1);
  EXPECT_FALSE(HeldSlot(dsn.path(), 1).held());
}

TEST(ReporterRunSlotTests, ARunThatEndedWithoutOrderIsTakenFirst) {
  struct Case {
    const char* name;
    const char* slotTwoState;  // the app state left in slot 2, or none
    bool slotTwoSession;       // a session still open in slot 2
    DozidiRunSlot::JudgesPreviousRun judges;
    int expected;
  };
  using J = DozidiRunSlot::JudgesPreviousRun;
  const Case cases[] = {
      {"killed", R"({"is_active":true,"was_terminated":false})", false, J::Yes, 2},
      {"session left open", nullptr, true, J::Yes, 2},
      {"ended in order", R"({"is_active":true,"was_terminated":true})", false, J::Yes, 0},
      {"nothing left", nullptr, false, J::Yes, 0},
      {"killed while active, left to a start that tracks memory", R"({"is_active":true,"was_terminated":false})", false,
       J::No, 0},
      {"crashed inactive, taken by any start", R"({"is_active":false,"was_terminated":false})", true, J::No, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryFolder dsn("run-slots-order");
    // Slot 0 ended in order; slot 1 is in use; slot 2 is free.
    leaveRun(dsn.path(), R"({"is_active":true,"was_terminated":true})");
    HeldSlot busy(dsn.path(), 1);
    { HeldSlot known(dsn.path(), 2); }
    if (c.slotTwoState) leaveRun(dsn.path() + "/runs/2", c.slotTwoState);
    if (c.slotTwoSession) {
      std::filesystem::create_directories(dsn.path() + "/runs/2");
      std::ofstream(dsn.path() + "/runs/2/session.current") << "{}";
    }
    EXPECT_EQ(DozidiRunSlot::claim(dsn.path(), c.judges).index(), c.expected);
  }
}

TEST(ReporterRunSlotTests, OtherRunsThatEndedActiveAreHeldForTheStartThatJudges) {
  using J = DozidiRunSlot::JudgesPreviousRun;
  for (const J judges : {J::Yes, J::No}) {
    SCOPED_TRACE(judges == J::Yes ? "judges" : "does not judge");
    testing_support::TemporaryFolder dsn("run-slots-ended");
    // Two programs were killed while active, in slots 0 and 1; slot 2 ended in order.
    const std::string killed = R"({"is_active":true,"was_terminated":false})";
    leaveRun(dsn.path(), killed);
    { HeldSlot known(dsn.path(), 1); }
    { HeldSlot known(dsn.path(), 2); }
    leaveRun(dsn.path() + "/runs/1", killed);
    leaveRun(dsn.path() + "/runs/2", R"({"is_active":true,"was_terminated":true})");

    const int own = DozidiRunSlot::claim(dsn.path(), judges).index();
    std::vector<DozidiRunSlot::EndedRun> ended = DozidiRunSlot::takeEndedRuns(dsn.path());
    if (judges == J::No) {
      EXPECT_EQ(own, 2);
      EXPECT_TRUE(ended.empty());
      EXPECT_TRUE(HeldSlot(dsn.path(), 1).held());
      continue;
    }
    EXPECT_EQ(own, 0);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].index(), 1);
    EXPECT_EQ(ended[0].folder(), dsn.path() + "/runs/1");
    // Held while it is judged, by this start alone; handed out once; let go afterwards.
    EXPECT_FALSE(HeldSlot(dsn.path(), 1).held());
    EXPECT_TRUE(DozidiRunSlot::takeEndedRuns(dsn.path()).empty());
    ended.clear();
    EXPECT_TRUE(HeldSlot(dsn.path(), 1).held());
  }
}

/// Holds the lock file at `path` as a running program would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

/// Whether another program could take the lock at `path` now.
bool lockable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

/// The id of a program that has ended.
pid_t endedProgram() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(ReporterRunSlotTests, AStartWithEveryRunSlotTakenKeepsItsRunForALaterStart) {
  testing_support::TemporaryFolder dsn("run-slots-full");
  std::vector<std::unique_ptr<HeldSlot>> running;
  for (int index = 0; index < DozidiRunSlot::kMaxSlots; ++index) {
    running.push_back(std::make_unique<HeldSlot>(dsn.path(), index));
  }
  const auto slot = DozidiRunSlot::claim(dsn.path());
  EXPECT_EQ(slot.index(), -1);
  EXPECT_EQ(slot.folder(), dsn.path() + "/runs/pid-" + std::to_string(::getpid()));
  // Held as a slot is: no later start takes it while this program runs.
  EXPECT_FALSE(lockable(slot.folder() + ".lock"));
}

TEST(ReporterRunSlotTests, TheRunOfAProgramThatFoundEverySlotTakenIsJudgedOrRemoved) {
  struct Case {
    const char* name;
    const char* state;       // the app state left in the overflow folder, or none
    bool session;            // a session still open there
    bool inUse;              // another program runs in the folder now
    bool slotTwoKilled;      // a free slot's run ended without an orderly end too
    DozidiRunSlot::JudgesPreviousRun judges;
    const char* expected;    // the folder this start takes: "overflow", "0" or "2"
    bool kept;               // the overflow folder stays
    bool handedOut;          // held for this start to judge beside its own previous run
  };
  using J = DozidiRunSlot::JudgesPreviousRun;
  const char* killed = R"({"is_active":true,"was_terminated":false})";
  const char* orderly = R"({"is_active":true,"was_terminated":true})";
  const Case cases[] = {
      {"killed while active: taken", killed, false, false, false, J::Yes, "overflow", true, false},
      {"ended in order: removed", orderly, false, false, false, J::Yes, "0", false, false},
      {"nothing left: removed", nullptr, false, false, false, J::Yes, "0", false, false},
      {"killed while active, left to a start that tracks memory", killed, false, false, false, J::No, "0", true, false},
      {"session left open: taken by any start", nullptr, true, false, false, J::No, "overflow", true, false},
      {"a slot's run goes first, the folder's is judged beside it", killed, false, false, true, J::Yes, "2", true, true},
      {"another program runs in it", killed, false, true, false, J::Yes, "0", true, false},
  };
  const pid_t ended = endedProgram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryFolder dsn("run-slots-overflow");
    leaveRun(dsn.path(), orderly);
    const std::string overflow = dsn.path() + "/runs/pid-" + std::to_string(ended);
    std::filesystem::create_directories(overflow);
    if (c.state) leaveRun(overflow, c.state);
    if (c.session) std::ofstream(overflow + "/session.current") << "{}";
    std::optional<HeldLock> inUse;
    if (c.inUse) inUse.emplace(overflow + ".lock");
    if (c.slotTwoKilled) {
      { HeldSlot known(dsn.path(), 2); }
      leaveRun(dsn.path() + "/runs/2", killed);
    }

    // The crash recorder's state of that run, in its data folder beside the reporter's.
    testing_support::TemporaryFolder crashData("run-slots-crash-data");
    const std::string crashState = crashData.path() + "/runs/pid-" + std::to_string(ended);
    std::filesystem::create_directories(crashState);
    std::ofstream(crashState + "/CrashState.json") << "{}";

    const auto slot = DozidiRunSlot::claim(dsn.path(), c.judges);
    DozidiRunSlot::removeEndedOverflowStates(dsn.path(), crashData.path());
    EXPECT_EQ(std::filesystem::exists(crashState), c.kept);
    const std::string expected = std::string(c.expected) == "overflow" ? overflow
                                 : std::string(c.expected) == "0"      ? dsn.path()
                                                                       : dsn.path() + "/runs/" + c.expected;
    EXPECT_EQ(slot.folder(), expected);
    EXPECT_EQ(std::filesystem::exists(overflow), c.kept);
    EXPECT_EQ(std::filesystem::exists(overflow + ".lock"), c.kept || c.inUse);
    // A folder taken over is held by this start as its own.
    // ...and its crash state is that run's, so that the crash it may have had is told.
    if (slot.folder() == overflow) {
      EXPECT_FALSE(lockable(overflow + ".lock"));
      EXPECT_EQ(slot.overflowPid(), ended);
    }
    // Held while this start judges it, as another slot's run would be.
    const std::vector<DozidiRunSlot::EndedRun> judged = DozidiRunSlot::takeEndedRuns(dsn.path());
    ASSERT_EQ(judged.size(), c.handedOut ? 1u : 0u);
    if (c.handedOut) {
      EXPECT_EQ(judged[0].folder(), overflow);
      EXPECT_EQ(judged[0].overflowPid(), ended);
      EXPECT_FALSE(lockable(overflow + ".lock"));
    }
  }
}

TEST(ReporterRunSlotTests, TheCrashStateOfAProgramStillRunningIsKept) {
  testing_support::TemporaryFolder dsn("run-slots-running");
  testing_support::TemporaryFolder crashData("run-slots-running-data");
  // The program that started this test runs on, with no reporter folder of its own yet.
  const std::string running = crashData.path() + "/runs/pid-" + std::to_string(::getppid());
  std::filesystem::create_directories(running);
  DozidiRunSlot::removeEndedOverflowStates(dsn.path(), crashData.path());
  EXPECT_TRUE(std::filesystem::exists(running));
}

}  // namespace
