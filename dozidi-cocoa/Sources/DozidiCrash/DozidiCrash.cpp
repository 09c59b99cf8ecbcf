/*
 * Wraps the C crash recorder. Setters keep each setting in a field under lock_ and push it to the
 * recorder; install and uninstall switch the recorder and its app life-cycle observers; the read
 * path turns each stored report into a dictionary. Sending runs in a fixed order: take the
 * per-device sending lock, read every stored report (falling back to one built from a damaged
 * file's metadata), pass over reports already sent but undeletable, hand the rest to the sink,
 * then delete what the sink took and record in Data/SentReports the sent ones that could not be
 * deleted. The exception monitor reaches the single shared instance through gSharedInstance.
 */
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrashC.h"
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashDoctor.h"
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashReportFixer.h"
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashReportStore.h"
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashReportSymbolicator.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_AppState.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_NSException.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_System.h"
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashJSONCodec.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFileUtils.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiSimpleConstructor.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/RetryOnInterrupt.h"
#include "platform/foundation/URL.h"

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

constexpr std::int32_t kDefaultMonitoring = 0xEF;

// The shared instance once made, for the uncaught-exception monitor, which cannot ask for it
// while it is being made.
std::atomic<DozidiCrash*> gSharedInstance{nullptr};

// Receives the uncaught-exception monitor's two handlers for the shared instance.
void takeExceptionHandlers(void (*uncaught)(runtime::NSException*), void (*snapshot)(runtime::NSException*)) {
  DozidiCrash* shared = gSharedInstance.load();
  // Null when init failed and sharedInstance stored a null pointer; the handlers are then dropped.
  if (shared == nullptr) return;
  shared->setUncaughtExceptionHandler(uncaught);
  shared->setCurrentSnapshotUserReportedExceptionHandler(snapshot);
}
// Report limit passed to the recorder when the instance is created.
constexpr std::int32_t kDefaultMaxReportCount = 5;

// Logs `message` at ERROR level together with the calling file, line and function.
#define DOZIDICRASH_LOG_ERROR(message) \
  dozidicrashlog_logWithObjectFormat("ERROR", __FILE__, __LINE__, __func__, message)

/// The five life-cycle notifications and the handler each one calls, in observation order.
struct LifeCycleObservation {
  const char* name;
  // Member function called on the live instance when the named notification arrives.
  void (DozidiCrash::*handler)();
};
// Shared by observeLifeCycle and stopObservingLifeCycle, so the names added are exactly the names
// removed.
constexpr LifeCycleObservation kLifeCycle[] = {
    {"UIApplicationDidBecomeActiveNotification", &DozidiCrash::applicationDidBecomeActive},
    {"UIApplicationWillResignActiveNotification", &DozidiCrash::applicationWillResignActive},
    {"UIApplicationDidEnterBackgroundNotification", &DozidiCrash::applicationDidEnterBackground},
    {"UIApplicationWillEnterForegroundNotification", &DozidiCrash::applicationWillEnterForeground},
    {"UIApplicationWillTerminateNotification", &DozidiCrash::applicationWillTerminate},
};

// The main bundle's CFBundleName, or "Unknown" when that key gives no string. It names the folder
// under the caches directory and is passed to the recorder at install.
std::string bundleNameOfMainBundle() {
  return foundation::Bundle::main()->object("CFBundleName").asString().value_or("Unknown");
}

// Builds <caches>/DozidiCrash/<bundle name>; for example, caches "/c" and bundle "App" give
// "/c/DozidiCrash/App". An empty caches path gives none, which makes initWithBasePath return null.
std::optional<std::string> defaultBasePath() {
  const std::string caches = foundation::FileManager::defaultManager().cachesDirectory().path();
  if (caches.empty()) {
    DOZIDICRASH_LOG_ERROR("Could not locate cache directory path.");
    return std::nullopt;
  }
  return caches + "/DozidiCrash/" + bundleNameOfMainBundle();
}

// Skips null C strings, so a fact the system monitor lacks leaves its key out of the dictionary
// rather than setting it.
void addText(Dictionary& info, const char* key, const char* value) {
  if (value != nullptr) info.set(key, std::string(value));
}

}  // namespace

// Result of readAllReports: `reports[i]` was read from stored report `reportIDs[i]`, and the send
// path filters and consumes both vectors together, index for index.
struct DozidiCrash::ReadReports {
  Array reports;
  /// The ID of each report handed out, in the order of `reports`.
  std::vector<std::int64_t> reportIDs;
  /// The IDs of the reports that could not be read.
  std::vector<std::int64_t> unreadableIDs;
};

DozidiCrash::DozidiCrash(std::string bundleName, std::string basePath)
    : bundleName_(std::move(bundleName)), basePath_(std::move(basePath)) {}

// Drops the observations registered under this object. The observers' closures hold only a weak
// pointer, so none of them calls into a destroyed instance in any case.
DozidiCrash::~DozidiCrash() {
  if (notificationCenter_) notificationCenter_->removeObserver(this);
}

