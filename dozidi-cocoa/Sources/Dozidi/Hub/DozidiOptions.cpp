/*
 * Builds SDK options from defaults and the main bundle's info, then from a dictionary of untyped
 * values. Each reader leaves its default in place when an entry is missing or has the wrong type.
 * Bounded numbers go through DozidiBoundedOption, which logs a refused value and keeps the old
 * one. initWithDict creates defaults and then runs validateOptions over every key, and it fails
 * only when the DSN does not parse. The setters keep the DSN text and the parsed DSN together, and
 * replace an invalid sample rate with its default.
 */
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"

#include <cctype>
#include <cmath>
#include <type_traits>

#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMeta.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URLSession.h"

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

// The platform's boolean reading of a text: after leading white space, an optional sign and
// leading zeros, "Y", "y", "T", "t" or a digit 1 to 9 reads as true, anything else as false.
bool stringBoolValue(std::string_view text) {
  // Example: "  -007" skips the spaces, the sign and the zeros, then reads '7' as true. "no" reads
  // as false.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  // Empty text, white space only, or zeros only such as "000" read as false.
  if (i == text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Readers of one dictionary entry. An entry that is missing or of the wrong type leaves the
// target as it is.
void readBool(const Dictionary& options, std::string_view key, bool& target) {
  const Value& value = options[key];
  // A number is checked before a string. Any other value, such as an array, leaves the target
  // unchanged.
  if (const auto* number = value.number()) {
    target = number->boolValue();
  } else if (const auto* text = value.string()) {
    target = stringBoolValue(*text);
  }
}

void readString(const Dictionary& options, std::string_view key, std::optional<std::string>& target) {
  if (const auto* text = options[key].string()) target = *text;
}

// Counts that the platform keeps in 32 bits. A value outside 0 to 2^32-1 is refused and keeps the
// default rather than wrapping: -1 would otherwise switch the cache limit off, 2^32+100 give 100.
void readUInt32(const Dictionary& options, std::string_view key, DozidiBoundedOption<std::uint64_t>& target) {
  // A boolean is ignored without a log, so true is never taken as the count 1. A floating value is
  // truncated, so 99.9 stores 99. An integer goes through exactUInt64, and set then applies the
  // option's own bounds.
  const auto* number = options[key].number();
  if (!number || number->isBool()) return;
  if (number->isFloatingPoint()) {
    const double value = number->doubleValue();
    if (std::isfinite(value) && value >= 0 && value < 4294967296.0) {
      target.set(static_cast<std::uint64_t>(value));
    } else {
      target.refuse(Value(*number).description());
    }
    return;
  }
  if (auto value = number->exactUInt64()) {
    target.set(*value);
  } else {
    target.refuse(Value(*number).description());
  }
}

// Booleans give no number, so "sampleRate": true is ignored rather than read as 1.0. The caller's
// setter then checks the range.
std::optional<double> readNumber(const Dictionary& options, std::string_view key) {
  const auto* number = options[key].number();
  if (!number || number->isBool()) return std::nullopt;
  return number->doubleValue();
}

void readDouble(const Dictionary& options, std::string_view key, DozidiBoundedOption<double>& target) {
  if (auto value = readNumber(options, key)) target.set(*value);
}

// Floating values use Value's description so that log text matches the platform's formatting.
// Integers use to_string.
template <class T>
std::string shown(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    return Value(value).description();
  } else {
    return std::to_string(value);
  }
}

template <class Callback>
void readCallback(const Dictionary& options, std::string_view key, Callback& target) {
  // The target is replaced only when dozidiObject yields a Callback from the entry. Otherwise the
  // existing callback stays.
  if (auto callback = dozidiObject<Callback>(options[key])) target = *callback;
}

// Elements that are not strings are dropped without a log: ["a", 1, "b"] gives ["a", "b"].
std::vector<std::string> stringElements(const Array& array) {
  std::vector<std::string> strings;
  for (const auto& element : array) {
    if (const auto* text = element.string()) strings.push_back(*text);
  }
  return strings;
}

bool isTarget(const Value& element) {
  return element.string() || dozidiObject<DozidiRegularExpression>(element);
}

// Logs once for each unsupported element. The setters still keep the whole array, unsupported
// elements included.
void warnAboutUnsupportedTargets(const Array& targets, const char* message) {
  for (const auto& element : targets) {
    if (!isTarget(element)) DOZIDI_LOG_WARN(message);
  }
}

// Default for both target lists: one pattern ".*", which matches every text.
Array everyTarget() { return Array{dozidiObjectValue(DozidiRegularExpression{".*", true})}; }

// The main bundle's text for a key, formatted as the platform formats an absent object.
std::string infoText(const Dictionary& info, std::string_view key) {
  // A missing key shows as "(null)", so a bundle without a short version gives "app@(null)+5". A
  // value that is not a string uses its description.
  const Value& value = info[key];
  if (value.isAbsent()) return "(null)";
  if (const auto* text = value.string()) return *text;
  return value.description();
}

}  // namespace

