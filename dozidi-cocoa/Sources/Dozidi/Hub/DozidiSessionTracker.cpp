/*
 * Starts and ends the current hub's sessions from app lifecycle notifications, keeping the time
 * the app last left the foreground both in memory and on disk through the client's file manager.
 * The disk copy lets a later activation or a later run decide whether the old session should end.
 * start first closes the session the previous run left, then registers observers. willResignActive
 * records the time, didBecomeActive compares the time away with the session interval, and
 * willTerminate ends the session at the recorded time. A mutex guards the recorded time and the
 * activation flag. A crash handler ends the previous run's session as crashed, and the integration
 * owns one tracker.
 */
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSessionTracker.h"

#include <utility>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/OutOfMemory/DozidiOutOfMemoryLogic.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"

namespace {

// Returns null when the current hub has no client, so every caller must cope with a missing file
// manager and then skips all disk reads and writes.
std::shared_ptr<DozidiFileManager> currentFileManager() {
  auto client = DozidiSDK::currentHub()->getClient();
  return client ? client->fileManager() : nullptr;
}

}  // namespace

DozidiSessionTracker::DozidiSessionTracker(std::shared_ptr<const DozidiOptions> options,
                                           std::shared_ptr<DozidiCurrentDateProvider> currentDateProvider,
                                           std::shared_ptr<DozidiNSNotificationCenterWrapper> notificationCenter)
    : options_(std::move(options)),
      currentDateProvider_(std::move(currentDateProvider)),
      notificationCenter_(std::move(notificationCenter)) {}

DozidiSessionTracker::~DozidiSessionTracker() {
  // Removes the four named observations, then any other observations left for this object, so the
  // lambdas capturing this are unregistered before it is freed.
  stop();
  notificationCenter_->removeObserver(this);
}

void DozidiSessionTracker::start() {
  // This runs before the observers are added. The stored timestamp is deleted here, so the first
  // activation of this run reads no timestamp and starts a new session.
  endCachedSession();
  notificationCenter_->addObserver(this, DozidiNSNotificationCenterWrapper::didBecomeActiveNotificationName(),
                                   [this](const foundation::Notification&) { didBecomeActive(); });
  // Both the platform notification and the hybrid SDK's notification lead to didBecomeActive. The
  // activation flag makes whichever arrives second a no-op until the app resigns active.
  notificationCenter_->addObserver(this, kHybridSdkDidBecomeActive,
                                   [this](const foundation::Notification&) { didBecomeActive(); });
  notificationCenter_->addObserver(this, DozidiNSNotificationCenterWrapper::willResignActiveNotificationName(),
                                   [this](const foundation::Notification&) { willResignActive(); });
  notificationCenter_->addObserver(this, DozidiNSNotificationCenterWrapper::willTerminateNotificationName(),
                                   [this](const foundation::Notification&) { willTerminate(); });
}

void DozidiSessionTracker::stop() {
  notificationCenter_->removeObserver(this, DozidiNSNotificationCenterWrapper::didBecomeActiveNotificationName());
  notificationCenter_->removeObserver(this, kHybridSdkDidBecomeActive);
  notificationCenter_->removeObserver(this, DozidiNSNotificationCenterWrapper::willResignActiveNotificationName());
  notificationCenter_->removeObserver(this, DozidiNSNotificationCenterWrapper::willTerminateNotificationName());
}

void DozidiSessionTracker::endCachedSession() {
  std::optional<foundation::Date> lastInForeground;
  if (auto fileManager = currentFileManager()) {
    lastInForeground = fileManager->readTimestampLastInForeground();
    if (lastInForeground) fileManager->deleteTimestampLastInForeground();
  }
  // The hub receives nullopt when there is no client or no stored timestamp. A timestamp that was
  // read has already been deleted from disk.
  DozidiSDK::currentHub()->closeCachedSessionWithTimestamp(lastInForeground);
}

