/*
 * Measures the app start once per process and publishes it to the SDK. A process-wide load state,
 * filled while the library loads, holds the runtime-init date, the environment's prewarm flag and
 * the once-flag that limits measuring. A tracker loads the previous run's app state on creation,
 * then on start observes launch, visible-window and background notifications through weak handlers
 * and starts the app state manager. The first visible window (or start itself in the hybrid-SDK
 * mode) runs the measurement, which stops observing and skips unwanted prewarmed, unknown-type,
 * backgrounded or overlong starts. The integration builds the tracker from the shared app state
 * manager and notification centre.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/AppStart/DozidiAppStartTracker.h"

#include <cstdlib>
#include <cstring>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/PrivateDozidiSDKOnly.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppState.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppStateManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiSysctl.h"
#include "platform/dispatch/Once.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"

using foundation::Date;

namespace {

// True only when the variable is exactly "1"; unset, "0" or "true" all give false.
bool environmentSaysPrewarmed() {
  const char* value = std::getenv("ActivePrewarm");
  return value && std::strcmp(value, "1") == 0;
}

/// What the library's load fixed for the whole process.
struct LoadState {
  std::mutex lock;
  // The library's load date, taken before any of its ordinary initializers (this one among them) ran.
  Date runtimeInit = DozidiSysctl().runtimeInitTimestamp();
  // Read once at load; later changes to the environment are not seen, only the testing setter
  // changes this.
  bool activePrewarm = environmentSaysPrewarmed();
  // Shared by every tracker in the process, so a second tracker never measures again; only the
  // testing reset clears it.
  dispatch::OnceFlag measuredOnce;
};

// Made while the library loads (the counterpart of the class's load hook) and never destroyed.
LoadState& loadState() {
  // Never destroyed, so it stays usable by code that runs during process exit.
  static foundation::NeverDestroyed<LoadState> state;
  return *state;
}
// Binding this reference at namespace scope runs loadState() during static initialization, so the
// dates and flag are taken at load rather than at first use.
[[maybe_unused]] const LoadState& gLoadedAtStart = loadState();

}  // namespace

std::shared_ptr<DozidiAppStartTracker> DozidiAppStartTracker::create(
    std::shared_ptr<DozidiCurrentDateProvider> currentDate, std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueue,
    std::shared_ptr<DozidiAppStateManager> appStateManager, std::shared_ptr<DozidiSysctl> sysctl,
    bool enablePreWarmedAppStartTracking, std::shared_ptr<DozidiNSNotificationCenterWrapper> notificationCenter) {
  // The constructor is private so every tracker is owned by a shared_ptr, which weak_from_this in
  // start needs.
  std::shared_ptr<DozidiAppStartTracker> tracker(new DozidiAppStartTracker());
  tracker->currentDate_ = std::move(currentDate);
  tracker->dispatchQueue_ = std::move(dispatchQueue);
  tracker->appStateManager_ = std::move(appStateManager);
  tracker->sysctl_ = std::move(sysctl);
  tracker->enablePreWarmedAppStartTracking_ = enablePreWarmedAppStartTracking;
  tracker->notificationCenter_ = std::move(notificationCenter);
  // The previous run's state is taken here, before start starts the manager.
  if (tracker->appStateManager_) tracker->previousAppState_ = tracker->appStateManager_->loadPreviousAppState();
  // Until start or the did-finish-launching notification replaces it, the creation time stands as
  // the launch time.
  tracker->didFinishLaunchingTimestamp_ = tracker->currentDate_->date();
  return tracker;
}

DozidiAppStartTracker::~DozidiAppStartTracker() {
  stop();
  notificationCenter_->removeObserver(this);
}

void DozidiAppStartTracker::start() {
  {
    std::lock_guard guard(lock_);
    didFinishLaunchingTimestamp_ = currentDate_->date();
  }
  // The handlers hold the tracker weakly: the centre must not keep it alive.
  std::weak_ptr<DozidiAppStartTracker> weak = weak_from_this();
  notificationCenter_->addObserver(this, kDozidiDidFinishLaunchingNotification, [weak](const foundation::Notification&) {
    if (auto self = weak.lock()) self->didFinishLaunching();
  });
  notificationCenter_->addObserver(this, kDozidiWindowDidBecomeVisibleNotification, [weak](const foundation::Notification&) {
    if (auto self = weak.lock()) self->buildAppStartMeasurement();
  });
  notificationCenter_->addObserver(this, kDozidiDidEnterBackgroundNotification, [weak](const foundation::Notification&) {
    if (auto self = weak.lock()) self->didEnterBackground();
  });
  // In the hybrid-SDK mode the measurement runs at once instead of waiting for a visible window.
  if (PrivateDozidiSDKOnly::appStartMeasurementHybridSDKMode()) buildAppStartMeasurement();
  if (appStateManager_) appStateManager_->start();
}

void DozidiAppStartTracker::stop() {
  notificationCenter_->removeObserver(this, kDozidiDidFinishLaunchingNotification);
  notificationCenter_->removeObserver(this, kDozidiWindowDidBecomeVisibleNotification);
  notificationCenter_->removeObserver(this, kDozidiDidEnterBackgroundNotification);
}

void DozidiAppStartTracker::didFinishLaunching() {
  std::lock_guard guard(lock_);
  didFinishLaunchingTimestamp_ = currentDate_->date();
}

void DozidiAppStartTracker::didEnterBackground() { wasInBackground_.store(true); }

void DozidiAppStartTracker::buildAppStartMeasurement() {
  // The process-wide once-flag makes `measure` run at most once, however many windows become
  // visible or trackers exist.
  dispatchQueue_->dispatchOnce(loadState().measuredOnce, [this] { measure(); });
}

// Cold without a previous state or manager, or on a release change; same boot gives Warm; an
// earlier previous boot (e.g. 100 s before the current one, interval -100) gives Cold; a later
// previous boot gives Unknown.
DozidiAppStartType DozidiAppStartTracker::getStartType() const {
  if (!previousAppState_ || !appStateManager_) return DozidiAppStartType::Cold;
  auto current = appStateManager_->buildCurrentAppState();
  if (!current || previousAppState_->releaseName() != current->releaseName()) return DozidiAppStartType::Cold;
  const double interval =
      previousAppState_->systemBootTimestamp().timeIntervalSince(current->systemBootTimestamp());
  if (interval < 0) return DozidiAppStartType::Cold;  // the device rebooted since
  if (interval == 0) return DozidiAppStartType::Warm;
  return DozidiAppStartType::Unknown;
}

void DozidiAppStartTracker::measure() {
  // Later notifications are no longer observed once the one measurement has begun.
  stop();
  // Prewarming counts only when the load-time environment said so; availability is always true.
  const bool prewarmed = isActivePrewarmAvailable() && activePrewarm();
  if (prewarmed) {
    DOZIDI_LOG_INFO("The app was prewarmed.");
    if (!enablePreWarmedAppStartTracking_) {
      DOZIDI_LOG_INFO("EnablePreWarmedAppStartTracking disabled. Not measuring app start.");
      return;
    }
  }
  const auto type = getStartType();
  if (type == DozidiAppStartType::Unknown) {
    DOZIDI_LOG_WARN("Unknown start type. Not measuring app start.");
    return;
  }
  if (wasInBackground_.load()) {
    DOZIDI_LOG_INFO("App was in background. Not measuring app start.");
    return;
  }
  // Module initialization when prewarmed, otherwise process start, is the start point; the same
  // choice feeds the duration.
  const Date startDate = prewarmed ? sysctl_->moduleInitializationTimestamp() : sysctl_->processStartTimestamp();
  double duration = currentDate_->date().timeIntervalSince(startDate);
  // A start of 200 s is skipped, and so is one of exactly 180 s.
  if (duration >= kMaxAppStartDuration) {
    DOZIDI_LOG_INFO("The app start exceeded the max duration of " + std::to_string(kMaxAppStartDuration) +
                    " seconds. Not measuring app start.");
    return;
  }
  Date didFinishLaunching;
  {
    // Copied under the lock because the launch notification may write the timestamp from another
    // thread.
    std::lock_guard guard(lock_);
    didFinishLaunching = didFinishLaunchingTimestamp_;
  }
  if (PrivateDozidiSDKOnly::appStartMeasurementHybridSDKMode()) {
    // The hybrid-SDK mode publishes the reference date and a zero duration in place of the
    // measured values.
    didFinishLaunching = Date::referenceDate();
    duration = 0;
  }
  DozidiSDK::setAppStartMeasurement(std::make_shared<const DozidiAppStartMeasurement>(
      DozidiAppStartMeasurement::initWithType(type, prewarmed, startDate, duration, runtimeInit(),
                                              sysctl_->moduleInitializationTimestamp(), didFinishLaunching)));
}

void DozidiAppStartTracker::setRuntimeInit(Date date) {
  // Runtime init and the prewarm flag share the load state's mutex with the testing setters.
  std::lock_guard guard(loadState().lock);
  loadState().runtimeInit = date;
}

Date DozidiAppStartTracker::runtimeInit() {
  std::lock_guard guard(loadState().lock);
  return loadState().runtimeInit;
}

bool DozidiAppStartTracker::activePrewarm() {
  std::lock_guard guard(loadState().lock);
  return loadState().activePrewarm;
}

// Declared for tests in tests/AppStartTrackerTesting.h.
void setAppStartActivePrewarmForTesting(bool value);
void resetAppStartMeasuredOnceForTesting();

void setAppStartActivePrewarmForTesting(bool value) {
  std::lock_guard guard(loadState().lock);
  loadState().activePrewarm = value;
}

void resetAppStartMeasuredOnceForTesting() { loadState().measuredOnce.reset(); }

// Integration --------------------------------------------------------------------------------

void DozidiAppStartTrackingIntegration::registerWithSDK() {
  // Registers a factory and a type check used to recognise this integration.
  DozidiSDK::registerIntegration(
      "DozidiAppStartTrackingIntegration", [] { return std::make_shared<DozidiAppStartTrackingIntegration>(); },
      [](const DozidiIntegration& integration) {
        return dynamic_cast<const DozidiAppStartTrackingIntegration*>(&integration) != nullptr;
      });
}

bool DozidiAppStartTrackingIntegration::installWithOptions(const DozidiOptions& options) {
  // In the hybrid-SDK mode the tracker installs even when the base option check would refuse.
  if (!PrivateDozidiSDKOnly::appStartMeasurementHybridSDKMode() && !DozidiBaseIntegration::installWithOptions(options))
    return false;
  auto dispatchQueue = DozidiDispatchQueueWrapper::create();
  auto notificationCenter = DozidiDependencyContainer::sharedInstance()->notificationCenterWrapper();
  // The start type compares this run's app state with the previous run's, which the SDK's start
  // moved aside. The process's one app state manager does it: a second one would write "app.state"
  // beside it. Without a file manager (no DSN) there is none, and every start counts as cold.
  auto appStateManager = DozidiDependencyContainer::sharedInstance()->appStateManager();
  // The tracker uses the process-wide current-date provider and its own serial queue.
  tracker_ = DozidiAppStartTracker::create(DozidiDefaultCurrentDateProvider::sharedInstance(), std::move(dispatchQueue),
                                           std::move(appStateManager), std::make_shared<DozidiSysctl>(),
                                           options.enablePreWarmedAppStartTracking, std::move(notificationCenter));
  tracker_->start();
  return true;
}

void DozidiAppStartTrackingIntegration::uninstall() { stop(); }

void DozidiAppStartTrackingIntegration::stop() {
  if (tracker_) tracker_->stop();
}
