// The shared services the reporter's parts take from the dependency container: a service set
// there is the one its users work with.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "dozidi-cocoa/Sources/Dozidi/Breadcrumbs/DozidiAutoBreadcrumbTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Breadcrumbs/DozidiBreadcrumbTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppStateManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIEventTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiStacktrace.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Swizzling/DozidiSwizzleWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDebugImageProvider.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "platform/foundation/tests/TemporaryDeviceRoot.h"

namespace {

constexpr const char* kDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42";
constexpr const char* kOtherDsn = "http://fedcba9876543210fedcba9876543210@127.0.0.1:9/7";

/// Keeps the keys it was asked to listen and stop listening under, and never touches the
/// application's action dispatch.
class RecordingSwizzleWrapper final : public DozidiSwizzleWrapper {
 public:
  void swizzleSendAction(DozidiSwizzleSendActionCallback, const std::string& key) override { added.insert(key); }
  void removeSwizzleSendActionForKey(const std::string& key) override { removed.insert(key); }
  std::set<std::string> added, removed;
};

/// One made-up image at 0x10000.
class OneImage final : public DozidiBinaryImageProvider {
 public:
  std::int64_t getImageCount() override { return 1; }
  DozidiBinaryImage getBinaryImage(std::int64_t) override { return {0x10000, 0, 0x1000, "/opt/swapped/libswapped.so", nullptr}; }
};

class ReporterDependencyContainerTests : public foundation::test_support::TemporaryDeviceRoot {
 protected:
  void SetUp() override {
    TemporaryDeviceRoot::SetUp();
    DozidiDependencyContainer::reset();
    DozidiSDK::setCurrentHub(nullptr);
  }
  void TearDown() override {
    DozidiSDK::setCurrentHub(nullptr);
    DozidiDependencyContainer::reset();
    TemporaryDeviceRoot::TearDown();
  }
  static std::shared_ptr<DozidiOptions> optionsFor(const char* dsn) {
    auto options = DozidiOptions::create();
    options->setDsn(std::string(dsn));
    return options;
  }
  static std::shared_ptr<DozidiClient> bindClient() {
    auto client = DozidiClient::initWithOptions(optionsFor(kDsn));
    DozidiSDK::setCurrentHub(DozidiHub::initWithClient(client, nullptr));
    return client;
  }
};

TEST_F(ReporterDependencyContainerTests, FileManagerIsAskedForAgainUntilAClientIsBound) {
  auto container = DozidiDependencyContainer::sharedInstance();
  EXPECT_FALSE(container->fileManager());
  EXPECT_FALSE(container->appStateManager());

  auto client = bindClient();
  ASSERT_TRUE(client);
  EXPECT_EQ(container->fileManager(), client->fileManager());
  // Kept once found: a client bound later does not change it.
  bindClient();
  EXPECT_EQ(container->fileManager(), client->fileManager());
}

TEST_F(ReporterDependencyContainerTests, UsersTakeTheFileManagerAndSwizzleWrapperSetInTheContainer) {
  auto client = bindClient();
  ASSERT_TRUE(client);
  foundation::Error error("", 0);
  auto swapped = DozidiFileManager::initWithOptions(*optionsFor(kOtherDsn),
                                                    DozidiDefaultCurrentDateProvider::sharedInstance(), &error);
  ASSERT_TRUE(swapped);
  ASSERT_NE(swapped->dozidiPath(), client->fileManager()->dozidiPath());
  auto swizzle = std::make_shared<RecordingSwizzleWrapper>();
  auto container = DozidiDependencyContainer::sharedInstance();
  container->setFileManager(swapped);
  container->setSwizzleWrapper(swizzle);

  // The app state manager stores the app state through the swapped file manager.
  auto appState = container->appStateManager();
  ASSERT_TRUE(appState);
  appState->storeCurrentAppState();
  EXPECT_TRUE(swapped->readAppState());
  EXPECT_FALSE(client->fileManager()->readAppState());

  // The breadcrumbs integration keeps the time-zone offset through it, and its tracker listens to
  // actions through the swapped swizzle wrapper; so does the user-interaction tracker.
  auto options = optionsFor(kDsn);
  options->setTracesSampleRate(1.0);
  options->enableUserInteractionTracing = true;
  DozidiAutoBreadcrumbTrackingIntegration breadcrumbs;
  ASSERT_TRUE(breadcrumbs.installWithOptions(*options));
  EXPECT_TRUE(swapped->readTimezoneOffset());
  EXPECT_FALSE(client->fileManager()->readTimezoneOffset());
  EXPECT_EQ(swizzle->added.count(DozidiBreadcrumbTracker::kSwizzleSendActionKey), 1u);
  DozidiUIEventTrackingIntegration interactions;
  ASSERT_TRUE(interactions.installWithOptions(*options));
  EXPECT_EQ(swizzle->added.size(), 2u) << "the user-interaction tracker listens too";
  EXPECT_FALSE(DozidiSwizzleWrapper::hasCallbacks()) << "nothing reached the shared wrapper";

  breadcrumbs.uninstall();
  interactions.uninstall();
  EXPECT_EQ(swizzle->removed, swizzle->added);
}

TEST_F(ReporterDependencyContainerTests, ClientListsImagesThroughTheProviderSetInTheContainer) {
  DozidiDependencyContainer::sharedInstance()->setDebugImageProvider(
      std::make_shared<DozidiDebugImageProvider>(std::make_shared<OneImage>()));
  auto client = DozidiClient::initWithOptions(optionsFor(kDsn));
  ASSERT_TRUE(client);

  auto frame = DozidiFrame::create();
  frame->imageAddress = "0x0000000000010000";
  auto thread = DozidiThread::initWithThreadId(foundation::Number::fromInt64(1));
  thread->stacktrace = DozidiStacktrace::initWithFrames({frame}, {});
  auto event = DozidiEvent::create();
  event->threads = std::vector{thread};
  auto prepared = client->prepareEvent(event, *DozidiScope::create(), true);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(prepared->debugMeta);
  ASSERT_EQ(prepared->debugMeta->size(), 1u);
  EXPECT_EQ(prepared->debugMeta->front()->name, "/opt/swapped/libswapped.so");
}

}  // namespace
