#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TovelCommon/CloudConfigValue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace dispatch {
class DispatchQueue;
}
namespace foundation {
class UserDefaults;
class URLSession;
}  // namespace foundation

namespace tovel {

class AnalyticsTracker;
struct DataWithBaggage;

/// Where the current configuration came from: the cache of the previous launch or the network.
enum class CloudConfigSource : std::uint8_t { Local, Remote };

using RefreshCallback = std::function<void(CloudConfigSource)>;

/// Where one configuration URL stands: why its last request failed, or that a request is under way.
struct CloudConfigHostStatus {
  foundation::URL url;
  /// Why the last request to it failed, in words a person reads; none when it was not tried yet,
  /// its request is under way, or it answered well.
  std::optional<std::string> lastFailure;
  /// A request to it is under way.
  bool requesting = false;
  /// When the request under way started (steady seconds); meaningful while requesting.
  double requestStartedAt = 0;
};

/// The remote configuration as the rest of the app sees it.
class CloudConfigProvider {
 public:
  virtual ~CloudConfigProvider() = default;
  /// The whole top-level object of the current configuration; none until one is known.
  virtual std::optional<foundation::Dictionary> rawConfig() const = 0;
  /// The full URL of the configuration file that served rawConfig().
  virtual std::optional<foundation::URL> baseUrl() const = 0;
  /// Calls `callback` at once with the known source, if any; keeps it for the remote answer unless
  /// the configuration is remote already.
  virtual void addRefreshCallback(RefreshCallback callback) = 0;
  /// The value under `key` in the section "cloudConfig".
  virtual std::optional<CloudConfigValue> value(std::string_view key) const = 0;
  /// The value under `key` in `section`, or at the top level when `section` is none.
  virtual std::optional<CloudConfigValue> value(std::string_view key,
                                                std::optional<std::string_view> section) const = 0;
};

enum class ShuffleURLs : bool { No, Yes };

/// A top-level key every configuration must hold as a JSON array.
struct RequiredArray {
  /// Whether an answer may hold it empty. A host that answers with an empty catalogue is taken
  /// for a broken one where `Refused`: the cached configuration, and every list the user enabled
  /// in it, stays in force.
  enum class Empty : bool { Allowed, Refused };
  RequiredArray(const char* key, Empty empty = Empty::Allowed) : key(key), empty(empty) {}
  std::string key;
  Empty empty;
};

/// Keeps the app's remote configuration: one JSON object fetched from a short list of hosts that
/// serve the same file, cached scrambled in the settings store so that the previous answer is
/// available at once on the next launch.
///
/// The hosts are tried one after the other; after each full pass the next pass waits
/// ratio^passes seconds (at most kMaxRetryDelay), until one answer is good. After the first good
/// answer nothing more is fetched. Answers are handled on the URL session's queue; the state they
/// set is published under a lock before the refresh callbacks that announce it are queued on the
/// dispatch queue, so readers on any thread see it no later than the callbacks. Delayed retries
/// hold the object weakly: releasing it ends the fetching.
class CloudConfig final : public CloudConfigProvider, public std::enable_shared_from_this<CloudConfig> {
 public:
  using Source = CloudConfigSource;
  using Value = CloudConfigValue;

  /// The scrambled settings entries of the cache and their scrambling key.
  static constexpr const char* kDataKey = "CConfigData";
  static constexpr const char* kBaseKey = "CConfigBase";
  static constexpr const char* kScrambleKey = "harborLedgerQStoneMaps";
  /// The settings entry that holds when the cached configuration was fetched (a plain date), so
  /// that a run working from the cache can say how old it is. Caches written before it existed
  /// have none.
  static constexpr const char* kDateKey = "CConfigDate";
  /// Longest wait between two passes. Without a cap a long outage pushes the next attempt days
  /// ahead, and the growing power eventually overflows.
  static constexpr double kMaxRetryDelay = 15 * 60;
  /// Transport time-out of one configuration request, in seconds.
  static constexpr double kRequestTimeout = 60;
  /// Longest configuration answer taken, in bytes. The whole answer is held in memory and parsed,
  /// so a host that sends without end must not grow the app without bound; a real configuration
  /// is a few kilobytes.
  static constexpr std::int64_t kMaxAnswerBytes = 16 * 1024 * 1024;

  /// Builds the URLs (`configPath` appended to each base URL, shuffled once when asked), loads the
  /// cache and starts the first request. `initialRefreshCallback` is called on `dispatchQueue`
  /// with Local after a good cache load and with Remote after the first good answer. A null
  /// `dispatchQueue` means the main queue. `requiredArrays`: top-level keys that must each hold a
  /// JSON array; an answer without one of them, or with one empty that may not be, is a failed
  /// answer ("errCloudConfigJSON", the host's failure naming the key) and the next host is asked,
  /// and a cache without one is not loaded (a cache stored with one empty is: an earlier version
  /// took such answers).
  static std::shared_ptr<CloudConfig> create(std::string_view configPath,
                                             std::shared_ptr<foundation::UserDefaults> userDefaults,
                                             std::shared_ptr<AnalyticsTracker> analytics,
                                             std::shared_ptr<dispatch::DispatchQueue> dispatchQueue,
                                             ShuffleURLs shuffleURLs, RefreshCallback initialRefreshCallback,
                                             double nextBackendSetDelayRatio = 2.0,
                                             std::vector<RequiredArray> requiredArrays = {});

