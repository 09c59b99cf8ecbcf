/*
 * Checks that launching through AppDelegate starts the crash reporter before the launch count is
 * first read, counts each launch in user defaults, and stops the count at the largest int64 value.
 * SetUp puts a loopback address in the environment and installs a recording analytics tracker in
 * the shared singleton. TearDown closes the reporter and clears the variable, so each test starts
 * with the reporter off. A separate plain test checks that crashReportingDSN takes its address
 * only from the environment.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "app/screens/AppDelegate.h"

#include "app/core/CrashReporting.h"
#include "app/screens/tests/ScreensTestSupport.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"

namespace fendrel {
namespace {

/// Notes whether the crash reporter was running when "firstLaunchEver" went out: that event is
/// sent by the first read of the launch count.
class ReporterCheckingAnalytics final : public tovel::AnalyticsTracker {
 public:
  std::string identifier() override { return "test-device"; }
  bool enabled() const override { return true; }
  void setEnabled(bool) override {}
  void log(std::string_view event, const tovel::AnalyticsParameters& = {}, tovel::Once = tovel::Once::No) override {
    if (event == "firstLaunchEver") {
      ++firstLaunches;
      // The reporter is checked at the moment the event is logged, which records the order of the
      // two steps: if the reporter started only after the count was read, this stays false.
      reporterRunningAtFirstLaunch = DozidiSDK::isEnabled();
    }
  }
  void logError(std::string_view, std::string_view, const tovel::AnalyticsParameters&, std::string_view,
                std::uint64_t) override {}
  void logPurchase(bool, std::string_view, std::string_view, foundation::Number, const tovel::AnalyticsParameters&,
                   std::optional<std::string>) override {}
  void logInvite(std::string_view, const tovel::AnalyticsParameters&) override {}

  int firstLaunches = 0;
  bool reporterRunningAtFirstLaunch = false;
};

class AppDelegateTests : public ::testing::Test {
 protected:
  void SetUp() override {
    // A loopback address: the reporter starts, and nothing it might send leaves the machine.
    ::setenv("FENDREL_DSN", "http://e83d51a07bc94f26a1d5703c98e4b2f1@127.0.0.1:9/7351842", 1);
    // Installed before any AppDelegate runs, so the first read of the launch count inside
    // didFinishLaunchingWithOptions reaches this tracker.
    Singleton::shared().setAnalytics(analytics_);
  }
  void TearDown() override {
    // Closing here keeps a reporter started by one test from leaving DozidiSDK::isEnabled true in
    // the next test.
    DozidiSDK::close();
    ::unsetenv("FENDREL_DSN");
  }
  std::int64_t storedCount() { return Singleton::shared().userDefs()->integer("launchCount"); }

  test_support::ScopedManualClock clock_;
  test_support::ScopedDeviceRoot root_;
  test_support::ScopedAppState state_;
  std::shared_ptr<ReporterCheckingAnalytics> analytics_ = std::make_shared<ReporterCheckingAnalytics>();
};

TEST_F(AppDelegateTests, EachLaunchCountsOnceAfterTheCrashReporterStarted) {
  AppDelegate first;
  EXPECT_TRUE(first.didFinishLaunchingWithOptions());
  EXPECT_TRUE(DozidiSDK::isEnabled());
  EXPECT_EQ(storedCount(), 1);
  EXPECT_EQ(analytics_->firstLaunches, 1);
  EXPECT_TRUE(analytics_->reporterRunningAtFirstLaunch);

  AppDelegate second;
  EXPECT_TRUE(second.didFinishLaunchingWithOptions());
  EXPECT_EQ(storedCount(), 2);
  // The second launch raises the stored count from 1 to 2, but firstLaunchEver is not sent again.
  EXPECT_EQ(analytics_->firstLaunches, 1) << "sent once in the app's life";
}

TEST_F(AppDelegateTests, TheLaunchCountStopsAtItsLargestValue) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Seeds the count at the int64 maximum; one more launch must leave it there rather than wrap it
  // to a negative value.
  ASSERT_TRUE(Singleton::shared().userDefs()->set("launchCount", foundation::Value(kMax)));
  AppDelegate delegate;
  EXPECT_TRUE(delegate.didFinishLaunchingWithOptions());
  EXPECT_EQ(storedCount(), kMax);
}

TEST(AppDelegateDSNTests, OnlyTheEnvironmentGivesAnAddress) {
  ::unsetenv("FENDREL_DSN");
  EXPECT_EQ(crashReportingDSN(), "");
  ::setenv("FENDREL_DSN", "http://k@127.0.0.1:9/1", 1);
  EXPECT_EQ(crashReportingDSN(), "http://k@127.0.0.1:9/1");
  ::unsetenv("FENDREL_DSN");
}

TEST_F(AppDelegateTests, NoAddressOrAnEmptyOneLeavesTheReporterOffAndStillCountsTheLaunch) {
  // Both cases run in one fixture and share one store, so two launches without a reporter give the
  // count of 2 that is checked after the loop.
  for (const bool unset : {true, false}) {
    SCOPED_TRACE(unset ? "unset" : "empty");
    if (unset) {
      ::unsetenv("FENDREL_DSN");
    } else {
      ::setenv("FENDREL_DSN", "", 1);
    }
    AppDelegate delegate;
    EXPECT_TRUE(delegate.didFinishLaunchingWithOptions());
    EXPECT_FALSE(DozidiSDK::isEnabled());
  }
  EXPECT_EQ(storedCount(), 2);
}

}  // namespace
}  // namespace fendrel
