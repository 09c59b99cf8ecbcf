/*
 * Tests the DozidiCrash facade inside the test process: defaults and the zombie switch, install
 * and uninstall with their folders and life-cycle observers, decoding of stored reports, sending
 * through a sink and what gets deleted afterwards, user info, and system info. Most tests use the
 * CrashFacadeTest fixture. It points a facade at a fresh temporary folder, swaps in a
 * CountingCenter to count observer registrations, and limits monitoring to the two quiet monitors.
 * Reports are planted as JSON files named the way the facade names them, so it reads them as if a
 * crash had written them. The send tests expect each completion to have run by the time the send
 * call returns.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_AppState.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_NSException.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/TemporaryFolder.h"

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
namespace fs = std::filesystem;

// The system and application-state monitors only: installing them in the test process takes no
// signal handlers.
constexpr std::int32_t kQuietMonitors = 0x40 | 0x80;

/// Counts registrations instead of observing.
class CountingCenter final : public DozidiNSNotificationCenterWrapper {
 public:
  // Returned as a shared_ptr because setNotificationCenter takes one and the test keeps its own
  // copy to read `added`.
  static std::shared_ptr<CountingCenter> make() { return std::shared_ptr<CountingCenter>(new CountingCenter()); }
  // Counts first, then forwards to the base class so observers still get registered and notified.
  // The tests expect five after a quiet install and zero when install fails.
  void addObserver(const void* observer, std::string name, Handler handler) override {
    ++added;
    DozidiNSNotificationCenterWrapper::addObserver(observer, std::move(name), std::move(handler));
  }
  // Number of addObserver calls since this center was made; it is never reset.
  int added = 0;
};

/// Hands the reports it receives to the test and completes with the given flag, after running
/// `during` (to change the store while a send is in flight).
class RecordingSink final : public DozidiCrashReportFilter {
 public:
  // `completes` is the flag handed to the completion; the tests use false to have the facade keep
  // every report it sent.
  explicit RecordingSink(bool completes) : completes_(completes) {}
  // Records the batch before running `during`, so a report stored inside `during` is not in
  // `received`. The same reports go back through the completion unchanged, together with the fixed
  // flag and no error.
  void filterReports(Array reports, DozidiCrashReportFilterCompletion onCompletion) override {
    received = reports;
    if (during) during();
    onCompletion(std::move(reports), completes_, std::nullopt);
  }
  Array received;
  std::function<void()> during;

 private:
  bool completes_;
};

// One facade per test on its own temporary folder. Nothing is installed until a test calls
// install, so each test chooses when the folders and observers appear.
class CrashFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crash_ = DozidiCrash::initWithBasePath(folder_.path());
    ASSERT_TRUE(crash_);
    center_ = CountingCenter::make();
    crash_->setNotificationCenter(center_);
    crash_->setMonitoring(kQuietMonitors);
  }
  // Runs after every test, including those that never installed or whose install failed, so no
  // test's observers or monitors outlive it.
  void TearDown() override { crash_->uninstall(); }

  // Produces Reports/<bundleName>-report-<id as 16 lowercase hex digits><suffix>. For example, id
  // 0x20 gives "-report-0000000000000020.json". The 64-byte buffer fits the longest suffix used,
  // "-attachments" (8 + 16 + 12 = 36 characters).
  std::string reportPath(std::int64_t id, const char* suffix = ".json") {
    char name[64];
    std::snprintf(name, sizeof name, "-report-%016" PRIx64 "%s", static_cast<std::uint64_t>(id), suffix);
    return folder_.path() + "/Reports/" + crash_->bundleName() + name;
  }
  // Creates Reports first because tests plant files before install has made the folder. The text
  // is written verbatim, so it may be empty or broken on purpose.
  void store(std::int64_t id, const std::string& text) {
    fs::create_directories(folder_.path() + "/Reports");
    std::ofstream(reportPath(id)) << text;
  }
  // A minimal readable report: a decimal string id (0x10 is stored as "16"), a numeric timestamp,
  // a signal error with EXC_BAD_ACCESS at address 0, and one crashed thread. That is enough for
  // the facade to add a null-dereference diagnosis and turn the timestamp into a string.
  void storeReport(std::int64_t id) {
    store(id, R"({"report":{"id":")" + std::to_string(id) +
                  R"(","timestamp":1700000000},)"
                  R"("crash":{"error":{"type":"signal","mach":{"exception_name":"EXC_BAD_ACCESS"},"address":0},)"
                  R"("threads":[{"crashed":true}]}})");
  }
  // Counts regular files only, so attachment folders next to the reports are left out of the
  // count.
  std::size_t filesInReports() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder_.path() + "/Reports")) count += entry.is_regular_file();
    return count;
  }
  // `called` tells a completion that never ran apart from one that ran with all-false values.
  struct Sent {
    std::optional<Array> reports;
    bool completed = false;
    std::optional<foundation::Error> error;
    bool called = false;
  };
  // The completion captures the local `sent` by reference, so it must run before this returns; the
  // tests rely on the facade calling it synchronously here.
  Sent sendAll() {
    Sent sent;
    crash_->sendAllReportsWithCompletion(
        [&sent](std::optional<Array> reports, bool completed, std::optional<foundation::Error> error) {
          sent = Sent{std::move(reports), completed, std::move(error), true};
        });
    return sent;
  }

  testing_support::TemporaryFolder folder_{"crash-facade"};
  std::shared_ptr<DozidiCrash> crash_;
  std::shared_ptr<CountingCenter> center_;
};

// A second facade on the same folder shows the untouched defaults, and a null base path yields no
// facade at all. The zombie switch only adds or removes bit 0x100: 0xEF | 0x100 = 0x1EF, and
// clearing it gives 0xEF again.
TEST_F(CrashFacadeTest, DefaultsAndTheZombieSwitch) {
  auto fresh = DozidiCrash::initWithBasePath(folder_.path());
  EXPECT_EQ(fresh->monitoring(), 0xEF);
  EXPECT_EQ(fresh->deleteBehaviorAfterSendAll(), 2);
  EXPECT_EQ(fresh->maxReportCount(), 5);
  EXPECT_TRUE(fresh->introspectMemory());
  EXPECT_FALSE(DozidiCrash::initWithBasePath(std::nullopt));

  fresh->setCatchZombies(true);
  EXPECT_EQ(fresh->monitoring(), 0x1EF);
  fresh->setCatchZombies(false);
  EXPECT_EQ(fresh->monitoring(), 0xEF);

  // sharedInstance hands back the same object on every call, based under
  // Library/Caches/DozidiCrash/<bundleName>.
  const std::shared_ptr<DozidiCrash> shared = DozidiCrash::sharedInstance();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared, DozidiCrash::sharedInstance());
  EXPECT_TRUE(shared->basePath().ends_with("/Library/Caches/DozidiCrash/" + shared->bundleName()))
      << shared->basePath();
  crash_->setMonitoring(kQuietMonitors);
}

// With a mask of zero, install fails and registers no observers. A quiet install registers five
// observers and creates Reports and Data. Uninstall makes the visible mask zero, and the next
// install brings back the mask that was asked for.
TEST_F(CrashFacadeTest, InstallObservesTheLifeCycleAndRestoresTheMaskAfterUninstall) {
  crash_->setMonitoring(0);
  EXPECT_FALSE(crash_->install());
  EXPECT_EQ(center_->added, 0);
  crash_->uninstall();

  crash_->setMonitoring(kQuietMonitors);
  ASSERT_TRUE(crash_->install());
  EXPECT_EQ(center_->added, 5);
  EXPECT_TRUE(fs::is_directory(folder_.path() + "/Reports"));
  EXPECT_TRUE(fs::is_directory(folder_.path() + "/Data"));

  crash_->uninstall();
  EXPECT_EQ(crash_->monitoring(), 0);
  ASSERT_TRUE(crash_->install());
  EXPECT_EQ(crash_->monitoring(), kQuietMonitors);
}

// Enabling the exception monitor on its own, with no install, sets both handler pointers on the
// shared facade. It is switched off at the end because the shared facade outlives this test.
TEST(CrashFacadeInstallTest, TheUncaughtExceptionMonitorGivesTheSharedFacadeItsHandlers) {
  const std::shared_ptr<DozidiCrash> shared = DozidiCrash::sharedInstance();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->uncaughtExceptionHandler(), nullptr);
  const DozidiCrashMonitorAPI* monitor = dozidicrashcm_nsexception_getAPI();
  monitor->setEnabled(true);
  EXPECT_EQ(shared->uncaughtExceptionHandler(), &dozidicrashcm_nsexception_handleUncaughtException);
  EXPECT_EQ(shared->currentSnapshotUserReportedExceptionHandler(),
            &dozidicrashcm_nsexception_handleCurrentSnapshotUserReportedException);
  monitor->setEnabled(false);
}

// Each base path makes folder creation fail. One path goes through a regular file; the other has a
// 600-character name, beyond the usual 255-byte limit. A failed install registers no observers
// and, unlike uninstall, leaves the mask as requested.
TEST(CrashFacadeInstallTest, InstallFailsWhenItsFoldersCannotBeMade) {
  testing_support::TemporaryFolder folder("crash-facade-install");
  std::ofstream(folder.path() + "/blocked") << "a file where a folder should be";
  const struct {
    const char* name;
    std::string basePath;
  } cases[] = {
      {"a file in the way", folder.path() + "/blocked/DozidiCrash"},
      {"a path too long", folder.path() + "/" + std::string(600, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto crash = DozidiCrash::initWithBasePath(c.basePath);
    ASSERT_TRUE(crash);
    auto center = CountingCenter::make();
    crash->setNotificationCenter(center);
    crash->setMonitoring(kQuietMonitors);
    EXPECT_FALSE(crash->install());
    EXPECT_EQ(center->added, 0);
    // The requested monitors stay asked for: an install that can make its folders later uses them.
    EXPECT_EQ(crash->monitoring(), kQuietMonitors);
  }
}

TEST(CrashFacadeInstallTest, WhatStandsInPlaceOfItsFoldersIsReplacedByThem) {
  // A file where the reports folder goes, a link to a folder elsewhere where its data folder goes:
  // the install makes its own folders there, and writes nothing through the link.
  testing_support::TemporaryFolder folder("crash-facade-replaced");
  testing_support::TemporaryFolder elsewhere("crash-facade-elsewhere");
  std::ofstream(folder.path() + "/Reports") << "a file";
  fs::create_directory_symlink(elsewhere.path(), folder.path() + "/Data");
  auto crash = DozidiCrash::initWithBasePath(folder.path());
  ASSERT_TRUE(crash);
  crash->setMonitoring(kQuietMonitors);
  ASSERT_TRUE(crash->install());
  crash->uninstall();
  for (const char* name : {"/Reports", "/Data"}) {
    SCOPED_TRACE(name);
    // symlink_status looks at the path itself, so a link still pointing at a folder would not pass
    // as a directory here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder.path() + name)));
  }
  // The old link's target stays empty, so nothing was written through it.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// Swaps in a real wrapper over the default center so posted names reach the crash state. After
// uninstall, a posted "did become active" no longer sets applicationIsActive, which the earlier
// resign post had left false.
TEST_F(CrashFacadeTest, LifeCycleNotificationsReachTheCrashStateUntilUninstall) {
  crash_->setNotificationCenter(DozidiNSNotificationCenterWrapper::create());
  ASSERT_TRUE(crash_->install());
  foundation::NotificationCenter& center = foundation::NotificationCenter::defaultCenter();
  center.post("UIApplicationDidBecomeActiveNotification");
  EXPECT_TRUE(dozidicrashstate_currentState()->applicationIsActive);
  center.post("UIApplicationDidEnterBackgroundNotification");
  EXPECT_FALSE(dozidicrashstate_currentState()->applicationIsInForeground);
  center.post("UIApplicationWillEnterForegroundNotification");
  EXPECT_TRUE(dozidicrashstate_currentState()->applicationIsInForeground);
  center.post("UIApplicationWillResignActiveNotification");
  EXPECT_FALSE(dozidicrashstate_currentState()->applicationIsActive);

  crash_->uninstall();
  center.post("UIApplicationDidBecomeActiveNotification");
  EXPECT_FALSE(dozidicrashstate_currentState()->applicationIsActive);
}

// Both reports get attachment folders, but only 0x20's holds a file. Ids come back in ascending
// order, each report gets a diagnosis and a string timestamp, and an attachments list appears only
// when the folder has something in it.
TEST_F(CrashFacadeTest, ReportsComeDecodedWithDiagnosisAndAttachments) {
  storeReport(0x10);
  storeReport(0x20);
  fs::create_directories(reportPath(0x10, "-attachments"));
  fs::create_directories(reportPath(0x20, "-attachments"));
  std::ofstream(reportPath(0x20, "-attachments") + "/screenshot.png") << "png";
  ASSERT_TRUE(crash_->install());

  EXPECT_EQ(crash_->reportIDs(), (std::vector<std::int64_t>{0x10, 0x20}));
  const Array reports = crash_->allReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["crash"]["diagnosis"], Value("Attempted to dereference null pointer."));
  EXPECT_NE(reports[0]["report"]["timestamp"].string(), nullptr);
  EXPECT_FALSE(reports[0].dictionary()->contains("attachments"));
  EXPECT_EQ(reports[1]["attachments"], Value(Array{reportPath(0x20, "-attachments") + "/screenshot.png"}));
}

// Four sends over the same store. With no sink, the completion reports failure with an error and
// nothing is deleted. A sink that completes false deletes nothing. A sink that hands back only the
// first report gets only that one deleted. The last send uses a completing sink.
TEST_F(CrashFacadeTest, SendAllDeletesOnlyReportsTheSinkTook) {
  for (std::int64_t id : {0x10, 0x20, 0x30}) storeReport(id);
  ASSERT_TRUE(crash_->install());

  Sent sent = sendAll();
  ASSERT_TRUE(sent.called);
  EXPECT_FALSE(sent.completed);
  EXPECT_EQ(sent.error->localizedDescription(), "No sink set. Crash reports not sent.");
  EXPECT_EQ(filesInReports(), 3u);

  auto failing = std::make_shared<RecordingSink>(false);
  crash_->setSink(failing);
  sent = sendAll();
  EXPECT_FALSE(sent.completed);
  EXPECT_EQ(failing->received.size(), 3u);
  EXPECT_EQ(filesInReports(), 3u);

  // A sink that delivered the first report and kept the others names the one it delivered.
  struct PartialSink final : DozidiCrashReportFilter {
    void filterReports(Array reports, DozidiCrashReportFilterCompletion onCompletion) override {
      onCompletion(Array{reports[0]}, false,
                   foundation::Error::withDescription("DozidiCrash", DozidiCrash::kErrorSomeReportsKept, "kept"));
    }
  };
  crash_->setSink(std::make_shared<PartialSink>());
  sent = sendAll();
  EXPECT_FALSE(sent.completed);
  EXPECT_EQ(crash_->reportIDs(), (std::vector<std::int64_t>{0x20, 0x30}));
  // Planted again so the last send reads three reports, while 0x40, written mid-send, is the only
  // one left afterwards.
  storeReport(0x10);

  // A report written while the send is in flight is not among those read: it stays.
  auto sink = std::make_shared<RecordingSink>(true);
  sink->during = [this] { storeReport(0x40); };
  crash_->setSink(sink);
  sent = sendAll();
  EXPECT_TRUE(sent.completed);
  EXPECT_EQ(sink->received.size(), 3u);
  EXPECT_EQ(crash_->reportIDs(), (std::vector<std::int64_t>{0x40}));
}

// A report file that holds nothing to read is not dropped without a word: the sink gets, in its
// place, a record that a crash happened, when, and why its report is lost.
TEST_F(CrashFacadeTest, DamagedReportsReachTheSinkAsLostReportsAndAreDeletedAfterTheSend) {
  // Each text is stored verbatim under its id. `reason` is the exact sentence the lost-report
  // record must carry, and the expected length is strlen of the text: 0 for the empty file, 18 for
  // the cut one.
  const struct {
    const char* name;
    std::int64_t id;
    const char* text;
    const char* reason;
  } lost[] = {
      {"empty", 0x20, "", "it is empty (was the disk full when the crash was recorded?)"},
      {"cut in its head", 0x40, R"({"report": {"id": )",
       "it ends after 18 bytes, before its \"report\" section ended (was the disk full when the crash was "
       "recorded?)"},
      {"not JSON", 0x50, "not json at all", "it cannot be decoded: Invalid character"},
      {"no report", 0x60, "[1]", "it holds no crash report"},
  };
  // Five reports: the store keeps no more.
  storeReport(0x10);
  for (const auto& c : lost) store(c.id, c.text);
  ASSERT_TRUE(crash_->install());
  auto sink = std::make_shared<RecordingSink>(true);
  crash_->setSink(sink);

  const Sent sent = sendAll();
  EXPECT_TRUE(sent.completed);
  // The intact report comes first, with its id read back as the decimal string "16". The lost
  // records follow in id order, matching the table.
  ASSERT_EQ(sink->received.size(), 5u);
  EXPECT_EQ(sink->received[0]["report"]["id"], Value("16"));
  EXPECT_FALSE(sink->received[0].dictionary()->contains("incomplete"));
  for (std::size_t i = 0; i < std::size(lost); ++i) {
    SCOPED_TRACE(lost[i].name);
    const Value& record = sink->received[i + 1];
    EXPECT_EQ(record["incomplete"]["lost"], Value(true));
    EXPECT_EQ(record["incomplete"]["length"], Value(static_cast<std::int64_t>(std::strlen(lost[i].text))));
    EXPECT_EQ(record["incomplete"]["reason"], Value(lost[i].reason));
    EXPECT_TRUE(record["report"]["timestamp"].number());
    // A lost record takes its id from the file name, because the file itself gave no id to read.
    EXPECT_EQ(record["report"]["id"], Value(fs::path(reportPath(lost[i].id)).filename().string()));
  }
  // When the file was last written (or named): now.
  const auto seconds = sink->received[1]["report"]["timestamp"].asInt64().value_or(0);
  EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(std::time(nullptr)), 60.0);
  // The lost reports were deleted after the completing send, just like the intact one.
  EXPECT_EQ(crash_->reportCount(), 0);
}

// An empty batch completes true and hands back the empty array even though no sink is set.
TEST_F(CrashFacadeTest, SendingNothingCompletesWithoutASink) {
  Sent sent;
  crash_->sendReports(Array{}, [&sent](std::optional<Array> reports, bool completed, std::optional<foundation::Error>) {
    sent.reports = std::move(reports);
    sent.completed = completed;
  });
  EXPECT_TRUE(sent.completed);
  EXPECT_EQ(sent.reports, Array{});
}

// An Error value cannot be encoded, so the second call leaves {"a": 1} in place; nullopt then
// clears the user info.
TEST_F(CrashFacadeTest, UserInfoThatCannotBeEncodedKeepsThePrevious) {
  crash_->setUserInfo(Dictionary{{"a", 1}});
  crash_->setUserInfo(Dictionary{{"bad", foundation::Error("domain", 1)}});
  EXPECT_EQ(crash_->userInfo(), (Dictionary{{"a", 1}}));
  crash_->setUserInfo(std::nullopt);
  EXPECT_FALSE(crash_->userInfo());
}

// With only the 0x80 monitor, systemName is missing but processID and usableMemorySize are
// present. Changing the mask without reinstalling adds systemName, and processID equals getpid().
TEST_F(CrashFacadeTest, SystemInfoHasTheNumbersEvenWithoutTheSystemMonitor) {
  crash_->setMonitoring(0x80);
  ASSERT_TRUE(crash_->install());
  const Dictionary info = crash_->systemInfo();
  EXPECT_FALSE(info.contains("systemName"));
  EXPECT_TRUE(info.contains("processID"));
  EXPECT_TRUE(info.contains("usableMemorySize"));

  crash_->setMonitoring(kQuietMonitors);
  const Dictionary withFacts = crash_->systemInfo();
  EXPECT_EQ(withFacts["processID"], Value(static_cast<std::int32_t>(getpid())));
  EXPECT_NE(withFacts["systemName"].string(), nullptr);
}

}  // namespace
