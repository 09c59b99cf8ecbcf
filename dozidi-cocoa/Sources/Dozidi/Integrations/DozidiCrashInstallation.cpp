/*
 * Connects an installation's report fields and crash callback to the crash reporter. Each
 * installation owns a DozidiCrashHandlerData block holding pointers to key and value C strings.
 * install publishes that block through an atomic global, and the crash callback reads it without
 * locks, writing each complete field as a JSON element before calling the installation's own
 * onCrash. Fields are created on demand per property name, up to kMaxReportFields, and each field
 * object keeps its text alive. Sending validates the required properties, then hands the shared
 * facade a pipeline of the prepended filters followed by the subclass's sink. facadeLock
 * serialises install, uninstall and destruction.
 */
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashInstallation.h"

#include <atomic>

#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashReportSink.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashJSONCodec.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

// The block of the installation currently installed; read by the crash callback without locks.
std::atomic<DozidiCrashHandlerData*> gInstalledData{nullptr};
// The callback reads this global during a crash, where no lock may be taken, so the atomic must be
// lock-free.
static_assert(std::atomic<DozidiCrashHandlerData*>::is_always_lock_free);

// Serialises install, uninstall and teardown of installations.
std::mutex& facadeLock() {
  // NeverDestroyed keeps the mutex usable for installations destroyed during static teardown.
  static foundation::NeverDestroyed<std::mutex> lock;
  return *lock;
}

/// Runs during a crash: no allocation, no locks.
void crashCallback(const DozidiCrashReportWriter* writer) {
  // The acquire load pairs with the release store in install, so the block's contents written
  // before installing are visible here.
  DozidiCrashHandlerData* data = gInstalledData.load(std::memory_order_acquire);
  if (data == nullptr) return;
  // The loop is bounded by both the count and the array capacity, so it never reads past the
  // slots.
  for (std::int32_t i = 0; i < data->reportFieldsCount && i < DozidiCrashHandlerData::kMaxReportFields; ++i) {
    const DozidiCrashReportField* field = data->reportFields[i];
    // Fields whose key or value is unset or cleared are skipped.
    if (field != nullptr && field->key != nullptr && field->value != nullptr) {
      writer->addJSONElement(writer, field->key, field->value, true);
    }
  }
  if (data->onCrash != nullptr) data->onCrash(writer);
}

}  // namespace

void DozidiCrashInstReportField::setKey(std::optional<std::string> key) {
  key_ = std::move(key);
  // The C pointer points into key_, so it stays valid until the key changes again; nullopt makes
  // it null.
  field_.key = key_ ? key_->c_str() : nullptr;
}

void DozidiCrashInstReportField::setValue(std::optional<foundation::Value> value) {
  if (!value) {
    // The pointer is nulled before the text is released, so the field never points at freed text.
    field_.value = nullptr;
    json_.reset();
    return;
  }
  foundation::Error error("", 0);
  std::optional<std::string> json =
      DozidiCrashJSONCodec::encode(*value, DozidiCrashJSONCodec::kPrettyPrint | DozidiCrashJSONCodec::kSorted, &error);
  // On an encoding failure the field keeps its previous value.
  if (!json) {
    dozidicrashlog_logWithObjectFormat("ERROR", __FILE__, __LINE__, __func__,
                                       "Could not set value " + value->description() + " for property " +
                                           key_.value_or("(null)") + ": " + error.localizedDescription());
    return;
  }
  // The pair points at the new text before the old one is released.
  std::optional<std::string> previous = std::move(json_);
  json_ = std::move(json);
  field_.value = json_->c_str();
}

DozidiCrashInstallation::DozidiCrashInstallation(std::vector<std::string> requiredProperties)
    : requiredProperties_(std::move(requiredProperties)),
      prependedFilters_(DozidiCrashReportFilterPipeline::filterWithFilters({})) {}

