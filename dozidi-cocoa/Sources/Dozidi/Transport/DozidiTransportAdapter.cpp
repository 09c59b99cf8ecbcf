/*
 * Builds envelopes from the client's events, sessions and feedback, and passes them to the
 * transport. An event envelope holds the event item first, then one item per attachment that
 * initWithAttachment accepts, then either the caller's additional items or the session item.
 * sendEventEnvelope is the one branch point: crash events go through sendCrashEnvelope and give
 * its result, and all other events go through sendEnvelope and give true. The remaining methods
 * forward to transport_ unchanged.
 */
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiTransportAdapter.h"

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiUserFeedback.h"

// Null attachments are skipped. An attachment for which initWithAttachment gives no item is left
// out without a log line or lost-event count. options_ must be non-null, because its
// maxAttachmentSize is read for each attachment.
DozidiEnvelopeItems DozidiTransportAdapter::buildEnvelopeItems(DozidiEvent& event,
                                                               const DozidiAttachments& attachments) {
  DozidiEnvelopeItems items{DozidiEnvelopeItem::initWithEvent(event)};
  for (const auto& attachment : attachments) {
    if (!attachment) continue;
    if (auto item = DozidiEnvelopeItem::initWithAttachment(*attachment, options_->maxAttachmentSize)) {
      items.push_back(std::move(item));
    }
  }
  return items;
}

bool DozidiTransportAdapter::sendEvent(DozidiEvent& event, const DozidiAttachments& attachments,
                                       std::shared_ptr<const DozidiTraceContext> traceContext,
                                       const DozidiEnvelopeItems& additionalEnvelopeItems) {
  auto items = buildEnvelopeItems(event, attachments);
  // The additional items come after the attachments and keep the caller's order.
  items.insert(items.end(), additionalEnvelopeItems.begin(), additionalEnvelopeItems.end());
  return sendEventEnvelope(event, std::make_shared<const DozidiEnvelope>(
                                      DozidiEnvelopeHeader(event.eventId, std::move(traceContext)), std::move(items)));
}

bool DozidiTransportAdapter::sendEvent(DozidiEvent& event, const DozidiSession& session,
                                       const DozidiAttachments& attachments,
                                       std::shared_ptr<const DozidiTraceContext> traceContext) {
  auto items = buildEnvelopeItems(event, attachments);
  // The session item always goes last, after every attachment.
  items.push_back(DozidiEnvelopeItem::initWithSession(session));
  return sendEventEnvelope(event, std::make_shared<const DozidiEnvelope>(
                                      DozidiEnvelopeHeader(event.eventId, std::move(traceContext)), std::move(items)));
}

bool DozidiTransportAdapter::sendEventEnvelope(const DozidiEvent& event, std::shared_ptr<const DozidiEnvelope> envelope) {
  // A crash's stored report is deleted once its envelope is kept: it must not be deleted for an
  // envelope that was lost on the way to the disk.
  if (event.isCrashEvent) return transport_->sendCrashEnvelope(std::move(envelope));
  // True here only means the envelope was handed over, because sendEnvelope returns at once.
  transport_->sendEnvelope(std::move(envelope));
  return true;
}

void DozidiTransportAdapter::sendUserFeedback(const DozidiUserFeedback& userFeedback) {
  // The feedback header carries the event id but no trace context.
  sendEnvelope(std::make_shared<const DozidiEnvelope>(DozidiEnvelopeHeader(userFeedback.eventId()),
                                                      DozidiEnvelopeItems{DozidiEnvelopeItem::initWithUserFeedback(userFeedback)}));
}

void DozidiTransportAdapter::sendEnvelope(std::shared_ptr<const DozidiEnvelope> envelope) {
  transport_->sendEnvelope(std::move(envelope));
}

void DozidiTransportAdapter::recordLostEvent(DozidiDataCategory category, DozidiDiscardReason reason) {
  transport_->recordLostEvent(category, reason);
}

bool DozidiTransportAdapter::flush(double timeout) { return transport_->flush(timeout); }
