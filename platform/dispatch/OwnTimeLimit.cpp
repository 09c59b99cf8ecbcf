#include "platform/dispatch/OwnTimeLimit.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/NeverDestroyed.h"

namespace dispatch {
namespace {

// How long the measuring thread may stay silent before a limit that ran out asks whether the
// process was stopped meanwhile: five beats, far above the lateness of a thread on a busy machine.
constexpr double kSilenceBeforeAsking = 5 * kStopBeatSeconds;
// How long a limit that ran out waits for the SIGCONT of a continuation to reach its handler,
// which runs on whichever thread the system picks, perhaps after the thread that asks.
constexpr auto kContinuationNewsWait = std::chrono::milliseconds(500);
// How long after a silence the news of a continuation still explains it: the threads of a
// continued process run again in any order, and on a busy machine one may wait its turn.
constexpr double kContinuationNewsWindow = 2.0;

// Written by the handler, read by any thread: a lock-free atomic, as a signal handler needs.
std::atomic<std::uint32_t> gContinuations{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the SIGCONT handler needs lock-free atomics");

void onContinue(int) noexcept { gContinuations.fetch_add(1); }

double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// What the measuring thread and the limits share.
struct StopMeasure {
  std::mutex mutex;
  std::condition_variable beat;
  /// The limits alive; the thread notes the time only while there is one.
  int limits = 0;
  bool started = false;
  double lastNote = 0;
  std::uint32_t seenContinuations = 0;
  double stopped = 0;
  /// A silence longer than kSilenceBeforeAsking noted before the news of a continuation came: the
  /// handler of SIGCONT runs on a thread the system picks, perhaps after the one that notes.
  double unexplainedGap = 0;
  double unexplainedAt = 0;

  /// Notes the time `now`. When a continuation came since the last note, the time between them,
  /// less one beat, was spent stopped, and so was a silence noted just before its news. Called
  /// with `mutex` held.
  void note(double now) {
    const double gap = std::max(0.0, now - lastNote - kStopBeatSeconds);
    const std::uint32_t continuations = gContinuations.load();
    if (continuations != seenContinuations) {
      seenContinuations = continuations;
      stopped += gap + (now - unexplainedAt <= kContinuationNewsWindow ? unexplainedGap : 0);
      unexplainedGap = 0;
    } else if (gap > kSilenceBeforeAsking) {
      unexplainedGap = gap;
      unexplainedAt = now;
    }
    lastNote = now;
    beat.notify_all();
  }

  /// Whether a continuation's news may still change what the limits see: nothing noted for a
  /// while, or a silence noted whose cause is not known yet. Called with `mutex` held.
  bool awaitsNews(double now) const {
    return now - lastNote > kSilenceBeforeAsking ||
           (unexplainedGap > 0 && now - unexplainedAt <= kContinuationNewsWindow);
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      beat.wait(lock, [&] { return limits > 0; });
      note(steadyNow());
      beat.wait_for(lock, std::chrono::duration<double>(kStopBeatSeconds));
    }
  }
};

StopMeasure& stopMeasure() {
  // Never destroyed: its thread runs to the end of the process.
  static foundation::NeverDestroyed<StopMeasure> measure;
  return *measure;
}

/// Counts a limit in, starting the thread and the handler with the first one.
void addLimit() {
  StopMeasure& measure = stopMeasure();
  std::lock_guard lock(measure.mutex);
  if (!measure.started) {
    measure.started = true;
    struct sigaction action {};
    action.sa_handler = onContinue;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCONT, &action, nullptr);
    startThread("stop-measure", [] { stopMeasure().run(); }).detach();
  }
  if (measure.limits++ == 0) {
    // Time before the first limit is nobody's concern: measuring starts now.
    measure.lastNote = steadyNow();
    measure.seenContinuations = gContinuations.load();
    measure.unexplainedGap = 0;
  }
  measure.beat.notify_all();
}

void removeLimit() {
  StopMeasure& measure = stopMeasure();
  std::lock_guard lock(measure.mutex);
  --measure.limits;
}

}  // namespace

double stoppedSeconds() {
  StopMeasure& measure = stopMeasure();
  std::lock_guard lock(measure.mutex);
  if (measure.limits > 0 && gContinuations.load() != measure.seenContinuations) measure.note(steadyNow());
  return measure.stopped;
}

OwnTimeLimit::OwnTimeLimit(double seconds) : OwnTimeLimit(seconds, Clock::current()) {}

OwnTimeLimit::OwnTimeLimit(double seconds, Clock& clock) : clock_(clock) {
  addLimit();
  start_ = clock_.uptime();
  seconds_ = seconds;
  stoppedAtStart_ = stoppedSeconds();
}

OwnTimeLimit::~OwnTimeLimit() { removeLimit(); }

double OwnTimeLimit::deadline() const {
  const double start = start_ + (stoppedSeconds() - stoppedAtStart_);
  if (std::isnan(seconds_) || seconds_ < 0) return start;
  return start + seconds_;
}

bool OwnTimeLimit::expired() const {
  if (clock_.uptime() < deadline()) return false;
  StopMeasure& measure = stopMeasure();
  {
    std::unique_lock lock(measure.mutex);
    if (measure.awaitsNews(steadyNow())) {
      // Nothing noted for a while, or a silence noted: the whole process was stopped, or starved.
      // A continuation's news comes within a moment; without it, the time counts.
      const std::uint32_t asked = measure.seenContinuations;
      measure.beat.wait_for(lock, kContinuationNewsWait, [&] { return gContinuations.load() != asked; });
      measure.note(steadyNow());
    }
  }
  return clock_.uptime() >= deadline();
}

}  // namespace dispatch
