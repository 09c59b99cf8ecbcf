/*
 * Turns messages, errors, exceptions, crash events and sessions into enriched events and hands
 * them to the transport adapter. Most capture paths build an event and run it through
 * prepareEvent: sampling, release and dist, stack traces, scope, the device, app and culture
 * contexts, global processors and beforeSend. They then collect attachments through the registered
 * processors and call one of the two sendEvent overloads. The session-aware paths prepare the
 * event first and only then ask the caller to count the session error, so a dropped event never
 * reaches the session. Collaborators sit in Parts, filled with shared defaults at construction;
 * the only member the client changes afterwards is the attachment processor list, guarded by its
 * mutex.
 */
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiGlobalEventProcessor.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTracer.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTransaction.h"
#include "dozidi-cocoa/Sources/Dozidi/Permissions/DozidiPermissionsObserver.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiException.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMechanism.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMessage.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMeta.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiNSError.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiStacktrace.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiTraceContext.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiUserFeedback.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiUser.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDebugImageProvider.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiFoundationHelpers.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiInstallation.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiRandom.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiThreadInspector.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiUIDeviceWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiTransportAdapter.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiTransportFactory.h"
#include "platform/foundation/Bundle.h"

using foundation::Dictionary;

namespace {

// Logged at debug level by prepareEvent, captureEnvelope and captureUserFeedback whenever
// isDisabled holds.
constexpr const char* kDisabledMessage = "SDK disabled or no DSN set. Won't do anyting.";

// Erases every occurrence of `what`. The search resumes at the erase point, so text closed up by
// an erase is checked again: "DozidiCrashIntegration" with "Dozidi" and then "Integration" becomes
// "Crash".
void replaceAll(std::string& text, const std::string& what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Changes the entry `key` of the event's context, only when the event has a non-empty context.
template <class Change>
void modifyContext(DozidiEvent& event, const std::string& key, Change change) {
  // A missing or empty context is left alone, so every device, app and culture entry below is
  // added only to events that already carry some context.
  if (!event.context || event.context->size() == 0) return;
  // Works on a copy and writes it back whole. A `key` entry that is absent or not a dictionary
  // starts out empty, so the change creates it.
  Dictionary context = *event.context;
  Dictionary entry;
  if (const auto* existing = context[key].dictionary()) entry = *existing;
  change(entry);
  context.set(key, entry);
  event.context = std::move(context);
}

// An empty user info adds nothing. Otherwise the sanitized dictionary goes under "user info",
// creating the context if the event had none.
void setUserInfo(const Dictionary& userInfo, DozidiEvent& event) {
  if (userInfo.size() == 0) return;
  Dictionary context = event.context.value_or(Dictionary{});
  context.set("user info", dozidi_sanitize(userInfo));
  event.context = std::move(context);
}

/// The identifier of the POSIX locale, which the C locale of the environment is.
constexpr const char* kPOSIXLocaleIdentifier = "en_US_POSIX";

// The locale the process environment names ("en_US.UTF-8"); none for the C and POSIX locales or
// without one.
std::optional<std::string> environmentLocale() {
  // The first variable that is set and non-empty decides. If it names C or POSIX, the search stops
  // instead of falling back: LC_TIME="C.UTF-8" yields none even when LANG="de_DE.UTF-8".
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string text(value);
    // Drops the codeset and modifier before the C/POSIX check, so "C.UTF-8" and "POSIX@x" both
    // count as the POSIX locale.
    const std::string base = text.substr(0, text.find_first_of(".@"));
    if (base == "C" || base == "POSIX") break;
    return text;
  }
  return std::nullopt;
}

// "en_US" of "en_US.UTF-8".
std::string localeIdentifier(const std::optional<std::string>& locale) {
  // Cuts at the first '.' or '@': "de_DE@euro" gives "de_DE". No locale gives the POSIX
  // identifier.
  return locale ? locale->substr(0, locale->find_first_of(".@")) : kPOSIXLocaleIdentifier;
}

// The locale's name in its own language, "Deutsch (Deutschland)": its language and country
// names from the system's locale data. None when that locale is not installed.
std::optional<std::string> localeDisplayName(const std::optional<std::string>& locale) {
  // No environment locale means the POSIX one, which has a fixed English name.
  if (!locale) return "English (United States, Computer)";
  // Only the address category is loaded, since the language and country names are read from it. A
  // locale that is not installed makes newlocale fail, and no name is given.
  locale_t data = newlocale(LC_ADDRESS_MASK, locale->c_str(), static_cast<locale_t>(0));
  if (data == static_cast<locale_t>(0)) return std::nullopt;
  const std::string language = nl_langinfo_l(_NL_ADDRESS_LANG_NAME, data);
  const std::string country = nl_langinfo_l(_NL_ADDRESS_COUNTRY_NAME, data);
  freelocale(data);
  if (language.empty()) return std::nullopt;
  // "Deutsch" with "Deutschland" gives "Deutsch (Deutschland)". Without a country name, only the
  // language is returned.
  return country.empty() ? language : language + " (" + country + ")";
}

std::string timeZoneName() {
  // TZ wins when set and non-empty, with a leading ':' stripped: ":Europe/Berlin" gives
  // "Europe/Berlin". Next comes the first line of /etc/timezone, and "UTC" is the last resort.
  if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? tz + 1 : tz;
  std::ifstream file("/etc/timezone");
  std::string name;
  if (std::getline(file, name) && !name.empty()) return name;
  return "UTC";
}

bool isOutOfMemoryCrash(const DozidiEvent& event, bool isCrashEvent) {
  // Only a crash event with exactly one exception can qualify, and only if that exception's
  // mechanism type is "out_of_memory".
  if (!isCrashEvent || !event.exceptions || event.exceptions->size() != 1) return false;
  const auto& mechanism = event.exceptions->front()->mechanism;
  return mechanism && mechanism->type == "out_of_memory";
}

}  // namespace

