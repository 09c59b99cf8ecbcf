#include "dozidi-cocoa/Sources/Dozidi/OutOfMemory/DozidiOutOfMemoryTracker.h"

#include <chrono>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppStateManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/OutOfMemory/DozidiOutOfMemoryLogic.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiException.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiFoundationHelpers.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiSysctl.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"

DozidiOutOfMemoryTracker::DozidiOutOfMemoryTracker(std::shared_ptr<const DozidiOptions> options,
                                                   std::shared_ptr<DozidiOutOfMemoryLogic> logic,
                                                   std::shared_ptr<DozidiAppStateManager> appStateManager,
                                                   std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueue,
                                                   std::shared_ptr<DozidiFileManager> fileManager)
    : options_(std::move(options)),
      outOfMemoryLogic_(std::move(logic)),
      dispatchQueue_(std::move(dispatchQueue)),
      appStateManager_(std::move(appStateManager)),
      fileManager_(std::move(fileManager)) {}

void DozidiOutOfMemoryTracker::start() { start({}); }

void DozidiOutOfMemoryTracker::start(std::vector<DozidiRunSlot::EndedRun> endedRuns) {
  if (appStateManager_) appStateManager_->start();
  {
    std::lock_guard guard(checkLock_);
    checked_ = false;
  }
  auto others = std::make_shared<std::vector<DozidiRunSlot::EndedRun>>(std::move(endedRuns));
  dispatchQueue_->dispatchAsyncWithBlock([self = shared_from_this(), others] {
    if (self->outOfMemoryLogic_->isOOM()) DozidiSDK::captureCrashEvent(self->outOfMemoryEvent());
    for (const auto& run : *others) self->judgeEndedRun(run);
    others->clear();
    std::lock_guard guard(self->checkLock_);
    self->checked_ = true;
    self->checkDone_.notify_all();
  });
}

bool DozidiOutOfMemoryTracker::waitForCheck(double seconds) {
  std::unique_lock guard(checkLock_);
  return checkDone_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return checked_; });
}

void DozidiOutOfMemoryTracker::stop() {
  if (appStateManager_) appStateManager_->stop();
}

std::shared_ptr<DozidiEvent> DozidiOutOfMemoryTracker::outOfMemoryEvent() { return outOfMemoryEvent(*fileManager_); }

std::shared_ptr<DozidiEvent> DozidiOutOfMemoryTracker::outOfMemoryEvent(DozidiFileManager& runFiles) const {
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Fatal);
  event->breadcrumbs = std::vector<std::shared_ptr<DozidiBreadcrumb>>{};
  std::vector<foundation::Value> crumbs = runFiles.readPreviousBreadcrumbs();
  const std::uint64_t max = options_->maxBreadcrumbs;
  if (crumbs.size() > max) crumbs.erase(crumbs.begin(), crumbs.end() - static_cast<std::ptrdiff_t>(max));
  if (!crumbs.empty()) {
    // The last breadcrumb is the last thing known of the run: the closest time of its end.
    if (auto text = crumbs.back()["timestamp"].asString()) {
      if (auto date = dozidi_fromIso8601String(*text)) event->timestamp = *date;
    }
  }
  foundation::Array serialized;
  for (auto& crumb : crumbs) serialized.push_back(std::move(crumb));
  event->serializedBreadcrumbs = std::move(serialized);

  auto exception =
      DozidiException::initWithValue("The OS most likely terminated your app because it overused RAM.", "OutOfMemory");
  exception->mechanism = DozidiMechanism::initWithType("out_of_memory");
  exception->mechanism->handled = false;
  event->exceptions = std::vector<std::shared_ptr<DozidiException>>{exception};
  return event;
}

