/*
 * Wraps another analytics tracker and forwards every call to it unchanged, after letting the
 * command line see it first. Each log entry point goes through observe, which writes an event line
 * for the failures the command line reports and then, under the mutex, bumps the per-event count.
 * Configuration failures that carry no error get their reason from a lookup installed with
 * setConfigurationFailureReason. The counts and that lookup are shared state, so every read and
 * write of them holds the mutex.
 */
#include "app/cli/ObservedAnalytics.h"

#include "app/cli/EventLog.h"

namespace fendrel::cli {
namespace {

// A missing key gives null rather than leaving the field out, so each event line always has the
// same fields.
foundation::Value parameter(const tovel::AnalyticsParameters& params, std::string_view key) {
  auto found = params.find(key);
  return found == params.end() ? foundation::Value(nullptr) : found->second;
}

}  // namespace

// An event never logged gives 0; the map's transparent comparator lets the lookup use the
// string_view without building a string.
std::size_t ObservedAnalytics::count(std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(event);
  return found == counts_.end() ? 0 : found->second;
}

std::size_t ObservedAnalytics::loggedWhileEnabled() const {
  std::lock_guard lock(mutex_);
  return loggedWhileEnabled_;
}

void ObservedAnalytics::observe(std::string_view event, const tovel::AnalyticsParameters& params) {
  // The event line is written before the count moves: a command that ends as soon as it sees the
  // count (a configuration attempt that failed, say) has then printed the line already.
  emitEventLine(event, params);
  std::lock_guard lock(mutex_);
  ++counts_[std::string(event)];
  // Enabled is read from the inner tracker before the call is forwarded to it, so this counts what
  // it was asked to send.
  if (inner_->enabled()) ++loggedWhileEnabled_;
}

void ObservedAnalytics::setConfigurationFailureReason(FailureReasonLookup lookup) {
  std::lock_guard lock(mutex_);
  configurationFailureReason_ = std::move(lookup);
}

void ObservedAnalytics::emitEventLine(std::string_view event, const tovel::AnalyticsParameters& params) const {
  auto& out = EventLog::shared();
  if (event == "errJoinJsons") {
    out.event("compileFailed", {{"error", parameter(params, "error")}, {"config", parameter(params, "config")}});
  } else if (event == "errRecompileSafari") {
    out.event("reloadFailed", {{"error", parameter(params, "error")}, {"config", parameter(params, "config")}});
  } else if (event.starts_with("errCloudConfig")) {
    foundation::Value error = parameter(params, "error");
    if (error.isNull()) {
      FailureReasonLookup lookup;
      {
        std::lock_guard lock(mutex_);
        // The lookup is copied under the lock so that a concurrent setConfigurationFailureReason
        // cannot replace it during the call.
        lookup = configurationFailureReason_;
      }
      // Called without the lock: the lookup asks the configuration, which takes its own.
      if (auto reason = lookup ? lookup(parameter(params, "url")) : std::nullopt) error = *reason;
    }
    out.event("configurationAttemptFailed",
              {{"reason", event}, {"url", parameter(params, "url")}, {"error", std::move(error)}});
  }
}

void ObservedAnalytics::log(std::string_view event, const tovel::AnalyticsParameters& params, tovel::Once once) {
  observe(event, params);
  inner_->log(event, params, once);
}

void ObservedAnalytics::logError(std::string_view event, std::string_view failReason,
                                 const tovel::AnalyticsParameters& params, std::string_view file, std::uint64_t line) {
  observe(event, params);
  inner_->logError(event, failReason, params, file, line);
}

void ObservedAnalytics::logPurchase(bool success, std::string_view itemName, std::string_view itemId,
                                    foundation::Number itemPrice, const tovel::AnalyticsParameters& params,
                                    std::optional<std::string> currency) {
  // Purchases have no event name of their own, so they are counted under one of these two names.
  observe(success ? "InAppPurchasePurchased" : "InAppPurchaseFailed", params);
  inner_->logPurchase(success, itemName, itemId, itemPrice, params, std::move(currency));
}

void ObservedAnalytics::logInvite(std::string_view channel, const tovel::AnalyticsParameters& params) {
  observe("invite", params);
  inner_->logInvite(channel, params);
}

}  // namespace fendrel::cli