// Fills every missing collaborator except the transport adapter and file manager, which
// initWithOptions supplies. Parts given by the caller are kept as they are.
DozidiClient::DozidiClient(std::shared_ptr<DozidiOptions> options, Parts parts)
    : options_(std::move(options)), parts_(std::move(parts)) {
  if (!parts_.random) parts_.random = DozidiDependencyContainer::sharedInstance()->random();
  if (!parts_.crashWrapper) parts_.crashWrapper = DozidiCrashWrapper::sharedInstance();
  if (!parts_.permissionsObserver) parts_.permissionsObserver = DozidiPermissionsObserver::create();
  if (!parts_.threadInspector) {
    // The default inspector decides which frames are in-app from the options' include and exclude
    // lists, read once here.
    auto mapper = std::make_shared<DozidiCrashStackEntryMapper>(
        DozidiInAppLogic(options_->inAppIncludes, options_->inAppExcludes));
    parts_.threadInspector =
        std::make_shared<DozidiDefaultThreadInspector>(std::make_shared<DozidiStacktraceBuilder>(std::move(mapper)));
  }
  // Every event with stack traces lists the images its frames point into.
  if (!parts_.debugImageProvider) parts_.debugImageProvider = DozidiDependencyContainer::sharedInstance()->debugImageProvider();
  if (!parts_.deviceWrapper) parts_.deviceWrapper = DozidiDependencyContainer::sharedInstance()->uiDeviceWrapper();
}

// Builds the file manager and transport from the options alone.
std::shared_ptr<DozidiClient> DozidiClient::initWithOptions(std::shared_ptr<DozidiOptions> options) {
  return initWithOptions(std::move(options), Parts{});
}

std::shared_ptr<DozidiClient> DozidiClient::initWithOptions(std::shared_ptr<DozidiOptions> options, Parts parts) {
  // No options, no client. A file manager that cannot be made is logged with its error and also
  // yields no client.
  if (!options) return nullptr;
  if (!parts.fileManager) {
    foundation::Error error("", 0);
    parts.fileManager =
        DozidiFileManager::initWithOptions(*options, DozidiDefaultCurrentDateProvider::sharedInstance(), &error);
    if (!parts.fileManager) {
      DOZIDI_LOG_ERROR(error.localizedDescription());
      return nullptr;
    }
  }
  if (!parts.transportAdapter) {
    auto transport = DozidiTransportFactory::initTransport(options, parts.fileManager);
    parts.transportAdapter = std::make_shared<DozidiTransportAdapter>(std::move(transport), options);
  }
  // The constructor is private, so the shared pointer is made with new instead of make_shared.
  return std::shared_ptr<DozidiClient>(new DozidiClient(std::move(options), std::move(parts)));
}

