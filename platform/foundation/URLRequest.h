#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/HTTPHeaderFields.h"
#include "platform/foundation/URL.h"

namespace foundation {

/// How a request may use cached answers: data tasks of non-ephemeral sessions consult the shared
/// URL cache (URLCache.h) by this policy.
enum class URLRequestCachePolicy : std::uint64_t {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
};

/// A request body made while it is sent (the platform's body stream), for bodies too large to
/// hold in memory. Read on the network thread only.
class InputStream {
 public:
  virtual ~InputStream() = default;
  /// Up to `capacity` bytes into `buffer`: how many, 0 at the end, -1 when the body cannot be read.
  virtual std::ptrdiff_t read(char* buffer, std::size_t capacity) = 0;
  /// Starts again from the first byte, for a body that must be sent again (a redirect); false
  /// when it cannot.
  virtual bool rewind() = 0;
  /// The number of bytes the body holds, when known before it is sent: such a body goes with a
  /// "Content-Length" field, for servers that take no chunked body. None (the default): it is sent
  /// in chunks of unannounced length.
  virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
};

/// A URL load request: URL, method, header fields, body, cache policy and time-out. A value type.
class URLRequest {
 public:
  using CachePolicy = URLRequestCachePolicy;
  static constexpr double kDefaultTimeoutInterval = 60.0;

  /// A GET request. A request made without an explicit time-out takes its session's
  /// timeoutIntervalForRequest.
  explicit URLRequest(URL url);
  URLRequest(URL url, CachePolicy cachePolicy, double timeoutInterval);

  const URL& url() const { return url_; }
  void setURL(URL url) { url_ = std::move(url); }
  CachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(CachePolicy policy) { cachePolicy_ = policy; }
  /// Seconds without any byte sent or received after which the request fails with a time-out.
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds);
  /// True once a time-out was given (by the constructor or setTimeoutInterval).
  bool hasExplicitTimeoutInterval() const { return explicitTimeout_; }

  /// "GET" unless set; any token is accepted.
  const std::string& httpMethod() const { return httpMethod_; }
  void setHTTPMethod(std::string method) { httpMethod_ = std::move(method); }
  const std::optional<Data>& httpBody() const { return httpBody_; }
  void setHTTPBody(std::optional<Data> body) { httpBody_ = std::move(body); }
  /// A body read from a stream while it is sent, in chunks of unannounced length unless the
  /// stream knows its length; it takes the place of httpBody. Copies of the request share the
  /// stream: one of them is sent.
  const std::shared_ptr<InputStream>& httpBodyStream() const { return httpBodyStream_; }
  void setHTTPBodyStream(std::shared_ptr<InputStream> stream) { httpBodyStream_ = std::move(stream); }

  const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const { return headers_.value(field); }
  /// Sets (none: removes) one header field, whatever the case of its name.
  void setValue(std::optional<std::string> value, std::string_view field) { headers_.set(field, std::move(value)); }
  /// Adds a value to a header field, joined to an existing one by ", ".
  void addValue(std::string_view value, std::string_view field) { headers_.add(field, value); }

 private:
  URL url_;
  CachePolicy cachePolicy_ = CachePolicy::UseProtocolCachePolicy;
  double timeoutInterval_ = kDefaultTimeoutInterval;
  bool explicitTimeout_ = false;
  std::string httpMethod_ = "GET";
  std::optional<Data> httpBody_;
  std::shared_ptr<InputStream> httpBodyStream_;
  HTTPHeaderFields headers_;
};

}  // namespace foundation
