#pragma once
// The item payloads an ingestion server received, for the app's end-to-end tests.
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Value.h"
#include "testing/Gzip.h"
#include "testing/IngestionServer.h"

namespace fendrel::test_support {

/// The payloads of the items of `type` ("event", "session", "transaction") among `requests`, in
/// order of arrival: each envelope's line that follows an item header of that type.
inline std::vector<foundation::Value> ingestedItems(const std::vector<testing_support::IngestionRequest>& requests,
                                                    const std::string& type) {
  std::vector<foundation::Value> found;
  for (const auto& request : requests) {
    const auto body = request.header("Content-Encoding") == "gzip" ? testing_support::gunzip(request.body)
                                                                    : std::optional(request.body);
    if (!body) continue;
    std::istringstream lines(*body);
    std::string line;
    bool nextIsWanted = false;
    while (std::getline(lines, line)) {
      auto parsed = foundation::JSONSerialization::JSONObjectWithData(line);
      if (!parsed.ok() || !parsed->dictionary()) {
        nextIsWanted = false;
        continue;
      }
      if (nextIsWanted) found.push_back(*parsed);
      nextIsWanted = (*parsed->dictionary())["type"].asString() == type;
    }
  }
  return found;
}

/// An event an ingestion server received, with the attachments its envelope carried (file name
/// and bytes, in order).
struct IngestedEvent {
  foundation::Value event;
  std::vector<std::pair<std::string, std::string>> attachments;
};

/// The events among `requests`, each with its envelope's attachments. An item header's "length"
/// gives its payload's size (attachments hold line breaks and any byte); without one the payload
/// is the rest of the line.
inline std::vector<IngestedEvent> ingestedEventsWithAttachments(const std::vector<testing_support::IngestionRequest>& requests) {
  std::vector<IngestedEvent> found;
  for (const auto& request : requests) {
    const auto body = request.header("Content-Encoding") == "gzip" ? testing_support::gunzip(request.body)
                                                                    : std::optional(request.body);
    if (!body) continue;
    const std::string& text = *body;
    const auto lineEnd = [&](std::size_t from) { return std::min(text.find('\n', from), text.size()); };
    std::size_t at = lineEnd(0) + 1;  // past the envelope's header
    IngestedEvent current;
    bool hasEvent = false;
    while (at < text.size()) {
      const std::size_t headerEnd = lineEnd(at);
      const auto header = foundation::JSONSerialization::JSONObjectWithData(text.substr(at, headerEnd - at));
      if (!header.ok() || !header->dictionary()) break;
      at = headerEnd + 1;
      const auto& fields = *header->dictionary();
      std::string payload;
      if (const auto length = fields["length"].asInt64(); length && at + static_cast<std::size_t>(*length) <= text.size()) {
        payload = text.substr(at, static_cast<std::size_t>(*length));
        at += static_cast<std::size_t>(*length) + 1;
      } else {
        const std::size_t payloadEnd = lineEnd(at);
        payload = text.substr(std::min(at, text.size()), payloadEnd - std::min(at, text.size()));
        at = payloadEnd + 1;
      }
      const std::string type = fields["type"].asString().value_or("");
      if (type == "event") {
        auto parsed = foundation::JSONSerialization::JSONObjectWithData(payload);
        if (parsed.ok()) {
          current.event = *parsed;
          hasEvent = true;
        }
      } else if (type == "attachment") {
        current.attachments.emplace_back(fields["filename"].asString().value_or(""), std::move(payload));
      }
    }
    if (hasEvent) found.push_back(std::move(current));
  }
  return found;
}

/// The transaction payloads among `requests`, in order of arrival.
inline std::vector<foundation::Value> ingestedTransactions(const std::vector<testing_support::IngestionRequest>& requests) {
  return ingestedItems(requests, "transaction");
}

}  // namespace fendrel::test_support