// Off when the options disable the client or no DSN parses.
bool DozidiClient::isDisabled() const { return !options_->enabled || !options_->parsedDsn(); }

std::shared_ptr<DozidiEvent> DozidiClient::buildExceptionEvent(const DozidiNSException& exception) {
  // Error level, with one exception whose value is the reason and whose type is the name.
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
  event->exceptions = std::vector{DozidiException::initWithValue(exception.reason, exception.name)};
  setUserInfo(exception.userInfo, *event);
  return event;
}

std::shared_ptr<DozidiEvent> DozidiClient::buildErrorEvent(const foundation::Error& error) {
  auto event = DozidiEvent::initWithError(error);
  const auto code = std::to_string(error.code());
  // Without a debug description the value is "Code: 42"; with debug text "bad" it becomes "bad
  // (Code: 42)".
  std::string value = "Code: " + code;
  if (auto debug = error.userInfo()[foundation::kDebugDescriptionKey].asString()) {
    value = *debug + " (Code: " + code + ")";
  }
  auto exception = DozidiException::initWithValue(value, error.domain());
  auto mechanism = DozidiMechanism::initWithType("NSError");
  mechanism->meta = DozidiMechanismMeta::create();
  mechanism->meta->error = DozidiNSError(error.domain(), error.code());
  // Reads like Error Domain=D Code=42 "message": the domain, the code and the localized
  // description.
  mechanism->desc = "Error Domain=" + error.domain() + " Code=" + code + " \"" + error.localizedDescription() + "\"";
  // Sanitized once and used twice: as the mechanism's data and as the context's "user info".
  const Dictionary userInfo = dozidi_sanitize(error.userInfo());
  mechanism->data = userInfo;
  exception->mechanism = mechanism;
  event->exceptions = std::vector{exception};
  setUserInfo(userInfo, *event);
  return event;
}