DozidiCrashInstallation::~DozidiCrashInstallation() {
  std::lock_guard guard(facadeLock());
  // Destruction takes the facade lock and unpublishes this block, so the global does not point at
  // a destroyed data_.
  forgetIfInstalled();
}

void DozidiCrashInstallation::forgetIfInstalled() {
  DozidiCrashHandlerData* mine = &data_;
  // The compare-exchange clears the global only if it still points at this installation's block. A
  // block installed by another installation is left untouched.
  if (gInstalledData.compare_exchange_strong(mine, nullptr)) {
    if (auto facade = DozidiCrash::sharedInstance()) facade->setOnCrash(nullptr);
  }
}

DozidiCrashReportWriteCallback DozidiCrashInstallation::onCrash() {
  // lock_ serialises changes to the callback and the fields; the crash callback itself reads them
  // without it.
  std::lock_guard guard(lock_);
  return data_.onCrash;
}

void DozidiCrashInstallation::setOnCrash(DozidiCrashReportWriteCallback onCrash) {
  std::lock_guard guard(lock_);
  data_.onCrash = onCrash;
}

DozidiCrashInstReportField* DozidiCrashInstallation::reportFieldForProperty(const std::string& propertyName) {
  std::lock_guard guard(lock_);
  // Repeated calls with the same name return the same field.
  for (auto& [name, field] : fields_) {
    if (name == propertyName) return field.get();
  }
  // Once every slot is used, a new property name yields null, which the setters below silently
  // ignore.
  if (nextFieldIndex_ >= DozidiCrashHandlerData::kMaxReportFields) {
    DOZIDI_LOG_ERROR("Cannot add report field for " + propertyName + ": all 500 slots are taken");
    return nullptr;
  }
  auto field = std::make_unique<DozidiCrashInstReportField>(nextFieldIndex_);
  // The field lives behind a unique_ptr, so its address stays fixed when fields_ grows, and this
  // slot pointer stays valid.
  data_.reportFields[nextFieldIndex_] = field->field();
  ++nextFieldIndex_;
  data_.reportFieldsCount = nextFieldIndex_;
  fields_.emplace_back(propertyName, std::move(field));
  return fields_.back().second.get();
}

void DozidiCrashInstallation::reportFieldForPropertySetKey(const std::string& propertyName, std::optional<std::string> key) {
  if (auto* field = reportFieldForProperty(propertyName)) field->setKey(std::move(key));
}

void DozidiCrashInstallation::reportFieldForPropertySetValue(const std::string& propertyName,
                                                             std::optional<foundation::Value> value) {
  if (auto* field = reportFieldForProperty(propertyName)) field->setValue(std::move(value));
}

std::string DozidiCrashInstallation::makeKeyPath(const std::string& keyPath) {
  // Example: "name" becomes "user/name", while "/crash/x" and "" are returned unchanged.
  if (keyPath.empty() || keyPath.front() == '/') return keyPath;
  return "user/" + keyPath;
}

std::vector<std::string> DozidiCrashInstallation::makeKeyPaths(const std::vector<std::string>& keyPaths) {
  std::vector<std::string> result;
  result.reserve(keyPaths.size());
  for (const std::string& path : keyPaths) result.push_back(makeKeyPath(path));
  return result;
}

std::optional<std::optional<foundation::Value>> DozidiCrashInstallation::valueForProperty(const std::string&) const {
  // Every lookup yields the outer nullopt, which validateProperties reports as "property not
  // found". A present but empty inner value means nil.
  return std::nullopt;
}

std::optional<foundation::Error> DozidiCrashInstallation::validateProperties() const {
  std::string notes;
  for (const std::string& name : requiredProperties_) {
    const auto value = valueForProperty(name);
    // Example: with required {"url","token"}, where url is not found and token is nil, the notes
    // read "url (property not found), token (is nil)".
    const char* note = !value ? "property not found" : !*value ? "is nil" : nullptr;
    if (note == nullptr) continue;
    notes += (notes.empty() ? "" : ", ") + name + " (" + note + ")";
  }
  if (notes.empty()) return std::nullopt;
  return foundation::Error::withDescription(className(), 0, "Installation properties failed validation: " + notes);
}