// Returns whether the value was stored. With bounds 0 to 1, set(1.5) logs "Refusing 1.5 for …" and
// value_ keeps its old value.
template <class T>
bool DozidiBoundedOption<T>::set(T value) {
  // Written so that NaN fails both comparisons and is refused.
  if (!(value >= min_ && value <= max_)) {
    refuse(shown(value));
    return false;
  }
  value_ = value;
  return true;
}

template <class T>
void DozidiBoundedOption<T>::refuse(const std::string& shownValue) const {
  DOZIDI_LOG_ERROR("Refusing " + shownValue + " for " + name_ + ": the value must lie between " + shown(min_) +
                   " and " + shown(max_) + "; keeping " + shown(value_) + ".");
}

// Explicit instantiations, because the template's members are defined only in this file. These are
// the two types the readers use.
template class DozidiBoundedOption<double>;
template class DozidiBoundedOption<std::uint64_t>;

// Targets and integrations start with their defaults. A release name is built only when the bundle
// has an info dictionary, and the executable name becomes the first in-app include when it is a
// string.
DozidiOptions::DozidiOptions()
    : integrations_(defaultIntegrations()),
      tracePropagationTargets_(everyTarget()),
      failedRequestTargets_(everyTarget()) {
  setSampleRate(defaultSampleRate());
  const Dictionary& info = foundation::Bundle::main()->infoDictionary();
  if (!info.empty()) {
    releaseName = infoText(info, "CFBundleIdentifier") + "@" + infoText(info, "CFBundleShortVersionString") + "+" +
                  infoText(info, "CFBundleVersion");
  }
  if (const auto* executable = info["CFBundleExecutable"].string()) inAppIncludes.push_back(*executable);
}

std::shared_ptr<DozidiOptions> DozidiOptions::create() { return std::shared_ptr<DozidiOptions>(new DozidiOptions()); }

std::shared_ptr<DozidiOptions> DozidiOptions::initWithDict(const Dictionary& options, foundation::Error* error) {
  // A local error, so the caller's slot is written only on failure and left untouched on success.
  auto result = create();
  foundation::Error failure("", 0);
  // A DSN that does not parse always fails, also for a caller without an error slot: options
  // without a DSN would be handed on as if they were valid.
  if (!result->validateOptions(options, &failure)) {
    DOZIDI_LOG_ERROR("Failed to initialize: " + Value(failure).description());
    if (error) *error = failure;
    return nullptr;
  }
  return result;
}

std::vector<std::string> DozidiOptions::defaultIntegrations() {
  return {"DozidiCrashIntegration",
          "DozidiANRTrackingIntegration",
          "DozidiScreenshotIntegration",
          "DozidiUIEventTrackingIntegration",
          "DozidiViewHierarchyIntegration",
          "DozidiFramesTrackingIntegration",
          "DozidiAutoBreadcrumbTrackingIntegration",
          "DozidiAutoSessionTrackingIntegration",
          "DozidiAppStartTrackingIntegration",
          "DozidiOutOfMemoryTrackingIntegration",
          "DozidiPerformanceTrackingIntegration",
          "DozidiNetworkTrackingIntegration",
          "DozidiFileIOTrackingIntegration",
          "DozidiCoreDataTrackingIntegration"};
}

bool DozidiOptions::isBlock(const Value& value) {
  return dozidiObject<DozidiBeforeSendCallback>(value) || dozidiObject<DozidiBeforeBreadcrumbCallback>(value) ||
         dozidiObject<DozidiOnCrashedLastRunCallback>(value) || dozidiObject<DozidiSamplerCallback>(value);
}