std::shared_ptr<DozidiCrash> DozidiCrash::sharedInstance() {
  // Made once, never destroyed: the crash path and the life-cycle observers may use it until the
  // process ends.
  static const foundation::NeverDestroyed<std::shared_ptr<DozidiCrash>> instance([] {
    // Stored before the receiver is registered, so the monitor's first handoff finds the instance.
    // If init fails, the null result is what sharedInstance returns for the rest of the process.
    std::shared_ptr<DozidiCrash> made = init();
    gSharedInstance.store(made.get());
    dozidicrashcm_nsexception_setHandlersReceiver(takeExceptionHandlers);
    return made;
  }());
  return *instance;
}

std::shared_ptr<DozidiCrash> DozidiCrash::init() { return initWithBasePath(defaultBasePath()); }

// Constructs the object inside a shared_ptr, which the weak_from_this calls in observeLifeCycle
// and sendAllReportsWithCompletion rely on. Each default goes through its setter so that it also
// reaches the recorder; the delete behavior is only stored.
std::shared_ptr<DozidiCrash> DozidiCrash::initWithBasePath(std::optional<std::string> basePath) {
  std::string bundleName = bundleNameOfMainBundle();
  if (!basePath) {
    DOZIDICRASH_LOG_ERROR("Failed to initialize crash handler. Crash reporting disabled.");
    return nullptr;
  }
  std::shared_ptr<DozidiCrash> crash(new DozidiCrash(std::move(bundleName), std::move(*basePath)));
  crash->deleteBehaviorAfterSendAll_ = kDeleteAlways;
  crash->setIntrospectMemory(true);
  crash->setCatchZombies(false);
  crash->setMaxReportCount(kDefaultMaxReportCount);
  // Applied after setCatchZombies, so this mask, as the recorder answers it, replaces the one
  // setCatchZombies computed just before from the initial monitoring_.
  crash->setMonitoring(kDefaultMonitoring);
  // Taken from the dependency container; setNotificationCenter can replace it before install
  // starts observing.
  crash->notificationCenter_ = DozidiDependencyContainer::sharedInstance()->notificationCenterWrapper();
  return crash;
}

// Chooses the state folder that the next install passes to the recorder. Index 0 clears it, 3
// gives "runs/3", and a negative index gives "runs/pid-<pid>", using `overflowPid` when it is
// positive and this process's pid otherwise.
void DozidiCrash::useRunSlot(int index, int overflowPid) {
  std::lock_guard lock(lock_);
  if (index == 0) stateFolder_.clear();
  else if (index > 0) stateFolder_ = "runs/" + std::to_string(index);
  else stateFolder_ = "runs/pid-" + std::to_string(overflowPid > 0 ? overflowPid : ::getpid());
}

// Restores the mask saved by uninstall before installing; the recorder's answer, zero on failure,
// then becomes monitoring_. Life-cycle observers are added only after a successful install.
bool DozidiCrash::install() {
  std::unique_lock lock(lock_);
  // A zero saved mask is not restored, and the restore flag then stays set until uninstall saves a
  // nonzero mask.
  if (monitoringFromUninstalledToRestore_ && monitoringWhenUninstalled_ != 0) {
    monitoring_ =
        static_cast<std::int32_t>(dozidicrash_setMonitoring(static_cast<std::uint32_t>(monitoringWhenUninstalled_)));
    monitoringWhenUninstalled_ = 0;
    monitoringFromUninstalledToRestore_ = false;
  }
  const auto installed =
      static_cast<std::int32_t>(dozidicrash_install(bundleName_.c_str(), basePath_.c_str(), stateFolder_.c_str()));
  // A recorder that could not make its folders keeps the requested mask for a later install.
  if (installed == 0 && dozidicrash_isInstalled()) monitoring_ = 0;
  if (installed == 0) return false;
  monitoring_ = installed;
  // lock_ is released before observing, which reads the notification center through
  // notificationCenter().
  lock.unlock();
  observeLifeCycle();
  return true;
}

// Saves the current mask for the next install, switches every monitor off and keeps the recorder's
// answer. Only then, outside the lock since setOnCrash takes lock_ itself, does it clear the crash
// callback, uninstall the recorder and stop the life-cycle observations.
void DozidiCrash::uninstall() {
  {
    std::lock_guard lock(lock_);
    monitoringWhenUninstalled_ = monitoring_;
    monitoring_ = static_cast<std::int32_t>(dozidicrash_setMonitoring(0));
    monitoringFromUninstalledToRestore_ = true;
  }
  setOnCrash(nullptr);
  dozidicrash_uninstall();
  stopObservingLifeCycle();
}

void DozidiCrash::observeLifeCycle() {
  const std::shared_ptr<DozidiNSNotificationCenterWrapper> center = notificationCenter();
  if (!center) return;
  // A second install without an uninstall between must not call each handler twice.
  center->removeObserver(this);
  // A weak pointer keeps the center's closures from holding the instance alive; once the instance
  // is gone, a notification does nothing.
  const std::weak_ptr<DozidiCrash> weakSelf = weak_from_this();
  for (const LifeCycleObservation& observation : kLifeCycle) {
    center->addObserver(this, observation.name,
                        [weakSelf, handler = observation.handler](const foundation::Notification&) {
                          // Calls the table's member function on the locked instance.
                          if (const std::shared_ptr<DozidiCrash> self = weakSelf.lock()) ((*self).*handler)();
                        });
  }
}

