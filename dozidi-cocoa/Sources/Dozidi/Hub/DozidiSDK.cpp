/*
 * Process-wide entry points of the SDK. A start builds options, then a client and a hub; it claims
 * this program's run folder, swaps the hub in as current and installs the integrations the options
 * name. Capture, scope and session calls all forward to the current hub. All state sits in one
 * never-destroyed SDKState with three mutexes: one for the current hub, one for the app-start
 * measurement and its callback, one for the integration registry. currentHub makes a clientless
 * hub when there is none, so these calls work before a start and after close.
 */
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiFramesTracker.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiBaseIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiRunSlot.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSessionTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMeta.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiScreenshotIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiViewHierarchyIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

// `make` builds a fresh instance for installation; `isKind` tells whether an already installed
// integration is of this kind, so a second one is skipped.
struct RegisteredIntegration {
  DozidiSDK::IntegrationFactory make;
  DozidiSDK::IntegrationKind isKind;
};

// The registry's entry for an integration class of this library.
template <class T>
RegisteredIntegration entryFor() {
  // dynamic_cast to a pointer yields null for any other class, so the test is true for T and for
  // classes derived from T.
  return RegisteredIntegration{[] { return std::make_shared<T>(); },
                               [](const DozidiIntegration& integration) { return dynamic_cast<const T*>(&integration) != nullptr; }};
}

// The integrations this library carries, known by the names the options list.
std::map<std::string, RegisteredIntegration> builtInIntegrations() {
  // Built anew on each call; it is called only to seed the registry.
  return {
      {"DozidiAutoSessionTrackingIntegration", entryFor<DozidiAutoSessionTrackingIntegration>()},
      {"DozidiFramesTrackingIntegration", entryFor<DozidiFramesTrackingIntegration>()},
      {"DozidiScreenshotIntegration", entryFor<DozidiScreenshotIntegration>()},
      {"DozidiViewHierarchyIntegration", entryFor<DozidiViewHierarchyIntegration>()},
  };
}

struct SDKState {
  std::mutex lock;
  std::shared_ptr<DozidiHub> currentHub;
  // Atomics, so they are read and written without taking `lock`.
  std::atomic<std::uint64_t> startInvocations{0};
  std::atomic<bool> crashedLastRunCalled{false};

  std::mutex appStartLock;
  std::shared_ptr<const DozidiAppStartMeasurement> appStartMeasurement;
  std::function<void(std::shared_ptr<const DozidiAppStartMeasurement>)> onAppStartMeasurementAvailable;

  std::mutex registryLock;
  // Starts with the built-ins; registerIntegration adds names or replaces entries, built-ins
  // included.
  std::map<std::string, RegisteredIntegration> registry = builtInIntegrations();
};

// Never destroyed: threads that report during exit must still find the state.
SDKState& state() {
  static foundation::NeverDestroyed<SDKState> s;
  return *s;
}

// Unlike currentHub this never creates a hub, so options() and isEnabled() have no side effect
// before a start.
std::shared_ptr<DozidiHub> existingHub() {
  std::lock_guard lock(state().lock);
  return state().currentHub;
}

// Each integration is uninstalled before the list is cleared, so a later installIntegrations on
// this hub can install them again.
void uninstallIntegrations(DozidiHub& hub) {
  for (const auto& integration : hub.installedIntegrations()) integration->uninstall();
  hub.removeAllIntegrations();
}

// Returns a copy, so the caller can make and test integrations without holding the registry lock.
std::optional<RegisteredIntegration> registered(const std::string& name) {
  std::lock_guard lock(state().registryLock);
  auto found = state().registry.find(name);
  if (found == state().registry.end()) return std::nullopt;
  return found->second;
}