bool DozidiCrashInstallation::install() {
  std::lock_guard guard(facadeLock());
  auto facade = DozidiCrash::sharedInstance();
  // The block is published before the facade check, so it is set even when install returns false
  // for a missing facade.
  gInstalledData.store(&data_, std::memory_order_release);
  if (!facade) return false;
  facade->setOnCrash(crashCallback);
  return facade->install();
}

void DozidiCrashInstallation::uninstall() {
  std::lock_guard guard(facadeLock());
  forgetIfInstalled();
  if (auto facade = DozidiCrash::sharedInstance()) facade->uninstall();
}

void DozidiCrashInstallation::sendAllReportsWithCompletion(DozidiCrashReportFilterCompletion onCompletion) {
  // Each early exit reports through the completion with no reports, completed false and an error.
  if (auto error = validateProperties()) return dozidicrash_callCompletion(onCompletion, std::nullopt, false, error);
  std::shared_ptr<DozidiCrashReportFilter> reportSink = sink();
  if (!reportSink) {
    return dozidicrash_callCompletion(
        onCompletion, std::nullopt, false,
        foundation::Error::withDescription(className(), 0, "Sink was nil (subclasses must implement method \"sink\")"));
  }
  auto facade = DozidiCrash::sharedInstance();
  if (!facade) {
    return dozidicrash_callCompletion(onCompletion, std::nullopt, false,
                                      foundation::Error::withDescription(className(), 0, "Could not locate cache directory path."));
  }
  // The prepended list is copied, so the sink is appended to a fresh pipeline on every send and
  // prependedFilters_ never contains it.
  DozidiCrashReportFilterList filters = prependedFilters_->filters();
  filters.push_back(std::move(reportSink));
  facade->setSink(DozidiCrashReportFilterPipeline::filterWithFilters(std::move(filters)));
  facade->sendAllReportsWithCompletion(std::move(onCompletion));
}

void DozidiCrashInstallation::addPreFilter(std::shared_ptr<DozidiCrashReportFilter> filter) {
  DozidiCrashReportFilterList filters = prependedFilters_->filters();
  filters.push_back(std::move(filter));
  // A new pipeline replaces the old one, with pre-filters kept in the order they were added, ahead
  // of the sink at send time.
  prependedFilters_ = DozidiCrashReportFilterPipeline::filterWithFilters(std::move(filters));
}

DozidiCrashInstallationReporter::DozidiCrashInstallationReporter(std::shared_ptr<const DozidiInAppLogic> inAppLogic,
                                                                 std::shared_ptr<DozidiCrashWrapper> crashWrapper,
                                                                 std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueue)
    : DozidiCrashInstallation({}),
      inAppLogic_(std::move(inAppLogic)),
      crashWrapper_(std::move(crashWrapper)),
      dispatchQueue_(std::move(dispatchQueue)) {}

std::shared_ptr<DozidiCrashReportFilter> DozidiCrashInstallationReporter::sink() {
  // A new sink is made on every send, sharing the reporter's in-app logic, crash wrapper and
  // queue.
  return std::make_shared<DozidiCrashReportSink>(inAppLogic_, crashWrapper_, dispatchQueue_);
}

void DozidiCrashInstallationReporter::sendAllReportsWithCompletion(DozidiCrashReportFilterCompletion onCompletion) {
  DozidiCrashInstallation::sendAllReportsWithCompletion(
      [onCompletion](std::optional<foundation::Array> filtered, bool completed, std::optional<foundation::Error> error) {
        if (error) DOZIDI_LOG_ERROR(error->localizedDescription());
        DOZIDI_LOG_DEBUG("Sent " + std::to_string(filtered ? filtered->size() : 0) + " crash report(s)");
        // The caller learns the real outcome, also of a send that did not complete.
        dozidicrash_callCompletion(onCompletion, std::move(filtered), completed, std::move(error));
      });
}