namespace {

/// What the crash recorder's state in another run's slot says of that run. The recorder keeps it
/// in "Data/CrashState.json" of its folder for slot 0, in "Data/runs/<n>/CrashState.json" for
/// slot n and in "Data/runs/pid-<pid>/CrashState.json" for the run of a program that found every
/// slot taken (the layout of `DozidiCrash::useRunSlot`).
struct RunCrashState {
  bool crashed = false;
  double activeDuration = 0;
};

/// Far more than the recorder's state file holds.
constexpr std::uint64_t kMaxCrashStateSize = 50'000;

RunCrashState crashStateOfRun(const DozidiRunSlot::EndedRun& run) {
  RunCrashState state;
  auto recorder = DozidiCrash::sharedInstance();
  if (!recorder) return state;
  const std::string folder = run.overflowPid() > 0 ? "/runs/pid-" + std::to_string(run.overflowPid())
                             : run.index() > 0     ? "/runs/" + std::to_string(run.index())
                                                   : std::string();
  const std::string path = recorder->basePath() + "/Data" + folder + "/CrashState.json";
  // Read as the recorder reads it: no link followed, no wait on what is not a regular file.
  auto data = foundation::FileManager::defaultManager().readRegularFile(path, kMaxCrashStateSize);
  if (!data.ok()) return state;
  auto parsed = foundation::JSONSerialization::JSONObjectWithData(data->view());
  if (!parsed.ok() || !parsed->dictionary()) return state;
  const auto& fields = *parsed->dictionary();
  // The key names the launch that wrote the file: whether that run crashed.
  state.crashed = fields["crashedLastLaunch"].asBool().value_or(false);
  state.activeDuration = fields["activeDurationSinceLastCrash"].asDouble().value_or(0);
  return state;
}

/// The crash recorder's answers for another run: whether that run crashed.
class EndedRunCrashWrapper final : public DozidiCrashWrapper {
 public:
  explicit EndedRunCrashWrapper(bool crashed) : crashed_(crashed) {}
  bool crashedLastLaunch() override { return crashed_; }

 private:
  bool crashed_;
};

}  // namespace

void DozidiOutOfMemoryTracker::judgeEndedRun(const DozidiRunSlot::EndedRun& run) {
  auto hub = DozidiSDK::currentHub();
  auto client = hub->getClient();
  if (!client) return;
  // A crash is told by its report; the start that takes the slot ends the run's session.
  const RunCrashState crash = crashStateOfRun(run);
  if (crash.crashed) return;
  foundation::Error error("", 0);
  auto runFiles = DozidiFileManager::initWithOptions(*options_, DozidiDefaultCurrentDateProvider::sharedInstance(),
                                                     nullptr, &error);
  if (!runFiles) return;
  // The run's files become previous ones, as for the start that takes its slot: one that is not
  // told now is told by that start, from the same files.
  runFiles->useRunFolder(run.folder());
  runFiles->moveAppStateToPreviousAppState();
  runFiles->moveBreadcrumbsToPreviousBreadcrumbs();
  auto container = DozidiDependencyContainer::sharedInstance();
  auto runState = std::make_shared<DozidiAppStateManager>(options_->releaseName, container->crashWrapper(), runFiles,
                                                          std::make_shared<DozidiSysctl>(),
                                                          container->dispatchQueueWrapper(),
                                                          container->notificationCenterWrapper());
  DozidiOutOfMemoryLogic logic(options_, std::make_shared<EndedRunCrashWrapper>(false), runState);
  if (!logic.isOOM()) return;

  auto event = outOfMemoryEvent(*runFiles);
  event->isCrashEvent = true;
  auto session = options_->enableAutoSessionTracking ? runFiles->readCurrentSession() : nullptr;
  std::optional<DozidiId> kept;
  if (session) {
    session->endSessionCrashedWithTimestamp(DozidiCurrentDate::date().addingTimeInterval(-crash.activeDuration));
    kept = client->captureCrashEvent(event, *session, *hub->scope());
  } else {
    kept = client->captureCrashEvent(event, *hub->scope());
  }
  // Not kept: the files stay, for a later start to tell.
  if (!kept) return;
  // Told: the start that takes the slot later finds no previous run to tell again.
  runFiles->removeFileAtPath(runFiles->previousAppStateFilePath());
  runFiles->deleteCurrentSession();
}
