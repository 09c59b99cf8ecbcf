/*
 * Routes captures, sessions, transactions, breadcrumbs and integration records from callers to the
 * bound client and the hub's scope. Each path first copies the client under clientLock_, and does
 * nothing or returns DozidiId::empty() when none is bound. The current session lives under
 * sessionLock_, together with a crashed session handed over by keepUnstoredCrashedSession and not
 * yet on disk. Each change to the current session first tries to store that crashed one, and
 * writes the new state only once it is stored. Where both locks are held, sessionLock_ is taken
 * before clientLock_. The scope is made lazily under scopeLock_, and integrations are recorded
 * under integrationsLock_.
 */
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"

#include <algorithm>
#include <utility>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiBaseIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiProfilesSampler.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTracer.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTracesSampler.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTransaction.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/Profiling/DozidiSamplingProfilerBackend.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiFoundationHelpers.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"

DozidiHub::DozidiHub(std::shared_ptr<DozidiClient> client, std::shared_ptr<DozidiScope> scope,
                     std::shared_ptr<DozidiCrashWrapper> crashWrapper,
                     std::shared_ptr<DozidiCurrentDateProvider> currentDateProvider)
    : client_(std::move(client)),
      scope_(std::move(scope)),
      crashWrapper_(std::move(crashWrapper)),
      currentDateProvider_(std::move(currentDateProvider)) {
  // Samplers are made only here, from the options of the client passed in; bindClient does not
  // replace them. Without a client or options, tracesSampler_ stays null and every transaction
  // started is unsampled.
  if (client_ && client_->options()) {
    tracesSampler_ = std::make_shared<DozidiTracesSampler>(client_->options());
    if (client_->options()->isProfilingEnabled()) {
      profilesSampler_ = std::make_shared<DozidiProfilesSampler>(client_->options());
      // The sampling profiler backend is installed only when profiling is enabled.
      DozidiSamplingProfilerBackend::install();
    }
  }
}

std::shared_ptr<DozidiHub> DozidiHub::initWithClient(std::shared_ptr<DozidiClient> client,
                                                     std::shared_ptr<DozidiScope> scope) {
  return initWithClient(std::move(client), std::move(scope), DozidiCrashWrapper::sharedInstance(),
                        DozidiDefaultCurrentDateProvider::sharedInstance());
}

std::shared_ptr<DozidiHub> DozidiHub::initWithClient(std::shared_ptr<DozidiClient> client,
                                                     std::shared_ptr<DozidiScope> scope,
                                                     std::shared_ptr<DozidiCrashWrapper> crashWrapper,
                                                     std::shared_ptr<DozidiCurrentDateProvider> currentDateProvider) {
  // Owned by a shared_ptr from the start, which startTransaction's shared_from_this requires.
  return std::shared_ptr<DozidiHub>(
      new DozidiHub(std::move(client), std::move(scope), std::move(crashWrapper), std::move(currentDateProvider)));
}

std::shared_ptr<DozidiClient> DozidiHub::getClient() const {
  std::lock_guard lock(clientLock_);
  return client_;
}

// Later getters see the new client. A null argument unbinds it, and captures then return empty
// ids.
void DozidiHub::bindClient(std::shared_ptr<DozidiClient> client) {
  std::lock_guard lock(clientLock_);
  client_ = std::move(client);
}

// The client is read before scopeLock_ is taken, so the two locks are never held together here.
// The first scope is sized by the client's maxBreadcrumbs, or default-sized with no client, and
// later binds do not resize it.
std::shared_ptr<DozidiScope> DozidiHub::scope() {
  auto client = getClient();
  std::lock_guard lock(scopeLock_);
  if (!scope_) {
    scope_ = client ? DozidiScope::create(static_cast<std::int64_t>(client->options()->maxBreadcrumbs))
                    : DozidiScope::create();
  }
  return scope_;
}

void DozidiHub::configureScope(const std::function<void(DozidiScope&)>& block) {
  // With no client the block is skipped and no scope is created.
  if (!block || !getClient()) return;
  // The block runs outside every hub lock: it may call back into the hub.
  auto theScope = scope();
  block(*theScope);
}

void DozidiHub::setUser(std::shared_ptr<DozidiUser> user) { scope()->setUser(std::move(user)); }

DozidiId DozidiHub::captureEvent(std::shared_ptr<DozidiEvent> event) { return captureEvent(std::move(event), *scope()); }

