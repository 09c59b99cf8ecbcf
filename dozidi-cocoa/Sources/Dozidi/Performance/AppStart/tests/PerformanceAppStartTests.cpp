// The app-start tracker: start types from the previous run's state, the rules that skip a
// measurement, measuring once per process, and the spans the first load transaction gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>

#include "../../tests/PerformanceTracerFixture.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/PrivateDozidiSDKOnly.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppState.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppStateManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/AppStart/DozidiAppStartTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/AppStart/tests/AppStartTrackerTesting.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiSysctl.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

using foundation::Date;
using namespace performance_test;

// Seconds since 1970 for the fake boot date; the start-type cases put the previous run's boot at
// this value, 60 seconds before it, or 60 seconds after it.
constexpr double kBoot = 1'699'990'000.0;

/// Process start a given time before the test clock's now; fixed module-initialization and boot dates.
struct FakeSysctl final : DozidiSysctl {
  // Set in SetUp relative to the test clock; StartTypeAndSkipRules moves processStart per case so
  // the measured duration equals the case's duration.
  Date processStart, moduleInit;
  double boot = kBoot;
  Date processStartTimestamp() const override { return processStart; }
  Date moduleInitializationTimestamp() const override { return moduleInit; }
  Date systemBootTimestamp() const override { return Date::fromTimeIntervalSince1970(boot); }
};

// Tests run against the fixture's test clock and queue, so a start's duration comes only from how
// far the tests move the clock.
class PerformanceAppStartTests : public TracerFixture {
 protected:
  // The measured-once mark and the prewarm flag are process-wide, so each test clears them first;
  // otherwise an earlier test's measurement would leave this one with nothing to measure.
  void SetUp() override {
    TracerFixture::SetUp();
    resetAppStartMeasuredOnceForTesting();
    setAppStartActivePrewarmForTesting(false);
    foundation::Error error("", 0);
    fileManager = DozidiFileManager::initWithOptions(*options, clock.provider(), queue, &error);
    ASSERT_TRUE(fileManager);
    // The process starts 1.5 s and module initialization 0.5 s before now. The first test then
    // advances 0.25 s twice, so its measured duration is 1.5 + 0.5 = 2.0 s.
    sysctl->processStart = clock->date().addingTimeInterval(-1.5);
    sysctl->moduleInit = clock->date().addingTimeInterval(-0.5);
  }
  // Restores the process-wide hybrid mode, prewarm flag and stored measurement, so no test leaves
  // a start behind for the next one.
  void TearDown() override {
    tracker.reset();
    setAppStartActivePrewarmForTesting(false);
    PrivateDozidiSDKOnly::setAppStartMeasurementHybridSDKMode(false);
    DozidiSDK::setAppStartMeasurement(nullptr);
    TracerFixture::TearDown();
  }

  /// Leaves a previous run's state behind, as the SDK's start does.
  void previousRun(const std::string& release, double boot) {
    fileManager->storeAppState(DozidiAppState(release, "6.1", "ID", false, Date::fromTimeIntervalSince1970(boot)));
    fileManager->moveAppStateToPreviousAppState();
  }
  void startTracker(bool enablePrewarmed = false) {
    auto manager = std::make_shared<DozidiAppStateManager>("app@1.0", DozidiCrashWrapper::sharedInstance(), fileManager,
                                                           sysctl, queue, DozidiNSNotificationCenterWrapper::create());
    tracker = DozidiAppStartTracker::create(clock.provider(), queue, manager, sysctl, enablePrewarmed,
                                            DozidiNSNotificationCenterWrapper::create());
    tracker->start();
  }
  static void post(const char* name) { foundation::NotificationCenter::defaultCenter().post(name); }

  std::shared_ptr<FakeSysctl> sysctl = std::make_shared<FakeSysctl>();
  std::shared_ptr<DozidiFileManager> fileManager;
  std::shared_ptr<DozidiAppStartTracker> tracker;
};

// Nothing moves the clock between the two posts at the end, so only the once-per-process mark can
// explain the missing second measurement.
TEST_F(PerformanceAppStartTests, TheFirstVisibleWindowMeasuresFromTheProcessStart) {
  startTracker();
  clock->advance(0.25);
  post(kDozidiDidFinishLaunchingNotification);
  const Date launched = clock->date();
  clock->advance(0.25);
  post(kDozidiWindowDidBecomeVisibleNotification);
  auto measured = DozidiSDK::getAppStartMeasurement();
  ASSERT_TRUE(measured);
  EXPECT_EQ(measured->type, DozidiAppStartType::Cold);
  EXPECT_FALSE(measured->isPreWarmed);
  EXPECT_EQ(measured->appStartTimestamp, sysctl->processStart);
  EXPECT_DOUBLE_EQ(measured->duration, 2.0);
  EXPECT_EQ(measured->didFinishLaunchingTimestamp, launched);
  EXPECT_EQ(measured->moduleInitializationTimestamp, sysctl->moduleInit);
  EXPECT_EQ(measured->runtimeInitTimestamp, DozidiAppStartTracker::runtimeInit());

  // A second window, and a later tracker in the same process, measure nothing.
  DozidiSDK::setAppStartMeasurement(nullptr);
  post(kDozidiWindowDidBecomeVisibleNotification);
  // A new tracker in the same process measures nothing either, because the measured-once mark is
  // not reset here.
  startTracker();
  post(kDozidiWindowDidBecomeVisibleNotification);
  EXPECT_FALSE(DozidiSDK::getAppStartMeasurement());
}

