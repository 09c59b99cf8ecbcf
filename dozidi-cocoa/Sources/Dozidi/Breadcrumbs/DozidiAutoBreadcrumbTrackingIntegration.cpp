/*
 * Installs automatic breadcrumb recording as an SDK integration. The registration gives the SDK a
 * name, a factory and a check that recognises an installed instance of this class or a subclass.
 * Installing first requires the base install to succeed, then builds a notification-driven
 * breadcrumb tracker and, when the shared container has a file manager, a system-event recorder
 * that reads battery and orientation through a toolkit device adapter. Both are handed to the
 * overload taking ready-made objects, which stores them in members for uninstall to stop; that
 * overload lets tests inject their own.
 */
#include "dozidi-cocoa/Sources/Dozidi/Breadcrumbs/DozidiAutoBreadcrumbTrackingIntegration.h"

#include "dozidi-cocoa/Sources/Dozidi/Breadcrumbs/DozidiBreadcrumbTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Breadcrumbs/DozidiSystemEventBreadcrumbs.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "platform/uikit/Application.h"

namespace {

/// The device the system events are read from: the toolkit's, whose battery comes from the
/// kernel's power supplies (unknown on a machine without one). Nothing on a desktop announces an
/// orientation, so no orientation is recorded.
class ToolkitDevice final : public DozidiSystemEventDevice {
 public:
  bool isBatteryMonitoringEnabled() const override { return device().isBatteryMonitoringEnabled(); }
  void setBatteryMonitoringEnabled(bool enabled) override { device().setBatteryMonitoringEnabled(enabled); }
  // The cast carries the toolkit's numeric state across unchanged, so the two battery-state enums
  // must keep the same numbering.
  DozidiBatteryState batteryState() const override { return static_cast<DozidiBatteryState>(device().batteryState()); }
  float batteryLevel() const override { return device().batteryLevel(); }
  bool isGeneratingDeviceOrientationNotifications() const override {
    return device().isGeneratingDeviceOrientationNotifications();
  }
  void beginGeneratingDeviceOrientationNotifications() override { device().beginGeneratingDeviceOrientationNotifications(); }
  // Same numeric carry-over as for the battery state, here between the two orientation enums.
  DozidiDeviceOrientation orientation() const override {
    return static_cast<DozidiDeviceOrientation>(device().orientation());
  }

 private:
  // The current device is looked up on every call rather than kept, so whatever the shared
  // instance was last pointed at (the tests redirect its power-supply folder) is what each query
  // reads.
  static uikit::UIDevice& device() { return uikit::UIDevice::current(); }
};

}  // namespace

void DozidiAutoBreadcrumbTrackingIntegration::registerWithSDK() {
  // The third callback identifies an already-installed instance; dynamic_cast also accepts
  // subclasses.
  DozidiSDK::registerIntegration(
      "DozidiAutoBreadcrumbTrackingIntegration",
      [] { return std::make_shared<DozidiAutoBreadcrumbTrackingIntegration>(); },
      [](const DozidiIntegration& integration) {
        return dynamic_cast<const DozidiAutoBreadcrumbTrackingIntegration*>(&integration) != nullptr;
      });
}

bool DozidiAutoBreadcrumbTrackingIntegration::installWithOptions(const DozidiOptions& options) {
  // Nothing is created or started when the base install declines.
  if (!DozidiBaseIntegration::installWithOptions(options)) return false;
  auto container = DozidiDependencyContainer::sharedInstance();
  auto notificationCenter = container->notificationCenterWrapper();
  // Stays null without a file manager, and the overload then starts no system events.
  std::shared_ptr<DozidiSystemEventBreadcrumbs> systemEvents;
  // The time-zone offset lives in the client's cache folder; without one (no DSN) nothing is recorded anyway.
  if (auto fileManager = container->fileManager()) {
    systemEvents = DozidiSystemEventBreadcrumbs::create(std::move(fileManager),
                                                        DozidiDefaultCurrentDateProvider::sharedInstance(), notificationCenter);
  }
  // The tracker and the system events observe through the same notification-center wrapper.
  installWithOptions(options, DozidiBreadcrumbTracker::create(notificationCenter, container->swizzleWrapper()),
                     std::move(systemEvents));
  return true;
}

void DozidiAutoBreadcrumbTrackingIntegration::installWithOptions(
    const DozidiOptions& options, std::shared_ptr<DozidiBreadcrumbTracker> breadcrumbTracker,
    std::shared_ptr<DozidiSystemEventBreadcrumbs> systemEventBreadcrumbs) {
  breadcrumbTracker_ = std::move(breadcrumbTracker);
  // start() runs before any swizzling; in the tests it is what records the "started" debug
  // breadcrumb and begins the lifecycle and memory observations.
  breadcrumbTracker_->start();
  // Touch and screen breadcrumbs depend on swizzling; lifecycle breadcrumbs are still recorded
  // without it.
  if (options.enableSwizzling) breadcrumbTracker_->startSwizzle();
  systemEventBreadcrumbs_ = std::move(systemEventBreadcrumbs);
  // A new device adapter is made for each install; starting turns on battery monitoring and
  // orientation notifications on it.
  if (systemEventBreadcrumbs_) systemEventBreadcrumbs_->start(std::make_shared<ToolkitDevice>());
}

// Stops without releasing either member. Stopping leaves battery monitoring switched on.
void DozidiAutoBreadcrumbTrackingIntegration::uninstall() {
  if (breadcrumbTracker_) breadcrumbTracker_->stop();
  if (systemEventBreadcrumbs_) systemEventBreadcrumbs_->stop();
}