// Passing no DSN clears both the text and the parsed form.
void DozidiOptions::setDsn(std::optional<std::string> dsn) {
  if (!dsn) {
    dsn_.reset();
    parsedDsn_.reset();
    return;
  }
  foundation::Error error("", 0);
  parsedDsn_ = DozidiDsn::initWithString(*dsn, &error);
  if (!parsedDsn_) {
    DOZIDI_LOG_ERROR("Could not parse the DSN: " + Value(error).description() + ".");
    // The text goes with the parsed DSN, so that the two never disagree.
    dsn_.reset();
    return;
  }
  dsn_ = std::move(dsn);
}

void DozidiOptions::setIntegrations(std::vector<std::string> integrations) {
  DOZIDI_LOG_WARN(
      "Setting `DozidiOptions.integrations` is deprecated. Integrations should be enabled or disabled using their "
      "respective `DozidiOptions.enable*` property.");
  integrations_ = std::move(integrations);
}

// Both ends are inclusive. NaN fails both tests and is invalid.
bool DozidiOptions::isValidSampleRate(double rate) { return rate >= 0.0 && rate <= 1.0; }

// No rate stays none, while an invalid rate falls back to the default: 1.5 becomes
// defaultSampleRate().
void DozidiOptions::setSampleRate(std::optional<double> rate) {
  sampleRate_ = !rate || isValidSampleRate(*rate) ? rate : std::optional<double>(defaultSampleRate());
}

void DozidiOptions::setTracesSampleRate(std::optional<double> rate) {
  tracesSampleRate_ = !rate || isValidSampleRate(*rate) ? rate : defaultTracesSampleRate();
}

void DozidiOptions::setProfilesSampleRate(std::optional<double> rate) {
  profilesSampleRate_ = !rate || isValidSampleRate(*rate) ? rate : defaultProfilesSampleRate();
}

void DozidiOptions::setTracePropagationTargets(Array targets) {
  warnAboutUnsupportedTargets(
      targets, "Only instances of NSString and NSRegularExpression are supported inside tracePropagationTargets.");
  tracePropagationTargets_ = std::move(targets);
}

void DozidiOptions::setFailedRequestTargets(Array targets) {
  warnAboutUnsupportedTargets(
      targets, "Only instances of NSString and NSRegularExpression are supported inside failedRequestTargets.");
  failedRequestTargets_ = std::move(targets);
}

// A rate of 0 with no sampler callback means tracing is off. Any rate above 0, or a sampler, turns
// it on.
bool DozidiOptions::isTracingEnabled() const {
  return (tracesSampleRate_ && *tracesSampleRate_ > 0.0) || static_cast<bool>(tracesSampler);
}

// Unlike tracing, the enableProfiling flag alone also turns profiling on.
bool DozidiOptions::isProfilingEnabled() const {
  return (profilesSampleRate_ && *profilesSampleRate_ > 0.0) || static_cast<bool>(profilesSampler) || enableProfiling;
}

DozidiSdkInfo DozidiOptions::sdkInfo() const { return DozidiSdkInfo(DozidiMeta::sdkName(), DozidiMeta::versionString()); }