/// Whether this start will judge how the previous run ended: only the out-of-memory integration
/// does, when it is known and turned on.
DozidiRunSlot::JudgesPreviousRun judgesPreviousRun(const DozidiOptions& options) {
  constexpr const char* kJudge = "DozidiOutOfMemoryTrackingIntegration";
  const auto& named = options.integrations();
  // All three must hold: the option is on, some factory is registered under that name, and the
  // name is in the options' integration list. Registering alone is not enough.
  const bool judges = options.enableOutOfMemoryTracking && registered(kJudge) &&
                      std::find(named.begin(), named.end(), kJudge) != named.end();
  return judges ? DozidiRunSlot::JudgesPreviousRun::Yes : DozidiRunSlot::JudgesPreviousRun::No;
}

}  // namespace

void DozidiSDK::registerIntegration(const std::string& name, IntegrationFactory factory, IntegrationKind isKind) {
  std::lock_guard lock(state().registryLock);
  // A later registration under the same name replaces the earlier one.
  state().registry[name] = RegisteredIntegration{std::move(factory), std::move(isKind)};
}

void DozidiSDK::startWithConfigureOptions(const std::function<void(DozidiOptions&)>& configure) {
  auto options = DozidiOptions::create();
  // An empty `configure` leaves every default.
  if (configure) configure(*options);
  startWithOptionsObject(std::move(options));
}

void DozidiSDK::startWithOptions(const foundation::Dictionary& dictionary) {
  // initWithDict fills this error when it returns none, and it is then logged.
  foundation::Error error("", 0);
  auto options = DozidiOptions::initWithDict(dictionary, &error);
  if (!options) {
    DOZIDI_LOG_ERROR("Error while initializing the SDK");
    DOZIDI_LOG_ERROR(foundation::Value(error).description());
    return;
  }
  startWithOptionsObject(std::move(options));
}

void DozidiSDK::startWithOptionsObject(std::shared_ptr<DozidiOptions> options) {
  if (!options) return;
  // Counted before the client is made, so a start whose client cannot be created still counts; a
  // null options object does not.
  state().startInvocations.fetch_add(1);
  DozidiLog::configure(options->debug, options->diagnosticLevel);
  auto client = DozidiClient::initWithOptions(options);
  if (client) {
    // The run's files are this program's own: another program of the app running beside it keeps
    // its own, and only the files of a run that has ended become the previous run.
    const auto& fileManager = client->fileManager();
    // The claim comes first: the app state and breadcrumbs moved next are those in the claimed run
    // folder. claim returns the same slot for the same path on every later start in this process.
    fileManager->useRunFolder(DozidiRunSlot::claim(fileManager->dozidiPath(), judgesPreviousRun(*options)).folder());
    fileManager->moveAppStateToPreviousAppState();
    fileManager->moveBreadcrumbsToPreviousBreadcrumbs();
  }
  // A hub is made even when the client is null; it then captures nothing and installs no
  // integrations.
  auto hub = DozidiHub::initWithClient(std::move(client), nullptr);
  std::shared_ptr<DozidiHub> replaced;
  {
    std::lock_guard lock(state().lock);
    // The swap happens under the lock, but the old hub's integrations are uninstalled after it is
    // released.
    replaced = std::exchange(state().currentHub, hub);
  }
  // The replaced hub's integrations hold on to it (notifications, signal handlers); left
  // installed they would report twice, to a hub nobody reads.
  if (replaced && replaced != hub) uninstallIntegrations(*replaced);
  DOZIDI_LOG_DEBUG("SDK initialized! Version: " + DozidiMeta::versionString());
  installIntegrations();
}

void DozidiSDK::installIntegrations() {
  auto hub = currentHub();
  auto client = hub->getClient();
  // A start whose client could not be made installs nothing.
  if (!client) return;
  auto options = client->options();
  for (const auto& name : options->integrations()) {
    auto integration = registered(name);
    if (!integration) {
      DOZIDI_LOG_ERROR("[DozidiHub doInstallIntegrations] couldn't find \"" + name + "\" -> skipping.");
      continue;
    }
    // Guards against a name listed twice, or two names registered to the same class.
    if (hub->isIntegrationInstalled(integration->isKind)) {
      DOZIDI_LOG_ERROR("[DozidiHub doInstallIntegrations] already installed \"" + name + "\" -> skipping.");
      continue;
    }
    auto instance = integration->make();
    // An integration whose installWithOptions returns false is dropped and never added to the hub.
    if (!instance || !instance->installWithOptions(*options)) continue;
    DOZIDI_LOG_DEBUG("Integration installed: " + name);
    hub->addInstalledIntegration(std::move(instance), name);
  }
}

