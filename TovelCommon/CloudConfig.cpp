#include "TovelCommon/CloudConfig.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "TovelCommon/Analytics.h"
#include "TovelCommon/URLSessionExtensions.h"
#include "TovelCommon/UserDefaultsExtensions.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainThreadRelease.h"
#include "platform/foundation/AddressPort.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SystemCalls.h"
#include "platform/foundation/URLSession.h"
#include "platform/foundation/UserDefaults.h"

namespace tovel {
namespace {

using foundation::URL;

/// The three hosts that serve the same configuration file, in their fixed order.
constexpr const char* kDefaultBaseURLs[] = {
    "https://config-a.fendrel.invalid/",
    "https://config-b.fendrel.invalid/",
    "https://config-c.fendrel.invalid/config/",
};

constexpr const char* kCloudConfigErrorDomain = "TovelCommon.CloudConfig.Error";
/// The code of an entry of FENDREL_CONFIG_BASES that is not an http(s) URL.
constexpr std::int64_t kBadBaseURL = 1;

foundation::Error badBases(std::string reason) {
  return foundation::Error::withDescription(kCloudConfigErrorDomain, kBadBaseURL,
                                            "FENDREL_CONFIG_BASES: " + std::move(reason) +
                                                " (give comma-separated base URLs such as http://127.0.0.1:8080/)");
}

/// An entry of FENDREL_CONFIG_BASES as a base URL; the reason when it cannot be one.
foundation::Result<URL> parseBaseURL(std::string_view item) {
  // The one port rule of every address the programs take.
  if (auto fault = foundation::addressPortFault(item, "'" + std::string(item) + "'")) return badBases("the " + *fault);
  auto url = URL::parse(item);
  const std::string scheme = url ? url->scheme() : "";
  if (!url || (scheme != "http" && scheme != "https") || !url->host() || url->host()->empty()) {
    return badBases("'" + std::string(item) + "' is not an http or https URL");
  }
  return *url;
}

/// The comma-separated entries of FENDREL_CONFIG_BASES, empty ones left out; none when the
/// variable is unset or empty.
std::optional<std::vector<std::string_view>> environmentBaseEntries() {
  const char* override = std::getenv("FENDREL_CONFIG_BASES");
  if (!override || !*override) return std::nullopt;
  std::vector<std::string_view> entries;
  std::string_view list(override);
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (comma != 0) entries.push_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return entries;
}

std::vector<URL> readBaseURLs() {
  std::vector<URL> urls;
  if (auto entries = environmentBaseEntries()) {
    for (std::string_view entry : *entries) {
      if (auto url = parseBaseURL(entry)) urls.push_back(std::move(*url));
    }
    return urls;
  }
  for (const char* text : kDefaultBaseURLs) urls.push_back(*URL::parse(text));
  return urls;
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// The start of `data` after white space, as text.
std::string_view firstText(const foundation::Data& data) {
  std::string_view text = data.view();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return text;
}

/// Why a request failed, in plain words.
std::string describeDownloadFailure(const foundation::Error& error) {
  if (error.is(foundation::kURLErrorDomain, static_cast<std::int64_t>(foundation::URLError::TimedOut))) {
    return "no answer within " + std::to_string(static_cast<int>(CloudConfig::kRequestTimeout)) + " seconds";
  }
  if (error.is(kURLSessionErrorDomain, static_cast<std::int64_t>(URLSessionError::FailedHTTPStatusCode))) {
    if (auto status = error.userInfo()[kHTTPStatusCodeKey].asInt64())
      return "the server answered with HTTP status " + std::to_string(*status);
  }
  return error.localizedDescription();
}

/// Why an answer that is not a JSON object cannot be the configuration.
std::string describeUnusableAnswer(const foundation::Data& data, const foundation::Result<foundation::Value>& json) {
  if (firstText(data).empty()) return "the answer is empty";
  if (firstText(data).front() == '<') return "the answer is an HTML or XML page, not JSON";
  if (!json) return "the answer is not JSON: " + json.error().localizedDescription();
  if (json->array()) return "the answer is a JSON array, not a JSON object";
  return "the answer is not a JSON object";
}

/// What a JSON value is, as a person reads it in a failure.
std::string jsonKind(const foundation::Value& value) {
  if (value.isNull()) return "null";
  if (value.isBool()) return "a boolean";
  if (value.string()) return "a string";
  if (value.dictionary()) return "an object";
  if (value.array()) return "an array";
  return "a number";
}

/// Where a configuration to check comes from: a host's answer must hold every required array as
/// required; a cache only has to hold them.
enum class Checked : bool { Cache, Answer };

/// Why `object` is no usable configuration for want of one of the `required` top-level arrays;
/// none when it has them all.
std::optional<std::string> missingArray(const foundation::Dictionary& object, const std::vector<RequiredArray>& required,
                                        Checked checked) {
  for (const RequiredArray& array : required) {
    const std::string& key = array.key;
    const foundation::Value* value = object.find(key);
    if (!value) return "the answer has no \"" + key + "\" array";
    if (!value->array()) return "the answer's \"" + key + "\" is " + jsonKind(*value) + ", not an array";
  }
  if (checked == Checked::Cache) return std::nullopt;
  for (const RequiredArray& array : required) {
    if (array.empty == RequiredArray::Empty::Refused && object.find(array.key)->array()->empty()) {
      return "the answer's \"" + array.key + "\" array is empty, which no working host answers";
    }
  }
  return std::nullopt;
}

/// A 64-bit word from the kernel's cryptographically secure random source.
std::uint64_t secureRandomWord() {
  std::uint64_t word = 0;
  (void)foundation::fillRandomBytes(&word, sizeof word);  // the kernel source is always there on Linux
  return word;
}

/// A uniform draw from 0 to bound-1: the high word of r * bound, rejecting the low words that
/// would favour some results.
std::uint64_t uniformBelow(std::uint64_t bound) {
  const std::uint64_t threshold = (0 - bound) % bound;  // (2^64 - bound) mod bound
  while (true) {
    const unsigned __int128 product = static_cast<unsigned __int128>(secureRandomWord()) * bound;
    if (static_cast<std::uint64_t>(product) >= threshold) return static_cast<std::uint64_t>(product >> 64);
  }
}

/// Fisher-Yates from the front.
void shuffle(std::vector<URL>& urls) {
  const std::size_t n = urls.size();
  if (n < 2) return;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(uniformBelow(n - i));
    std::swap(urls[i], urls[i + j]);
  }
}

bool shuffleDisabledByEnvironment() {
  const char* value = std::getenv("FENDREL_NO_SHUFFLE");
  return value && std::string_view(value) == "1";
}

}  // namespace

const std::vector<URL>& CloudConfig::baseURLs() {
  static const foundation::NeverDestroyed<std::vector<URL>> urls(readBaseURLs());
  return *urls;
}

foundation::Result<void> CloudConfig::checkBaseURLsFromEnvironment() {
  // Set but empty, or only commas: a setting that names no host, which would leave the app asking
  // nobody; unset, the built-in hosts are used.
  if (const char* set = std::getenv("FENDREL_CONFIG_BASES"); set && !*set) return badBases("the value is empty");
  auto entries = environmentBaseEntries();
  if (!entries) return {};
  if (entries->empty()) return badBases("the value names no base URL");
  for (std::string_view entry : *entries) {
    if (auto url = parseBaseURL(entry); !url) return url.error();
  }
  return {};
}

double CloudConfig::retryDelay(std::int64_t next, std::size_t count, double ratio) {
  if (count == 0 || next <= 0 || next % static_cast<std::int64_t>(count) != 0) return 0;
  const double passes = static_cast<double>(next / static_cast<std::int64_t>(count));
  const double delay = std::pow(ratio, passes);
  if (std::isnan(delay) || delay < 0) return 0;
  return delay > kMaxRetryDelay ? kMaxRetryDelay : delay;
}

std::shared_ptr<CloudConfig> CloudConfig::create(std::string_view configPath,
                                                 std::shared_ptr<foundation::UserDefaults> userDefaults,
                                                 std::shared_ptr<AnalyticsTracker> analytics,
                                                 std::shared_ptr<dispatch::DispatchQueue> dispatchQueue,
                                                 ShuffleURLs shuffleURLs, RefreshCallback initialRefreshCallback,
                                                 double nextBackendSetDelayRatio, std::vector<RequiredArray> requiredArrays) {
  // Callbacks and retries need a queue; without one they go to the main queue.
  if (!dispatchQueue) dispatchQueue = dispatch::DispatchQueue::main();
  auto config = std::make_shared<CloudConfig>(Private{}, std::move(userDefaults), std::move(analytics),
                                              std::move(dispatchQueue), std::move(initialRefreshCallback),
                                              nextBackendSetDelayRatio);
  for (const URL& base : baseURLs()) config->configURLs_.push_back(base.appendingPathComponent(configPath));
  if (shuffleURLs == ShuffleURLs::Yes && !shuffleDisabledByEnvironment()) shuffle(config->configURLs_);
  config->lastFailures_.resize(config->configURLs_.size());
  config->requiredArrays_ = std::move(requiredArrays);
  config->start();
  return config;
}

std::shared_ptr<CloudConfig> CloudConfig::createFromCache(std::shared_ptr<foundation::UserDefaults> userDefaults) {
  auto config = std::make_shared<CloudConfig>(Private{}, std::move(userDefaults), nullptr, dispatch::DispatchQueue::main(),
                                              nullptr, 2.0);
  config->start();
  return config;
}

CloudConfig::CloudConfig(Private, std::shared_ptr<foundation::UserDefaults> userDefaults,
                         std::shared_ptr<AnalyticsTracker> analytics,
                         std::shared_ptr<dispatch::DispatchQueue> dispatchQueue, RefreshCallback initialRefreshCallback,
                         double nextBackendSetDelayRatio)
    : userDefaults_(std::move(userDefaults)),
      analytics_(std::move(analytics)),
      dispatchQueue_(std::move(dispatchQueue)),
      nextBackendSetDelayRatio_(nextBackendSetDelayRatio),
      initialRefreshCallback_(std::move(initialRefreshCallback)) {}

CloudConfig::~CloudConfig() {
  // The callbacks are the screens' and may hold the last reference to a view controller, while
  // the configuration's last owner may be a network completion on another thread: they are
  // released on the main thread.
  struct Callbacks {
    RefreshCallback initial;
    std::vector<RefreshCallback> refresh;
    std::vector<FailureCallback> failure;
  };
  dispatch::releaseOnMainThread(std::make_shared<Callbacks>(Callbacks{
      std::move(initialRefreshCallback_), std::move(remoteRefreshCallbacks_), std::move(failureCallbacks_)}));
}

void CloudConfig::start() {
  std::optional<foundation::Dictionary> data;
  std::optional<URL> base;
  if (userDefaults_) {
    // A cache without the arrays every configuration must have (an earlier version stored any
    // object) is no configuration: the start goes on without local data.
    if (auto value = scrambledObject(*userDefaults_, kDataKey, kScrambleKey);
        value && value->dictionary() && !missingArray(*value->dictionary(), requiredArrays_, Checked::Cache))
      data = *value->dictionary();
    if (auto value = scrambledObject(*userDefaults_, kBaseKey, kScrambleKey); value && value->string())
      base = URL::parse(*value->string());
  }
  if (data && base) {
    std::optional<foundation::Date> fetchedAt;
    const foundation::Value stamp = userDefaults_->object(kDateKey);
    if (const foundation::Date* date = stamp.date()) fetchedAt = *date;
    {
      std::lock_guard lock(mutex_);
      rawConfig_ = std::move(data);
      baseUrl_ = std::move(base);
      lastSource_ = Source::Local;
      cachedDate_ = fetchedAt;
    }
    dispatchQueue_->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->notifyLocalRefresh();
    });
  }
  fetch(0);
}