// Reads each key in turn onto this object's current values. Every key is read even when the DSN
// fails, so the object holds the other settings either way.
bool DozidiOptions::validateOptions(const Dictionary& options, foundation::Error* error) {
  readBool(options, "debug", debug);
  if (const auto* name = options["diagnosticLevel"].string()) {
    // Only a level's exact name counts; any other text keeps the level.
    const DozidiEventLevel level = dozidiLevelForString(*name);
    if (nameForDozidiLevel(level) == *name) diagnosticLevel = level;
  }
  const auto* dsnText = options["dsn"].string();
  // The DSN is parsed here directly rather than through setDsn. The caller's error slot receives
  // the parser's error.
  parsedDsn_ = DozidiDsn::initWithString(dsnText ? *dsnText : "", error);
  const bool dsnParsed = parsedDsn_ != nullptr;
  readString(options, "release", releaseName);
  readString(options, "environment", environment);
  readString(options, "dist", dist);
  readBool(options, "enabled", enabled);
  readBool(options, "enableCrashHandler", enableCrashHandler);
  readUInt32(options, "maxBreadcrumbs", maxBreadcrumbs);
  readBool(options, "enableNetworkBreadcrumbs", enableNetworkBreadcrumbs);
  readUInt32(options, "maxCacheItems", maxCacheItems);
  readCallback(options, "beforeSend", beforeSend);
  readCallback(options, "beforeBreadcrumb", beforeBreadcrumb);
  readCallback(options, "onCrashedLastRun", onCrashedLastRun);
  // Goes through the setter, so a dictionary that lists integrations also logs the deprecation
  // warning.
  if (const auto* list = options["integrations"].array()) setIntegrations(stringElements(*list));
  // The entry is read only when it is a number and not a boolean. The setter then replaces an
  // out-of-range rate with the default.
  if (auto rate = readNumber(options, "sampleRate")) setSampleRate(rate);
  readBool(options, "enableAutoSessionTracking", enableAutoSessionTracking);
  readBool(options, "enableOutOfMemoryTracking", enableOutOfMemoryTracking);
  readUInt32(options, "sessionTrackingIntervalMillis", sessionTrackingIntervalMillis);
  readBool(options, "attachStacktrace", attachStacktrace);
  readBool(options, "stitchAsyncCode", stitchAsyncCode);
  readUInt32(options, "maxAttachmentSize", maxAttachmentSize);
  readBool(options, "sendDefaultPii", sendDefaultPii);
  readBool(options, "enableAutoPerformanceTracking", enableAutoPerformanceTracking);
  readBool(options, "enableCaptureFailedRequests", enableCaptureFailedRequests);
  readBool(options, "enableUIViewControllerTracking", enableUIViewControllerTracking);
  readBool(options, "attachScreenshot", attachScreenshot);
  readBool(options, "attachViewHierarchy", attachViewHierarchy);
  readBool(options, "enableUserInteractionTracing", enableUserInteractionTracing);
  readDouble(options, "idleTimeout", idleTimeout);
  readBool(options, "enablePreWarmedAppStartTracking", enablePreWarmedAppStartTracking);
  readBool(options, "enableAppHangTracking", enableAppHangTracking);
  readDouble(options, "appHangTimeoutInterval", appHangTimeoutInterval);
  readBool(options, "enableNetworkTracking", enableNetworkTracking);
  readBool(options, "enableFileIOTracking", enableFileIOTracking);
  if (auto rate = readNumber(options, "tracesSampleRate")) setTracesSampleRate(rate);
  readCallback(options, "tracesSampler", tracesSampler);
  // Includes are appended after the bundle executable added by the constructor, so "App" plus
  // ["Kit"] gives ["App", "Kit"]. Excludes replace the list instead.
  if (const auto* list = options["inAppIncludes"].array()) {
    for (auto& include : stringElements(*list)) inAppIncludes.push_back(std::move(include));
  }
  if (const auto* list = options["inAppExcludes"].array()) inAppExcludes = stringElements(*list);
  // The cast removes the const that dozidiObject's result carries, so the delegate can be stored
  // in the mutable field.
  if (auto delegate = dozidiObject<foundation::URLSessionDelegate>(options["urlSessionDelegate"])) {
    urlSessionDelegate = std::const_pointer_cast<foundation::URLSessionDelegate>(delegate);
  }
  readBool(options, "enableSwizzling", enableSwizzling);
  readBool(options, "enableCoreDataTracking", enableCoreDataTracking);
  if (auto rate = readNumber(options, "profilesSampleRate")) setProfilesSampleRate(rate);
  readCallback(options, "profilesSampler", profilesSampler);
  readBool(options, "enableProfiling", enableProfiling);
  readBool(options, "sendClientReports", sendClientReports);
  readBool(options, "enableAutoBreadcrumbTracking", enableAutoBreadcrumbTracking);
  if (const auto* list = options["tracePropagationTargets"].array()) setTracePropagationTargets(*list);
  if (const auto* list = options["failedRequestStatusCodes"].array()) {
    // Only ranges can be matched against a status code; anything else in the list is dropped.
    failedRequestStatusCodes.clear();
    for (const auto& element : *list) {
      if (auto range = dozidiObject<DozidiHttpStatusCodeRange>(element)) failedRequestStatusCodes.push_back(*range);
    }
  }
  if (const auto* list = options["failedRequestTargets"].array()) setFailedRequestTargets(*list);
  // Only checks that "sdk" holds a dictionary, then passes the whole options dictionary to
  // initWithDict with the current name and version as fallbacks. The result is written to
  // DozidiMeta's shared values, which every later sdkInfo call reads.
  if (options["sdk"].dictionary()) {
    const DozidiSdkInfo defaults(DozidiMeta::sdkName(), DozidiMeta::versionString());
    const DozidiSdkInfo info = DozidiSdkInfo::initWithDict(options, &defaults);
    DozidiMeta::setVersionString(info.version());
    DozidiMeta::setSdkName(info.name());
  }
  // False means the DSN did not parse, even though every other option was already applied.
  return dsnParsed;
}
