// Notification and location authorization read from a private session bus: the permission
// store's entries, the notification service, and what is left when either is missing or stuck.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/tests/TemporaryDeviceRoot.h"
#include "platform/permissions/CLLocationManager.h"
#include "platform/permissions/DesktopPermissionStore.h"
#include "platform/permissions/UNUserNotificationCenter.h"
#include "platform/permissions/tests/PrivateSessionBus.h"

namespace {

using permissions::CLAuthorizationStatus;
using permissions::CLLocationManager;
using permissions::UNAuthorizationStatus;
using permissions::UNUserNotificationCenter;
using Entry = std::optional<std::vector<std::string>>;

// The entries below are written under this id, while the status reads look up desktopAppId(); the
// expectations hold only while the main bundle that installApp sets up has this identifier.
constexpr const char* kAppId = "com.morvit.Fendrel";

// Each test gets a temporary device root with the app installed and its own private session bus,
// so the entries one test writes are not seen by another.
class DesktopPermissionsTests : public foundation::test_support::TemporaryDeviceRoot {
 protected:
  void SetUp() override {
    TemporaryDeviceRoot::SetUp();
    installApp({});
    bus_.emplace();
    // A fatal failure in SetUp keeps the test body from running against a bus that never started,
    // and reports the bus's error.
    ASSERT_TRUE(bus_->running()) << bus_->error();
  }
  void TearDown() override {
    // Undoes SetUp in reverse order: the bus is stopped before the device root it was started
    // under is torn down.
    bus_.reset();
    TemporaryDeviceRoot::TearDown();
  }

  // Optional, so the bus is started only once the root exists and can be stopped ahead of it.
  std::optional<permissions::test_support::PrivateSessionBus> bus_;
};

// Traced through the readers: in "missing entries", the notifications table still answers because
// of the other program's entry, so there is no "no" and the running service gives Authorized. In
// "unknown accuracy, empty entry", an empty notifications entry is not "no", so it is Authorized,
// and "SOMEWHERE" maps to NotDetermined.
TEST_F(DesktopPermissionsTests, EntriesAndTheNotificationServiceGiveThePlatformsValues) {
  const struct {
    const char* name;
    Entry notifications;
    bool service;
    Entry location;
    UNAuthorizationStatus push;
    CLAuthorizationStatus where;
  } cases[] = {
      {"granted", Entry{{"yes"}}, true, Entry{{"EXACT", "1700000000"}}, UNAuthorizationStatus::Authorized,
       CLAuthorizationStatus::AuthorizedAlways},
      {"denied", Entry{{"no"}}, true, Entry{{"NONE", "0"}}, UNAuthorizationStatus::Denied, CLAuthorizationStatus::Denied},
      {"missing entries", std::nullopt, true, std::nullopt, UNAuthorizationStatus::Authorized,
       CLAuthorizationStatus::NotDetermined},
      {"coarse location, no notification service", Entry{{"yes"}}, false, Entry{{"CITY", "0"}},
       UNAuthorizationStatus::Denied, CLAuthorizationStatus::AuthorizedWhenInUse},
      {"unknown accuracy, empty entry", Entry{std::vector<std::string>{}}, true, Entry{{"SOMEWHERE"}},
       UNAuthorizationStatus::Authorized, CLAuthorizationStatus::NotDetermined},
  };
  // Another program's entries keep each table present, so a missing entry is the program's own.
  bus_->setEntry("notifications", "org.other.App", Entry{{"no"}});
  bus_->setEntry("location", "org.other.App", Entry{{"EXACT", "0"}});
  // Each case sets both entries and the service state again, so no case depends on the one before
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus_->setEntry("notifications", kAppId, c.notifications);
    bus_->setEntry("location", kAppId, c.location);
    bus_->setNotificationServiceOnBus(c.service);
    EXPECT_EQ(UNUserNotificationCenter::readNotificationSettings().authorizationStatus, c.push);
    EXPECT_EQ(CLLocationManager::authorizationStatus(), c.where);
  }
}