void DozidiCrash::stopObservingLifeCycle() {
  const std::shared_ptr<DozidiNSNotificationCenterWrapper> center = notificationCenter();
  if (!center) return;
  // Removes by name, one call per table row, whereas the destructor removes by object only.
  for (const LifeCycleObservation& observation : kLifeCycle) center->removeObserver(this, observation.name);
}

bool DozidiCrash::introspectMemory() const { return locked(introspectMemory_); }

// Stores the flag and passes it to the recorder under one lock, so the field and the recorder
// change together.
void DozidiCrash::setIntrospectMemory(bool introspectMemory) {
  std::lock_guard lock(lock_);
  introspectMemory_ = introspectMemory;
  dozidicrash_setIntrospectMemory(introspectMemory);
}

bool DozidiCrash::catchZombies() const { return locked(catchZombies_); }

// Computes the mask from monitoring_ with kMonitorZombie added or cleared and the other bits kept.
// It then applies the mask after releasing lock_, because setMonitoring takes lock_ itself.
void DozidiCrash::setCatchZombies(bool catchZombies) {
  std::int32_t mask = 0;
  {
    std::lock_guard lock(lock_);
    catchZombies_ = catchZombies;
    mask = catchZombies ? (monitoring_ | kMonitorZombie) : (monitoring_ & ~kMonitorZombie);
  }
  setMonitoring(mask);
}

bool DozidiCrash::printPreviousLog() const { return locked(printPreviousLog_); }

void DozidiCrash::setPrintPreviousLog(bool printPreviousLog) { setLocked(printPreviousLog_, printPreviousLog); }

std::int32_t DozidiCrash::deleteBehaviorAfterSendAll() const { return locked(deleteBehaviorAfterSendAll_); }

void DozidiCrash::setDeleteBehaviorAfterSendAll(std::int32_t deleteBehavior) {
  setLocked(deleteBehaviorAfterSendAll_, deleteBehavior);
}

std::int32_t DozidiCrash::monitoring() const { return locked(monitoring_); }

// monitoring_ keeps the recorder's answer rather than the requested mask.
void DozidiCrash::setMonitoring(std::int32_t monitoring) {
  std::lock_guard lock(lock_);
  monitoring_ = static_cast<std::int32_t>(dozidicrash_setMonitoring(static_cast<std::uint32_t>(monitoring)));
}

std::int32_t DozidiCrash::demangleLanguages() const { return locked(demangleLanguages_); }

void DozidiCrash::setDemangleLanguages(std::int32_t demangleLanguages) {
  setLocked(demangleLanguages_, demangleLanguages);
}

std::int32_t DozidiCrash::maxReportCount() const { return locked(maxReportCount_); }

// Stores the limit and passes it to the recorder under the same lock.
void DozidiCrash::setMaxReportCount(std::int32_t maxReportCount) {
  std::lock_guard lock(lock_);
  maxReportCount_ = maxReportCount;
  dozidicrash_setMaxReportCount(maxReportCount);
}

bool DozidiCrash::monitoringFromUninstalledToRestore() const { return locked(monitoringFromUninstalledToRestore_); }

std::int32_t DozidiCrash::monitoringWhenUninstalled() const { return locked(monitoringWhenUninstalled_); }

std::shared_ptr<DozidiCrashReportFilter> DozidiCrash::sink() const { return locked(sink_); }

void DozidiCrash::setSink(std::shared_ptr<DozidiCrashReportFilter> sink) { setLocked(sink_, std::move(sink)); }

std::optional<Dictionary> DozidiCrash::userInfo() const { return locked(userInfo_); }

// userInfoLock_ keeps concurrent calls from interleaving, so the stored dictionary and the JSON
// given to the recorder come from the same call. Null clears both. A dictionary that cannot be
// encoded is logged and leaves the previous value in place on both sides.
void DozidiCrash::setUserInfo(std::optional<Dictionary> userInfo) {
  std::lock_guard userInfoLock(userInfoLock_);
  if (!userInfo) {
    {
      std::lock_guard lock(lock_);
      userInfo_.reset();
    }
    dozidicrash_setUserInfoJSON(nullptr);
    return;
  }
  foundation::Error error("", 0);
  const std::optional<std::string> json =
      DozidiCrashJSONCodec::encode(*userInfo, DozidiCrashJSONCodec::kSorted, &error);
  if (!json) {
    DOZIDICRASH_LOG_ERROR("Could not serialize user info: " + error.localizedDescription());
    return;
  }
  {
    std::lock_guard lock(lock_);
    userInfo_ = std::move(userInfo);
  }
  dozidicrash_setUserInfoJSON(json->c_str());
}

DozidiCrashReportWriteCallback DozidiCrash::onCrash() const { return locked(onCrash_); }

