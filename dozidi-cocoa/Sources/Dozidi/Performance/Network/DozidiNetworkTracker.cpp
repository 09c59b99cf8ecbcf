/*
 * Traces URL session tasks through two hooks. On resume, the tracker starts an "http.client" child
 * of the scope's bound span, adds trace and baggage headers when the URL matches a propagation
 * target, and stores the span on the task. On a state change out of running, it takes the span off
 * the task, may capture a failed-request event and add a breadcrumb, and then finishes the span
 * with a status derived from the new state and HTTP response. Requests to the SDK's own endpoint
 * are skipped. Compiled target patterns, the last plain baggage header and the service endpoint
 * are cached in locked, never-destroyed statics that all network threads share.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/Network/DozidiNetworkTracker.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <re2/re2.h>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiBaggage.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTraceHeader.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTracer.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiException.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMechanism.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMessage.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiRequest.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSpan.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiStacktrace.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiTraceContext.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiBreadcrumb.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/TextCase.h"

using foundation::URLSessionTask;
using State = foundation::URLSessionTask::State;

namespace {

constexpr const char* kTraceHeader = "dozidi-trace";
constexpr const char* kBaggageHeader = "baggage";

foundation::Dictionary dictionaryOf(const foundation::HTTPHeaderFields& fields) {
  foundation::Dictionary result;
  for (const auto& [name, value] : fields) result.set(name, value);
  return result;
}

// Yields null when the task has no response yet or its response is not an HTTP response.
std::shared_ptr<foundation::HTTPURLResponse> httpResponseOf(const URLSessionTask& task) {
  return std::dynamic_pointer_cast<foundation::HTTPURLResponse>(task.response());
}

/// A target's pattern in the form a search uses: RE2, whose search takes time and memory in
/// proportion to the text and never recurses with it, so a URL of any length is matched safely.
/// A pattern that every text matches (".*", the default target, or the empty pattern) needs no
/// search: each finds an empty match at the start.
struct CompiledPattern {
  std::unique_ptr<re2::RE2> regex;  ///< none when the pattern does not compile
  // Set only when the pattern compiled; a failed pattern keeps both fields empty.
  bool matchesEveryText = false;
};

/// The compiled form of a target's pattern. Targets are few and fixed at start, and every request
/// is matched against them: each is compiled once.
std::shared_ptr<const CompiledPattern> compiledPattern(const DozidiRegularExpression& expression) {
  // Never destroyed: the network threads may match a request while the process exits.
  struct Cache {
    std::mutex lock;
    // Keyed on the pattern and its case flag together, so "api" in a case-sensitive form and in a
    // case-insensitive form are compiled apart.
    std::map<std::pair<std::string, bool>, std::shared_ptr<const CompiledPattern>> compiled;
  };
  static foundation::NeverDestroyed<Cache> cache;
  std::lock_guard guard(cache->lock);
  auto& compiled = cache->compiled;
  auto key = std::make_pair(expression.pattern, expression.caseInsensitive);
  // Failed compiles are cached too, so a bad pattern is tried once rather than on every request.
  if (auto found = compiled.find(key); found != compiled.end()) return found->second;
  re2::RE2::Options options;
  options.set_case_sensitive(!expression.caseInsensitive);
  // A pattern that does not compile names no request; the library would print why to stderr.
  options.set_log_errors(false);
  auto pattern = std::make_shared<CompiledPattern>();
  auto regex = std::make_unique<re2::RE2>(expression.pattern, options);
  if (regex->ok()) {
    pattern->regex = std::move(regex);
    // The test compares the text exactly, so only ".*" or the empty pattern skips the search; an
    // equivalent such as "(.*)" is still searched.
    pattern->matchesEveryText = expression.pattern.empty() || expression.pattern == ".*";
  }
  compiled.emplace(std::move(key), pattern);
  return pattern;
}

bool matchesPattern(const std::string& text, const DozidiRegularExpression& expression) {
  auto pattern = compiledPattern(expression);
  if (!pattern->regex) return false;
  if (pattern->matchesEveryText) return true;
  return re2::RE2::PartialMatch(text, *pattern->regex);
}

/// The "baggage" header of a request that brings none of its own. Every request of a transaction
/// carries the same entries, and encoding them costs more than the rest of the resume hook: the
/// last header is kept with the values it was made from, and made again only when one changes.
std::string plainBaggageHeader(const DozidiTraceContext& context) {
  struct Made {
    DozidiId traceId;
    std::string publicKey;
    std::optional<std::string> releaseName, environment, transaction, userSegment, sampleRate;
    std::string header;
  };
  // Never destroyed: the network threads may make a header while the process exits.
  struct Cache {
    std::mutex lock;
    std::optional<Made> last;
  };
  static foundation::NeverDestroyed<Cache> cache;
  auto& last = cache->last;
  // The sample rate is read once, so the same value is both compared with the cache and stored in
  // it.
  const std::optional<std::string> sampleRate = context.sampleRate();
  {
    std::lock_guard guard(cache->lock);
    // Every input of the header must equal the cached one; a change in any field, such as a new
    // transaction name, rebuilds the header.
    if (last && last->traceId == context.traceId() && last->publicKey == context.publicKey() &&
        last->releaseName == context.releaseName() && last->environment == context.environment() &&
        last->transaction == context.transaction() && last->userSegment == context.userSegment() &&
        last->sampleRate == sampleRate) {
      return last->header;
    }
  }
  // The costly encoding runs outside the lock. Two threads that miss together both build a header;
  // each returns its own, and the later store is kept.
  Made made{context.traceId(),   context.publicKey(),   context.releaseName(), context.environment(),
            context.transaction(), context.userSegment(), sampleRate,            context.toBaggage().toHTTPHeader()};
  std::string header = made.header;
  std::lock_guard guard(cache->lock);
  last = std::move(made);
  return header;
}

/// The reporting service's endpoint as requests are compared with it.
struct ServiceEndpoint {
  std::shared_ptr<const DozidiDsn> dsn;  ///< the DSN it was made from
  std::string host;                       ///< lowercased
  int port = 0;
  std::optional<std::string> basePath;  ///< none when the DSN gives no API endpoint
};

int portOrDefault(const foundation::URL& url) {
  if (auto port = url.port()) return *port;
  return url.scheme() == "https" ? 443 : 80;
}

/// The endpoint of `dsn`. Both hooks of every request ask; the DSN is fixed at start, so its
/// endpoint is worked out once (again only for another DSN).
std::shared_ptr<const ServiceEndpoint> serviceEndpoint(const std::shared_ptr<DozidiDsn>& dsn) {
  // Never destroyed: the network threads may ask while the process exits.
  struct Cache {
    std::mutex lock;
    std::shared_ptr<const ServiceEndpoint> last;
  };
  static foundation::NeverDestroyed<Cache> cache;
  auto& last = cache->last;
  {
    std::lock_guard guard(cache->lock);
    // The cache is keyed on the DSN object itself, not its text, so a new DSN object is worked out
    // again even if it has equal contents.
    if (last && last->dsn == dsn) return last;
  }
  auto endpoint = std::make_shared<ServiceEndpoint>();
  endpoint->dsn = dsn;
  const foundation::URL& service = dsn->url();
  // The host is lowercased once here, so each request needs only its own host lowered for the
  // comparison.
  endpoint->host = foundation::lowercased(service.host().value_or(""));
  endpoint->port = portOrDefault(service);
  if (auto base = dsn->getBaseEndpoint()) endpoint->basePath = base->path();
  std::lock_guard guard(cache->lock);
  last = endpoint;
  return endpoint;
}

/// The span key as the task's table takes it, made once rather than on each look-up.
const std::string& spanKey() {
  static const foundation::NeverDestroyed<std::string> key(DozidiNetworkTracker::kSpanKey);
  return *key;
}

std::shared_ptr<DozidiSpan> attachedSpan(const URLSessionTask& task) {
  // The resume hook stores a span under this key and the state hook clears it with null, so this
  // yields either that span or null.
  return std::static_pointer_cast<DozidiSpan>(task.associatedObject(spanKey()));
}

}  // namespace

std::shared_ptr<DozidiNetworkTracker> DozidiNetworkTracker::sharedInstance() {
  // Never destroyed: swizzled methods reach it from any thread, also from threads that still
  // finish work while the process exits and runs its static destructors.
  static const foundation::NeverDestroyed<std::shared_ptr<DozidiNetworkTracker>> instance(
      std::make_shared<DozidiNetworkTracker>());
  return *instance;
}

void DozidiNetworkTracker::enableNetworkTracking() {
  std::lock_guard guard(lock_);
  networkTracking_.store(true, std::memory_order_release);
}

void DozidiNetworkTracker::enableNetworkBreadcrumbs() {
  std::lock_guard guard(lock_);
  networkBreadcrumbs_.store(true, std::memory_order_release);
}

void DozidiNetworkTracker::enableCaptureFailedRequests() {
  std::lock_guard guard(lock_);
  captureFailedRequests_.store(true, std::memory_order_release);
}

// All three features are cleared under the same lock that the resume hook holds while it checks
// tracking.
void DozidiNetworkTracker::disable() {
  std::lock_guard guard(lock_);
  networkTracking_.store(false, std::memory_order_release);
  networkBreadcrumbs_.store(false, std::memory_order_release);
  captureFailedRequests_.store(false, std::memory_order_release);
}

void DozidiNetworkTracker::urlSessionTaskResume(URLSessionTask& task) {
  {
    std::lock_guard guard(lock_);
    if (!isNetworkTrackingEnabled()) return;
  }
  // Only data and download tasks are traced.
  if (!isTaskSupported(task)) return;
  auto options = DozidiSDK::options();
  if (!options) return;
  foundation::URLRequest request = task.currentRequest();
  const foundation::URL& url = request.url();
  // Requests without a URL, and the SDK's uploads to its own service, are never traced.
  if (url.absoluteString().empty() || isOwnRequest(url, *options)) return;

  // The task's lock is held from the state check until the span is stored, so two resumes of one
  // task cannot both attach a span: the second finds the first one's span.
  std::lock_guard taskLock(task.objectLock());
  const State state = task.state();
  if (state == State::Completed || state == State::Canceling || attachedSpan(task)) return;

  auto scope = DozidiSDK::currentHub()->scope();
  std::shared_ptr<DozidiSpan> parent;
  std::shared_ptr<DozidiSpan> span;
  scope->useSpan([&](const std::shared_ptr<DozidiSpan>& bound) {
    if (!bound) return;
    parent = bound;
    span = bound->startChildWithOperation("http.client", request.httpMethod() + " " + url.absoluteString());
  });
  if (!span) {
    DOZIDI_LOG_DEBUG("No transaction bound to scope. Won't track network operation.");
    return;
  }

  if (isTargetMatch(url, options->tracePropagationTargets())) {
    std::string baggage;
    if (auto tracer = DozidiTracer::getTracer(parent)) {
      if (auto context = DozidiTraceContext::initWithTracer(*tracer, *scope, options)) {
        // A baggage header the request already carries is merged with the trace's entries;
        // otherwise the cached plain header is used.
        if (auto existing = request.valueForHTTPHeaderField(kBaggageHeader)) {
          baggage = context->toBaggage().toHTTPHeaderWithOriginalBaggage(DozidiSerialization::decodeBaggage(*existing));
        } else {
          baggage = plainBaggageHeader(*context);
        }
      }
    }
    // The trace header is set whenever the URL matches a target; baggage is added only if a tracer
    // and trace context produced one.
    request.setValue(span->toTraceHeader().value(), kTraceHeader);
    if (!baggage.empty()) request.setValue(baggage, kBaggageHeader);
    // The request was edited as a copy, so it must be written back for the headers to be sent.
    task.setCurrentRequest(std::move(request));
  } else {
    DOZIDI_LOG_DEBUG("Not adding trace_id and baggage headers for " + url.absoluteString());
  }

  DOZIDI_LOG_DEBUG("DozidiNetworkTracker automatically started HTTP span for sessionTask: " +
                   span->context()->spanDescription().value_or(""));
  // The state hook takes this span off the task to finish it.
  task.setAssociatedObject(spanKey(), span);
}

void DozidiNetworkTracker::urlSessionTaskSetState(URLSessionTask& task, State newState) {
  // Each feature needs this hook, so it returns only when all three are off.
  if (!isNetworkTrackingEnabled() && !isNetworkBreadcrumbEnabled() && !isCaptureFailedRequestsEnabled()) return;
  // Entering the running state never ends a span.
  if (!isTaskSupported(task) || newState == State::Running) return;
  const foundation::URLRequest request = task.currentRequest();
  const foundation::URL& url = request.url();
  const std::string& method = request.httpMethod();
  if (url.absoluteString().empty()) return;
  // Unlike the resume hook, missing options do not stop this hook; only a request to the SDK's own
  // endpoint does.
  if (auto options = DozidiSDK::options(); options && isOwnRequest(url, *options)) return;

  // The task sends its change out of running once, and the next change only after this one is
  // stored: the old state read here tells whether this change ends the task's run.
  std::shared_ptr<DozidiSpan> span;
  bool wasRunning = false;
  {
    // The span is taken and cleared under the task's lock, so only one state change finishes it; a
    // later change finds null.
    std::lock_guard taskLock(task.objectLock());
    span = attachedSpan(task);
    task.setAssociatedObject(spanKey(), nullptr);
    wasRunning = task.state() == State::Running;
  }

  // Events and breadcrumbs are produced only when a run ends; a change from suspended to completed
  // finishes the span without them.
  if (wasRunning) {
    captureFailedRequests(task);
    addBreadcrumb(task, request);
    if (auto response = httpResponseOf(task); response && span) {
      // The status-code tag needs both an HTTP response and a span.
      span->setTagValue(std::to_string(response->statusCode()), "http.status_code");
    }
  }

  if (span) {
    span->setDataValue(method, "method");
    // Only the URL's path is recorded, without host or query.
    span->setDataValue(url.path(), "url");
    span->setDataValue("fetch", "type");
    span->finishWithStatus(statusForSessionTask(task, newState));
    DOZIDI_LOG_DEBUG("DozidiNetworkTracker finished HTTP span for sessionTask");
  }
}

bool DozidiNetworkTracker::isTargetMatch(const foundation::URL& url, const foundation::Array& targets) {
  const std::string& text = url.absoluteString();
  for (const auto& target : targets) {
    if (const auto* substring = target.string()) {
      if (text.find(*substring) != std::string::npos) return true;
    } else if (auto expression = dozidiObject<DozidiRegularExpression>(target)) {
      if (matchesPattern(text, *expression)) return true;
    }
  }
  return false;
}

void DozidiNetworkTracker::captureFailedRequests(const URLSessionTask& task) {
  if (!isCaptureFailedRequestsEnabled()) {
    DOZIDI_LOG_DEBUG("captureFailedRequestsEnabled is disabled, not capturing HTTP Client errors.");
    return;
  }
  auto anyResponse = task.response();
  if (!anyResponse) {
    DOZIDI_LOG_DEBUG("Request or Response are null, not capturing HTTP Client errors.");
    return;
  }
  auto response = std::dynamic_pointer_cast<foundation::HTTPURLResponse>(anyResponse);
  if (!response) {
    DOZIDI_LOG_DEBUG("Response isn't a known type, not capturing HTTP Client errors.");
    return;
  }
  auto options = DozidiSDK::options();
  const int statusCode = response->statusCode();
  // Without options there are no ranges, so nothing is captured.
  if (!options || !containsStatusCode(*options, statusCode)) {
    DOZIDI_LOG_DEBUG("Response status code isn't within the allowed ranges, not capturing HTTP Client errors.");
    return;
  }
  const foundation::URLRequest request = task.currentRequest();
  const foundation::URL& url = request.url();
  if (!isTargetMatch(url, options->failedRequestTargets())) {
    DOZIDI_LOG_DEBUG("Request url isn't within the request targets, not capturing HTTP Client errors.");
    return;
  }

  const std::string message = "HTTP Client Error with status code: " + std::to_string(statusCode);
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
  event->message = DozidiMessage::initWithFormatted(message);
  auto exception = DozidiException::initWithValue(message, "HTTPClientError");
  exception->mechanism = DozidiMechanism::initWithType("HTTPClientError");
  // The stack of the thread marked current is attached and flagged as a snapshot; if no thread is
  // marked current, the exception has no stack.
  if (auto client = DozidiSDK::currentHub()->getClient(); client && client->threadInspector()) {
    for (const auto& thread : client->threadInspector()->getCurrentThreads()) {
      if (thread->current.value_or(false)) {
        exception->stacktrace = thread->stacktrace;
        if (exception->stacktrace) exception->stacktrace->snapshot = true;
        break;
      }
    }
  }
  event->exceptions = std::vector<std::shared_ptr<DozidiException>>{exception};

  auto eventRequest = DozidiRequest::create();
  // The URL is rebuilt from scheme, host and path only, so any port is left out; query and
  // fragment are stored separately below.
  eventRequest->setUrl(url.scheme() + "://" + url.host().value_or("") + url.path());
  eventRequest->setMethod(request.httpMethod());
  eventRequest->setFragment(url.fragment());
  eventRequest->setQueryString(url.query());
  eventRequest->setBodySize(foundation::Number::fromInt64(task.countOfBytesSent()));
  if (const auto& headers = request.allHTTPHeaderFields(); !headers.empty()) {
    eventRequest->setHeaders(dictionaryOf(headers));
    // The Cookie request header is also stored on its own as the request's cookies.
    eventRequest->setCookies(headers.value("Cookie"));
  }
  event->request = eventRequest;

  foundation::Dictionary responseContext;
  responseContext.set("status_code", statusCode);
  if (const auto& headers = response->allHeaderFields(); !headers.empty()) {
    responseContext.set("headers", dictionaryOf(headers));
    if (auto cookies = headers.value("Set-Cookie")) responseContext.set("cookies", *cookies);
  }
  // A body size of zero is left out of the response context.
  if (const auto received = task.countOfBytesReceived(); received != 0) responseContext.set("body_size", received);
  event->context = foundation::Dictionary{{"response", std::move(responseContext)}};

  DozidiSDK::captureEvent(event);
}

bool DozidiNetworkTracker::containsStatusCode(const DozidiOptions& options, int statusCode) {
  for (const auto& range : options.failedRequestStatusCodes) {
    // With no ranges configured, no status code counts as failed.
    if (range.isInRange(statusCode)) return true;
  }
  return false;
}

void DozidiNetworkTracker::addBreadcrumbForSessionTask(const URLSessionTask& task) {
  addBreadcrumb(task, task.currentRequest());
}

void DozidiNetworkTracker::addBreadcrumb(const URLSessionTask& task, const foundation::URLRequest& request) {
  if (!isNetworkBreadcrumbEnabled()) return;
  auto crumb =
      DozidiBreadcrumb::initWithLevel(task.error() ? DozidiEventLevel::Error : DozidiEventLevel::Info, "http");
  crumb->type = "http";
  foundation::Dictionary data;
  data.set("url", request.url().absoluteString());
  data.set("method", request.httpMethod());
  data.set("request_body_size", task.countOfBytesSent());
  data.set("response_body_size", task.countOfBytesReceived());
  if (auto response = httpResponseOf(task)) {
    data.set("status_code", response->statusCode());
    data.set("reason", foundation::HTTPURLResponse::localizedStringForStatusCode(response->statusCode()));
  }
  crumb->data = std::move(data);
  DozidiSDK::addBreadcrumb(crumb);
}

int DozidiNetworkTracker::urlResponseStatusCode(const URLSessionTask& task) {
  auto response = httpResponseOf(task);
  // Without an HTTP response this gives -1, which maps to Undefined below.
  return response ? response->statusCode() : -1;
}

DozidiSpanStatus DozidiNetworkTracker::statusForSessionTask(const URLSessionTask& task, State state) {
  switch (state) {
    case State::Suspended: return DozidiSpanStatus::Aborted;
    case State::Canceling: return DozidiSpanStatus::Cancelled;
    case State::Completed:
      // A completed task with an error is UnknownError regardless of its status code; otherwise
      // the HTTP code decides.
      return task.error() ? DozidiSpanStatus::UnknownError
                          : spanStatusForHttpResponseStatusCode(urlResponseStatusCode(task));
    // Running, and any state not listed, gives Undefined.
    default: return DozidiSpanStatus::Undefined;
  }
}

bool DozidiNetworkTracker::isTaskSupported(const URLSessionTask& task) {
  return task.isDataTask() || task.isDownloadTask();
}

DozidiSpanStatus DozidiNetworkTracker::spanStatusForHttpResponseStatusCode(int statusCode) {
  // For example, 204 gives Ok, 404 gives NotFound, and 502, which has no case, gives Undefined.
  if (statusCode >= 200 && statusCode < 300) return DozidiSpanStatus::Ok;
  switch (statusCode) {
    case 400: return DozidiSpanStatus::InvalidArgument;
    case 401: return DozidiSpanStatus::Unauthenticated;
    case 403: return DozidiSpanStatus::PermissionDenied;
    case 404: return DozidiSpanStatus::NotFound;
    case 409: return DozidiSpanStatus::Aborted;
    case 429: return DozidiSpanStatus::ResourceExhausted;
    case 500: return DozidiSpanStatus::InternalError;
    case 501: return DozidiSpanStatus::Unimplemented;
    case 503: return DozidiSpanStatus::Unavailable;
    case 504: return DozidiSpanStatus::DeadlineExceeded;
    default: return DozidiSpanStatus::Undefined;
  }
}

bool DozidiNetworkTracker::isOwnRequest(const foundation::URL& url, const DozidiOptions& options) {
  const auto& dsn = options.parsedDsn();
  if (!dsn) return false;
  const auto service = serviceEndpoint(dsn);
  if (!service->basePath || service->host.empty() || portOrDefault(url) != service->port) return false;
  const auto host = url.host();
  // Only the request's letter is lowered, since the service host was lowercased when the endpoint
  // was made.
  const auto sameLetter = [](char a, char b) { return foundation::lowercasedCharacter(a) == b; };
  if (!host || !std::equal(host->begin(), host->end(), service->host.begin(), service->host.end(), sameLetter)) {
    return false;
  }
  // Compared on whole path components, so "/api/4" does not take in "/api/42".
  const std::string& base = *service->basePath;
  const std::string path = url.path();
  // With base "/api/4", both "/api/4" and "/api/4/store/" count as the service's own.
  return path.compare(0, base.size(), base) == 0 && (path.size() == base.size() || path[base.size()] == '/');
}