std::shared_ptr<DozidiEvent> DozidiClient::prepareEvent(std::shared_ptr<DozidiEvent> event, const DozidiScope& scope,
                                                        bool alwaysAttachStacktrace, bool isCrashEvent) {
  if (!event) return nullptr;
  if (isDisabled()) {
    DOZIDI_LOG_DEBUG(kDisabledMessage);
    return nullptr;
  }
  const bool isTransaction = event->type == "transaction";
  const auto lostCategory = isTransaction ? DozidiDataCategory::Transaction : DozidiDataCategory::Error;

  // Transactions are never sampled here. With a sample rate of 0.25, a draw of 0.6 drops the error
  // event and counts it as lost; a draw of 0.2 keeps it.
  if (!isTransaction && options_->sampleRate() && parts_.random->nextNumber() > *options_->sampleRate()) {
    DOZIDI_LOG_DEBUG("Event got sampled, will not send the event");
    recordLostEvent(DozidiDataCategory::Error, DozidiDiscardReason::SampleRate);
    return nullptr;
  }

  // The bundle's build number fills dist only when the event has none. The options' dist, set
  // next, overrides both.
  if (auto bundle = foundation::Bundle::main(); bundle && bundle->infoDictionary().size() > 0 && !event->dist) {
    if (auto build = bundle->infoDictionary()["CFBundleVersion"].asString()) event->dist = *build;
  }
  if (!event->releaseName && options_->releaseName) event->releaseName = options_->releaseName;
  if (options_->dist) event->dist = options_->dist;
  if (options_->environment && !event->environment) event->environment = options_->environment;
  setSdk(*event);

  if (!isTransaction) {
    const bool hasExceptions = event->exceptions && !event->exceptions->empty();
    // Threads and debug images are gathered only when asked for, when the options say so, or when
    // the event has exceptions. Crash events are never given the current threads.
    if ((alwaysAttachStacktrace || options_->attachStacktrace || hasExceptions) && !isCrashEvent) {
      if ((!event->threads || event->threads->empty()) && parts_.threadInspector) {
        event->threads = parts_.threadInspector->getCurrentThreads();
      }
      // Debug images are looked up only for the threads just gathered or already present, and
      // never replace images the event already lists.
      if ((!event->debugMeta || event->debugMeta->empty()) && event->threads && parts_.debugImageProvider) {
        event->debugMeta = parts_.debugImageProvider->getDebugImagesForThreads(*event->threads);
      }
    }
  }

  // The scope may drop the event. That return records no lost event, unlike the processor and
  // beforeSend drops below.
  event = scope.applyToEvent(event, options_->maxBreadcrumbs);
  if (!event) return nullptr;

  // For an out-of-memory crash, the live device and memory readings are removed from the contexts
  // instead of added.
  if (isOutOfMemoryCrash(*event, isCrashEvent)) {
    modifyContext(*event, "device", [](Dictionary& device) {
      for (const char* key : {"free_memory", "free_storage", "orientation", "charging", "battery_level"}) {
        device.remove(key);
      }
    });
    modifyContext(*event, "app", [](Dictionary& app) { app.remove("app_memory"); });
  } else {
    applyExtraDeviceContext(*event);
  }
  const DozidiPermissionsObserver& permissions = *parts_.permissionsObserver;
  modifyContext(*event, "app", [&permissions](Dictionary& app) {
    app.set("permissions",
            Dictionary{{"push_notifications", nameForDozidiPermissionStatus(permissions.pushPermissionStatus())},
                       {"location_access", nameForDozidiPermissionStatus(permissions.locationPermissionStatus())},
                       {"photo_library", nameForDozidiPermissionStatus(permissions.photoLibraryPermissionStatus())}});
  });
  // The culture entry is rebuilt from the process environment on every event, and only when the
  // event already has a context.
  modifyContext(*event, "culture", [](Dictionary& culture) {
    const auto locale = environmentLocale();
    culture.set("calendar", "Gregorian Calendar");
    if (auto name = localeDisplayName(locale)) culture.set("display_name", *name);
    culture.set("locale", localeIdentifier(locale));
    culture.set("is_24_hour_format", dozidi_timeIs24HourFormat());
    culture.set("timezone", timeZoneName());
  });

  // Defaults come after the scope, so a scope's environment or user takes precedence. An event
  // without a user gets one keyed by the installation id.
  if (!event->environment) event->environment = "production";
  if (!event->user) event->user = DozidiUser::initWithUserId(DozidiInstallation::id());
  // "{{auto}}" is set only when default PII may be sent and the user has no IP address.
  if (options_->sendDefaultPii && !event->user->ipAddress()) event->user->setIpAddress("{{auto}}");

  // Each global processor gets the previous one's output. The first one that returns none ends the
  // loop and counts the event as lost.
  for (const auto& processor : DozidiGlobalEventProcessor::shared().processors()) {
    event = processor(event);
    if (!event) {
      DOZIDI_LOG_DEBUG("DozidiScope callEventProcessors: An event processor decided to remove this event.");
      recordLostEvent(lostCategory, DozidiDiscardReason::EventProcessor);
      break;
    }
  }
  // beforeSend runs only on an event that survived the processors, and a none it returns is
  // counted as lost.
  if (event && options_->beforeSend) {
    event = options_->beforeSend(event);
    if (!event) recordLostEvent(lostCategory, DozidiDiscardReason::BeforeSend);
  }

  // Only the first preparer of a crash event claims the flag, however many threads race here.
  if (isCrashEvent && options_->onCrashedLastRun && DozidiSDK::claimCrashedLastRunCall()) {
    // The callback gets the event as it stands after beforeSend, which may be none.
    options_->onCrashedLastRun(event);
  }
  return event;
}

