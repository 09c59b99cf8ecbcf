#include "app/core/CrashReporting.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/core/CrashReportingDSN.h"
#include "dozidi-cocoa/Sources/Dozidi/AppHangs/DozidiANRTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Breadcrumbs/DozidiAutoBreadcrumbTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/OutOfMemory/DozidiOutOfMemoryTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/AppStart/DozidiAppStartTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTracer.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/IO/DozidiCoreDataTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/IO/DozidiFileIOTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/IO/DozidiNSDataTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/Network/DozidiNetworkTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ShutdownWork.h"

namespace fendrel {

std::string crashReportingDSN() {
  if (const char* dsn = std::getenv("FENDREL_DSN")) return dsn;
  return "";
}

namespace {

std::string runningProgramName() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
}

}  // namespace

namespace {

/// The rate in the variable `name`: none when unset or empty, an error when not a number from 0 to 1.
foundation::Result<std::optional<double>> readSampleRate(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::optional<double>();
  char* end = nullptr;
  const double rate = std::strtod(text, &end);
  // strtod takes leading blanks, "inf", "nan" and hexadecimal forms: only a plain, finite number
  // in the range is a rate.
  const bool plain = *end == '\0' && !std::isspace(static_cast<unsigned char>(*text)) && std::isfinite(rate) &&
                     std::string_view(text).find_first_of("xX") == std::string_view::npos;
  if (!plain || rate < 0.0 || rate > 1.0) {
    return foundation::Error::withDescription("Fendrel.CrashReporting", 1,
                                              std::string(name) + " must be a number from 0 to 1, not '" + text + "'");
  }
  return std::optional<double>(rate);
}

}  // namespace

foundation::Result<ReporterSampleRates> readReporterSampleRates() {
  auto traces = readSampleRate("FENDREL_TRACES");
  if (!traces) return traces.error();
  auto profiles = readSampleRate("FENDREL_PROFILES");
  if (!profiles) return profiles.error();
  return ReporterSampleRates{*traces, *profiles};
}

bool tracesRequested() {
  auto rates = readReporterSampleRates();
  return rates && rates->traces && *rates->traces > 0.0;
}

void configureReporterOptions(DozidiOptions& options, const std::string& dsn) {
  options.setDsn(dsn);
  // A main thread that stops answering for the default two seconds is reported.
  options.enableAppHangTracking = true;
  const auto rates = readReporterSampleRates();
  if (!rates) return;
  // Zero is a rate as well: no transaction is sent.
  if (rates->traces) options.setTracesSampleRate(*rates->traces);
  if (rates->profiles) options.setProfilesSampleRate(*rates->profiles);
  if (tracesRequested()) {
    options.enableUserInteractionTracing = true;
    // The files the traced work reads and writes are spans of its transaction too.
    options.enableFileIOTracking = true;
    // The screens are classes of the running program, whatever its file is called.
    if (const auto program = runningProgramName(); !program.empty()) options.addInAppInclude(program);
  }
}

namespace {

void registerAppIntegrations() {
  DozidiFileIOTrackingIntegration::registerWithSDK();
  DozidiNetworkTrackingIntegration::registerWithSDK();
  DozidiCoreDataTrackingIntegration::registerWithSDK();
  DozidiAutoBreadcrumbTrackingIntegration::registerWithSDK();
  DozidiAppStartTrackingIntegration::registerWithSDK();
  DozidiANRTrackingIntegration::registerWithSDK();
  DozidiOutOfMemoryTrackingIntegration::registerWithSDK();
}

}  // namespace

bool startCrashReporter(ReporterIntegrations integrations, StoredCrashReports stored) {
  const std::string dsn = crashReportingDSN();
  // A program reports bad rates and a bad address at its start; one that did not (the extension
  // host, which must answer its request) starts no reporter with them.
  if (dsn.empty() || !checkCrashReportingDSN() || !readReporterSampleRates()) return false;
  // Crashes are recorded from here on and delivered at the next start.
  DozidiCrashIntegration::registerWithSDK();
  DozidiCrashIntegration::setSendsStoredReportsAtStart(stored == StoredCrashReports::AtStart);
  if (integrations == ReporterIntegrations::App) registerAppIntegrations();
  DozidiSDK::startWithConfigureOptions([&dsn](DozidiOptions& options) { configureReporterOptions(options, dsn); });
  return DozidiSDK::isEnabled();
}

void deliverStoredCrashReports(double timeoutSeconds) {
  if (DozidiSDK::isEnabled()) (void)DozidiCrashIntegration::sendStoredReportsAndWait(timeoutSeconds);
}

std::optional<std::string> crashRecordingProblem() {
  if (!DozidiSDK::isEnabled()) return std::nullopt;
  return DozidiCrashIntegration::installFailure();
}

void startReporterSession() {
  // The session itself starts when the app becomes active at the end of its launch (the session
  // tracker's start); a second one started here would end that one at once.
  // The registration lives as long as the process: the work runs when the program ends.
  static foundation::NeverDestroyed<foundation::ShutdownWork::Registration> endOfSession(
      foundation::ShutdownWork::add("crash reporter session", [] {
        DozidiSDK::endSession();
        DozidiSDK::flush(kReporterFlushSeconds);
      }));
}

namespace {
/// The transaction of the command line's launch; main thread only.
std::shared_ptr<DozidiTracer>& launchTransaction() {
  static foundation::NeverDestroyed<std::shared_ptr<DozidiTracer>> transaction;
  return *transaction;
}
}  // namespace

void startLaunchTransaction() {
  if (!tracesRequested() || !DozidiSDK::isEnabled() || launchTransaction()) return;
  launchTransaction() = DozidiSDK::currentHub()->startTransactionWithName("launch", "app.launch", true);
}

void finishLaunchTransaction() {
  auto transaction = std::exchange(launchTransaction(), nullptr);
  if (!transaction) return;
  transaction->finish();
  DozidiSDK::configureScope([](DozidiScope& scope) { scope.setSpan(nullptr); });
}

bool traceStreamedFileWrite(const std::string& path, const std::function<bool()>& write) {
  // The size is known only once the file is written: the span starts with the file's name and
  // gets the size with it at the end.
  auto span = DozidiNSDataTracker::sharedInstance()->spanForPath(path, "file.write", 0);
  const bool written = write();
  if (!span) return written;
  std::error_code sizeError;
  const std::uintmax_t size = written ? std::filesystem::file_size(path, sizeError) : 0;
  const std::uint64_t recorded = sizeError ? 0 : static_cast<std::uint64_t>(size);
  span->context()->setSpanDescription(DozidiNSDataTracker::transactionDescriptionForFile(path, recorded));
  span->setDataValue(recorded, "file.size");
  span->finishWithStatus(written ? DozidiSpanStatus::Ok : DozidiSpanStatus::InternalError);
  return written;
}

void traceStreamedFileRead(const std::string& path, const std::function<void()>& read) {
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
  // A read is described by the file's name alone, as every traced read is; "file.size" carries
  // its size.
  auto span = DozidiNSDataTracker::sharedInstance()->spanForPath(path, "file.read", 0);
  read();
  if (!span) return;
  if (!sizeError) span->setDataValue(static_cast<std::uint64_t>(size), "file.size");
  // A file that cannot be read is skipped by the reader: the span says it failed.
  span->finishWithStatus(sizeError ? DozidiSpanStatus::InternalError : DozidiSpanStatus::Ok);
}

void terminateApp(int status) {
  foundation::NotificationCenter::defaultCenter().post("UIApplicationWillTerminateNotification");
  foundation::ShutdownWork::exitProcess(status);
}

}  // namespace fendrel