// With the store off the bus, the bus still connects, but neither table answers. The EXACT entry
// and the running notification service therefore give nothing determined.
TEST_F(DesktopPermissionsTests, WithoutStoreOrBusOnlyWhatTheDesktopAnswersIsDetermined) {
  bus_->setEntry("location", kAppId, Entry{{"EXACT", "0"}});
  bus_->setNotificationServiceOnBus(true);
  bus_->setStoreOnBus(false);
  auto desktop = permissions::readDesktopPermissions(kAppId);
  EXPECT_TRUE(desktop.sessionBus);
  EXPECT_FALSE(desktop.permissionStore);
  EXPECT_EQ(CLLocationManager::authorizationStatus(), CLAuthorizationStatus::NotDetermined);
  EXPECT_EQ(UNUserNotificationCenter::readNotificationSettings().authorizationStatus,
            UNAuthorizationStatus::NotDetermined)
      << "a notification service says nothing of the user's choice";

  // No session bus at all: neither an address nor a bus socket in the runtime folder. No bus is
  // started in its place.
  testing_support::TemporaryFolder runtime("fendrel-runtime");
  // The environment is saved here and restored before any expectation, so the later tests in this
  // process still find the private bus.
  const char* previousRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = previousRuntime ? previousRuntime : "";
  const std::string savedAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // There is no address variable and no "bus" socket in the empty runtime folder, so
  // sessionBusAddress() finds nothing and the read returns an all-default DesktopPermissions
  // without connecting.
  desktop = permissions::readDesktopPermissions(kAppId);
  const auto push = UNUserNotificationCenter::readNotificationSettings().authorizationStatus;
  const auto where = CLLocationManager::authorizationStatus();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  if (previousRuntime) {
    ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_FALSE(desktop.sessionBus);
  EXPECT_EQ(push, UNAuthorizationStatus::NotDetermined);
  EXPECT_EQ(where, CLAuthorizationStatus::NotDetermined);
}

// With a 0.2 second bound, the deadline cancels the lookups that are still waiting, and each then
// completes with an error. The three second limit only shows that the read did not hang.
TEST_F(DesktopPermissionsTests, AStoreThatNeverAnswersIsGivenUpAtTheBound) {
  bus_->setEntry("location", kAppId, Entry{{"EXACT", "0"}});
  bus_->setNotificationServiceOnBus(true);
  bus_->setStoreAnswer(permissions::test_support::PrivateSessionBus::StoreAnswer::Never);
  const auto start = std::chrono::steady_clock::now();
  // The connection is made within the bound, so sessionBus holds, while neither lookup counts as
  // an answer.
  const auto desktop = permissions::readDesktopPermissions(kAppId, 0.2);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(desktop.sessionBus);
  EXPECT_FALSE(desktop.permissionStore);
  EXPECT_FALSE(desktop.location);
}

// Each lookup sets its own answered flag, so one table failing leaves the other's status intact.
TEST_F(DesktopPermissionsTests, ATableTheStoreGaveNoAnswerForIsUnknownAndTheOtherKeepsItsAnswer) {
  using How = permissions::test_support::PrivateSessionBus::StoreAnswer;
  bus_->setEntry("notifications", kAppId, Entry{{"yes"}});
  bus_->setEntry("location", kAppId, Entry{{"EXACT", "0"}});
  bus_->setNotificationServiceOnBus(true);
  const struct {
    const char* name;
    How notifications, location;
    UNAuthorizationStatus push;
    // A wrong form fails GIO's reply type check and a refusal is a remote error other than
    // NotFound; neither counts as an answer, so both give NotDetermined.
    CLAuthorizationStatus where;
  } cases[] = {
      {"both answered", How::Entries, How::Entries, UNAuthorizationStatus::Authorized,
       CLAuthorizationStatus::AuthorizedAlways},
      {"notifications never answered", How::Never, How::Entries, UNAuthorizationStatus::NotDetermined,
       CLAuthorizationStatus::AuthorizedAlways},
      {"notifications in another form", How::WrongForm, How::Entries, UNAuthorizationStatus::NotDetermined,
       CLAuthorizationStatus::AuthorizedAlways},
      {"notifications refused", How::Failure, How::Entries, UNAuthorizationStatus::NotDetermined,
       CLAuthorizationStatus::AuthorizedAlways},
      {"location in another form", How::Entries, How::WrongForm, UNAuthorizationStatus::Authorized,
       CLAuthorizationStatus::NotDetermined},
      {"location refused, notifications never", How::Never, How::Failure, UNAuthorizationStatus::NotDetermined,
       CLAuthorizationStatus::NotDetermined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus_->setStoreAnswer(c.notifications, "notifications");
    bus_->setStoreAnswer(c.location, "location");
    EXPECT_EQ(UNUserNotificationCenter::readNotificationSettings().authorizationStatus, c.push);
    EXPECT_EQ(CLLocationManager::authorizationStatus(), c.where);
  }
}

// Records only locationManager calls, the only delegate method tellDelegate invokes.
struct RecordingDelegate : permissions::CLLocationManagerDelegate {
  void locationManager(CLLocationManager&, CLAuthorizationStatus status) override { heard.push_back(status); }
  void locationManagerDidChangeAuthorization(CLLocationManager&) override {}
  std::vector<CLAuthorizationStatus> heard;
};

TEST_F(DesktopPermissionsTests, ALocationManagerHearsOfAChangeWhenTheAppBecomesActive) {
  bus_->setEntry("location", kAppId, Entry{{"EXACT", "0"}});
  // This read stores AuthorizedAlways as the last one read, and create() starts the manager's
  // lastStatus_ from it. Only a later difference is then told.
  ASSERT_EQ(CLLocationManager::authorizationStatus(), CLAuthorizationStatus::AuthorizedAlways);
  // The manager holds its delegate weakly; this shared_ptr keeps it alive for the whole test.
  auto delegate = std::make_shared<RecordingDelegate>();
  auto manager = CLLocationManager::create();
  manager->setDelegate(delegate);

  bus_->setEntry("location", kAppId, Entry{{"NONE", "0"}});
  // The notification makes readAgain run the read on the global queue and post the change to the
  // main queue, so the main loop must run before the delegate hears of it.
  foundation::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return !delegate->heard.empty(); }, 10));
  EXPECT_EQ(delegate->heard, std::vector{CLAuthorizationStatus::Denied});

  // Becoming active again without a change tells nothing; the next change is told once.
  foundation::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
  bus_->setEntry("location", kAppId, Entry{{"STREET", "0"}});
  foundation::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return delegate->heard.size() >= 2; }, 10));
  // Waiting for at least two and then checking for exactly these two shows that the unchanged
  // activation added nothing.
  EXPECT_EQ(delegate->heard, (std::vector{CLAuthorizationStatus::Denied, CLAuthorizationStatus::AuthorizedWhenInUse}));
}

}  // namespace