void DozidiClient::setSdk(DozidiEvent& event) const {
  // An event that already has sdk data keeps it untouched.
  if (event.sdk) return;
  foundation::Array integrations;
  // When the extra holds the integrations key, its array is used as it is. If that value is not an
  // array, the list stays empty.
  if (const auto* given = event.extra ? event.extra->find("__dozidi_sdk_integrations") : nullptr) {
    if (const auto* list = given->array()) integrations = *list;
  } else {
    for (auto name : DozidiSDK::currentHub()->installedIntegrationNames()) {
      // Installed names are shortened: "DozidiANRTrackingIntegration" becomes "ANRTracking".
      replaceAll(name, "Dozidi");
      replaceAll(name, "Integration");
      integrations.push_back(name);
    }
    // Two options are reported as integrations even though they are not installed integrations.
    if (options_->stitchAsyncCode) integrations.push_back("StitchAsyncCode");
    if (options_->enablePreWarmedAppStartTracking) integrations.push_back("PreWarmedAppStartTracking");
  }
  event.sdk = Dictionary{
      {"name", DozidiMeta::sdkName()}, {"version", DozidiMeta::versionString()}, {"integrations", integrations}};
}

void DozidiClient::applyExtraDeviceContext(DozidiEvent& event) const {
  auto crash = parts_.crashWrapper;
  const DozidiUIDeviceWrapper& deviceWrapper = *parts_.deviceWrapper;
  modifyContext(event, "device", [&crash, &deviceWrapper](Dictionary& device) {
    device.set("free_memory", crash->freeMemorySize());
    device.set("free_storage", crash->freeStorageSize());
    using Orientation = uikit::UIDeviceOrientation;
    const Orientation orientation = deviceWrapper.orientation();
    // An unknown orientation sends no orientation. Both portrait variants are "portrait", and
    // every other known orientation counts as "landscape".
    if (orientation != Orientation::Unknown) {
      const bool portrait = orientation == Orientation::Portrait || orientation == Orientation::PortraitUpsideDown;
      device.set("orientation", portrait ? "portrait" : "landscape");
    }
    if (deviceWrapper.isBatteryMonitoringEnabled()) {
      // A machine without a battery, or one whose charge the kernel does not tell, has no level
      // (-1): then neither fact is known, and neither is sent.
      const float level = deviceWrapper.batteryLevel();
      if (level >= 0.0f && level <= 1.0f) {
        // Rounded: a level of 57 % is 0.57 in single precision, a hair below it.
        device.set("battery_level", static_cast<std::int64_t>(std::lround(level * 100.0f)));
        device.set("charging", deviceWrapper.batteryState() == uikit::UIDeviceBatteryState::Charging);
      }
    }
  });
  // App memory is added whenever the event has a context, even if its device entry was only just
  // created.
  modifyContext(event, "app", [&crash](Dictionary& app) { app.set("app_memory", crash->appMemorySize()); });
}

std::vector<std::shared_ptr<DozidiAttachment>> DozidiClient::attachmentsFor(const DozidiEvent& event,
                                                                            const DozidiScope& scope) {
  // The scope's attachments pass through each processor in order, each getting the previous one's
  // result.
  auto attachments = scope.attachments();
  // Called from a copy: a processor may wait for the main thread, which may be adding another.
  std::vector<std::shared_ptr<DozidiAttachmentProcessor>> processors;
  {
    std::lock_guard guard(attachmentProcessorsLock_);
    processors = attachmentProcessors_;
  }
  for (const auto& processor : processors) attachments = processor->processAttachments(attachments, event);
  return attachments;
}

DozidiId DozidiClient::sendEvent(std::shared_ptr<DozidiEvent> event, const DozidiScope& scope,
                                 bool alwaysAttachStacktrace, bool isCrashEvent,
                                 const DozidiEnvelopeItems& additionalEnvelopeItems, bool* kept) {
  // The trace context is taken from the event as given, before processors or beforeSend may
  // replace it.
  auto traceContext = getTraceStateWithEvent(event, scope);
  auto prepared = prepareEvent(std::move(event), scope, alwaysAttachStacktrace, isCrashEvent);
  // A dropped event returns the empty id and leaves `kept` unchanged.
  if (!prepared) return DozidiId::empty();
  // A processor may hand back an event of its own: the transport still has to know a crash.
  if (isCrashEvent) prepared->isCrashEvent = true;
  const bool sent = parts_.transportAdapter->sendEvent(*prepared, attachmentsFor(*prepared, scope),
                                                       std::move(traceContext), additionalEnvelopeItems);
  if (kept != nullptr) *kept = sent;
  return prepared->eventId;
}