DozidiId DozidiHub::captureEvent(std::shared_ptr<DozidiEvent> event, const DozidiScope& scope,
                                 const DozidiEnvelopeItems& additionalEnvelopeItems) {
  auto client = getClient();
  return client ? client->captureEvent(std::move(event), scope, additionalEnvelopeItems) : DozidiId::empty();
}

DozidiId DozidiHub::captureMessage(const std::string& message) { return captureMessage(message, *scope()); }

DozidiId DozidiHub::captureMessage(const std::string& message, const DozidiScope& scope) {
  auto client = getClient();
  return client ? client->captureMessage(message, scope) : DozidiId::empty();
}

DozidiId DozidiHub::captureError(const foundation::Error& error) { return captureError(error, *scope()); }

// With a live session, the client gets a callback that bumps the session's error count and returns
// a copy of the session. With no session, the plain overload is used.
DozidiId DozidiHub::captureError(const foundation::Error& error, const DozidiScope& scope) {
  auto client = getClient();
  if (!client) return DozidiId::empty();
  if (!session()) return client->captureError(error, scope);
  return client->captureError(error, scope, [this] { return incrementSessionErrors(); });
}

DozidiId DozidiHub::captureException(const DozidiNSException& exception) {
  return captureException(exception, *scope());
}

DozidiId DozidiHub::captureException(const DozidiNSException& exception, const DozidiScope& scope) {
  auto client = getClient();
  if (!client) return DozidiId::empty();
  if (!session()) return client->captureException(exception, scope);
  return client->captureException(exception, scope, [this] { return incrementSessionErrors(); });
}

DozidiId DozidiHub::captureTransaction(const std::shared_ptr<DozidiTransaction>& transaction, const DozidiScope& scope,
                                       const DozidiEnvelopeItems& additionalEnvelopeItems) {
  // A transaction counts as sampled only when it has a trace whose context says Yes. Any other
  // decision, or a missing trace, records one lost transaction for sample rate and sends nothing.
  if (!transaction) return DozidiId::empty();
  auto client = getClient();
  const bool sampled = transaction->trace() && transaction->trace()->context()->sampled() == DozidiSampleDecision::Yes;
  if (!sampled) {
    if (client) client->recordLostEvent(DozidiDataCategory::Transaction, DozidiDiscardReason::SampleRate);
    return DozidiId::empty();
  }
  return captureEvent(transaction, scope, additionalEnvelopeItems);
}

std::shared_ptr<DozidiTracer> DozidiHub::startTransactionWithName(const std::string& name, const std::string& operation,
                                                                  bool bindToScope) {
  return startTransactionWithName(name, DozidiTransactionNameSource::Custom, operation, bindToScope);
}

std::shared_ptr<DozidiTracer> DozidiHub::startTransactionWithName(const std::string& name,
                                                                  DozidiTransactionNameSource nameSource,
                                                                  const std::string& operation, bool bindToScope) {
  return startTransactionWithContext(DozidiTransactionContext::initWithName(name, nameSource, operation), bindToScope,
                                     foundation::Dictionary());
}

std::shared_ptr<DozidiTracer> DozidiHub::startTransactionWithContext(
    std::shared_ptr<DozidiTransactionContext> context, bool bindToScope,
    std::optional<foundation::Dictionary> customSamplingContext, bool waitForChildren) {
  return startTransaction(std::move(context), bindToScope, std::move(customSamplingContext), waitForChildren, 0.0,
                          nullptr);
}

std::shared_ptr<DozidiTracer> DozidiHub::startTransactionWithContext(
    std::shared_ptr<DozidiTransactionContext> context, bool bindToScope,
    std::optional<foundation::Dictionary> customSamplingContext, double idleTimeout,
    std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueueWrapper) {
  return startTransaction(std::move(context), bindToScope, std::move(customSamplingContext), true, idleTimeout,
                          std::move(dispatchQueueWrapper));
}

