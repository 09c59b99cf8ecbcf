// Breadcrumbs recorded from notifications: the lifecycle tracker, device and system events, the
// stored time-zone offset, and an SDK started twice recording each event once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Breadcrumbs/DozidiAutoBreadcrumbTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Breadcrumbs/DozidiBreadcrumbTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Breadcrumbs/DozidiSystemEventBreadcrumbs.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiBreadcrumb.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSwizzleWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/tests/TemporaryDeviceRoot.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/tests/UIDeviceTesting.h"
#include "testing/TemporaryFolder.h"

namespace {

using foundation::Dictionary;
using foundation::Value;

// Any valid DSN will do: it is what gives the client a cache folder, and so a file manager for the
// time-zone offset.
constexpr const char* kDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42";

// A clock whose time-zone offset the test can change between starts and while running; dates are
// real and dispatch time is fixed at zero.
struct ZoneClock final : DozidiCurrentDateProvider {
  std::int64_t offset = 3600;
  foundation::Date date() override { return foundation::Date::now(); }
  double dispatchTimeNow() override { return 0; }
  std::int64_t timezoneOffset() override { return offset; }
};

// A device whose fields the test sets directly; monitoring and generating show whether start()
// switched them on, and a level of -1 means unknown.
struct FakeDevice final : DozidiSystemEventDevice {
  bool monitoring = false, generating = false;
  DozidiBatteryState state = DozidiBatteryState::Unknown;
  float level = -1.0f;
  DozidiDeviceOrientation position = DozidiDeviceOrientation::Unknown;
  bool isBatteryMonitoringEnabled() const override { return monitoring; }
  void setBatteryMonitoringEnabled(bool enabled) override { monitoring = enabled; }
  DozidiBatteryState batteryState() const override { return state; }
  float batteryLevel() const override { return level; }
  bool isGeneratingDeviceOrientationNotifications() const override { return generating; }
  void beginGeneratingDeviceOrientationNotifications() override { generating = true; }
  DozidiDeviceOrientation orientation() const override { return position; }
};

class ReporterBreadcrumbTrackingTests : public foundation::test_support::TemporaryDeviceRoot {
 protected:
  void SetUp() override {
    TemporaryDeviceRoot::SetUp();
    // The integration takes the container's file manager: this test's client's, not an earlier one's.
    DozidiDependencyContainer::reset();
    options = DozidiOptions::create();
    options->setDsn(std::string(kDsn));
    // The hub's client is where fileManager() below gets the cache folder the time-zone tests
    // read.
    hub = DozidiHub::initWithClient(DozidiClient::initWithOptions(options), nullptr);
    DozidiSDK::setCurrentHub(hub);
  }
  void TearDown() override {
    // Clears the hub so no later test sees these breadcrumbs.
    DozidiSDK::setCurrentHub(nullptr);
    TemporaryDeviceRoot::TearDown();
  }
  static void post(const std::string& name) { foundation::NotificationCenter::defaultCenter().post(name); }
  /// The current hub's breadcrumbs, serialized without their timestamps.
  static std::vector<Dictionary> crumbs() {
    std::vector<Dictionary> out;
    for (const auto& crumb : DozidiSDK::currentHub()->scope()->breadcrumbs()) {
      Dictionary d = crumb->serialize();
      // Timestamps differ on every run; removing them lets whole dictionaries be compared.
      d.remove("timestamp");
      out.push_back(std::move(d));
    }
    return out;
  }
  std::shared_ptr<DozidiFileManager> fileManager() { return hub->getClient()->fileManager(); }

  std::shared_ptr<DozidiOptions> options;
  std::shared_ptr<DozidiHub> hub;
};

TEST_F(ReporterBreadcrumbTrackingTests, LifecycleAndMemoryNotificationsUntilStopped) {
  // Started but not swizzled: only notification breadcrumbs are expected.
  auto tracker =
      DozidiBreadcrumbTracker::create(DozidiNSNotificationCenterWrapper::create(), DozidiSwizzleWrapper::sharedInstance());
  tracker->start();
  post(kDozidiDidReceiveMemoryWarningNotification);
  post(kDozidiAppDidEnterBackgroundNotification);
  post(kDozidiAppDidBecomeActiveNotification);
  // Order follows the posts, after the crumb start() records itself. The memory warning is the
  // only one at warning level, and the lifecycle crumbs carry the state but no message.
  const std::vector<Dictionary> expected = {
      {{"level", "info"}, {"category", "started"}, {"type", "debug"}, {"message", "Breadcrumb Tracking"}},
      {{"level", "warning"}, {"category", "device.event"}, {"type", "system"}, {"message", "Low memory"},
       {"data", Dictionary{{"action", "LOW_MEMORY"}}}},
      {{"level", "info"}, {"category", "app.lifecycle"}, {"type", "navigation"}, {"data", Dictionary{{"state", "background"}}}},
      {{"level", "info"}, {"category", "app.lifecycle"}, {"type", "navigation"}, {"data", Dictionary{{"state", "foreground"}}}},
  };
  EXPECT_EQ(crumbs(), expected);

  tracker->stop();
  post(kDozidiAppDidEnterBackgroundNotification);
  // After stop() the same notification adds nothing.
  EXPECT_EQ(crumbs().size(), expected.size());
}

TEST_F(ReporterBreadcrumbTrackingTests, ASecondStartOfTheSDKRecordsEachEventOnce) {
  DozidiAutoBreadcrumbTrackingIntegration::registerWithSDK();
  auto start = [] {
    DozidiSDK::startWithConfigureOptions([](DozidiOptions& o) {
      o.setDsn(std::string(kDsn));
      o.setIntegrations({"DozidiAutoBreadcrumbTrackingIntegration"});
    });
  };
  start();
  // A second start on top of the first must not leave two sets of observers, so each notification
  // below still yields exactly one breadcrumb.
  start();
  post(kDozidiAppDidEnterBackgroundNotification);
  post(kDozidiKeyboardDidShowNotification);
  auto all = crumbs();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Dictionary& d) { return d["category"] == Value("app.lifecycle"); }), 1);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Dictionary& d) { return d["category"] == Value("device.event"); }), 1);
  DozidiSDK::close();
  // Posted after close() to exercise a notification arriving once nothing observes; there is no
  // assertion.
  post(kDozidiAppDidEnterBackgroundNotification);  // nothing left observing
}