// Sends an event that is already prepared, so it takes no stack trace or crash flags.
DozidiId DozidiClient::sendEvent(std::shared_ptr<DozidiEvent> event, const DozidiSession* session,
                                 const DozidiScope& scope, bool* kept) {
  if (!event) return DozidiId::empty();
  const auto attachments = attachmentsFor(*event, scope);
  bool sent = true;
  // Without a session the event goes alone and without a trace context.
  if (!session) {
    sent = parts_.transportAdapter->sendEvent(*event, attachments);
  } else if (auto release = session->releaseName(); release && !release->empty()) {
    sent = parts_.transportAdapter->sendEvent(*event, *session, attachments);
  } else {
    DOZIDI_LOG_DEBUG("Session has no release name. Won't send it.");
    // A session without a release name is left out. The event still goes, now with the trace
    // context.
    sent = parts_.transportAdapter->sendEvent(*event, attachments, getTraceStateWithEvent(event, scope));
  }
  if (kept != nullptr) *kept = sent;
  return event->eventId;
}

DozidiId DozidiClient::captureMessage(const std::string& message) { return captureMessage(message, *DozidiScope::create()); }

DozidiId DozidiClient::captureMessage(const std::string& message, const DozidiScope& scope) {
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Info);
  event->message = DozidiMessage::initWithFormatted(message);
  // Info level; a stack trace is attached only if the options ask for one.
  return sendEvent(event, scope, false, false, {});
}

// The overloads without a scope send with a freshly created scope.
DozidiId DozidiClient::captureError(const foundation::Error& error) { return captureError(error, *DozidiScope::create()); }

DozidiId DozidiClient::captureError(const foundation::Error& error, const DozidiScope& scope) {
  // Errors and exceptions always ask for a stack trace.
  return sendEvent(buildErrorEvent(error), scope, true, false, {});
}

DozidiId DozidiClient::captureException(const DozidiNSException& exception) {
  return captureException(exception, *DozidiScope::create());
}

DozidiId DozidiClient::captureException(const DozidiNSException& exception, const DozidiScope& scope) {
  return sendEvent(buildExceptionEvent(exception), scope, true, false, {});
}

namespace {
DozidiId sendWithSessionErrors(DozidiClient& client, std::shared_ptr<DozidiEvent> event, const DozidiScope& scope,
                               const DozidiClient::SessionErrors& increment,
                               const std::function<DozidiId(std::shared_ptr<DozidiEvent>, const DozidiSession*)>& send) {
  // Prepared as a non-crash event with a stack trace. The session overload of sendEvent does not
  // prepare again.
  auto prepared = client.prepareEvent(std::move(event), scope, true);
  if (!prepared) return DozidiId::empty();
  // No session copy (the session ended meanwhile): the event goes on alone.
  auto session = increment ? increment() : nullptr;
  return send(prepared, session.get());
}
}  // namespace

// The error is counted in the session only after it survived preparation.
DozidiId DozidiClient::captureError(const foundation::Error& error, const DozidiScope& scope,
                                    const SessionErrors& incrementSessionErrors) {
  return sendWithSessionErrors(*this, buildErrorEvent(error), scope, incrementSessionErrors,
                               [&](std::shared_ptr<DozidiEvent> e, const DozidiSession* s) { return sendEvent(e, s, scope); });
}

DozidiId DozidiClient::captureException(const DozidiNSException& exception, const DozidiScope& scope,
                                        const SessionErrors& incrementSessionErrors) {
  return sendWithSessionErrors(*this, buildExceptionEvent(exception), scope, incrementSessionErrors,
                               [&](std::shared_ptr<DozidiEvent> e, const DozidiSession* s) { return sendEvent(e, s, scope); });
}

DozidiId DozidiClient::captureEvent(std::shared_ptr<DozidiEvent> event) {
  return captureEvent(std::move(event), *DozidiScope::create());
}

DozidiId DozidiClient::captureEvent(std::shared_ptr<DozidiEvent> event, const DozidiScope& scope,
                                    const DozidiEnvelopeItems& additionalEnvelopeItems) {
  return sendEvent(std::move(event), scope, false, false, additionalEnvelopeItems);
}