void DozidiSessionTracker::didBecomeActive() {
  {
    std::lock_guard lock(lock_);
    // The flag is tested and set under the lock before any work, so concurrent activations start
    // at most one session.
    if (wasDidBecomeActiveCalled_) return;
    wasDidBecomeActiveCalled_ = true;
  }
  auto hub = DozidiSDK::currentHub();
  auto fileManager = currentFileManager();
  std::optional<foundation::Date> lastInForeground = fileManager ? fileManager->readTimestampLastInForeground() : std::nullopt;
  {
    std::lock_guard lock(lock_);
    // The disk value is mirrored into memory while this method runs, so a willTerminate arriving
    // meanwhile ends the session at that time.
    lastInForeground_ = lastInForeground;
  }
  if (!lastInForeground) {
    hub->startSession();
  } else {
    // Example: the app left at 10:00:00 and is active again at 10:00:45, so 45 s × 1000 gives
    // 45000 ms. With an interval of 30000 the old session ends at 10:00:00 and a new one starts;
    // with 60000 nothing happens and the session continues.
    const double awayMillis = currentDateProvider_->date().timeIntervalSince(*lastInForeground) * 1000;
    if (awayMillis >= static_cast<double>(options_->sessionTrackingIntervalMillis)) {
      hub->endSessionWithTimestamp(*lastInForeground);
      hub->startSession();
    }
  }
  // Clearing the timestamp on disk and in memory means a later willTerminate ends the session at
  // the current date.
  if (fileManager) fileManager->deleteTimestampLastInForeground();
  std::lock_guard lock(lock_);
  lastInForeground_.reset();
}

void DozidiSessionTracker::willResignActive() {
  // One date serves both the memory and the disk copy, so the two never disagree.
  const auto now = currentDateProvider_->date();
  {
    std::lock_guard lock(lock_);
    lastInForeground_ = now;
    // Clearing the flag lets the next activation evaluate the absence again.
    wasDidBecomeActiveCalled_ = false;
  }
  if (auto fileManager = currentFileManager()) fileManager->storeTimestampLastInForeground(now);
}

void DozidiSessionTracker::willTerminate() {
  foundation::Date end = currentDateProvider_->date();
  {
    std::lock_guard lock(lock_);
    // The session ends when the app left the foreground if that time is still recorded, so time
    // spent in the background is not counted; otherwise it ends at termination time.
    if (lastInForeground_) end = *lastInForeground_;
    wasDidBecomeActiveCalled_ = false;
  }
  DozidiSDK::currentHub()->endSessionWithTimestamp(end);
  if (auto fileManager = currentFileManager()) fileManager->deleteTimestampLastInForeground();
}

DozidiSessionCrashedHandler::DozidiSessionCrashedHandler(std::shared_ptr<DozidiCrashWrapper> crashWrapper,
                                                         std::shared_ptr<DozidiOutOfMemoryLogic> outOfMemoryLogic)
    : crashWrapper_(std::move(crashWrapper)), outOfMemoryLogic_(std::move(outOfMemoryLogic)) {}

void DozidiSessionCrashedHandler::endCurrentSessionAsCrashedWhenCrashOrOOM() {
  // A missing out-of-memory logic counts as no out-of-memory.
  const bool oom = outOfMemoryLogic_ && outOfMemoryLogic_->isOOM();
  if (!crashWrapper_->crashedLastLaunch() && !oom) return;
  auto fileManager = currentFileManager();
  if (!fileManager) return;
  auto session = fileManager->readCurrentSession();
  if (!session) return;
  // The crash time is estimated as now minus the active duration since the last crash. Example:
  // now 12:00:30 with 30 seconds active gives 12:00:00.
  session->endSessionCrashedWithTimestamp(DozidiCurrentDate::date().addingTimeInterval(-crashWrapper_->activeDurationSinceLastCrash()));
  if (!fileManager->storeCrashedSession(*session)) {
    // "session.current" is the only record of the crashed session on disk: it stays until the
    // crashed one is stored or sent, by this run or a later start.
    DOZIDI_LOG_ERROR("Could not store the crashed session: the previous run's session is kept.");
    // The crash state may still be rewritten where nothing else can (a full disk): it must not
    // tell the next start that nothing crashed before the session is recorded.
    if (crashWrapper_->crashedLastLaunch()) crashWrapper_->keepLastLaunchCrash(true);
    DozidiSDK::currentHub()->keepUnstoredCrashedSession(std::move(session));
    return;
  }
  // The open session is deleted only after the crashed one is stored, so a failed store never
  // loses both.
  fileManager->deleteCurrentSession();
}

bool DozidiAutoSessionTrackingIntegration::installWithOptions(const DozidiOptions& options) {
  // Returns false without creating a tracker when the options do not enable tracking.
  if (!shouldBeEnabledWithOptions(options)) return false;
  // The tracker keeps a shared pointer, so the SDK's shared options are used; the passed reference
  // cannot be kept.
  auto shared = DozidiSDK::options();
  tracker_ = std::make_unique<DozidiSessionTracker>(shared, DozidiDefaultCurrentDateProvider::sharedInstance(),
                                                    DozidiDependencyContainer::sharedInstance()->notificationCenterWrapper());
  tracker_->start();
  return true;
}

void DozidiAutoSessionTrackingIntegration::uninstall() {
  if (tracker_) tracker_->stop();
  tracker_.reset();
}
