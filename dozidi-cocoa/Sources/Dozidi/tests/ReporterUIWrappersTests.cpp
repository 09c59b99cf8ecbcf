// The application and device wrappers over the toolkit: which windows the application gives, and
// which device switches the device wrapper turns on and back off.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiUIApplication.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiUIDeviceWrapper.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/tests/UIDeviceTesting.h"
#include "platform/uikit/Window.h"
#include "testing/TemporaryFolder.h"

namespace {

using uikit::UISceneActivationState;

// Each test works on process-wide singletons (the shared application, the main bundle, the current
// device), so TearDown puts the application and the bundle back for the next test.
class ReporterUIWrappersTests : public testing::Test {
 protected:
  // Resets the shared application and undoes the main bundle name that the extension test sets, so
  // that no test sees another's scenes, windows or bundle.
  void TearDown() override {
    uikit::UIApplication::shared().reset();
    foundation::Bundle::setMainBundleName("");
    foundation::Bundle::resetMain();
  }

  // Makes a visible 100×50 window. It is attached to `scene` when one is given; otherwise it has
  // no scene, and the wrapper counts it as one of the application's own windows.
  static std::shared_ptr<uikit::UIWindow> shownWindow(std::shared_ptr<uikit::UIWindowScene> scene = nullptr) {
    auto window = uikit::UIWindow::create({0, 0, 100, 50});
    if (scene) window->setWindowScene(scene);
    window->setVisible(true);
    return window;
  }
};

// Background is connected before active, yet only the visible window of the foreground-active
// scene comes first, followed by the scene-less windows in creation order. Windows of background
// and inactive scenes are left out, and so is the hidden one.
TEST_F(ReporterUIWrappersTests, WindowsComeFromForegroundActiveScenesThenFromTheApplication) {
  auto& application = uikit::UIApplication::shared();
  auto active = uikit::UIWindowScene::create(UISceneActivationState::ForegroundActive);
  auto background = uikit::UIWindowScene::create(UISceneActivationState::Background);
  auto inactive = uikit::UIWindowScene::create(UISceneActivationState::ForegroundInactive);
  application.connectScene(background);
  application.connectScene(active);
  application.connectScene(inactive);

  auto own = shownWindow();
  auto inBackground = shownWindow(background);
  auto inActive = shownWindow(active);
  auto inInactive = shownWindow(inactive);
  // Never made visible, so it is left out even though its scene is the foreground-active one.
  auto hidden = uikit::UIWindow::create({0, 0, 10, 10});
  hidden->setWindowScene(active);
  auto secondOwn = shownWindow();

  const auto windows = DozidiUIApplication::create()->windows();
  EXPECT_EQ(windows, (std::vector<std::shared_ptr<uikit::UIWindow>>{inActive, own, secondOwn}));
}

TEST_F(ReporterUIWrappersTests, AnAppExtensionHasNoApplicationAndNoWindows) {
  testing_support::TemporaryFolder folder("ui-wrappers");
  // A folder named with the .appex extension becomes the main bundle below, as an app extension's
  // would.
  const std::string extension = folder.file("Quellbox.appex");
  std::filesystem::create_directories(extension);
  auto shown = shownWindow();
  // Made while the main bundle is still the test program's. Its answers change after the switch,
  // so it looks at the main bundle at each call rather than once at creation.
  auto wrapper = DozidiUIApplication::create();
  ASSERT_NE(wrapper->sharedApplication(), nullptr);

  foundation::Bundle::setMainBundleName(extension);
  foundation::Bundle::resetMain();
  EXPECT_EQ(wrapper->sharedApplication(), nullptr);
  EXPECT_TRUE(wrapper->windows().empty());
  // With no application, asking for the connected scenes of the null it returns gives an empty
  // list rather than failing.
  EXPECT_TRUE(wrapper->getApplicationConnectedScenes(wrapper->sharedApplication()).empty());
}

// Battery monitoring is on before the wrapper exists and orientation notifications are off, so the
// wrapper turns on only the latter, and its two cleanup flags report exactly that.
TEST_F(ReporterUIWrappersTests, StopTurnsOffOnlyWhatTheWrapperTurnedOn) {
  auto& device = uikit::UIDevice::current();
  device.setBatteryMonitoringEnabled(true);  // someone else's
  uikit::setBatteryForTesting(device, uikit::UIDeviceBatteryState::Charging, 0.5f);
  device.setOrientation(uikit::UIDeviceOrientation::LandscapeLeft);
  ASSERT_FALSE(device.isGeneratingDeviceOrientationNotifications());

  auto wrapper = DozidiUIDeviceWrapper::initWithDispatchQueueWrapper(DozidiDispatchQueueWrapper::create());
  EXPECT_TRUE(wrapper->cleanupDeviceOrientationNotifications());
  EXPECT_FALSE(wrapper->cleanupBatteryMonitoring());
  EXPECT_EQ(wrapper->orientation(), uikit::UIDeviceOrientation::LandscapeLeft);
  EXPECT_EQ(wrapper->batteryState(), uikit::UIDeviceBatteryState::Charging);
  EXPECT_FLOAT_EQ(wrapper->batteryLevel(), 0.5f);

  // Another holder of orientation notifications keeps them through this wrapper's stop, even when
  // stop runs twice (once more from the destructor).
  device.beginGeneratingDeviceOrientationNotifications();
  wrapper->stop();
  wrapper.reset();
  EXPECT_TRUE(device.isGeneratingDeviceOrientationNotifications());
  EXPECT_TRUE(device.isBatteryMonitoringEnabled()) << "battery monitoring that was on before stays on";
  // Ends the outside request, so the device is back to no orientation notifications before the
  // fresh wrapper is made.
  device.endGeneratingDeviceOrientationNotifications();

  // With battery monitoring off, a fresh wrapper turns both switches on and its stop turns both
  // off. The device then reports Unknown instead of the LandscapeLeft set earlier.
  device.setBatteryMonitoringEnabled(false);
  auto fresh = DozidiUIDeviceWrapper::initWithDispatchQueueWrapper(DozidiDispatchQueueWrapper::create());
  EXPECT_TRUE(fresh->cleanupBatteryMonitoring());
  EXPECT_TRUE(fresh->cleanupDeviceOrientationNotifications());
  EXPECT_TRUE(fresh->isBatteryMonitoringEnabled());
  fresh->stop();
  EXPECT_FALSE(device.isBatteryMonitoringEnabled());
  EXPECT_FALSE(device.isGeneratingDeviceOrientationNotifications());
  EXPECT_EQ(device.orientation(), uikit::UIDeviceOrientation::Unknown);
}

TEST_F(ReporterUIWrappersTests, MadeOffTheMainThreadItWaitsForTheMainQueueToSwitch) {
  auto& device = uikit::UIDevice::current();
  device.setBatteryMonitoringEnabled(false);
  std::shared_ptr<DozidiUIDeviceWrapper> wrapper;
  // Made on another thread, the wrapper switches battery monitoring through the main queue. The
  // main thread therefore runs its loop here, for at most 10 seconds, until the switch shows;
  // joining first would leave the maker waiting on a loop that nobody runs.
  std::thread maker([&] { wrapper = DozidiUIDeviceWrapper::initWithDispatchQueueWrapper(DozidiDispatchQueueWrapper::create()); });
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return device.isBatteryMonitoringEnabled(); }, 10.0));
  maker.join();
  EXPECT_TRUE(wrapper->cleanupBatteryMonitoring());
  wrapper->stop();  // on the main thread: inline
  EXPECT_FALSE(device.isBatteryMonitoringEnabled());
}

}  // namespace
