/*
 * Registers an integration that, once installed, builds a UI event tracker and starts it, and
 * stops that tracker on uninstall. The tracker is built from the shared dependency container's
 * swizzle and dispatch-queue wrappers and the options' idle timeout. installWithOptions must get
 * past the base check before uninstall has a tracker to stop.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIEventTrackingIntegration.h"

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIEventTracker.h"

void DozidiUIEventTrackingIntegration::registerWithSDK() {
  DozidiSDK::registerIntegration(
      "DozidiUIEventTrackingIntegration", [] { return std::make_shared<DozidiUIEventTrackingIntegration>(); },
      [](const DozidiIntegration& integration) {
        // Recognises an installed integration as this one by its dynamic type, so subclasses match
        // too.
        return dynamic_cast<const DozidiUIEventTrackingIntegration*>(&integration) != nullptr;
      });
}

bool DozidiUIEventTrackingIntegration::installWithOptions(const DozidiOptions& options) {
  // The base decides whether the integration is enabled; when it refuses, no tracker is made or
  // started.
  if (!DozidiBaseIntegration::installWithOptions(options)) return false;
  auto container = DozidiDependencyContainer::sharedInstance();
  uiEventTracker_ = DozidiUIEventTracker::initWithSwizzleWrapper(container->swizzleWrapper(),
                                                                 container->dispatchQueueWrapper(), options.idleTimeout);
  uiEventTracker_->start();
  return true;
}

void DozidiUIEventTrackingIntegration::uninstall() {
  // Null when install returned early, so uninstalling then does nothing.
  if (uiEventTracker_) uiEventTracker_->stop();
}