// Runs the real integration against fake kernel power-supply folders, so the toolkit adapter, not
// a fake, supplies the battery state. Capacity becomes the level. "plugged" follows a charging
// battery or, when the battery is "Not charging", the mains supply's online flag. Without a
// battery there is no level.
TEST_F(ReporterBreadcrumbTrackingTests, TheIntegrationRecordsTheMachinesOwnBattery) {
  struct Supply {
    const char* name;
    const char* type;
    const char* capacity;
    const char* status;
    // Left null, no online file is written for that supply.
    const char* online = nullptr;
  };
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    Dictionary expected;
  };
  const Case cases[] = {
      {"no battery, mains only", {{"AC", "Mains", nullptr, nullptr}},
       {{"action", "BATTERY_STATE_CHANGE"}, {"plugged", false}}},
      {"charging", {{"AC", "Mains", nullptr, nullptr}, {"BAT0", "Battery", "42", "Charging"}},
       {{"action", "BATTERY_STATE_CHANGE"}, {"level", 42.0f}, {"plugged", true}}},
      {"on battery", {{"BAT1", "Battery", "80", "Discharging"}},
       {{"action", "BATTERY_STATE_CHANGE"}, {"level", 80.0f}, {"plugged", false}}},
      // Held at a charge limit: the charger feeds the machine, the battery charges no further.
      {"not charging on mains", {{"AC", "Mains", nullptr, nullptr, "1"}, {"BAT0", "Battery", "80", "Not charging"}},
       {{"action", "BATTERY_STATE_CHANGE"}, {"level", 80.0f}, {"plugged", true}}},
      {"not charging, charger off", {{"AC", "Mains", nullptr, nullptr, "0"}, {"BAT0", "Battery", "80", "Not charging"}},
       {{"action", "BATTERY_STATE_CHANGE"}, {"level", 80.0f}, {"plugged", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryFolder supplies("power-supply");
    for (const Supply& supply : c.supplies) {
      const std::string folder = supplies.path() + "/" + supply.name;
      std::filesystem::create_directories(folder);
      std::ofstream(folder + "/type") << supply.type << "\n";
      if (supply.capacity) std::ofstream(folder + "/capacity") << supply.capacity << "\n";
      if (supply.status) std::ofstream(folder + "/status") << supply.status << "\n";
      if (supply.online) std::ofstream(folder + "/online") << supply.online << "\n";
    }
    // Points the shared device at this case's folder; the folder is replaced in every iteration.
    uikit::setPowerSupplyFolderForTesting(uikit::UIDevice::current(), supplies.path());
    DozidiAutoBreadcrumbTrackingIntegration integration;
    ASSERT_TRUE(integration.installWithOptions(*options));
    post(kDozidiBatteryStateDidChangeNotification);
    integration.uninstall();
    // Uninstall leaves monitoring on, so it is switched off here to give the next case the same
    // starting point.
    uikit::UIDevice::current().setBatteryMonitoringEnabled(false);
    ASSERT_FALSE(crumbs().empty());
    // Only the data is checked: category and type are covered by the fake-device test below.
    EXPECT_EQ(crumbs().back()["data"], Value(c.expected));
  }
}

TEST_F(ReporterBreadcrumbTrackingTests, BatteryOrientationKeyboardAndScreenshot) {
  auto device = std::make_shared<FakeDevice>();
  // System events driven by the fake device, so every battery and orientation value can be set
  // directly.
  auto events = DozidiSystemEventBreadcrumbs::create(fileManager(), std::make_shared<ZoneClock>(),
                                                     DozidiNSNotificationCenterWrapper::create());
  // start() must switch on both battery monitoring and orientation notifications on the device it
  // is given.
  events->start(device);
  EXPECT_TRUE(device->monitoring);
  EXPECT_TRUE(device->generating);

  struct Case {
    const char* name;
    DozidiBatteryState state;
    float level;
    std::optional<double> percent;
    bool plugged;
  };
  // Level 0.25 is recorded as 25.0 percent. An unknown state or a level of -1 drops the level
  // while keeping "plugged", which is true for charging and full.
  const Case battery[] = {
      {"unknown state", DozidiBatteryState::Unknown, 0.5f, std::nullopt, false},
      {"unknown level", DozidiBatteryState::Charging, -1.0f, std::nullopt, true},
      {"charging", DozidiBatteryState::Charging, 0.25f, 25.0, true},
      {"full", DozidiBatteryState::Full, 1.0f, 100.0, true},
      {"unplugged", DozidiBatteryState::Unplugged, 0.75f, 75.0, false},
  };
  for (const auto& c : battery) {
    SCOPED_TRACE(c.name);
    device->state = c.state;
    device->level = c.level;
    post(kDozidiBatteryStateDidChangeNotification);
    auto crumb = crumbs().back();
    EXPECT_EQ(crumb["category"].asString(), "device.event");
    EXPECT_EQ(crumb["type"].asString(), "system");
    Dictionary data{{"action", "BATTERY_STATE_CHANGE"}};
    // The level is expected only where the case gives a percentage.
    if (c.percent) data.set("level", *c.percent);
    data.set("plugged", c.plugged);
    EXPECT_EQ(crumb["data"], Value(data));
  }

  // Upside-down portrait still reports "portrait". Face up and unknown record no breadcrumb at
  // all.
  const struct {
    DozidiDeviceOrientation orientation;
    const char* position;  // none: nothing recorded
  } orientations[] = {
      {DozidiDeviceOrientation::PortraitUpsideDown, "portrait"},
      {DozidiDeviceOrientation::LandscapeRight, "landscape"},
      {DozidiDeviceOrientation::FaceUp, nullptr},
      {DozidiDeviceOrientation::Unknown, nullptr},
  };
  for (const auto& c : orientations) {
    SCOPED_TRACE(static_cast<int>(c.orientation));
    device->position = c.orientation;
    const auto before = crumbs().size();
    post(kDozidiOrientationDidChangeNotification);
    if (!c.position) {
      // Nothing recorded: the count must not move.
      EXPECT_EQ(crumbs().size(), before);
      continue;
    }
    auto crumb = crumbs().back();
    EXPECT_EQ(crumb["category"].asString(), "device.orientation");
    EXPECT_EQ(crumb["type"].asString(), "navigation");
    EXPECT_EQ(crumb["data"], Value(Dictionary{{"position", c.position}}));
  }

  // These three carry the notification's name as their action.
  for (const char* name :
       {kDozidiKeyboardDidShowNotification, kDozidiKeyboardDidHideNotification, kDozidiUserDidTakeScreenshotNotification}) {
    post(name);
    EXPECT_EQ(crumbs().back()["data"], Value(Dictionary{{"action", name}}));
  }

  events->stop();
  const auto before = crumbs().size();
  // Neither a battery nor a keyboard notification reaches the stopped recorder.
  post(kDozidiBatteryLevelDidChangeNotification);
  post(kDozidiKeyboardDidShowNotification);
  EXPECT_EQ(crumbs().size(), before);
  // stop() records nothing more but does not switch monitoring back off.
  EXPECT_TRUE(device->monitoring) << "battery monitoring stays on";
}

TEST_F(ReporterBreadcrumbTrackingTests, TimeZoneChangesAtStartAndWhileRunning) {
  auto clock = std::make_shared<ZoneClock>();
  auto startEvents = [&] {
    auto events = DozidiSystemEventBreadcrumbs::create(fileManager(), clock, DozidiNSNotificationCenterWrapper::create());
    events->start();
    return events;
  };
  // First run: the offset is stored, nothing recorded.
  startEvents()->stop();
  EXPECT_EQ(fileManager()->readTimezoneOffset(), 3600);
  EXPECT_TRUE(crumbs().empty());

  // Changed while the app was not running: one breadcrumb at the next start.
  clock->offset = -18000;
  auto events = startEvents();
  ASSERT_EQ(crumbs().size(), 1u);
  const Dictionary atStart{{"action", "TIMEZONE_CHANGE"},
                           {"previous_seconds_from_gmt", 3600},
                           {"current_seconds_from_gmt", -18000}};
  EXPECT_EQ(crumbs()[0]["data"], Value(atStart));
  // The stored offset is updated to the current one once the change is recorded.
  EXPECT_EQ(fileManager()->readTimezoneOffset(), -18000);

  // Changed while running, with the stored offset gone: only the current one.
  clock->offset = 7200;
  // With no stored offset, the change recorded below has no previous value.
  fileManager()->deleteTimezoneOffset();
  post(kDozidiSystemTimeZoneDidChangeNotification);
  ASSERT_EQ(crumbs().size(), 2u);
  EXPECT_EQ(crumbs()[1]["data"], Value(Dictionary{{"action", "TIMEZONE_CHANGE"}, {"current_seconds_from_gmt", 7200}}));
  EXPECT_EQ(fileManager()->readTimezoneOffset(), 7200);
}

}  // namespace