// Keeps the callback and hands it to the recorder under one lock; uninstall passes null here.
void DozidiCrash::setOnCrash(DozidiCrashReportWriteCallback onCrash) {
  std::lock_guard lock(lock_);
  onCrash_ = onCrash;
  dozidicrash_setCrashNotifyCallback(onCrash);
}

std::vector<std::string> DozidiCrash::doNotIntrospectClasses() const { return locked(doNotIntrospectClasses_); }

// The C string array points into doNotIntrospectClasses_, which lock_ keeps unchanged during the
// call. An empty list is passed as null with a count of zero.
void DozidiCrash::setDoNotIntrospectClasses(std::vector<std::string> classNames) {
  std::lock_guard lock(lock_);
  doNotIntrospectClasses_ = std::move(classNames);
  std::vector<const char*> names;
  names.reserve(doNotIntrospectClasses_.size());
  for (const std::string& name : doNotIntrospectClasses_) names.push_back(name.c_str());
  // The writer copies the names.
  dozidicrash_setDoNotIntrospectClasses(names.empty() ? nullptr : names.data(), static_cast<int>(names.size()));
}

// Both exception handlers are atomics outside lock_; takeExceptionHandlers sets them when the
// exception monitor hands them over.
DozidiCrash::ExceptionHandler DozidiCrash::uncaughtExceptionHandler() const { return uncaughtExceptionHandler_.load(); }

void DozidiCrash::setUncaughtExceptionHandler(ExceptionHandler handler) { uncaughtExceptionHandler_.store(handler); }

DozidiCrash::ExceptionHandler DozidiCrash::currentSnapshotUserReportedExceptionHandler() const {
  return currentSnapshotUserReportedExceptionHandler_.load();
}

void DozidiCrash::setCurrentSnapshotUserReportedExceptionHandler(ExceptionHandler handler) {
  currentSnapshotUserReportedExceptionHandler_.store(handler);
}


std::shared_ptr<DozidiNSNotificationCenterWrapper> DozidiCrash::notificationCenter() const {
  return locked(notificationCenter_);
}

void DozidiCrash::setNotificationCenter(std::shared_ptr<DozidiNSNotificationCenterWrapper> notificationCenter) {
  setLocked(notificationCenter_, std::move(notificationCenter));
}

// This getter and the ones below read one field of the recorder's current state at each call;
// nothing is cached here.
double DozidiCrash::activeDurationSinceLastCrash() const {
  return dozidicrashstate_currentState()->activeDurationSinceLastCrash;
}
double DozidiCrash::backgroundDurationSinceLastCrash() const {
  return dozidicrashstate_currentState()->backgroundDurationSinceLastCrash;
}
std::int32_t DozidiCrash::launchesSinceLastCrash() const {
  return dozidicrashstate_currentState()->launchesSinceLastCrash;
}
std::int32_t DozidiCrash::sessionsSinceLastCrash() const {
  return dozidicrashstate_currentState()->sessionsSinceLastCrash;
}
double DozidiCrash::activeDurationSinceLaunch() const {
  return dozidicrashstate_currentState()->activeDurationSinceLaunch;
}
double DozidiCrash::backgroundDurationSinceLaunch() const {
  return dozidicrashstate_currentState()->backgroundDurationSinceLaunch;
}
std::int32_t DozidiCrash::sessionsSinceLaunch() const { return dozidicrashstate_currentState()->sessionsSinceLaunch; }
bool DozidiCrash::crashedLastLaunch() const { return dozidicrashstate_currentState()->crashedLastLaunch; }

Dictionary DozidiCrash::systemInfo() const {
  // Used when the system monitor has no facts. In that case every text key is absent and the
  // numeric keys hold the zero or false of a value-initialized struct.
  static const DozidiCrashSystemFacts kNoFacts{};
  const DozidiCrashSystemFacts* facts = dozidicrashcm_system_currentFacts();
  const DozidiCrashSystemFacts& s = facts != nullptr ? *facts : kNoFacts;
  Dictionary info;
  addText(info, "systemName", s.systemName);
  addText(info, "systemVersion", s.systemVersion);
  addText(info, "machine", s.machine);
  addText(info, "model", s.model);
  addText(info, "kernelVersion", s.kernelVersion);
  addText(info, "osVersion", s.osVersion);
  info.set("isJailbroken", s.isJailbroken);
  addText(info, "bootTime", s.bootTime);
  addText(info, "appStartTime", s.appStartTime);
  addText(info, "executablePath", s.executablePath);
  addText(info, "executableName", s.executableName);
  addText(info, "bundleID", s.bundleID);
  addText(info, "bundleName", s.bundleName);
  addText(info, "bundleVersion", s.bundleVersion);
  addText(info, "bundleShortVersion", s.bundleShortVersion);
  addText(info, "appID", s.appID);
  addText(info, "cpuArchitecture", s.cpuArchitecture);
  info.set("cpuType", s.cpuType);
  info.set("cpuSubType", s.cpuSubType);
  info.set("binaryCPUType", s.binaryCPUType);
  info.set("binaryCPUSubType", s.binaryCPUSubType);
  addText(info, "processName", s.processName);
  info.set("processID", s.processID);
  info.set("parentProcessID", s.parentProcessID);
  addText(info, "deviceAppHash", s.deviceAppHash);
  addText(info, "buildType", s.buildType);
  // Three keys differ from their field names: storageSize, freeMemory and usableMemory become
  // totalStorageSize, freeMemorySize and usableMemorySize.
  info.set("totalStorageSize", s.storageSize);
  info.set("freeStorageSize", s.freeStorageSize);
  info.set("memorySize", s.memorySize);
  info.set("freeMemorySize", s.freeMemory);
  info.set("usableMemorySize", s.usableMemory);
  return info;
}