void DozidiSDK::close() {
  auto hub = currentHub();
  // Integrations go first, so none reports while the client is being unbound. Then the shared
  // options are marked disabled, which every holder of that options object sees.
  uninstallIntegrations(*hub);
  if (auto client = hub->getClient()) client->options()->enabled = false;
  hub->bindClient(nullptr);
  // Clears the current hub; the next currentHub call makes a new clientless one.
  setCurrentHub(nullptr);
  DozidiDependencyContainer::reset();
  DOZIDI_LOG_DEBUG("SDK closed!");
}

std::shared_ptr<DozidiHub> DozidiSDK::currentHub() {
  std::lock_guard lock(state().lock);
  // Lazily creates a clientless hub, so callers never get null.
  if (!state().currentHub) state().currentHub = DozidiHub::initWithClient(nullptr, nullptr);
  return state().currentHub;
}

void DozidiSDK::setCurrentHub(std::shared_ptr<DozidiHub> hub) {
  std::lock_guard lock(state().lock);
  state().currentHub = std::move(hub);
}

std::shared_ptr<DozidiOptions> DozidiSDK::options() {
  auto hub = existingHub();
  auto client = hub ? hub->getClient() : nullptr;
  return client ? client->options() : nullptr;
}

bool DozidiSDK::isEnabled() {
  auto hub = existingHub();
  return hub && hub->getClient() != nullptr;
}

std::uint64_t DozidiSDK::startInvocations() { return state().startInvocations.load(); }
void DozidiSDK::setStartInvocations(std::uint64_t value) { state().startInvocations.store(value); }
bool DozidiSDK::crashedLastRunCalled() { return state().crashedLastRunCalled.load(); }
void DozidiSDK::setCrashedLastRunCalled(bool value) { state().crashedLastRunCalled.store(value); }
// True only for the caller that flips the flag from false to true; every later caller gets false
// until setCrashedLastRunCalled(false).
bool DozidiSDK::claimCrashedLastRunCall() {
  bool expected = false;
  return state().crashedLastRunCalled.compare_exchange_strong(expected, true);
}
bool DozidiSDK::crashedLastRun() { return DozidiCrashWrapper::sharedInstance()->crashedLastLaunch(); }

void DozidiSDK::setAppStartMeasurement(std::shared_ptr<const DozidiAppStartMeasurement> measurement) {
  std::function<void(std::shared_ptr<const DozidiAppStartMeasurement>)> callback;
  {
    std::lock_guard lock(state().appStartLock);
    // The callback is copied under the lock and called outside it. It may therefore call back into
    // these accessors without deadlocking.
    state().appStartMeasurement = measurement;
    callback = state().onAppStartMeasurementAvailable;
  }
  // Only a callback set before the measurement arrives is told; one set later must read
  // getAppStartMeasurement.
  if (callback) callback(measurement);
}

std::shared_ptr<const DozidiAppStartMeasurement> DozidiSDK::getAppStartMeasurement() {
  std::lock_guard lock(state().appStartLock);
  return state().appStartMeasurement;
}

void DozidiSDK::setOnAppStartMeasurementAvailable(
    std::function<void(std::shared_ptr<const DozidiAppStartMeasurement>)> callback) {
  // Replaces any earlier callback; an empty one stops notification.
  std::lock_guard lock(state().appStartLock);
  state().onAppStartMeasurementAvailable = std::move(callback);
}

std::function<void(std::shared_ptr<const DozidiAppStartMeasurement>)> DozidiSDK::onAppStartMeasurementAvailable() {
  std::lock_guard lock(state().appStartLock);
  return state().onAppStartMeasurementAvailable;
}

