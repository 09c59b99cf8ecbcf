/*
 * Keeps one list of timers across all clocks and turns each into an enqueue on its queue once its
 * clock's uptime reaches the deadline. schedule adds a timer and starts, once, a detached thread
 * that runs loop: it waits on the real-clock timer with the earliest deadline and calls fireDue
 * when that wait ends without a change. Manual-clock timers are skipped by that wait, so their
 * firing relies on a fireDue call made elsewhere. mutex_ guards timers_, changed_ and the thread
 * flag; schedule and wake set changed_ so the waiting thread rescans the list.
 */
#include "platform/dispatch/detail/TimerService.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/NeverDestroyed.h"

namespace dispatch::detail {
namespace {

// A manual clock fires its own timers when it advances; nothing needs to wait for it.
bool firesItsOwnTimers(const Clock* clock) { return dynamic_cast<const ManualClock*>(clock); }

}  // namespace

TimerService& TimerService::shared() {
  // Never destroyed: its thread may still be waiting when the process exits.
  static foundation::NeverDestroyed<TimerService> service;
  return *service;
}

void TimerService::schedule(Clock& clock, double deadline, std::shared_ptr<DispatchQueue> queue,
                            std::function<void()> block) {
  if (std::isinf(deadline)) return;  // never due: nothing to keep
  {
    std::lock_guard lock(mutex_);
    // The sequence number breaks ties between equal deadlines, so two timers due at the same time
    // run in the order they were scheduled.
    timers_.push_back(Timer{&clock, deadline, nextSequence_++, std::move(queue), std::move(block)});
    changed_ = true;
    if (!threadStarted_) {
      threadStarted_ = true;
      // The thread runs loop for good and nothing joins it; it is started while mutex_ is held, so
      // a second schedule cannot start another.
      startThread("dispatch-timers", [this] { loop(); }).detach();
    }
  }
  cv_.notify_all();
}

void TimerService::fireDue() {
  // firingMutex_ is held from extraction to the last enqueue, so the batches of two concurrent
  // callers are enqueued one after the other, never interleaved.
  std::lock_guard firing(firingMutex_);
  std::vector<Timer> due;
  {
    std::lock_guard lock(mutex_);
    auto isDue = [](const Timer& timer) { return timer.clock->uptime() >= timer.deadline; };
    auto firstKept = std::stable_partition(timers_.begin(), timers_.end(), isDue);
    due.assign(std::make_move_iterator(timers_.begin()), std::make_move_iterator(firstKept));
    timers_.erase(timers_.begin(), firstKept);
  }
  std::stable_sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) {
    return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
  });
  // Enqueueing happens outside mutex_, so a block that schedules another timer does not wait on
  // this lock. Example: deadlines 1.0 (sequence 5) and 1.0 (sequence 7) enqueue 5 then 7.
  for (Timer& timer : due) timer.queue->enqueue(std::move(timer.block));
}

void TimerService::wake() {
  {
    std::lock_guard lock(mutex_);
    changed_ = true;
  }
  cv_.notify_all();
}

double TimerService::secondsUntilNextRealTimer() {
  std::lock_guard lock(mutex_);
  double soonest = kForever;
  for (const Timer& timer : timers_) {
    if (firesItsOwnTimers(timer.clock)) continue;
    // Overdue timers count as 0 s: deadline 10.0 at uptime 12.0 gives 0, not -2. kForever when
    // only manual-clock timers, or none, are kept.
    soonest = std::min(soonest, std::max(0.0, timer.deadline - timer.clock->uptime()));
  }
  return soonest;
}

void TimerService::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Cleared while mutex_ is held, before the scan: a schedule or wake after this point sets it
    // again and ends the coming wait.
    changed_ = false;
    const Timer* earliest = nullptr;
    for (const Timer& timer : timers_) {
      if (firesItsOwnTimers(timer.clock)) continue;
      if (!earliest || timer.deadline < earliest->deadline) earliest = &timer;
    }
    if (!earliest) {
      cv_.wait(lock, [this] { return changed_; });
      continue;
    }
    // Copied because earliest points into timers_, which schedule or fireDue may change while the
    // wait releases the lock.
    Clock* clock = earliest->clock;
    const double deadline = earliest->deadline;
    // A true result is taken as a change to the list, which sends the loop back to pick the
    // earliest timer again instead of firing.
    const bool changed = clock->waitUntil(cv_, lock, deadline, [this] { return changed_; });
    if (changed) continue;
    // fireDue takes mutex_ itself, so the lock must be released first or this thread would block
    // on its own mutex.
    lock.unlock();
    fireDue();
    lock.lock();
  }
}

}  // namespace dispatch::detail