std::optional<DozidiId> DozidiClient::captureCrashEvent(std::shared_ptr<DozidiEvent> event, const DozidiScope& scope) {
  bool kept = true;
  // `kept` starts true, so a disabled client or a dropped event yields the empty id rather than
  // none.
  DozidiId id = sendEvent(std::move(event), scope, false, true, {}, &kept);
  if (!kept) return std::nullopt;
  return id;
}

std::optional<DozidiId> DozidiClient::captureCrashEvent(std::shared_ptr<DozidiEvent> event,
                                                        const DozidiSession& session, const DozidiScope& scope) {
  // Prepared here because the session overload of sendEvent does not prepare. A dropped event
  // reaches it as none and returns the empty id.
  auto prepared = prepareEvent(std::move(event), scope, false, true);
  if (prepared) prepared->isCrashEvent = true;
  bool kept = true;
  DozidiId id = sendEvent(prepared, &session, scope, &kept);
  if (!kept) return std::nullopt;
  return id;
}

void DozidiClient::captureSession(const DozidiSession& session) {
  // A session without a release name is never sent.
  auto release = session.releaseName();
  if (!release || release->empty()) {
    DOZIDI_LOG_DEBUG("Session has no release name. Won't send it.");
    return;
  }
  // The envelope carries only the session, under a header given no values, and passes through
  // captureEnvelope's disabled check.
  captureEnvelope(std::make_shared<const DozidiEnvelope>(DozidiEnvelopeHeader(std::nullopt, nullptr),
                                                         DozidiEnvelopeItems{DozidiEnvelopeItem::initWithSession(session)}));
}

void DozidiClient::captureEnvelope(std::shared_ptr<const DozidiEnvelope> envelope) {
  if (isDisabled()) {
    DOZIDI_LOG_DEBUG(kDisabledMessage);
    return;
  }
  parts_.transportAdapter->sendEnvelope(std::move(envelope));
}

void DozidiClient::captureUserFeedback(const DozidiUserFeedback& userFeedback) {
  if (isDisabled()) {
    DOZIDI_LOG_DEBUG(kDisabledMessage);
    return;
  }
  // Feedback must name the event it belongs to.
  if (userFeedback.eventId() == DozidiId::empty()) {
    DOZIDI_LOG_DEBUG("Capturing UserFeedback with an empty event id. Won't send it.");
    return;
  }
  parts_.transportAdapter->sendUserFeedback(userFeedback);
}

// Writes straight to the file manager, with no disabled check, and ignores the result.
void DozidiClient::storeEnvelope(const DozidiEnvelope& envelope) { (void)parts_.fileManager->storeEnvelope(envelope); }

void DozidiClient::recordLostEvent(DozidiDataCategory category, DozidiDiscardReason reason) {
  parts_.transportAdapter->recordLostEvent(category, reason);
}

// Returns the transport adapter's own result for the timeout in seconds.
bool DozidiClient::flush(double timeout) { return parts_.transportAdapter->flush(timeout); }

void DozidiClient::addAttachmentProcessor(std::shared_ptr<DozidiAttachmentProcessor> processor) {
  std::lock_guard guard(attachmentProcessorsLock_);
  attachmentProcessors_.push_back(std::move(processor));
}

void DozidiClient::removeAttachmentProcessor(const std::shared_ptr<DozidiAttachmentProcessor>& processor) {
  std::lock_guard guard(attachmentProcessorsLock_);
  // Removes every entry equal to this pointer, so a processor added twice is removed twice.
  std::erase(attachmentProcessors_, processor);
}

std::shared_ptr<const DozidiTraceContext> DozidiClient::getTraceStateWithEvent(const std::shared_ptr<DozidiEvent>& event,
                                                                               const DozidiScope& scope) const {
  std::shared_ptr<DozidiTracer> tracer;
  // A transaction event carries its own tracer. Any other event uses the tracer behind the scope's
  // span, and no tracer means no trace context.
  if (auto transaction = std::dynamic_pointer_cast<DozidiTransaction>(event)) {
    tracer = transaction->trace();
  } else {
    tracer = DozidiTracer::getTracer(scope.span());
  }
  if (!tracer) return nullptr;
  return DozidiTraceContext::initWithTracer(*tracer, scope, options_);
}