namespace {

/// The right to convert and send the stored reports, held by one program at a time: two programs
/// of one device starting at once would each send the same report. Released when the last copy
/// goes, which is after the send's deletions.
class SendingLock {
 public:
  /// None when another program holds it. A folder where no lock file can be made, or a file
  /// system that cannot lock it, gives a lock that excludes nobody: the reports are still sent.
  static std::shared_ptr<SendingLock> take(const std::string& basePath) {
    // The lock file sits in <base>/Data. With LOCK_NB, flock never waits, and a call cut short by
    // a signal is retried.
    const int fd = dozidicrashfu_openLockFile((basePath + "/Data/Sending.lock").c_str());
    if (fd >= 0 && foundation::retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      // EWOULDBLOCK means another program holds the lock, so this send is skipped. Any other
      // failure is logged, and the send goes on without the lock.
      if (errno == EWOULDBLOCK) {
        ::close(fd);
        return nullptr;
      }
      DOZIDICRASH_LOG_ERROR(std::string("Cannot lock the crash reports for sending (") + std::strerror(errno) +
                            "): sending them without the lock.");
    }
    // The descriptor stays open for the object's life; closing it in the destructor releases the
    // flock.
    return std::make_shared<SendingLock>(fd);
  }
  explicit SendingLock(int fd) : fd_(fd) {}
  ~SendingLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SendingLock(const SendingLock&) = delete;
  SendingLock& operator=(const SendingLock&) = delete;

