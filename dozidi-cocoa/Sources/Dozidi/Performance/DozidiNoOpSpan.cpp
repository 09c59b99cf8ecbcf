/*
 * Gives one shared span with empty trace and span ids and an undecided sampling decision, which
 * the tracer hands back for children started after it has finished. The span records nothing, but
 * it still keeps the start and end timestamps it is given, under its lock, so concurrent callers
 * of the one shared instance read whole values.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiNoOpSpan.h"

#include "platform/foundation/NeverDestroyed.h"

DozidiNoOpSpan::DozidiNoOpSpan()
    : context_(DozidiSpanContext::initWithTraceId(DozidiId::empty(), DozidiSpanId::empty(), std::nullopt, "",
                                                  DozidiSampleDecision::Undecided)) {}

std::shared_ptr<DozidiNoOpSpan> DozidiNoOpSpan::shared() {
  // Made on first use and never destroyed, so every caller gets the same instance.
  static const foundation::NeverDestroyed<std::shared_ptr<DozidiNoOpSpan>> instance(new DozidiNoOpSpan());
  return *instance;
}

std::optional<foundation::Date> DozidiNoOpSpan::timestamp() const {
  std::lock_guard lock(lock_);
  return timestamp_;
}

void DozidiNoOpSpan::setTimestamp(std::optional<foundation::Date> timestamp) {
  std::lock_guard lock(lock_);
  timestamp_ = timestamp;
}

std::optional<foundation::Date> DozidiNoOpSpan::startTimestamp() const {
  std::lock_guard lock(lock_);
  return startTimestamp_;
}

void DozidiNoOpSpan::setStartTimestamp(std::optional<foundation::Date> startTimestamp) {
  std::lock_guard lock(lock_);
  startTimestamp_ = startTimestamp;
}