std::shared_ptr<foundation::URLSession> CloudConfig::session() {
  std::lock_guard lock(mutex_);
  if (!urlSession_) {
    auto configuration = foundation::URLSessionConfiguration::ephemeralSessionConfiguration();
    configuration.waitsForConnectivity = true;
    urlSession_ = foundation::URLSession::create(configuration);
  }
  return urlSession_;
}

void CloudConfig::fetch(std::int64_t attempt) {
  if (configURLs_.empty()) return;
  const auto index = static_cast<std::size_t>(attempt % static_cast<std::int64_t>(configURLs_.size()));
  const URL url = configURLs_[index];
  {
    std::lock_guard lock(mutex_);
    requesting_ = index;
    requestStartedAt_ = steadySeconds();
  }
  // The completion keeps the object alive until the answer is handled.
  auto task = dataTask(*session(), url, foundation::URLRequestCachePolicy::UseProtocolCachePolicy, kRequestTimeout,
                       [self = shared_from_this(), url, attempt](foundation::Result<DataWithBaggage> result) {
                         self->handleResponse(result, url, attempt);
                       });
  task->setMaximumBodyLength(kMaxAnswerBytes);
  task->resume();
}

void CloudConfig::handleResponse(const foundation::Result<DataWithBaggage>& result, const URL& url,
                                 std::int64_t attempt) {
  // Recorded before the event is logged: whoever counts the events reads the reasons then.
  auto noteFailure = [&](std::string reason) {
    std::lock_guard lock(mutex_);
    requesting_.reset();
    const auto index = static_cast<std::size_t>(attempt % static_cast<std::int64_t>(configURLs_.size()));
    if (index < lastFailures_.size()) lastFailures_[index] = std::move(reason);
  };
  if (!result) {
    noteFailure(describeDownloadFailure(result.error()));
    if (analytics_)
      analytics_->log("errCloudConfigDownload",
                      {{"url", foundation::Value(url)}, {"error", foundation::Value(result.error())}}, Once::Yes);
    notifyFailureIfEveryHostFailed();
    scheduleRetry(attempt);
    return;
  }
  auto json = foundation::JSONSerialization::JSONObjectWithData(result->data.view());
  if (!json || !json->dictionary()) {
    noteFailure(describeUnusableAnswer(result->data, json));
    if (analytics_) analytics_->log("errCloudConfigJSON", {{"url", foundation::Value(url)}}, Once::Yes);
    notifyFailureIfEveryHostFailed();
    scheduleRetry(attempt);
    return;
  }
  const foundation::Dictionary& object = *json->dictionary();
  if (const foundation::Value* error = object.find("error")) {
    noteFailure("the answer reports an error: \"error\": " +
                foundation::JSONSerialization::dataWithJSONObject(*error, foundation::JSONWritingOptions::FragmentsAllowed)
                    .valueOr(std::string("(unreadable)")));
    if (analytics_)
      analytics_->log("errCloudConfigJSONErrorKey", {{"url", foundation::Value(url)}, {"error", *error}}, Once::Yes);
    notifyFailureIfEveryHostFailed();
    scheduleRetry(attempt);
    return;
  }
  // An object without the arrays the app needs (or with one empty that may not be) would replace a
  // good configuration and its cache with an empty catalogue: it is a failed answer, and the next
  // host is asked.
  if (auto missing = missingArray(object, requiredArrays_, Checked::Answer)) {
    noteFailure(std::move(*missing));
    if (analytics_) analytics_->log("errCloudConfigJSON", {{"url", foundation::Value(url)}}, Once::Yes);
    notifyFailureIfEveryHostFailed();
    scheduleRetry(attempt);
    return;
  }

  // The pair is written together or not at all: a new base beside an old configuration would
  // resolve the old configuration's relative links against the wrong host.
  if (userDefaults_ && setScrambled(*userDefaults_, foundation::Value(object), kDataKey, kScrambleKey)) {
    (void)setScrambled(*userDefaults_, foundation::Value(url.absoluteString()), kBaseKey, kScrambleKey);
    // Only a record of the cache's age: a write that fails leaves the cache without one.
    (void)userDefaults_->set(kDateKey, foundation::Value(foundation::Date::now()));
  }
  {
    std::lock_guard lock(mutex_);
    requesting_.reset();
    rawConfig_ = object;
    baseUrl_ = url;
    lastSource_ = Source::Remote;
    failureCallbacks_.clear();
  }
  notifyRemoteRefresh();
}

