// The permissions an event reports, read from the desktop on a private session bus: at the
// client's creation, and again after the app becomes active.
#include <gtest/gtest.h>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Permissions/DozidiPermissionsObserver.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/tests/TemporaryDeviceRoot.h"
#include "platform/permissions/tests/PrivateSessionBus.h"

namespace {

using S = DozidiPermissionStatus;
using Entry = std::optional<std::vector<std::string>>;
using foundation::Dictionary;

constexpr const char* kAppId = "com.morvit.Fendrel";

class ReporterPermissionsDesktopTests : public foundation::test_support::TemporaryDeviceRoot {
 protected:
  // The private bus starts after the device root and is torn down before it. A bus that failed to
  // start stops the test with the bus's error.
  void SetUp() override {
    TemporaryDeviceRoot::SetUp();
    bus_.emplace();
    ASSERT_TRUE(bus_->running()) << bus_->error();
  }
  void TearDown() override {
    bus_.reset();
    TemporaryDeviceRoot::TearDown();
  }

  // Installs a bundle carrying identifier and makes it the main bundle, whose identifier create
  // checks before deciding whether to observe.
  void installAppNamed(const std::string& identifier) {
    ASSERT_TRUE(foundation::DeviceRoot::installBundle("Fendrel.app", Dictionary{{"CFBundleIdentifier", identifier}}, {}).ok());
    foundation::Bundle::setMainBundleName("Fendrel.app");
  }

  static std::shared_ptr<DozidiClient> makeClient() {
    auto options = DozidiOptions::create();
    options->setDsn(std::string("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42"));
    return DozidiClient::initWithOptions(options);
  }

  // The scope's "app" context gives the client a place to put "permissions". The value returned is
  // only that entry of the serialized event.
  static foundation::Value permissionsOfAnEvent(DozidiClient& client) {
    auto scope = DozidiScope::create();
    scope->setContextValue(Dictionary{{"app_name", "test"}}, "app");
    auto event = client.prepareEvent(DozidiEvent::initWithLevel(DozidiEventLevel::Info), *scope, false);
    const Dictionary serialized = event->serialize();
    return foundation::Value(serialized["contexts"]["app"]["permissions"]);
  }

  // Runs the main loop until done returns true or the limit passes, so asynchronous answers and
  // posted notifications get delivered. False means the limit was hit.
  static bool waitFor(const std::function<bool()>& done) { return dispatch::runMainLoopUntil(done, 10); }

  std::optional<permissions::test_support::PrivateSessionBus> bus_;
};

TEST_F(ReporterPermissionsDesktopTests, EventsCarryTheDesktopsAnswersAndFollowThemWhenTheAppBecomesActive) {
  installAppNamed(kAppId);
  // The entries are set before the client exists, because the observer reads them while the client
  // is being created.
  bus_->setEntry("notifications", kAppId, Entry{{"yes"}});
  bus_->setEntry("location", kAppId, Entry{{"EXACT", "0"}});
  bus_->setNotificationServiceOnBus(true);
  auto client = makeClient();
  ASSERT_TRUE(client);
  const auto& observer = *client->permissionsObserver();
  // Location is read at once; the notification settings answer on a thread of their own.
  EXPECT_EQ(observer.locationPermissionStatus(), S::Granted);
  ASSERT_TRUE(waitFor([&] { return observer.pushPermissionStatus() != S::Unknown; }));
  // The bus holds no photo-library entry, and that state stays unknown throughout the test.
  EXPECT_EQ(permissionsOfAnEvent(*client),
            foundation::Value(Dictionary{
                {"push_notifications", "granted"}, {"location_access", "granted"}, {"photo_library", "unknown"}}));

  // The user turns notifications off and narrows location while the app is in the background.
  bus_->setEntry("notifications", kAppId, Entry{{"no"}});
  bus_->setEntry("location", kAppId, Entry{{"CITY", "0"}});
  // Posting the becoming-active notification makes the observer run refreshPermissions again,
  // which re-reads push.
  foundation::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
  // Location is not part of that refresh. Its change to Partial arrives through the location
  // manager's delegate, so both states are awaited together rather than checked right after the
  // post.
  ASSERT_TRUE(waitFor([&] {
    return observer.pushPermissionStatus() == S::Denied && observer.locationPermissionStatus() == S::Partial;
  }));
  EXPECT_EQ(permissionsOfAnEvent(*client),
            foundation::Value(Dictionary{
                {"push_notifications", "not_granted"}, {"location_access", "partial"}, {"photo_library", "unknown"}}));

  // Missing entries: location was never decided; notifications are the desktop's default.
  bus_->setEntry("notifications", kAppId, std::nullopt);
  // With its entry removed, location reads as Unknown, while the removed notification entry reads
  // as Granted.
  bus_->setEntry("location", kAppId, std::nullopt);
  foundation::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
  ASSERT_TRUE(waitFor([&] {
    return observer.pushPermissionStatus() == S::Granted && observer.locationPermissionStatus() == S::Unknown;
  }));
}

TEST_F(ReporterPermissionsDesktopTests, UnderTheTestHostOrWithoutAnIdentifierNothingIsObserved) {
  bus_->setEntry("notifications", kAppId, Entry{{"yes"}});
  bus_->setEntry("location", kAppId, Entry{{"EXACT", "0"}});
  // Entries exist for the test host's identifier too, so an observer that did start would find
  // Granted values and fail the checks.
  bus_->setEntry("notifications", DozidiPermissionsObserver::kTestHostBundleIdentifier, Entry{{"yes"}});
  bus_->setEntry("location", DozidiPermissionsObserver::kTestHostBundleIdentifier, Entry{{"EXACT", "0"}});
  bus_->setNotificationServiceOnBus(true);
  for (const char* identifier : {DozidiPermissionsObserver::kTestHostBundleIdentifier, ""}) {
    SCOPED_TRACE(identifier);
    if (*identifier) {
      installAppNamed(identifier);
    } else {
      // This case selects no named main bundle, for the path where create finds no identifier.
      foundation::Bundle::setMainBundleName("");
    }
    auto observer = DozidiPermissionsObserver::create();
    // Nothing should be listening, so this post must leave all three states unknown.
    foundation::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
    // Drains queued work, so any callback that had been scheduled would run before the checks.
    dispatch::drainMainQueue();
    EXPECT_EQ(observer->pushPermissionStatus(), S::Unknown);
    EXPECT_EQ(observer->locationPermissionStatus(), S::Unknown);
    EXPECT_EQ(observer->photoLibraryPermissionStatus(), S::Unknown);
  }
}

}  // namespace