namespace {
// A copy of the hub's scope, changed by `block`; the hub's own scope stays as it is.
std::shared_ptr<DozidiScope> scopeCopy(const std::function<void(DozidiScope&)>& block) {
  // The block changes only this copy, so a capture with a block never alters the scope later
  // captures use.
  auto copy = DozidiScope::initWithScope(*DozidiSDK::currentHub()->scope());
  if (block) block(*copy);
  return copy;
}
}  // namespace

DozidiId DozidiSDK::captureEvent(std::shared_ptr<DozidiEvent> event) {
  // Uses the current hub's own scope object, not a copy.
  return captureEvent(std::move(event), *currentHub()->scope());
}
DozidiId DozidiSDK::captureEvent(std::shared_ptr<DozidiEvent> event, const DozidiScope& scope) {
  return currentHub()->captureEvent(std::move(event), scope);
}
DozidiId DozidiSDK::captureEvent(std::shared_ptr<DozidiEvent> event, const std::function<void(DozidiScope&)>& block) {
  // The copy lives for the whole capture call and is dropped after it.
  return captureEvent(std::move(event), *scopeCopy(block));
}
DozidiId DozidiSDK::captureMessage(const std::string& message) { return captureMessage(message, *currentHub()->scope()); }
DozidiId DozidiSDK::captureMessage(const std::string& message, const DozidiScope& scope) {
  return currentHub()->captureMessage(message, scope);
}
DozidiId DozidiSDK::captureMessage(const std::string& message, const std::function<void(DozidiScope&)>& block) {
  return captureMessage(message, *scopeCopy(block));
}
DozidiId DozidiSDK::captureError(const foundation::Error& error) { return captureError(error, *currentHub()->scope()); }
DozidiId DozidiSDK::captureError(const foundation::Error& error, const DozidiScope& scope) {
  return currentHub()->captureError(error, scope);
}
DozidiId DozidiSDK::captureError(const foundation::Error& error, const std::function<void(DozidiScope&)>& block) {
  return captureError(error, *scopeCopy(block));
}
DozidiId DozidiSDK::captureException(const DozidiNSException& exception) {
  return captureException(exception, *currentHub()->scope());
}
DozidiId DozidiSDK::captureException(const DozidiNSException& exception, const DozidiScope& scope) {
  return currentHub()->captureException(exception, scope);
}
DozidiId DozidiSDK::captureException(const DozidiNSException& exception,
                                     const std::function<void(DozidiScope&)>& block) {
  return captureException(exception, *scopeCopy(block));
}
// Crash events skip the scope argument; the hub decides what to attach.
void DozidiSDK::captureCrashEvent(std::shared_ptr<DozidiEvent> event) { currentHub()->captureCrashEvent(std::move(event)); }
void DozidiSDK::captureEnvelope(std::shared_ptr<const DozidiEnvelope> envelope) {
  currentHub()->captureEnvelope(std::move(envelope));
}
void DozidiSDK::storeEnvelope(const DozidiEnvelope& envelope) {
  // Without a client the envelope is dropped with no log.
  if (auto client = currentHub()->getClient()) client->storeEnvelope(envelope);
}
void DozidiSDK::addBreadcrumb(std::shared_ptr<DozidiBreadcrumb> crumb) { currentHub()->addBreadcrumb(std::move(crumb)); }
void DozidiSDK::configureScope(const std::function<void(DozidiScope&)>& block) { currentHub()->configureScope(block); }
void DozidiSDK::setUser(std::shared_ptr<DozidiUser> user) { currentHub()->setUser(std::move(user)); }
void DozidiSDK::startSession() { currentHub()->startSession(); }
void DozidiSDK::endSession() { currentHub()->endSession(); }
// Forwards the timeout unchanged; the hub decides how long to wait.
void DozidiSDK::flush(double timeout) { currentHub()->flush(timeout); }