void CloudConfig::scheduleRetry(std::int64_t attempt) {
  const std::int64_t next = attempt + 1;
  const double delay = retryDelay(next, configURLs_.size(), nextBackendSetDelayRatio_);
  dispatchQueue_->asyncAfter(delay, [weak = weak_from_this(), next] {
    if (auto self = weak.lock()) self->fetch(next);
  });
}

void CloudConfig::notifyLocalRefresh() {
  if (initialRefreshCallback_) initialRefreshCallback_(Source::Local);
}

void CloudConfig::notifyRemoteRefresh() {
  dispatchQueue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      if (self->initialRefreshCallback_) self->initialRefreshCallback_(Source::Remote);
    }
    std::vector<RefreshCallback> callbacks;
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      callbacks.swap(self->remoteRefreshCallbacks_);
    }
    for (const RefreshCallback& callback : callbacks) {
      if (weak.expired()) return;
      callback(Source::Remote);
    }
  });
}

bool CloudConfig::everyHostFailedLocked() const {
  if (lastSource_ == Source::Remote) return false;
  for (std::size_t at = 0; at < lastFailures_.size(); ++at)
    if (!lastFailures_[at] || requesting_ == at) return false;
  return true;
}

void CloudConfig::addFailureCallback(FailureCallback callback) {
  std::vector<CloudConfigHostStatus> statuses;
  {
    std::lock_guard lock(mutex_);
    if (lastSource_ == Source::Remote) return;
    failureCallbacks_.push_back(callback);
    if (!everyHostFailedLocked()) return;
    statuses = hostStatusesLocked();
  }
  callback(statuses);
}

