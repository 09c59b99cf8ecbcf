#pragma once
// The item payloads an ingestion server received, for the app's end-to-end tests.
#include <optional>
#include <sstream>
#include <string>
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

/// The transaction payloads among `requests`, in order of arrival.
inline std::vector<foundation::Value> ingestedTransactions(const std::vector<testing_support::IngestionRequest>& requests) {
  return ingestedItems(requests, "transaction");
}

}  // namespace fendrel::test_support
