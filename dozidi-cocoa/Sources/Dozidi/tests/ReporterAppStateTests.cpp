// The app state record, its file form, and the manager's counted start and lifecycle updates.
#include <gtest/gtest.h>

#include "platform/foundation/UUID.h"

#include "platform/foundation/DeviceRoot.h"

#include "DebugLogDeviceRoot.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppState.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppStateManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiFoundationHelpers.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiSysctl.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiTime.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

using foundation::Date;
using foundation::Dictionary;

// 2023-11-14T22:13:20.600Z
const Date kBoot = Date::fromTimeIntervalSince1970(1'700'000'000.6);

// Runs each dispatched block at once on the caller's thread. File writes that go through the queue
// are therefore done when the call returns, so the tests read the file straight after.
class RunAtOnce final : public DozidiDispatchQueueWrapper {
 public:
  RunAtOnce() : DozidiDispatchQueueWrapper("run-at-once") {}
  void dispatchAsyncWithBlock(std::function<void()> block) override { block(); }
};

// Every boot-time query gives kBoot, so each record the manager writes carries a known boot time.
struct FixedBoot : DozidiSysctl {
  Date systemBootTimestamp() const override { return kBoot; }
};

TEST(ReporterAppStateTests, RecordRoundsTheBootTimeAndReadsBackEqual) {
  DozidiAppState state("app@1.0+1", "6.1.0", "ABC", true, kBoot);
  EXPECT_EQ(state.systemBootTimestamp().timeIntervalSince1970(), 1'700'000'001.0);
  state.setIsActive(true);
  state.setIsANROngoing(true);
  const Dictionary json = state.serialize();
  EXPECT_EQ(json["system_boot_timestamp"].asString(), "2023-11-14T22:13:21.000Z");
  auto back = DozidiAppState::initWithJSONObject(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serialize(), json);
}

// Each case changes one key of an otherwise valid record. The "missing" cases set a default Value.
// Every case must make the parse give null.
TEST(ReporterAppStateTests, EveryKeyIsRequiredWithItsKind) {
  const Dictionary good = DozidiAppState("r", "v", "ID", false, kBoot).serialize();
  const struct {
    const char* name;
    const char* key;
    foundation::Value value;
  } cases[] = {
      {"missing anr flag", "is_anr_ongoing", foundation::Value()},
      {"anr flag as text", "is_anr_ongoing", "true"},
      {"release as number", "release_name", 3},
      {"boot time not a date", "system_boot_timestamp", "yesterday"},
      {"boot time as number", "system_boot_timestamp", 1'700'000'000},
      {"missing vendor", "vendor_id", foundation::Value()},
  };
  // SCOPED_TRACE names the failing case, and each case starts from a fresh copy of the valid
  // record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary json = good;
    json.set(c.key, c.value);
    EXPECT_EQ(DozidiAppState::initWithJSONObject(json), nullptr);
  }
  // Flags are read as numbers: 1 and 0 read as true and false.
  Dictionary numbers = good;
  numbers.set("is_active", 1);
  auto state = DozidiAppState::initWithJSONObject(numbers);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->isActive());
}

class ReporterAppStateManagerTests : public DebugLogDeviceRoot {
 protected:
  void SetUp() override {
    DebugLogDeviceRoot::SetUp();
    auto options = DozidiOptions::create();
    options->setDsn(std::string("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42"));
    foundation::Error error("", 0);
    fileManager = DozidiFileManager::initWithOptions(*options, nullptr, std::make_shared<RunAtOnce>(), &error);
    ASSERT_TRUE(fileManager);
    manager = std::make_shared<DozidiAppStateManager>("app@2.0", DozidiCrashWrapper::sharedInstance(), fileManager,
                                                      std::make_shared<FixedBoot>(), std::make_shared<RunAtOnce>(),
                                                      DozidiNSNotificationCenterWrapper::create());
  }
  // Posts on the default center, which the manager listens to only while it is started.
  static void post(const char* name) { foundation::NotificationCenter::defaultCenter().post(name); }

  std::shared_ptr<DozidiFileManager> fileManager;
  std::shared_ptr<DozidiAppStateManager> manager;
};

// start writes the first record: it holds the manager's release and the rounded boot time, and it
// starts inactive.
TEST_F(ReporterAppStateManagerTests, UpdatesFollowTheLifecycleWhileStarted) {
  manager->start();
  auto stored = fileManager->readAppState();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->releaseName(), "app@2.0");
  EXPECT_EQ(stored->systemBootTimestamp().timeIntervalSince1970(), 1'700'000'001.0);
  EXPECT_FALSE(stored->isActive());

  // Each notification rewrites the file before post returns, because of RunAtOnce. The
  // hybrid-layer name counts as becoming active, like the system one.
  post(DozidiNSNotificationCenterWrapper::didBecomeActiveNotificationName());
  EXPECT_TRUE(fileManager->readAppState()->isActive());
  post(DozidiNSNotificationCenterWrapper::willResignActiveNotificationName());
  EXPECT_FALSE(fileManager->readAppState()->isActive());
  post(DozidiAppStateManager::kHybridSdkDidBecomeActive);
  EXPECT_TRUE(fileManager->readAppState()->isActive());

  // Counted: a second start only counts, the first stop keeps observing, the second ends it.
  manager->start();
  // The two starts make the count 2, and this stop brings it to 1. Observing goes on, so the
  // terminate notification is still written.
  manager->stop();
  post(DozidiNSNotificationCenterWrapper::willTerminateNotificationName());
  EXPECT_TRUE(fileManager->readAppState()->wasTerminated());
  manager->stop();
  // A stop at count 0 leaves it at 0.
  manager->stop();
  EXPECT_EQ(manager->startCount(), 0);
  // Once stopped, the resign notification changes nothing: isActive stays true from the hybrid
  // notification above.
  post(DozidiNSNotificationCenterWrapper::willResignActiveNotificationName());
  EXPECT_TRUE(fileManager->readAppState()->isActive());
}

TEST_F(ReporterAppStateManagerTests, TheVendorIdIsMadeOncePerDeviceRootAndKept) {
  // The first build makes the vendor id. It must parse as a UUID and contain no lower-case
  // letters, and later builds give the same value.
  const std::string first = manager->buildCurrentAppState()->vendorId();
  ASSERT_TRUE(foundation::UUID::fromString(first)) << first;
  for (const char c : first) EXPECT_FALSE(c >= 'a' && c <= 'z') << first;
  EXPECT_EQ(manager->buildCurrentAppState()->vendorId(), first);
  // A damaged kept identifier is replaced once.
  const std::string kept = foundation::DeviceRoot::path() + "/identifierForVendor";
  // Unparseable text at the kept path makes the next build produce a new UUID, which then stays
  // stable.
  ASSERT_TRUE(foundation::FileManager::defaultManager().writeFileAtomically(kept, std::string_view("garbage")).ok());
  const std::string second = manager->buildCurrentAppState()->vendorId();
  EXPECT_TRUE(foundation::UUID::fromString(second)) << second;
  EXPECT_EQ(manager->buildCurrentAppState()->vendorId(), second);
  // The device's own fact wins, upper-cased.
  ASSERT_TRUE(foundation::FileManager::defaultManager()
                  .writeFileAtomically(foundation::DeviceRoot::deviceFactsPath(),
                                       std::string_view(R"({"identifierForVendor": "00112233-4455-6677-8899-aabbccddeeff"})"))
                  .ok());
  // The device facts file gives the id in lower case, and the record holds it upper-cased, taking
  // precedence over the kept identifier.
  EXPECT_EQ(manager->buildCurrentAppState()->vendorId(), "00112233-4455-6677-8899-AABBCCDDEEFF");
}

TEST_F(ReporterAppStateManagerTests, UpdateWithoutAStoredRecordCreatesNoFile) {
  // start was not called, so no record exists and the update writes no file.
  manager->updateAppState([](DozidiAppState& state) { state.setIsActive(true); });
  EXPECT_FALSE(foundation::FileManager::defaultManager().fileExists(fileManager->appStateFilePath()));
  // A damaged file counts as no record and stays as it is.
  ASSERT_TRUE(foundation::FileManager::defaultManager().writeFileAtomically(fileManager->appStateFilePath(), std::string_view("{\"is_active\":")).ok());
  // An unparseable record is treated as absent. The update leaves it unparsed, so reading still
  // gives null.
  manager->updateAppState([](DozidiAppState& state) { state.setIsActive(true); });
  EXPECT_EQ(fileManager->readAppState(), nullptr);
}

TEST_F(ReporterAppStateManagerTests, PreviousRunsRecordIsReadAfterTheMove) {
  // start stores a record and the update marks it terminated. The move turns it into the previous
  // run's record, which loadPreviousAppState then reads, and no current record is left.
  manager->start();
  manager->updateAppState([](DozidiAppState& state) { state.setWasTerminated(true); });
  fileManager->moveAppStateToPreviousAppState();
  auto previous = manager->loadPreviousAppState();
  ASSERT_TRUE(previous);
  EXPECT_TRUE(previous->wasTerminated());
  EXPECT_EQ(fileManager->readAppState(), nullptr);
}

// Equal marks give 0 ns, and absolute time does not go backwards. Runtime init comes no later than
// module initialization, and the process start is at most 20 ms after it. The boot time is equal
// across calls, and a zero timeval maps to the epoch.
TEST(ReporterClockTests, DurationsAndLoadTimeMarks) {
  EXPECT_EQ(getDurationNs(5, 5), 0u);
  const std::uint64_t a = getAbsoluteTime();
  EXPECT_GE(getAbsoluteTime(), a);
  DozidiSysctl sysctl;
  EXPECT_LE(sysctl.runtimeInitTimestamp(), sysctl.moduleInitializationTimestamp());
  EXPECT_GT(sysctl.runtimeInitTimestamp().timeIntervalSince1970(), 0);
  EXPECT_LE(sysctl.processStartTimestamp(), sysctl.moduleInitializationTimestamp().addingTimeInterval(0.02));
  EXPECT_EQ(sysctl.systemBootTimestamp(), sysctl.systemBootTimestamp());
  EXPECT_EQ(DozidiSysctl::dateFromTimeval(timeval{}).timeIntervalSince1970(), 0.0);
}

}  // namespace