void CloudConfig::notifyFailureIfEveryHostFailed() {
  {
    std::lock_guard lock(mutex_);
    if (failureCallbacks_.empty() || !everyHostFailedLocked()) return;
  }
  dispatchQueue_->async([weak = weak_from_this()] {
    std::vector<FailureCallback> callbacks;
    std::vector<CloudConfigHostStatus> statuses;
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      // A good answer may have come in between: then there is nothing to tell.
      if (!self->everyHostFailedLocked()) return;
      callbacks = self->failureCallbacks_;
      statuses = self->hostStatusesLocked();
    }
    for (const FailureCallback& callback : callbacks) callback(statuses);
  });
}

void CloudConfig::addRefreshCallback(RefreshCallback callback) {
  std::optional<Source> source;
  {
    std::lock_guard lock(mutex_);
    source = lastSource_;
    if (source != Source::Remote) remoteRefreshCallbacks_.push_back(callback);
  }
  if (source) callback(*source);
}

std::optional<foundation::Dictionary> CloudConfig::rawConfig() const {
  std::lock_guard lock(mutex_);
  return rawConfig_;
}

std::optional<URL> CloudConfig::baseUrl() const {
  std::lock_guard lock(mutex_);
  return baseUrl_;
}

std::optional<CloudConfig::Source> CloudConfig::lastSource() const {
  std::lock_guard lock(mutex_);
  return lastSource_;
}

