/*
 * Wraps a URL session data task so that its three raw outputs become one result: the received data
 * with its request and response, or an error. makeError builds the wrapper's own errors in its
 * domain, and isSuccessStatusCode decides which HTTP answers count. dataTask applies checks in a
 * fixed order: the transport's error first, then missing data, then the HTTP check, which file
 * URLs skip.
 */
#include "TovelCommon/URLSessionExtensions.h"

#include "platform/foundation/URLSession.h"
#include "platform/foundation/Value.h"

namespace tovel {

foundation::Error makeError(URLSessionError code, std::optional<std::int64_t> statusCode) {
  switch (code) {
    case URLSessionError::DataIsNil:
      return foundation::Error::withDescription(kURLSessionErrorDomain, static_cast<std::int64_t>(code),
                                                "cannot load the URL: the answer has no data");
    case URLSessionError::FailedHTTPStatusCode: {
      // The status says what went wrong on the server's side (404, 500, 503): it goes into the text.
      if (!statusCode) {
        // No status means the response was not HTTP at all, so there is no code to name.
        return foundation::Error::withDescription(kURLSessionErrorDomain, static_cast<std::int64_t>(code),
                                                  "cannot load the URL: the answer is not an HTTP answer");
      }
      // The status goes both into the text and into user info under its own key: 503 gives a
      // description ending in "status 503" and a statusCode entry of 503.
      foundation::Dictionary info{
          {foundation::kLocalizedDescriptionKey,
           "cannot load the URL: the server answered with HTTP status " + std::to_string(*statusCode)},
          {kHTTPStatusCodeKey, *statusCode}};
      return foundation::Error(kURLSessionErrorDomain, static_cast<std::int64_t>(code), std::move(info));
    }
  }
  // Reached only for a code outside the enum's named values; such an error carries no description.
  return foundation::Error(kURLSessionErrorDomain, static_cast<std::int64_t>(code));
}

bool isSuccessStatusCode(const foundation::HTTPURLResponse& response) {
  return response.statusCode() >= 200 && response.statusCode() <= 299;
}

std::shared_ptr<foundation::URLSessionDataTask> dataTask(foundation::URLSession& session, const foundation::URL& url,
                                                         foundation::URLRequestCachePolicy cachePolicy,
                                                         double timeout, DataTaskResultCompletion completion) {
  foundation::URLRequest request(url, cachePolicy, timeout);
  return session.dataTask(
      request, [request, url, completion = std::move(completion)](std::optional<foundation::Data> data,
                                                                  std::shared_ptr<foundation::URLResponse> response,
                                                                  std::optional<foundation::Error> error) {
        if (error) return completion(std::move(*error));
        // Only a missing body fails here; an empty body passes on as data.
        if (!data) return completion(makeError(URLSessionError::DataIsNil));
        DataWithBaggage baggage{std::move(*data), request, response};
        // File URLs are exempt from the HTTP check; any other URL must produce an HTTP response
        // with a 2xx status.
        if (!url.isFileURL()) {
          auto http = std::dynamic_pointer_cast<foundation::HTTPURLResponse>(response);
          // A non-HTTP response is reported as FailedHTTPStatusCode with no status.
          if (!http) return completion(makeError(URLSessionError::FailedHTTPStatusCode));
          if (!isSuccessStatusCode(*http))
            return completion(makeError(URLSessionError::FailedHTTPStatusCode, http->statusCode()));
        }
        completion(std::move(baggage));
      });
}

}  // namespace tovel
