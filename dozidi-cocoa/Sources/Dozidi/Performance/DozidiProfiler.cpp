/*
 * Forwards profiling calls to one process-wide backend that can be replaced. With no backend
 * installed, every call does nothing. The running flag is separate and set only through
 * setRunning; the frames tracker reads it to decide whether to keep profiling intervals.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiProfiler.h"

#include <atomic>
#include <mutex>

#include "platform/foundation/NeverDestroyed.h"

namespace {

std::atomic<bool> gRunning{false};

std::mutex& backendLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<DozidiProfilerBackend>& backendSlot() {
  static foundation::NeverDestroyed<std::shared_ptr<DozidiProfilerBackend>> backend;
  return *backend;
}

// Copies the backend under the lock and calls it afterwards, so a backend call never holds the
// lock and the backend stays alive during the call even if it is replaced meanwhile.
std::shared_ptr<DozidiProfilerBackend> backend() {
  std::lock_guard lock(backendLock());
  return backendSlot();
}

}  // namespace

void DozidiProfiler::startForSpanID(const DozidiSpanId& spanId, const std::shared_ptr<DozidiHub>& hub) {
  if (auto b = backend()) b->startForSpanID(spanId, hub);
}

void DozidiProfiler::stopProfilingSpan(const DozidiSpanId& spanId) {
  if (auto b = backend()) b->stopProfilingSpan(spanId);
}

void DozidiProfiler::linkTransaction(const DozidiTransaction& transaction) {
  if (auto b = backend()) b->linkTransaction(transaction);
}

void DozidiProfiler::dropTransaction(const DozidiSpanId& spanId) {
  if (auto b = backend()) b->dropTransaction(spanId);
}

bool DozidiProfiler::isRunning() { return gRunning.load(std::memory_order_acquire); }

void DozidiProfiler::setRunning(bool running) { gRunning.store(running, std::memory_order_release); }

void DozidiProfiler::setBackend(std::shared_ptr<DozidiProfilerBackend> backend) {
  std::lock_guard lock(backendLock());
  backendSlot() = std::move(backend);
}

void DozidiProfiler::setBackendIfNone(const std::function<std::shared_ptr<DozidiProfilerBackend>()>& make) {
  std::lock_guard lock(backendLock());
  // Calls make only when no backend is installed, under the lock, so two callers cannot both
  // install one.
  if (!backendSlot()) backendSlot() = make();
}