std::optional<foundation::Date> CloudConfig::cachedDate() const {
  std::lock_guard lock(mutex_);
  return cachedDate_;
}

std::vector<CloudConfigHostStatus> CloudConfig::hostStatuses() const {
  std::lock_guard lock(mutex_);
  return hostStatusesLocked();
}

std::vector<CloudConfigHostStatus> CloudConfig::hostStatusesLocked() const {
  std::vector<CloudConfigHostStatus> statuses;
  for (std::size_t at = 0; at < configURLs_.size(); ++at) {
    const bool requesting = requesting_ == at;
    statuses.push_back({configURLs_[at], requesting ? std::nullopt : lastFailures_[at], requesting,
                        requesting ? requestStartedAt_ : 0});
  }
  return statuses;
}

std::optional<CloudConfigValue> CloudConfig::value(std::string_view key) const {
  return value(key, std::string_view("cloudConfig"));
}

std::optional<CloudConfigValue> CloudConfig::value(std::string_view key,
                                                   std::optional<std::string_view> section) const {
  std::lock_guard lock(mutex_);
  if (!baseUrl_ || !rawConfig_) return std::nullopt;
  const foundation::Dictionary* map = &*rawConfig_;
  if (section) {
    map = (*rawConfig_)[*section].dictionary();
    if (!map) return std::nullopt;
  }
  const foundation::Value* entry = map->find(key);
  if (!entry) return std::nullopt;
  return CloudConfigValue{*entry, *baseUrl_};
}

}  // namespace tovel
