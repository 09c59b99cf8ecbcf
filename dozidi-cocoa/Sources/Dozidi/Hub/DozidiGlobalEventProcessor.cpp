/*
 * Keeps a process-wide ordered list of event processors behind a mutex: adding appends, clearing
 * empties it, and readers get a copy.
 */
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiGlobalEventProcessor.h"

#include "platform/foundation/NeverDestroyed.h"

DozidiGlobalEventProcessor& DozidiGlobalEventProcessor::shared() {
  static foundation::NeverDestroyed<DozidiGlobalEventProcessor> instance;
  return *instance;
}

void DozidiGlobalEventProcessor::addEventProcessor(DozidiEventProcessor processor) {
  // Empty std::function values are dropped, so every stored processor can be called.
  if (!processor) return;
  std::lock_guard lock(lock_);
  processors_.push_back(std::move(processor));
}

void DozidiGlobalEventProcessor::removeAllProcessors() {
  std::lock_guard lock(lock_);
  processors_.clear();
}

std::vector<DozidiEventProcessor> DozidiGlobalEventProcessor::processors() const {
  std::lock_guard lock(lock_);
  return processors_;
}
