/*
 * Turns the reporter's records into envelope items and envelopes for the transport. Each item is a
 * header, holding its type, its payload length and, for attachments, a filename and content type,
 * together with the payload bytes. Events, sessions, user feedback and client reports become JSON
 * items through the serialization helpers. Attachments take their bytes from memory or from a
 * file, checked against a size limit. The envelope factories wrap the item builders and take the
 * event id from the event or the feedback; session envelopes carry none.
 */
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiEnvelope.h"

#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMeta.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiUserFeedback.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiClientReport.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "platform/foundation/FileManager.h"

using foundation::Data;

namespace {

std::shared_ptr<const DozidiEnvelopeItem> jsonItem(const char* type, Data payload) {
  // The length is read before the payload is moved into the item: the order in which function
  // arguments are evaluated is unspecified, so calling size() inside the same call could see the
  // moved-from payload.
  const auto length = payload.size();
  return std::make_shared<const DozidiEnvelopeItem>(DozidiEnvelopeItemHeader{type, length, {}, {}},
                                                    std::move(payload));
}

// The payload of an event whose own dictionary JSON cannot hold: a warning event that names it,
// so that the service still learns that something went wrong.
Data conversionErrorEventPayload(const DozidiEvent& event) {
  // The replacement keeps the failed event's release, environment, platform and timestamp, so the
  // warning carries them in place of the event it stands for.
  auto replacement = DozidiEvent::initWithLevel(DozidiEventLevel::Warning);
  // An event without a message is named as "(null)" in the replacement's text.
  const std::string original = event.message ? event.message->description() : "(null)";
  replacement->message =
      DozidiMessage::initWithFormatted("JSON conversion error for event with message: '" + original + "'");
  replacement->releaseName = event.releaseName;
  replacement->environment = event.environment;
  replacement->platform = event.platform;
  replacement->timestamp = event.timestamp;
  // If even the replacement cannot be serialized, the item goes out with an empty payload.
  return DozidiSerialization::dataWithJSONObject(replacement->serialize(), nullptr).value_or(Data());
}

}  // namespace

std::shared_ptr<DozidiAttachment> DozidiAttachment::initWithData(Data data, std::string filename,
                                                                 std::string contentType) {
  auto attachment = std::shared_ptr<DozidiAttachment>(new DozidiAttachment());
  attachment->data_ = std::move(data);
  attachment->filename_ = std::move(filename);
  attachment->contentType_ = std::move(contentType);
  return attachment;
}

// The filename is the part after the last '/': "/tmp/logs/app.txt" gives "app.txt". A path without
// a slash is its own filename, and one ending in '/' gives an empty filename.
std::shared_ptr<DozidiAttachment> DozidiAttachment::initWithPath(std::string path) {
  const auto slash = path.find_last_of('/');
  std::string filename = slash == std::string::npos ? path : path.substr(slash + 1);
  return initWithPath(std::move(path), std::move(filename));
}

std::shared_ptr<DozidiAttachment> DozidiAttachment::initWithPath(std::string path, std::string filename,
                                                                 std::string contentType) {
  auto attachment = std::shared_ptr<DozidiAttachment>(new DozidiAttachment());
  attachment->path_ = std::move(path);
  attachment->filename_ = std::move(filename);
  attachment->contentType_ = std::move(contentType);
  return attachment;
}

// Fills the SDK info with the reporter's name and version, then delegates to the constructor that
// takes it explicitly.
DozidiEnvelopeHeader::DozidiEnvelopeHeader(std::optional<DozidiId> eventId,
                                           std::shared_ptr<const DozidiTraceContext> traceContext)
    : DozidiEnvelopeHeader(std::move(eventId), DozidiSdkInfo(DozidiMeta::sdkName(), DozidiMeta::versionString()),
                           std::move(traceContext)) {}

DozidiEnvelopeHeader::DozidiEnvelopeHeader(std::optional<DozidiId> eventId, std::optional<DozidiSdkInfo> sdkInfo,
                                           std::shared_ptr<const DozidiTraceContext> traceContext)
    : eventId_(std::move(eventId)), sdkInfo_(std::move(sdkInfo)), traceContext_(std::move(traceContext)) {}

std::shared_ptr<const DozidiEnvelopeItem> DozidiEnvelopeItem::initWithEvent(DozidiEvent& event) {
  // The error slot is local and its contents are discarded; only the failure itself chooses the
  // fallback payload.
  foundation::Error error("", 0);
  auto payload = event.jsonData(&error);
  if (!payload) payload = conversionErrorEventPayload(event);
  // An event whose type is "transaction" becomes a "transaction" item; an event of any other type
  // becomes an "event" item.
  return jsonItem(event.type == "transaction" ? "transaction" : "event", std::move(*payload));
}

std::shared_ptr<const DozidiEnvelopeItem> DozidiEnvelopeItem::initWithSession(const DozidiSession& session) {
  // A session that fails to serialize gives an empty payload without any log line, unlike user
  // feedback and client reports.
  return jsonItem("session", DozidiSerialization::dataWithJSONObject(session.serialize(), nullptr).value_or(Data()));
}

std::shared_ptr<const DozidiEnvelopeItem> DozidiEnvelopeItem::initWithUserFeedback(
    const DozidiUserFeedback& feedback) {
  auto payload = DozidiSerialization::dataWithJSONObject(feedback.serialize(), nullptr);
  if (!payload) DozidiLog::logWithMessage("Couldn't serialize user feedback.", DozidiEventLevel::Error);
  return jsonItem("user_report", payload.value_or(Data()));
}

