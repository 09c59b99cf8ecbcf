#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppStateManager.h"

#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppState.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiNSNotificationCenterWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiSysctl.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "platform/foundation/DeviceFacts.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UUID.h"

#include <unistd.h>


namespace {
std::string upperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The kept identifier is one UUID and a line break; anything longer is no file of ours.
constexpr std::uint64_t kMaxKeptIdentifierLength = 1024;

/// The device's identifier for the vendor: the device facts' one when they name it, else one made
/// on first use and kept in the device root, so that every run and every program on the device
/// gives the same. Two programs that make it at once agree: the file is linked into place only
/// when absent, and the loser reads the winner's. The kept file is read by the rule for files at
/// fixed names (a link, a FIFO, a folder or an oversized file in its place is neither followed,
/// waited on nor read whole) and a damaged one is replaced, said once on standard error. Empty
/// when the device root cannot keep it.
std::string vendorIdentifier() {
  if (auto given = foundation::DeviceFacts::current().identifierForVendor) return upperCased(*given);
  const std::string path = foundation::DeviceRoot::path() + "/identifierForVendor";
  auto& files = foundation::FileManager::defaultManager();
  std::optional<std::string> damage;
  const auto readKept = [&]() -> std::optional<std::string> {
    auto data = files.readRegularFile(path, kMaxKeptIdentifierLength);
    if (!data) {
      if (foundation::isDamagedFileError(data.error())) damage = data.error().localizedDescription();
      return std::nullopt;
    }
    std::string_view text = data->view();
    text = text.substr(0, text.find('\n'));
    auto uuid = foundation::UUID::fromString(std::string(text));
    if (!uuid) {
      damage = "cannot read " + path + ": not an identifier";
      return std::nullopt;
    }
    return upperCased(uuid->uuidString());
  };
  if (auto kept = readKept()) return *kept;
  const std::string made = upperCased(foundation::UUID().uuidString());
  const std::string temporary = path + ".tmp-" + made;
  if (!files.writeFileAtomically(temporary, made + "\n")) {
    (void)::unlink(temporary.c_str());
    return "";
  }
  const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
  (void)::unlink(temporary.c_str());
  if (linked) return made;
  // Another program kept one first, or a damaged file is in the way: that one is replaced.
  if (auto kept = readKept()) return *kept;
  const bool replaced = files.writeFileAtomically(path, made + "\n").ok();
  if (damage) DOZIDI_LOG_FAILURE(*damage + (replaced ? "; replaced with a new identifier" : "; no identifier is kept"));
  return replaced ? made : "";
}
}  // namespace

DozidiAppStateManager::DozidiAppStateManager(std::optional<std::string> releaseName,
                                             std::shared_ptr<DozidiCrashWrapper> crashWrapper,
                                             std::shared_ptr<DozidiFileManager> fileManager,
                                             std::shared_ptr<DozidiSysctl> sysctl,
                                             std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueue,
                                             std::shared_ptr<DozidiNSNotificationCenterWrapper> notificationCenter)
    : releaseName_(std::move(releaseName)),
      crashWrapper_(std::move(crashWrapper)),
      fileManager_(std::move(fileManager)),
      sysctl_(std::move(sysctl)),
      dispatchQueue_(std::move(dispatchQueue)),
      notificationCenter_(std::move(notificationCenter)) {}

DozidiAppStateManager::~DozidiAppStateManager() { notificationCenter_->removeObserver(this); }

void DozidiAppStateManager::start() {
  if (startCount_ == 0) {
    // The handlers hold the manager weakly: the center must not keep it alive.
    std::weak_ptr<DozidiAppStateManager> weak = weak_from_this();
    auto becameActive = [weak](const foundation::Notification&) {
      if (auto self = weak.lock()) self->updateAppStateInBackground([](DozidiAppState& state) { state.setIsActive(true); });
    };
    notificationCenter_->addObserver(this, DozidiNSNotificationCenterWrapper::didBecomeActiveNotificationName(), becameActive);
    notificationCenter_->addObserver(this, kHybridSdkDidBecomeActive, becameActive);
    notificationCenter_->addObserver(this, DozidiNSNotificationCenterWrapper::willResignActiveNotificationName(),
                                     [weak](const foundation::Notification&) {
                                       if (auto self = weak.lock())
                                         self->updateAppStateInBackground([](DozidiAppState& state) { state.setIsActive(false); });
                                     });
    notificationCenter_->addObserver(this, DozidiNSNotificationCenterWrapper::willTerminateNotificationName(),
                                     [weak](const foundation::Notification&) {
                                       if (auto self = weak.lock())
                                         self->updateAppState([](DozidiAppState& state) { state.setWasTerminated(true); });
                                     });
    storeCurrentAppState();
  }
  ++startCount_;
}

void DozidiAppStateManager::stop() {
  if (startCount_ < 1) return;
  if (--startCount_ == 0) notificationCenter_->removeObserver(this);
}

std::shared_ptr<DozidiAppState> DozidiAppStateManager::buildCurrentAppState() const {
  const foundation::DeviceFacts device = foundation::DeviceFacts::current();
  return std::make_shared<DozidiAppState>(releaseName_.value_or(""), device.systemVersion,
                                          vendorIdentifier(),
                                          crashWrapper_->isBeingTraced(), sysctl_->systemBootTimestamp());
}

std::shared_ptr<DozidiAppState> DozidiAppStateManager::loadPreviousAppState() const {
  return fileManager_->readPreviousAppState();
}

void DozidiAppStateManager::storeCurrentAppState() { fileManager_->storeAppState(*buildCurrentAppState()); }

void DozidiAppStateManager::updateAppState(const std::function<void(DozidiAppState&)>& change) {
  std::lock_guard guard(lock_);
  std::shared_ptr<DozidiAppState> state = fileManager_->readAppState();
  if (!state) return;
  change(*state);
  fileManager_->storeAppState(*state);
}

void DozidiAppStateManager::updateAppStateInBackground(std::function<void(DozidiAppState&)> change) {
  std::weak_ptr<DozidiAppStateManager> weak = weak_from_this();
  dispatchQueue_->dispatchAsyncWithBlock([weak, change = std::move(change)] {
    if (auto self = weak.lock()) self->updateAppState(change);
  });
}
