/*
 * Keeps spans started by name alive in a map keyed by span id until they are finished, and keeps a
 * separate stack of active spans so that a new span becomes a child of the innermost active one.
 * With no active span, a new transaction is started through the current hub and bound to the scope
 * when none is bound, or when the bound one is a user-interaction transaction, which is cancelled
 * first. One lock guards the map and another guards the stack, and each method holds at most one
 * of them at a time. The measure methods run start, activate and finish in that order.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiPerformanceTracker.h"

#include <algorithm>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/DozidiUIEventTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "platform/foundation/NeverDestroyed.h"

// The function-local static is built once on the first call; later calls return the same pointer.
std::shared_ptr<DozidiPerformanceTracker> DozidiPerformanceTracker::shared() {
  // Never destroyed: transactions started by it may finish while the process exits.
  static foundation::NeverDestroyed<std::shared_ptr<DozidiPerformanceTracker>> tracker(create());
  return *tracker;
}

// The tracker hands out weak_from_this to tracers, so it must be owned by a shared_ptr, which this
// returns.
std::shared_ptr<DozidiPerformanceTracker> DozidiPerformanceTracker::create() {
  return std::shared_ptr<DozidiPerformanceTracker>(new DozidiPerformanceTracker());
}

std::shared_ptr<DozidiPerformanceTracker> makePerformanceTrackerForTesting() { return DozidiPerformanceTracker::create(); }

DozidiSpanId DozidiPerformanceTracker::startSpanWithName(const std::string& name, const std::string& operation) {
  return startSpanWithName(name, DozidiTransactionNameSource::Custom, operation);
}

DozidiSpanId DozidiPerformanceTracker::startSpanWithName(const std::string& name,
                                                         DozidiTransactionNameSource nameSource,
                                                         const std::string& operation) {
  std::shared_ptr<DozidiSpan> active;
  {
    std::lock_guard lock(stackLock_);
    if (!activeSpanStack_.empty()) active = activeSpanStack_.back();
  }
  // A child gets the name as its description and ignores nameSource; only a transaction uses it.
  auto span = active ? active->startChildWithOperation(operation, name) : startTransaction(name, nameSource, operation);
  // The do-nothing span (a finished parent) carries the empty id: nothing to register.
  if (!span || span->context()->spanId() == DozidiSpanId::empty()) {
    // The empty id returned here finds nothing in spans_, so activateSpan still runs its block,
    // and finishSpan does nothing.
    DOZIDI_LOG_ERROR("startSpanWithName:operation: spanId is nil.");
    return DozidiSpanId::empty();
  }
  const auto spanId = span->context()->spanId();
  std::lock_guard lock(spansLock_);
  // The map's reference keeps the span alive until finishSpan removes it.
  spans_[spanId] = std::move(span);
  return spanId;
}

std::shared_ptr<DozidiSpan> DozidiPerformanceTracker::startTransaction(const std::string& name,
                                                                       DozidiTransactionNameSource nameSource,
                                                                       const std::string& operation) {
  auto hub = DozidiSDK::currentHub();
  // Without a hub this returns null, which startSpanWithName logs and turns into the empty id.
  if (!hub) return nullptr;
  auto context = DozidiTransactionContext::initWithName(name, nameSource, operation);
  std::shared_ptr<DozidiSpan> started;
  hub->scope()->useSpan([&](const std::shared_ptr<DozidiSpan>& bound) {
    bool bindToScope = !bound;
    // A user-interaction transaction gives way to the screen that the interaction opened.
    if (bound && DozidiUIEventTracker::isUIEventOperation(bound->context()->operation())) {
      bound->finishWithStatus(DozidiSpanStatus::Cancelled);
      bindToScope = true;
    }
    auto tracer = hub->startTransactionWithContext(context, bindToScope, foundation::Dictionary(), true);
    // The tracer gets a weak reference to the tracker, through which activeSpanForTracer can
    // supply the current parent.
    if (tracer) tracer->setDelegate(weak_from_this());
    started = std::move(tracer);
  });
  return started;
}

void DozidiPerformanceTracker::activateSpan(const DozidiSpanId& spanId, const std::function<void()>& block) {
  auto span = getSpan(spanId);
  if (span) {
    std::lock_guard lock(stackLock_);
    // The lock is released before the block runs, so the block may start, push or pop spans
    // itself.
    activeSpanStack_.push_back(span);
  }
  if (block) block();
  // Removes this span's latest entry rather than popping the top, so an entry the block pushed and
  // left behind stays on the stack.
  if (span) removeActiveSpan(span);
}

void DozidiPerformanceTracker::measureSpanWithDescription(const std::string& description, const std::string& operation,
                                                          const std::function<void()>& block) {
  measureSpanWithDescription(description, DozidiTransactionNameSource::Custom, operation, block);
}

void DozidiPerformanceTracker::measureSpanWithDescription(const std::string& description,
                                                          DozidiTransactionNameSource nameSource,
                                                          const std::string& operation,
                                                          const std::function<void()>& block) {
  const auto spanId = startSpanWithName(description, nameSource, operation);
  activateSpan(spanId, block);
  finishSpan(spanId);
}

void DozidiPerformanceTracker::measureSpanWithDescription(const std::string& description, const std::string& operation,
                                                          const DozidiSpanId& parentSpanId,
                                                          const std::function<void()>& block) {
  measureSpanWithDescription(description, DozidiTransactionNameSource::Custom, operation, parentSpanId, block);
}

void DozidiPerformanceTracker::measureSpanWithDescription(const std::string& description,
                                                          DozidiTransactionNameSource nameSource,
                                                          const std::string& operation,
                                                          const DozidiSpanId& parentSpanId,
                                                          const std::function<void()>& block) {
  // The parent is active while the inner measure starts its span, which makes the new span its
  // child; with an unknown parent id the span goes under whatever is already active, or starts a
  // transaction.
  activateSpan(parentSpanId, [&] { measureSpanWithDescription(description, nameSource, operation, block); });
}

std::optional<DozidiSpanId> DozidiPerformanceTracker::activeSpanId() {
  std::lock_guard lock(stackLock_);
  if (activeSpanStack_.empty()) return std::nullopt;
  return activeSpanStack_.back()->context()->spanId();
}

bool DozidiPerformanceTracker::pushActiveSpan(const DozidiSpanId& spanId) {
  auto span = getSpan(spanId);
  // Returns false for an unknown id, so a caller can tell that no matching popActiveSpan is
  // needed.
  if (!span) return false;
  std::lock_guard lock(stackLock_);
  activeSpanStack_.push_back(std::move(span));
  return true;
}

void DozidiPerformanceTracker::popActiveSpan() {
  std::lock_guard lock(stackLock_);
  // Popping an empty stack does nothing.
  if (!activeSpanStack_.empty()) activeSpanStack_.pop_back();
}

void DozidiPerformanceTracker::removeActiveSpan(const std::shared_ptr<DozidiSpan>& span) {
  std::lock_guard lock(stackLock_);
  auto found = std::find(activeSpanStack_.rbegin(), activeSpanStack_.rend(), span);
  // Searching from the back erases the newest occurrence: with stack [A, B, A], found points at
  // index 2, and std::next(found).base() is the forward iterator to that same index 2.
  if (found != activeSpanStack_.rend()) activeSpanStack_.erase(std::next(found).base());
}

void DozidiPerformanceTracker::finishSpan(const DozidiSpanId& spanId) { finishSpan(spanId, DozidiSpanStatus::Ok); }

void DozidiPerformanceTracker::finishSpan(const DozidiSpanId& spanId, DozidiSpanStatus status) {
  std::shared_ptr<DozidiSpan> span;
  {
    std::lock_guard lock(spansLock_);
    auto found = spans_.find(spanId);
    if (found == spans_.end()) return;
    // The span leaves the map under the lock, so a second finish of the same id returns at the
    // lookup, and finishWithStatus runs once, outside the lock.
    span = std::move(found->second);
    spans_.erase(found);
  }
  span->finishWithStatus(status);
}

bool DozidiPerformanceTracker::isSpanAlive(const DozidiSpanId& spanId) {
  std::lock_guard lock(spansLock_);
  return spans_.count(spanId) != 0;
}

std::shared_ptr<DozidiSpan> DozidiPerformanceTracker::getSpan(const DozidiSpanId& spanId) {
  std::lock_guard lock(spansLock_);
  auto found = spans_.find(spanId);
  return found == spans_.end() ? nullptr : found->second;
}

// The tracer argument is not used: every tracer gets the innermost active span, or null when the
// stack is empty.
std::shared_ptr<DozidiSpan> DozidiPerformanceTracker::activeSpanForTracer(DozidiTracer&) {
  std::lock_guard lock(stackLock_);
  return activeSpanStack_.empty() ? nullptr : activeSpanStack_.back();
}