// Cases run in order in one test, so each one clears every piece of process-wide state before it
// starts.
TEST_F(PerformanceAppStartTests, StartTypeAndSkipRules) {
  struct Case {
    const char* name;
    std::optional<std::pair<const char*, double>> previous;  // release and boot of the previous run
    double duration = 1.5;
    bool background = false, prewarmed = false, enablePrewarmed = false;
    std::optional<DozidiAppStartType> expected;  // none: nothing measured
  };
  using T = DozidiAppStartType;
  // Durations of 180 s and above are skipped while 179.9 s is kept. A previous boot later than the
  // current one gives no measurement, and a prewarmed start counts only when prewarmed starts are
  // enabled.
  const Case cases[] = {
      {"first run", std::nullopt, 1.5, false, false, false, T::Cold},
      {"same release and boot", std::pair{"app@1.0", kBoot}, 1.5, false, false, false, T::Warm},
      {"new release", std::pair{"app@0.9", kBoot}, 1.5, false, false, false, T::Cold},
      {"rebooted since", std::pair{"app@1.0", kBoot - 60}, 1.5, false, false, false, T::Cold},
      {"previous boot later", std::pair{"app@1.0", kBoot + 60}, 1.5, false, false, false, std::nullopt},
      {"went to the background", std::nullopt, 1.5, true, false, false, std::nullopt},
      {"exactly the limit", std::nullopt, 180.0, false, false, false, std::nullopt},
      {"just under the limit", std::nullopt, 179.9, false, false, false, T::Cold},
      {"prewarmed, not enabled", std::nullopt, 1.5, false, true, false, std::nullopt},
      {"prewarmed, enabled", std::nullopt, 1.5, false, true, true, T::Cold},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetAppStartMeasuredOnceForTesting();
    DozidiSDK::setAppStartMeasurement(nullptr);
    // Removing the previous-state file makes a case without a previous run look like a first run.
    // If the file is already gone, the failed remove is ignored.
    std::remove(fileManager->previousAppStateFilePath().c_str());
    if (c.previous) previousRun(c.previous->first, c.previous->second);
    setAppStartActivePrewarmForTesting(c.prewarmed);
    // The clock does not move within a case, so at the window's post the duration is exactly
    // c.duration, for example 180.0 for the limit case.
    sysctl->processStart = clock->date().addingTimeInterval(-c.duration);
    startTracker(c.enablePrewarmed);
    // Entering the background before the first window means the start is not measured.
    if (c.background) post(kDozidiDidEnterBackgroundNotification);
    post(kDozidiWindowDidBecomeVisibleNotification);
    auto measured = DozidiSDK::getAppStartMeasurement();
    ASSERT_EQ(measured != nullptr, c.expected.has_value());
    if (!measured) continue;
    EXPECT_EQ(measured->type, *c.expected);
    EXPECT_EQ(measured->isPreWarmed, c.prewarmed);
    // A prewarmed start is measured from module initialization, not from the process start.
    EXPECT_EQ(measured->appStartTimestamp, c.prewarmed ? sysctl->moduleInit : sysctl->processStart);
  }
}

// Installing must start the container's manager exactly once, which shows the integration uses
// that manager and builds none of its own.
TEST_F(PerformanceAppStartTests, TheIntegrationUsesTheProcesssOneAppStateManager) {
  // A second manager would write "app.state" beside the one the out-of-memory check reads.
  auto manager = std::make_shared<DozidiAppStateManager>("app@1.0", DozidiCrashWrapper::sharedInstance(), fileManager,
                                                         sysctl, queue, DozidiNSNotificationCenterWrapper::create());
  DozidiDependencyContainer::sharedInstance()->setAppStateManager(manager);
  DozidiAppStartTrackingIntegration integration;
  ASSERT_TRUE(integration.installWithOptions(*options));
  EXPECT_EQ(manager->startCount(), 1);
  integration.uninstall();
  manager->stop();
  DozidiDependencyContainer::sharedInstance()->setAppStateManager(nullptr);
}

// In hybrid mode the measurement is handed on when the tracker starts, with no window: its
// duration is 0 and its launch date is the reference date.
TEST_F(PerformanceAppStartTests, HybridModeMeasuresAtStartWithNoDuration) {
  PrivateDozidiSDKOnly::setAppStartMeasurementHybridSDKMode(true);
  std::shared_ptr<const DozidiAppStartMeasurement> handedOn;
  DozidiSDK::setOnAppStartMeasurementAvailable([&](auto measurement) { handedOn = measurement; });
  startTracker();
  DozidiSDK::setOnAppStartMeasurementAvailable(nullptr);
  ASSERT_TRUE(handedOn);
  EXPECT_EQ(handedOn->duration, 0.0);
  EXPECT_EQ(handedOn->didFinishLaunchingTimestamp, Date::referenceDate());
  EXPECT_EQ(handedOn->appStartTimestamp, sysctl->processStart);
}

// Without prewarming, the cold start gives five spans: the parent plus four phases. The clock
// never moves, so the duration is the fixture's 1.5 s, reported as 1500 ms, and the transaction's
// start moves back to the process start.
TEST_F(PerformanceAppStartTests, TheMeasuredStartBecomesSpansOfTheFirstLoadTransaction) {
  startTracker();
  post(kDozidiWindowDidBecomeVisibleNotification);
  auto load = start("ui.load");
  load->finish();
  auto sent = sentTransactions();
  ASSERT_EQ(sent.size(), 1u);
  std::set<std::string> operations;
  for (const auto& span : *sent[0]["spans"].array()) operations.insert(span["op"].asString().value_or(""));
  EXPECT_EQ(operations, std::set<std::string>{"app.start.cold"});
  EXPECT_EQ(sent[0]["spans"].array()->size(), 5u);
  EXPECT_EQ(sent[0]["measurements"]["app_start_cold"]["value"].asDouble(), 1500.0);
  EXPECT_EQ(sent[0]["start_timestamp"].asDouble(), sysctl->processStart.timeIntervalSince1970());
}

}  // namespace