  /// A configuration that only loads the cache in `userDefaults`: it has no URLs, so nothing is
  /// requested or retried and no event is logged. How a program answers from what earlier runs
  /// fetched without going to the network.
  static std::shared_ptr<CloudConfig> createFromCache(std::shared_ptr<foundation::UserDefaults> userDefaults);

  /// The base URLs, in the order of the attempts before shuffling: the app's three hosts, or the
  /// comma-separated list in FENDREL_CONFIG_BASES (entries that checkBaseURLsFromEnvironment()
  /// refuses are left out). Read once per process.
  static const std::vector<foundation::URL>& baseURLs();
  /// Checks FENDREL_CONFIG_BASES: when set it must name at least one base URL, and each
  /// comma-separated entry (empty ones aside) must be an absolute http or https URL with a port
  /// from 1 to 65535 when it gives one. Programs call it at their start and refuse to run with a
  /// bad value, which would otherwise be left out without a word. Errors name the entry.
  static foundation::Result<void> checkBaseURLsFromEnvironment();

  std::optional<foundation::Dictionary> rawConfig() const override;
  std::optional<foundation::URL> baseUrl() const override;
  void addRefreshCallback(RefreshCallback callback) override;
  std::optional<Value> value(std::string_view key) const override;
  std::optional<Value> value(std::string_view key, std::optional<std::string_view> section) const override;

  /// Where rawConfig() came from; none until something is known.
  std::optional<Source> lastSource() const;
  /// When the configuration loaded from the cache at start was fetched; none without a cache, or
  /// for a cache that did not record it.
  std::optional<foundation::Date> cachedDate() const;
  /// Each configuration URL in the order of the attempts, with its last failure or its request
  /// under way.
  std::vector<CloudConfigHostStatus> hostStatuses() const;
  /// Hears that no host gave a configuration: the statuses of every host, each with its failure.
  using FailureCallback = std::function<void(const std::vector<CloudConfigHostStatus>&)>;
  /// Calls `callback` on the dispatch queue after every failed request while each host's last
  /// request failed (from the end of the first failed pass on), until a good answer comes; at
  /// once, on the caller's thread, when that is so already, or when there is no host to ask
  /// (with no statuses). Never after a good answer: the callback is then let go.
  void addFailureCallback(FailureCallback callback);
  /// The configuration file's URLs in the order of the attempts.
  const std::vector<foundation::URL>& configURLs() const { return configURLs_; }
  /// The wait before attempt `next`, in seconds: 0 inside a pass, ratio^(next / count) at the
  /// start of a new pass, capped at kMaxRetryDelay.
  static double retryDelay(std::int64_t next, std::size_t count, double ratio);

  ~CloudConfig() override;

 private:
  struct Private {};

 public:
  CloudConfig(Private, std::shared_ptr<foundation::UserDefaults> userDefaults,
              std::shared_ptr<AnalyticsTracker> analytics, std::shared_ptr<dispatch::DispatchQueue> dispatchQueue,
              RefreshCallback initialRefreshCallback, double nextBackendSetDelayRatio);

 private:
  void start();
  void fetch(std::int64_t attempt);
  void handleResponse(const foundation::Result<DataWithBaggage>& result, const foundation::URL& url,
                      std::int64_t attempt);
  void scheduleRetry(std::int64_t attempt);
  void notifyLocalRefresh();
  void notifyRemoteRefresh();
  /// Queues the failure callbacks when every host's last request failed.
  void notifyFailureIfEveryHostFailed();
  /// Whether every host's last request failed and no good answer came. Under mutex_.
  bool everyHostFailedLocked() const;
  std::vector<CloudConfigHostStatus> hostStatusesLocked() const;
  std::shared_ptr<foundation::URLSession> session();

  std::vector<foundation::URL> configURLs_;
  /// Top-level keys every configuration must hold as arrays; set before the start.
  std::vector<RequiredArray> requiredArrays_;
  const std::shared_ptr<foundation::UserDefaults> userDefaults_;
  const std::shared_ptr<AnalyticsTracker> analytics_;
  const std::shared_ptr<dispatch::DispatchQueue> dispatchQueue_;
  const double nextBackendSetDelayRatio_;
  RefreshCallback initialRefreshCallback_;  // set once, at construction

  mutable std::mutex mutex_;  // guards everything below
  std::vector<RefreshCallback> remoteRefreshCallbacks_;
  std::vector<FailureCallback> failureCallbacks_;
  std::optional<foundation::Dictionary> rawConfig_;
  std::optional<foundation::URL> baseUrl_;
  std::optional<Source> lastSource_;
  std::optional<foundation::Date> cachedDate_;
  /// Per entry of configURLs_: why its last request failed.
  std::vector<std::optional<std::string>> lastFailures_;
  /// The index in configURLs_ of the request under way, and when it started.
  std::optional<std::size_t> requesting_;
  double requestStartedAt_ = 0;
  std::shared_ptr<foundation::URLSession> urlSession_;
};

}  // namespace tovel