std::shared_ptr<const DozidiEnvelopeItem> DozidiEnvelopeItem::initWithClientReport(const DozidiClientReport& report) {
  auto payload = DozidiSerialization::dataWithJSONObject(report.serialize(), nullptr);
  if (!payload) DozidiLog::logWithMessage("Couldn't serialize client report.", DozidiEventLevel::Error);
  return jsonItem("client_report", payload.value_or(Data()));
}

std::shared_ptr<const DozidiEnvelopeItem> DozidiEnvelopeItem::initWithAttachment(const DozidiAttachment& attachment,
                                                                                 std::uint64_t maxAttachmentSize) {
  Data payload;
  // Data held in memory takes precedence over a path. An attachment with neither is logged as an
  // error and yields no item.
  if (const auto& data = attachment.data()) {
    // The limit is inclusive: with a maximum of 1000 bytes, 1000 bytes are kept and 1001 are
    // dropped.
    if (data->size() > maxAttachmentSize) {
      DozidiLog::logWithMessage("Dropping attachment with filename '" + attachment.filename() +
                                    "', because the size of the passed data with " + std::to_string(data->size()) +
                                    " bytes is bigger than the maximum allowed attachment size of " +
                                    std::to_string(maxAttachmentSize) + " bytes.",
                                DozidiEventLevel::Debug);
      return nullptr;
    }
    payload = *data;
  } else if (!attachment.path()) {
    DozidiLog::logWithMessage("Couldn't init Attachment.", DozidiEventLevel::Error);
    return nullptr;
  } else {
    const auto& path = *attachment.path();
    const auto& files = foundation::FileManager::defaultManager();
    // The size is checked from the file's attributes first, so an oversized file is dropped
    // without being read.
    auto attributes = files.attributesOfItem(path);
    if (!attributes) {
      DozidiLog::logWithMessage("Couldn't check file size of attachment with path: " + path +
                                    ". Error: " + attributes.error().localizedDescription(),
                                DozidiEventLevel::Error);
      return nullptr;
    }
    const auto tooLarge = [&](std::uint64_t size) {
      DozidiLog::logWithMessage("Dropping attachment, because the size of the it located at '" + path + "' with " +
                                    std::to_string(size) +
                                    " bytes is bigger than the maximum allowed attachment size of " +
                                    std::to_string(maxAttachmentSize) + " bytes.",
                                DozidiEventLevel::Debug);
      return nullptr;
    };
    // This first check is not enough on its own, because the file can change between this check
    // and the read below.
    if (attributes->size > maxAttachmentSize) return tooLarge(attributes->size);
    // Read by the rule for files anything may stand in place of (the crash reports' attachment
    // folders are the reporter's own): a FIFO does not block, a link to a device is not followed,
    // and a file that grew past the limit since its size was checked is not read beyond it.
    auto contents = files.readRegularFile(path, maxAttachmentSize);
    if (!contents) {
      // A file that grew past the limit after its size was checked fails with FileReadTooLarge.
      // Its real size is unknown, so the log reports the smallest size that fails: with a limit of
      // 1000 it reports 1001.
      if (contents.error().code() == static_cast<std::int64_t>(foundation::CocoaError::FileReadTooLarge)) {
        return tooLarge(maxAttachmentSize + 1);
      }
      DozidiLog::logWithMessage("Couldn't init Attachment.", DozidiEventLevel::Error);
      return nullptr;
    }
    payload = std::move(*contents);
  }
  // Same ordering as in jsonItem; attachment items also carry the filename and content type in
  // their header.
  const auto length = payload.size();
  return std::make_shared<const DozidiEnvelopeItem>(
      DozidiEnvelopeItemHeader{"attachment", length, attachment.filename(), attachment.contentType()},
      std::move(payload));
}

std::shared_ptr<const DozidiEnvelope> DozidiEnvelope::initWithId(std::optional<DozidiId> eventId,
                                                                 DozidiEnvelopeItems items) {
  // The one-argument header uses the constructor that fills the SDK info from the reporter's name
  // and version.
  return std::make_shared<const DozidiEnvelope>(DozidiEnvelopeHeader(std::move(eventId)), std::move(items));
}

std::shared_ptr<const DozidiEnvelope> DozidiEnvelope::initWithEvent(DozidiEvent& event) {
  // The item builder always returns an item, so an event envelope always holds exactly one item.
  return initWithId(event.eventId, {DozidiEnvelopeItem::initWithEvent(event)});
}

std::shared_ptr<const DozidiEnvelope> DozidiEnvelope::initWithUserFeedback(const DozidiUserFeedback& feedback) {
  return initWithId(feedback.eventId(), {DozidiEnvelopeItem::initWithUserFeedback(feedback)});
}

std::shared_ptr<const DozidiEnvelope> DozidiEnvelope::initWithSessions(
    const std::vector<std::shared_ptr<DozidiSession>>& sessions) {
  DozidiEnvelopeItems items;
  for (const auto& session : sessions) {
    // Null sessions are skipped. An empty or all-null list yields an envelope with no items and no
    // event id.
    if (session) items.push_back(DozidiEnvelopeItem::initWithSession(*session));
  }
  return initWithId(std::nullopt, std::move(items));
}