 private:
  int fd_;
};

/// The reports that were sent but could not be deleted (their folder had become read-only), by
/// their report id, one a line in a file beside the sending lock: a later send passes them over, so
/// that such a report is sent once. Ids of reports that are gone are dropped at the next send.
class UndeletedSentReports {
 public:
  // Lines are split on newlines and empty ones skipped, and a last line without a newline still
  // counts: the text a, newline, newline, b gives the ids a and b.
  explicit UndeletedSentReports(const std::string& basePath) : path_(basePath + "/Data/SentReports") {
    // Read by the rule for the recorder's own folders (no blocking, no link, a bounded regular
    // file): what else stands there is passed over and replaced by the next write.
    auto text = foundation::FileManager::defaultManager().readRegularFile(path_, kMaxLength);
    if (!text) return;
    std::string_view rest = text->view();
    while (!rest.empty()) {
      // end is the newline's position or the rest's length; removing end + 1, capped at the
      // length, drops the line together with its newline.
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      if (end > 0) ids_.insert(std::string(rest.substr(0, end)));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }

  /// Far more ids than a reports folder holds: a longer file is not this one.
  static constexpr std::uint64_t kMaxLength = 1024 * 1024;

  bool contains(const std::string& id) const { return ids_.contains(id); }

  /// Whether an id can be added: the file's folder takes files.
  bool canAdd() const { return ::access(std::filesystem::path(path_).parent_path().c_str(), W_OK) == 0; }

  /// Keeps exactly `ids`; false when they could not be written.
  bool keepOnly(std::set<std::string> ids) {
    // An unchanged set writes nothing. An empty one removes the file, and a file already gone
    // counts as success. Otherwise the ids are written one per line, in std::set order, by an
    // atomic replace.
    if (ids == ids_) return true;
    ids_ = std::move(ids);
    if (ids_.empty()) return ::unlink(path_.c_str()) == 0 || errno == ENOENT;
    std::string text;
    for (const std::string& id : ids_) text += id + "\n";
    const auto written = foundation::FileManager::defaultManager().writeFileAtomically(path_, text);
    if (!written) DOZIDICRASH_LOG_ERROR("Cannot record sent crash reports that could not be deleted: " + written.error().localizedDescription());
    return static_cast<bool>(written);
  }

  const std::set<std::string>& ids() const { return ids_; }

 private:
  std::string path_;
  std::set<std::string> ids_;
};

// The report's report.id string, or an empty string when there is none; callers treat the empty
// string as having no id.
std::string reportIdentifier(const Value& report) {
  const std::string* id = report["report"]["id"].string();
  return id != nullptr ? *id : std::string();
}

// Reports can be deleted only while <base>/Reports is writable.
bool canDeleteReports(const std::string& basePath) { return ::access((basePath + "/Reports").c_str(), W_OK) == 0; }

}  // namespace

// Filters `read` before sending. A recorded report is never sent again: it is deleted when Reports
// is writable and otherwise stays recorded. An unrecorded report is dropped from the send when it
// could be neither deleted afterwards nor recorded. The record is then rewritten with only the
// still-stored recorded ids, which drops the ids of reports that are gone; unreadable IDs pass
// through untouched.
void DozidiCrash::passOverUndeletableReports(ReadReports& read) const {
  UndeletedSentReports record(basePath_);
  const bool canDelete = canDeleteReports(basePath_);
  ReadReports kept;
  kept.unreadableIDs = std::move(read.unreadableIDs);
  std::set<std::string> stillStored;
  for (std::size_t i = 0; i < read.reportIDs.size() && i < read.reports.size(); ++i) {
    const std::string id = reportIdentifier(read.reports[i]);
    // For example, with the record {A}, reports A and B read, Reports read-only and Data writable:
    // A stays recorded and is skipped, and B is sent.
    if (!id.empty() && record.contains(id)) {
      // Sent before: deleted now if its folder allows it again, never sent again.
      if (canDelete) {
        dozidicrash_deleteReportWithID(read.reportIDs[i]);
      } else {
        stillStored.insert(id);
      }
      continue;
    }
    if (!canDelete && (id.empty() || !record.canAdd())) {
      DOZIDICRASH_LOG_ERROR("Crash report " + id +
                            " is not sent: it could be neither deleted nor recorded as sent, and would be sent again at "
                            "every start");
      continue;
    }
    kept.reports.push_back(read.reports[i]);
    kept.reportIDs.push_back(read.reportIDs[i]);
  }
  // When Reports is writable, stillStored is empty, so this removes the record file.
  record.keepOnly(std::move(stillStored));
  read = std::move(kept);
}

void DozidiCrash::sendAllReportsWithCompletion(DozidiCrashReportFilterCompletion onCompletion) {
  std::shared_ptr<SendingLock> sending = SendingLock::take(basePath_);
  // Completes at once, as a success with no reports.
  if (!sending) {
    // Another program of this device sends them now, and deletes what it sent.
    return dozidicrash_callCompletion(onCompletion, Array{}, true, std::nullopt);
  }
  ReadReports read = readAllReports();
  passOverUndeletableReports(read);
  const std::weak_ptr<DozidiCrash> weakSelf = weak_from_this();
  // The sink's answer names the reports it handed over; the reports go with it to pick them out.
  Array reports = read.reports;
  // read.reports is copied for the sink and the original moved into handedOut, so the closure
  // matches the sink's answer against exactly what was handed out, index for index with
  // read.reportIDs.
  Array handedOut = std::move(read.reports);
  sendReports(std::move(reports),
              [weakSelf, read = std::move(read), handedOut = std::move(handedOut), onCompletion, sending](
                  std::optional<Array> filtered, bool completed, std::optional<foundation::Error> error) {
                if (error) DOZIDICRASH_LOG_ERROR("Failed to send reports: " + error->localizedDescription());
                const std::shared_ptr<DozidiCrash> self = weakSelf.lock();
                // Nothing is deleted when the instance is gone or the behavior is kDeleteNone.
                // Otherwise deletion runs on full completion or on the DozidiCrash domain's
                // kErrorSomeReportsKept error; any other failure deletes nothing.
                if (self && self->deleteBehaviorAfterSendAll() != kDeleteNone) {
                  const bool someKept = !completed && error && error->domain() == "DozidiCrash" &&
                                        error->code() == kErrorSomeReportsKept;
                  if (completed || someKept) self->deleteSentReports(read, handedOut, completed, filtered);
                }
                // The caller's completion runs last, after any deletions, with the sink's answer
                // passed on unchanged.
                dozidicrash_callCompletion(onCompletion, std::move(filtered), completed, std::move(error));
              });
}

void DozidiCrash::deleteSentReports(const ReadReports& read, const Array& handedOut, bool completed,
                                    const std::optional<Array>& filtered) {
  // Only reports that were read are deleted, and only once the sink took them: a report written
  // meanwhile stays for the next send. When the sink kept some, the reports it names as handed
  // over are deleted and every other one stays on disk, so that a report whose event was never
  // stored is delivered by a later launch.
  for (std::size_t i = 0; i < read.reportIDs.size() && i < handedOut.size(); ++i) {
    // Completion marks every read report as sent. Otherwise a report counts as sent only when an
    // equal dictionary is in `filtered`: handedOut [R1, R2] with filtered [R2] deletes only
    // reportIDs[1].
    bool sent = completed;
    if (!sent && filtered) {
      sent = std::find(filtered->begin(), filtered->end(), handedOut[i]) != filtered->end();
    }
    if (sent) dozidicrash_deleteReportWithID(read.reportIDs[i]);
  }
  // Runs after the deletions, so the only sent reports still stored when it checks are those whose
  // deletion failed.
  recordUndeletedSentReports(read, handedOut, completed, filtered);
  // Unreadable reports are deleted only after a fully completed send, and they are never recorded.
  if (!completed || read.unreadableIDs.empty()) return;
  for (const std::int64_t reportID : read.unreadableIDs) dozidicrash_deleteReportWithID(reportID);
  DOZIDICRASH_LOG_ERROR("Deleted " + std::to_string(read.unreadableIDs.size()) + " unreadable crash reports");
}

// Reads the stored IDs again after deleteSentReports has deleted, so a sent report still among
// them is one that could not be deleted. Its report id is added to the ids already recorded.
void DozidiCrash::recordUndeletedSentReports(const ReadReports& read, const Array& handedOut, bool completed,
                                             const std::optional<Array>& filtered) const {
  const std::vector<std::int64_t> stored = reportIDs();
  UndeletedSentReports record(basePath_);
  std::set<std::string> ids = record.ids();
  for (std::size_t i = 0; i < read.reportIDs.size() && i < handedOut.size(); ++i) {
    const bool sent = completed || (filtered && std::find(filtered->begin(), filtered->end(), handedOut[i]) != filtered->end());
    if (!sent || std::find(stored.begin(), stored.end(), read.reportIDs[i]) == stored.end()) continue;
    const std::string id = reportIdentifier(handedOut[i]);
    // Reports without an id are not recorded.
    if (!id.empty()) ids.insert(id);
  }
  record.keepOnly(std::move(ids));
}

// An empty list completes as a success without asking the sink. With no sink, the reports come
// back unsent, with a DozidiCrash error of code 0.
void DozidiCrash::sendReports(Array reports, DozidiCrashReportFilterCompletion onCompletion) {
  if (reports.empty()) return dozidicrash_callCompletion(onCompletion, Array{}, true, std::nullopt);
  const std::shared_ptr<DozidiCrashReportFilter> currentSink = sink();
  if (!currentSink) {
    return dozidicrash_callCompletion(onCompletion, std::move(reports), false,
                                      dozidiErrorWithDomain("DozidiCrash", 0, "No sink set. Crash reports not sent."));
  }
  currentSink->filterReports(std::move(reports), std::move(onCompletion));
}

void DozidiCrash::deleteAllReports() { dozidicrash_deleteAllReports(); }
void DozidiCrash::deleteReportWithID(std::int64_t reportID) { dozidicrash_deleteReportWithID(reportID); }
std::int32_t DozidiCrash::reportCount() const { return dozidicrash_getReportCount(); }

// Asks for the count, then for the IDs. The vector is cut to the number the recorder actually
// wrote: a count of 3 with 2 returned gives 2 IDs, and a negative return gives none.
std::vector<std::int64_t> DozidiCrash::reportIDs() const {
  const int count = dozidicrash_getReportCount();
  if (count < 1) return {};
  std::vector<std::int64_t> ids(static_cast<std::size_t>(count));
  ids.resize(static_cast<std::size_t>(std::max(dozidicrash_getReportIDs(ids.data(), count), 0)));
  return ids;
}

std::optional<std::string> DozidiCrash::loadCrashReportJSONWithID(std::int64_t reportID) const {
  return dozidicrash_readReport(reportID);
}

// Decoding is lenient and keeps a partial result, so a damaged report still yields a dictionary
// when the decoder got that far. Only a missing file or a non-dictionary result fails, which sends
// readAllReports on to lostReportWithIntID.
std::optional<Dictionary> DozidiCrash::reportWithIntID(std::int64_t reportID) const {
  const std::optional<std::string> json = loadCrashReportJSONWithID(reportID);
  if (!json) return std::nullopt;
  foundation::Error error("", 0);
  Value decoded = DozidiCrashJSONCodec::decode(*json,
                                               DozidiCrashJSONCodec::kIgnoreNullsInArrays |
                                                   DozidiCrashJSONCodec::kIgnoreNullsInObjects |
                                                   DozidiCrashJSONCodec::kKeepPartialResult,
                                               &error);
  if (!error.domain().empty()) {
    // Sixteen hex digits and a terminator fit any 64-bit ID; 255 prints as ff.
    char id[17];
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(reportID));
    DOZIDICRASH_LOG_ERROR("Encountered error loading crash report " + std::string(id) + ": " +
                          error.localizedDescription());
  }
  Dictionary* report = decoded.mutableDictionary();
  if (report == nullptr) {
    DOZIDICRASH_LOG_ERROR("Could not load crash report");
    return std::nullopt;
  }
  // Paths of the report's attachment files, added under "attachments" only when there are some.
  const std::vector<std::string> attachments = getAttachmentPaths(reportID);
  if (!attachments.empty()) {
    Array paths;
    for (const std::string& path : attachments) paths.push_back(path);
    report->set("attachments", std::move(paths));
  }
  // Before the diagnosis, which names the frame a stack overflow happened in.
  dozidicrash_symbolicateUnnamedFrames(*report);
  doctorReport(*report);
  return std::move(*report);
}