std::shared_ptr<DozidiTracer> DozidiHub::startTransaction(
    std::shared_ptr<DozidiTransactionContext> context, bool bindToScope,
    std::optional<foundation::Dictionary> customSamplingContext, bool waitForChildren, double idleTimeout,
    std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueueWrapper) {
  // Decides sampling, writes the decision and rate onto context, then builds a tracer that refers
  // back to this hub.
  if (!context) return nullptr;
  const DozidiSamplingContext samplingContext(context, customSamplingContext.value_or(foundation::Dictionary()));
  // Without a traces sampler, the decision is No with no rate.
  const DozidiTracesSamplerDecision tracesDecision =
      tracesSampler_ ? tracesSampler_->sample(samplingContext)
                     : DozidiTracesSamplerDecision{DozidiSampleDecision::No, std::nullopt};
  context->setSampled(tracesDecision.decision);
  context->setSampleRate(tracesDecision.sampleRate);
  std::optional<DozidiProfilesSamplerDecision> profilesDecision;
  // The profile sampler sees the traces decision as well as the context. With no profile sampler,
  // the tracer gets no profile decision.
  if (profilesSampler_) profilesDecision = profilesSampler_->sample(samplingContext, tracesDecision);

  // Only with a dispatch queue wrapper are idleTimeout and the wrapper passed on. The overload
  // taking waitForChildren passes 0.0 and null, so it takes the second branch.
  auto tracer = dispatchQueueWrapper
                    ? DozidiTracer::initWithTransactionContext(context, shared_from_this(), profilesDecision,
                                                               waitForChildren, idleTimeout, dispatchQueueWrapper)
                    : DozidiTracer::initWithTransactionContext(context, shared_from_this(), profilesDecision,
                                                               waitForChildren);
  // Binding sets the tracer as the scope's span; the caller still gets the tracer either way.
  if (bindToScope) scope()->setSpan(tracer);
  return tracer;
}

void DozidiHub::captureCrashEvent(std::shared_ptr<DozidiEvent> event) { captureCrashEvent(std::move(event), *scope()); }

bool DozidiHub::captureCrashEvent(std::shared_ptr<DozidiEvent> event, const DozidiScope& scope) {
  // Returns false only when a send paired with a crashed session fails. Every other path returns
  // true, except the last, which reports whether the client gave back an id.
  if (!event) return true;
  event->isCrashEvent = true;
  auto client = getClient();
  if (!client) return true;
  if (client->options()->enableAutoSessionTracking) {
    const auto& fileManager = client->fileManager();
    // A crashed session on disk is preferred. The in-memory one is read only when none is on disk,
    // and the lock is released before sending.
    auto crashed = fileManager->readCrashedSession();
    const bool stored = crashed != nullptr;
    if (!stored) {
      std::lock_guard lock(sessionLock_);
      crashed = unstoredCrashedSession_;
    }
    if (crashed) {
      // The crashed session goes with the event: it is kept for the next try when the event is.
      if (!client->captureCrashEvent(std::move(event), *crashed, scope)) return false;
      if (stored) {
        fileManager->deleteCrashedSession();
        return true;
      }
      // Sent from memory: the previous run's session in "session.current" has had its end.
      std::lock_guard lock(sessionLock_);
      // Between the two lock holds, another thread may have stored or replaced the pending
      // session. Only the same object is cleared, so a newer one is kept.
      if (unstoredCrashedSession_ == crashed) {
        unstoredCrashedSession_.reset();
        crashWrapper_->keepLastLaunchCrash(false);
        // The file is overwritten with the current session, or deleted when there is no current
        // session or writing fails.
        if (!session_ || !fileManager->storeCurrentSession(*session_)) fileManager->deleteCurrentSession();
      }
      return true;
    }
  }
  // Either there is no crashed session or tracking is off, so the event is sent alone.
  return client->captureCrashEvent(std::move(event), scope).has_value();
}

void DozidiHub::captureUserFeedback(const DozidiUserFeedback& userFeedback) {
  if (auto client = getClient()) client->captureUserFeedback(userFeedback);
}

void DozidiHub::captureEnvelope(std::shared_ptr<const DozidiEnvelope> envelope) {
  auto client = getClient();
  if (!client || !envelope) return;
  client->captureEnvelope(updateSessionState(std::move(envelope)));
}

// Scans every item of type "event", reading its level from the serialized bytes. Any one level
// above Warning is enough, so two such events still add one error, not two.
std::shared_ptr<const DozidiEnvelope> DozidiHub::updateSessionState(std::shared_ptr<const DozidiEnvelope> envelope) {
  bool hasError = false;
  for (const auto& item : envelope->items()) {
    if (item->header().type != "event") continue;
    const auto& data = item->data();
    const auto level = DozidiSerialization::levelFromData(data.bytes());
    if (level > DozidiEventLevel::Warning) hasError = true;
  }
  if (!hasError) return envelope;
  auto copy = incrementSessionErrors();
  // With no current session, the envelope goes out unchanged.
  if (!copy) return envelope;
  auto items = envelope->items();
  items.push_back(DozidiEnvelopeItem::initWithSession(*copy));
  // Builds a new envelope with the same header; the caller's envelope is untouched. The added
  // session item is a copy taken at the time of the increment.
  return std::make_shared<const DozidiEnvelope>(envelope->header(), std::move(items));
}

