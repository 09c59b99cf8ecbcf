/*
 * Builds the POST requests that upload data to the reporting service. Every request starts from
 * requestWithoutBody, which sets the method, timeout, cache policy and headers, including the auth
 * header from authHeader. The Data overloads gzip the body through makeRequest first and give none
 * when compression fails. The stream overload attaches a body that is read as it is sent. The
 * event overload turns the event into JSON and then goes through the Data store overload, so both
 * store paths share one compression step.
 */
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiNSURLRequest.h"

#include <chrono>

#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMeta.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiFoundationHelpers.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace {

constexpr int kDefaultCompressionLevel = -1;

// Content-Encoding is always gzip here, so any body attached to the result, Data or stream, must
// already be compressed. Envelope and store requests get the same headers; only the Content-Type
// differs.
foundation::URLRequest requestWithoutBody(const DozidiDsn& dsn, const foundation::URL& endpoint,
                                          const std::string& contentType) {
  foundation::URLRequest request(endpoint, foundation::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                 DozidiNSURLRequest::kRequestTimeout);
  request.setHTTPMethod("POST");
  request.setValue(DozidiNSURLRequest::authHeader(dsn), "X-Dozidi-Auth");
  request.setValue(contentType, "Content-Type");
  request.setValue(DozidiMeta::sdkName(), "User-Agent");
  request.setValue("gzip", "Content-Encoding");
  return request;
}

std::optional<foundation::URLRequest> makeRequest(const DozidiDsn& dsn, const foundation::URL& endpoint,
                                                  const std::string& contentType, const foundation::Data& data,
                                                  foundation::Error* error) {
  // Compression happens before the request is built, so a failure returns none, with `error`
  // filled by the helper, and no request without its body is ever made.
  auto body = dozidi_gzippedWithCompressionLevel(data, kDefaultCompressionLevel, error);
  if (!body) return std::nullopt;
  auto request = requestWithoutBody(dsn, endpoint, contentType);
  request.setHTTPBody(std::move(*body));
  return request;
}

}  // namespace

std::string DozidiNSURLRequest::authHeader(const DozidiDsn& dsn) {
  // The service checks the time against its own clock, so this is the system's time, not the
  // reporter's replaceable clock.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A DSN without a user gives an empty dozidi_key value rather than leaving the field out. The
  // secret field, by contrast, is added only when the DSN URL has a password.
  std::string text = "Dozidi dozidi_version=7,dozidi_client=" + DozidiMeta::sdkName() + "/" +
                     DozidiMeta::versionString() + ",dozidi_timestamp=" + std::to_string(seconds) +
                     ",dozidi_key=" + dsn.url().user().value_or("");
  if (const auto secret = dsn.url().password()) text += ",dozidi_secret=" + *secret;
  return text;
}

std::optional<foundation::URLRequest> DozidiNSURLRequest::initEnvelopeRequestWithDsn(const DozidiDsn& dsn,
                                                                                    const foundation::Data& data,
                                                                                    foundation::Error* error) {
  return makeRequest(dsn, *dsn.getEnvelopeEndpoint(), "application/x-dozidi-envelope", data, error);
}

foundation::URLRequest DozidiNSURLRequest::initEnvelopeRequestWithDsn(const DozidiDsn& dsn,
                                                                      std::shared_ptr<foundation::InputStream> gzippedBody) {
  auto request = requestWithoutBody(dsn, *dsn.getEnvelopeEndpoint(), "application/x-dozidi-envelope");
  request.setHTTPBodyStream(std::move(gzippedBody));
  return request;
}

std::optional<foundation::URLRequest> DozidiNSURLRequest::initStoreRequestWithDsn(const DozidiDsn& dsn,
                                                                                 const foundation::Data& data,
                                                                                 foundation::Error* error) {
  return makeRequest(dsn, *dsn.getStoreEndpoint(), "application/json", data, error);
}

std::optional<foundation::URLRequest> DozidiNSURLRequest::initStoreRequestWithDsn(const DozidiDsn& dsn,
                                                                                 DozidiEvent& event,
                                                                                 foundation::Error* error) {
  const auto json = event.jsonData(error);
  if (!json) return std::nullopt;
  if (DozidiLog::isDebug()) {
    DOZIDI_LOG_DEBUG("Sending JSON -------------------------------");
    DOZIDI_LOG_DEBUG(std::string(json->view()));
    DOZIDI_LOG_DEBUG("--------------------------------------------");
  }
  // The JSON is produced once and used both for the log and for the body. The same `error` pointer
  // then receives any compression failure.
  return initStoreRequestWithDsn(dsn, *json, error);
}
