/*
 * Delivers stored crash reports as events, as the last crash report filter. filterReports picks
 * the road: a crash soon after the crash state started is sent on the calling thread and then
 * flushed, and any other crash is sent on the sink's queue. sendReports converts each report with
 * its own converter, captures it through handleConvertedEvent with a copy of the hub's scope, and
 * reports to the completion which reports were handed over. The completion is called once per
 * send, with an error whenever any report stays on disk.
 */
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashReportSink.h"

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashReportConverter.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiEnvelope.h"
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"

using foundation::Array;
using foundation::Value;

DozidiCrashReportSink::DozidiCrashReportSink(std::shared_ptr<const DozidiInAppLogic> inAppLogic,
                                             std::shared_ptr<DozidiCrashWrapper> crashWrapper,
                                             std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueue)
    : inAppLogic_(std::move(inAppLogic)), crashWrapper_(std::move(crashWrapper)), dispatchQueue_(std::move(dispatchQueue)) {}

void DozidiCrashReportSink::filterReports(Array reports, DozidiCrashReportFilterCompletion onCompletion) {
  const double duration = crashWrapper_->durationFromCrashStateInitToLastCrash();
  // A duration of zero means no crash was timed, so it never counts as a start-up crash; for
  // example 1.5 seconds counts, while 2.5 seconds goes to the queue.
  if (duration > 0 && duration <= kStartupCrashDuration) {
    DOZIDI_LOG_WARN("Startup crash: detected.");
    // Sending synchronously, before the flush, lets the flush wait on this crash's event.
    sendReports(reports, onCompletion);
    DozidiSDK::flush(kStartupFlushTimeout);
    DOZIDI_LOG_DEBUG("Startup crash: Finished flushing.");
    return;
  }
  // The sink keeps itself alive until its queued send ran.
  auto self = shared_from_this();
  // The reports and the completion are moved into the block, since the caller's copies are not
  // used after the dispatch.
  dispatchQueue_->dispatchAsyncWithBlock([self, reports = std::move(reports), onCompletion = std::move(onCompletion)] {
    self->sendReports(reports, onCompletion);
  });
}

void DozidiCrashReportSink::sendReports(const Array& reports, const DozidiCrashReportFilterCompletion& onCompletion) {
  Array sent;
  bool missingClient = false;
  bool notKept = false;
  for (const Value& report : reports) {
    const foundation::Dictionary* dictionary = report.dictionary();
    // Checked for each report, so without a client every report is skipped and none is added to
    // `sent`.
    if (!DozidiSDK::currentHub()->getClient()) {
      DOZIDI_LOG_ERROR(
          "Crash reports were found but no [DozidiSDK.currentHub getClient] is set. Cannot send crash reports to "
          "Dozidi. This is probably a misconfiguration, make sure you set the client with [DozidiSDK.currentHub "
          "bindClient] before calling startCrashHandlerWithError:.");
      missingClient = true;
      continue;
    }
    // A report that is not a dictionary, or whose conversion gives no event, is left out of `sent`
    // without raising either flag.
    if (dictionary == nullptr) continue;
    DozidiCrashReportConverter converter(*dictionary, inAppLogic_);
    auto event = converter.convertReportToEvent();
    if (!event) continue;
    if (handleConvertedEvent(std::move(event), report)) {
      sent.push_back(report);
    } else {
      notKept = true;
    }
  }
  // A missing client takes precedence over reports that could not be stored.
  if (missingClient) {
    // Nothing was delivered: the reports stay on disk for a launch that has a client.
    dozidicrash_callCompletion(onCompletion, sent, false,
                               foundation::Error::withDescription("DozidiCrash", 0, "No client bound: crash reports were kept for a later launch."));
    return;
  }
  if (notKept) {
    // Only the reports in `sent` are deleted; the others wait on disk for a later launch.
    dozidicrash_callCompletion(onCompletion, sent, false,
                               foundation::Error::withDescription(
                                   "DozidiCrash", DozidiCrash::kErrorSomeReportsKept,
                                   "Crash events could not be stored: their reports were kept for a later launch."));
    return;
  }
  dozidicrash_callCompletion(onCompletion, sent, true, std::nullopt);
}

bool DozidiCrashReportSink::handleConvertedEvent(std::shared_ptr<DozidiEvent> event, const Value& report) {
  auto hub = DozidiSDK::currentHub();
  // Attachments go on a copy, so the hub's own scope never gains the report's files.
  auto scope = DozidiScope::initWithScope(*hub->scope());
  if (const Array* attachments = report["attachments"].array()) {
    for (const Value& path : *attachments) {
      // Entries that are not text paths are skipped.
      if (const std::string* text = path.string()) scope->addAttachment(DozidiAttachment::initWithPath(*text));
    }
  }
  return hub->captureCrashEvent(std::move(event), *scope);
}