// Builds a report from the file's metadata when the stored file cannot be recovered, so the crash
// is still reported; its timestamp is the later of the modification and status-change seconds, so
// 100 and 130 give 130. It returns none when the path is not a regular file (lstat does not follow
// links), when the file cannot be read, or when it fixes up into a dictionary.
std::optional<Dictionary> DozidiCrash::lostReportWithIntID(std::int64_t reportID) const {
  char path[kDozidiCrashStorePathSize];
  dozidicrashstore_formatReportPath(reportID, path);
  struct stat info {};
  if (::lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const std::optional<std::string> stored = dozidicrashstore_readReport(reportID);
  if (!stored) return std::nullopt;
  DozidiCrashReportFixupFailure failure;
  if (const std::optional<std::string> fixed = dozidicrashcrf_fixupCrashReport(*stored, &failure)) {
    // A file that fixes up into a dictionary gives nothing here, and readAllReports then counts it
    // as unreadable. One that fixes up into anything else is reported as holding no crash report.
    if (DozidiCrashJSONCodec::decode(*fixed, 0, nullptr).dictionary() != nullptr) return std::nullopt;
    failure.reason = "it holds no crash report";
  }
  // A writer that met a full disk leaves the file empty or cut short; other damage is told as it is.
  if (failure.cutShort) failure.reason += " (was the disk full when the crash was recorded?)";
  // The crash names the file when it writes it (linking a prepared file changes only its status
  // time) and writes it after.
  const std::int64_t written = std::max<std::int64_t>(info.st_mtim.tv_sec, info.st_ctim.tv_sec);
  // The file's name stands for the crash's id, which is lost: a report that cannot be deleted
  // is then still recorded as sent, and sent once.
  return Dictionary{
      {"report", Dictionary{{"id", std::filesystem::path(path).filename().string()}, {"timestamp", written}}},
      {kDozidiCrashIncompleteKey,
       Dictionary{{"lost", true}, {"length", static_cast<std::int64_t>(info.st_size)}, {"reason", failure.reason}}},
  };
}

// For each stored ID: the decoded report, else the metadata report, else the ID goes to
// unreadableIDs.
DozidiCrash::ReadReports DozidiCrash::readAllReports() const {
  ReadReports read;
  for (const std::int64_t reportID : reportIDs()) {
    std::optional<Dictionary> report = reportWithIntID(reportID);
    if (!report) report = lostReportWithIntID(reportID);
    if (report) {
      read.reports.push_back(std::move(*report));
      read.reportIDs.push_back(reportID);
    } else {
      read.unreadableIDs.push_back(reportID);
    }
  }
  return read;
}

// Only the dictionaries, in stored-ID order.
Array DozidiCrash::allReports() const { return readAllReports().reports; }

// Full paths of the entries in the report's attachments folder. An empty folder path, a missing
// folder or a non-directory gives none.
std::vector<std::string> DozidiCrash::getAttachmentPaths(std::int64_t reportID) const {
  char folder[kDozidiCrashStorePathSize];
  dozidicrashstore_getAttachmentsPath(reportID, folder);
  foundation::FileManager& files = foundation::FileManager::defaultManager();
  bool isDirectory = false;
  if (folder[0] == '\0' || !files.fileExists(folder, &isDirectory) || !isDirectory) return {};
  auto entries = files.contentsOfDirectory(folder);
  if (!entries) return {};
  std::vector<std::string> paths;
  for (const std::string& entry : *entries) paths.push_back(std::string(folder) + "/" + entry);
  return paths;
}

// The doctor sees a copy of the whole report taken before either diagnosis is added, so the crash
// and recrash_report diagnoses come from the same input. Each is set only where that key holds a
// dictionary and the doctor gives an answer.
void DozidiCrash::doctorReport(Dictionary& report) {
  const Value whole(report);
  const auto diagnose = [&whole] { return DozidiCrashDoctor::doctor()->diagnoseCrash(whole); };
  if (Value* crash = report.findMutable("crash"); crash != nullptr && crash->mutableDictionary() != nullptr) {
    if (std::optional<std::string> diagnosis = diagnose())
      crash->mutableDictionary()->set("diagnosis", std::move(*diagnosis));
  }
  Value* recrash = report.findMutable("recrash_report");
  Value* recrashCrash = recrash != nullptr && recrash->mutableDictionary() != nullptr
                            ? recrash->mutableDictionary()->findMutable("crash")
                            : nullptr;
  if (recrashCrash != nullptr && recrashCrash->mutableDictionary() != nullptr) {
    if (std::optional<std::string> diagnosis = diagnose()) {
      recrashCrash->mutableDictionary()->set("diagnosis", std::move(*diagnosis));
    }
  }
}

// Active and foreground are separate recorder flags: becoming active and resigning set the first,
// while entering the background and the foreground set the second.
void DozidiCrash::applicationDidBecomeActive() { dozidicrash_notifyAppActive(true); }
void DozidiCrash::applicationWillResignActive() { dozidicrash_notifyAppActive(false); }
void DozidiCrash::applicationDidEnterBackground() { dozidicrash_notifyAppInForeground(false); }
void DozidiCrash::applicationWillEnterForeground() { dozidicrash_notifyAppInForeground(true); }
void DozidiCrash::applicationWillTerminate() { dozidicrash_notifyAppTerminate(); }