void DozidiHub::flush(double timeout) {
  if (auto client = getClient()) client->flush(timeout);
}

std::shared_ptr<DozidiSession> DozidiHub::session() const {
  std::lock_guard lock(sessionLock_);
  return session_;
}

void DozidiHub::startSession() {
  auto client = getClient();
  auto options = client ? client->options() : nullptr;
  // Needs a client whose options carry a release name; otherwise it logs and changes nothing.
  if (!options || !options->releaseName) {
    DOZIDI_LOG_ERROR("No option or release to start a session.");
    return;
  }
  // The scope is fetched before sessionLock_ is taken, keeping scopeLock_ and sessionLock_ apart.
  auto theScope = scope();
  std::shared_ptr<DozidiSession> previous;
  {
    std::lock_guard lock(sessionLock_);
    previous = session_;
    session_ = DozidiSession::initWithReleaseName(*options->releaseName);
    if (options->environment) session_->setEnvironment(options->environment);
    theScope->applyToSession(*session_);
    // The new session is written to disk only once any pending crashed session is stored. If
    // storing that fails, the file is left alone and the crashed session stays pending.
    if (settleUnstoredCrashedSessionLocked(*client->fileManager())) (void)client->fileManager()->storeCurrentSession(*session_);
    captureSession(session_);
  }
  // The previous session ends as exited at the provider's current date and is sent after the lock
  // is released.
  if (previous) {
    previous->endSessionExitedWithTimestamp(currentDateProvider_->date());
    captureSession(previous);
  }
}

void DozidiHub::endSession() { endSessionWithTimestamp(currentDateProvider_->date()); }

void DozidiHub::endSessionWithTimestamp(foundation::Date timestamp) {
  std::shared_ptr<DozidiSession> current;
  {
    std::lock_guard lock(sessionLock_);
    // session_ is emptied under the lock, so each session is ended and sent by one caller only.
    current = std::move(session_);
    session_ = nullptr;
    // session.current is deleted only when no crashed session is left pending.
    if (auto client = getClient(); client && settleUnstoredCrashedSessionLocked(*client->fileManager()))
      client->fileManager()->deleteCurrentSession();
  }
  if (!current) {
    DOZIDI_LOG_DEBUG("No session to end with timestamp.");
    return;
  }
  current->endSessionExitedWithTimestamp(timestamp);
  captureSession(current);
}

void DozidiHub::closeCachedSessionWithTimestamp(std::optional<foundation::Date> timestamp) {
  auto client = getClient();
  if (client) {
    std::lock_guard lock(sessionLock_);
    // When a pending crashed session can't be stored, the cached file is left untouched and
    // nothing is sent.
    if (!settleUnstoredCrashedSessionLocked(*client->fileManager())) {
      DOZIDI_LOG_DEBUG("The cached session ended as crashed and waits to be stored.");
      return;
    }
  }
  auto cached = client ? client->fileManager()->readCurrentSession() : nullptr;
  if (!cached) {
    DOZIDI_LOG_DEBUG("No cached session to close.");
    return;
  }
  DOZIDI_LOG_DEBUG("A cached session was found.");
  // After a crash in the last launch, the cached session is left in place, neither ended nor
  // deleted.
  if (crashWrapper_->crashedLastLaunch()) return;
  if (timestamp) {
    DOZIDI_LOG_DEBUG("Closing cached session as exited.");
    cached->endSessionExitedWithTimestamp(*timestamp);
  } else {
    DOZIDI_LOG_DEBUG("No timestamp to close session was provided. Closing as abnormal. Using session's start time " +
                     dozidi_toIso8601String(cached->started()));
    // With no timestamp given, the session ends as abnormal at its own start time.
    cached->endSessionAbnormalWithTimestamp(cached->started());
  }
  // The file is deleted before sending. The client is called directly, so this path logs no
  // session status.
  client->fileManager()->deleteCurrentSession();
  client->captureSession(*cached);
}

void DozidiHub::captureSession(const std::shared_ptr<DozidiSession>& session) {
  if (!session) return;
  auto client = getClient();
  if (!client) return;
  // The session is serialized for the log only when both the options and the logger are at debug
  // level.
  if (client->options()->diagnosticLevel == DozidiEventLevel::Debug && DozidiLog::willLog(DozidiEventLevel::Debug)) {
    if (auto data = DozidiSerialization::dataWithJSONObject(session->serialize(), nullptr)) {
      DOZIDI_LOG_DEBUG("Capturing session with status: " +
                       data->bytes());
    }
  }
  client->captureSession(*session);
}

// The error count grows under the lock and is written to disk once any pending crashed session is
// stored. The caller gets a copy, so later increments don't change what it sends.
std::shared_ptr<DozidiSession> DozidiHub::incrementSessionErrors() {
  std::lock_guard lock(sessionLock_);
  if (!session_) return nullptr;
  session_->incrementErrors();
  if (auto client = getClient(); client && settleUnstoredCrashedSessionLocked(*client->fileManager()))
    (void)client->fileManager()->storeCurrentSession(*session_);
  return session_->copy();
}

// Held in memory only. It is written on the next successful settle or sent with the next crash
// event, whichever comes first.
void DozidiHub::keepUnstoredCrashedSession(std::shared_ptr<DozidiSession> crashed) {
  std::lock_guard lock(sessionLock_);
  unstoredCrashedSession_ = std::move(crashed);
}

// Callers hold sessionLock_. Returns true when nothing is pending or the pending session is now
// stored. False leaves it pending for the next call.
bool DozidiHub::settleUnstoredCrashedSessionLocked(DozidiFileManager& fileManager) {
  if (!unstoredCrashedSession_) return true;
  if (!fileManager.storeCrashedSession(*unstoredCrashedSession_)) return false;
  unstoredCrashedSession_.reset();
  crashWrapper_->keepLastLaunchCrash(false);
  // Stored as crashed: the previous run's session is no longer needed in "session.current".
  fileManager.deleteCurrentSession();
  return true;
}

void DozidiHub::addBreadcrumb(std::shared_ptr<DozidiBreadcrumb> crumb) {
  auto client = getClient();
  // A maxBreadcrumbs of 0 turns breadcrumbs off before beforeBreadcrumb runs.
  if (!client || client->options()->maxBreadcrumbs == 0) return;
  // beforeBreadcrumb may change the crumb, or return null to drop it.
  if (client->options()->beforeBreadcrumb) crumb = client->options()->beforeBreadcrumb(crumb);
  if (!crumb) {
    DOZIDI_LOG_DEBUG("Discarded Breadcrumb in `beforeBreadcrumb`");
    return;
  }
  scope()->addBreadcrumb(crumb);
}

// Names go into a set, so a second integration under an existing name adds an instance but no new
// name.
void DozidiHub::addInstalledIntegration(std::shared_ptr<DozidiIntegration> integration, std::string name) {
  std::lock_guard lock(integrationsLock_);
  installedIntegrations_.push_back(std::move(integration));
  installedIntegrationNames_.insert(std::move(name));
}

bool DozidiHub::hasIntegration(const std::string& name) const {
  std::lock_guard lock(integrationsLock_);
  return installedIntegrationNames_.contains(name);
}

// Checks instances, not names. isKind runs on each recorded integration until one matches, with
// the lock held.
bool DozidiHub::isIntegrationInstalled(const std::function<bool(const DozidiIntegration&)>& isKind) const {
  std::lock_guard lock(integrationsLock_);
  return std::any_of(installedIntegrations_.begin(), installedIntegrations_.end(),
                     [&](const auto& integration) { return isKind(*integration); });
}

// Instances and names are cleared together; there is no way to remove a single integration.
void DozidiHub::removeAllIntegrations() {
  std::lock_guard lock(integrationsLock_);
  installedIntegrations_.clear();
  installedIntegrationNames_.clear();
}

// Returns a copy, so callers may iterate while integrations are added.
std::vector<std::shared_ptr<DozidiIntegration>> DozidiHub::installedIntegrations() const {
  std::lock_guard lock(integrationsLock_);
  return installedIntegrations_;
}

std::set<std::string> DozidiHub::installedIntegrationNames() const {
  std::lock_guard lock(integrationsLock_);
  return installedIntegrationNames_;
}
