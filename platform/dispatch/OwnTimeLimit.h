#pragma once
// Time limits that count only the time the process runs, not the time it spends stopped (SIGSTOP,
// Ctrl-Z): a program continued after minutes must not find its own limits run out by time in
// which it could do nothing.

namespace dispatch {

/// The seconds this process has spent stopped, as far as it measured them. The system keeps no
/// such count, so it is measured: while a time limit is counted (an OwnTimeLimit lives), a thread
/// notes the steady time every kStopBeatSeconds, and a SIGCONT handler notes each continuation;
/// the steady time between the last note before a continuation and the continuation, less one beat,
/// was spent stopped (the threads of a continued process run again in any order, so a silence
/// noted just before the news of its continuation counts too). CLOCK_MONOTONIC alone counts stopped time, process CPU time misses waiting,
/// and CLOCK_BOOTTIME differs only by suspends of the machine. A stop is thus seen to within one
/// beat, and only with a continuation: a thread starved on a loaded machine is no stop, and its
/// time counts. Any thread.
double stoppedSeconds();

/// How often the measuring thread notes the time: the error of one measured stop.
inline constexpr double kStopBeatSeconds = 0.2;

class Clock;

/// A time limit of `seconds` from its creation on `clock` (by default the process clock), moved
/// later by each stop of the process measured meanwhile. The clock must outlive the limit. Made,
/// asked and destroyed on one thread.
class OwnTimeLimit {
 public:
  explicit OwnTimeLimit(double seconds);
  OwnTimeLimit(double seconds, Clock& clock);
  ~OwnTimeLimit();
  OwnTimeLimit(const OwnTimeLimit&) = delete;
  OwnTimeLimit& operator=(const OwnTimeLimit&) = delete;

  /// The deadline on the process clock as far as the stops measured so far move it.
  double deadline() const;
  /// Whether the limit has run out. A process continued just now may not have heard its SIGCONT
  /// yet when its timed waits end: when the measuring thread has not noted the time for a while,
  /// this first waits a moment (at most half a second) for that news. Call it with no lock held.
  bool expired() const;

 private:
  Clock& clock_;
  double start_;
  double seconds_;
  double stoppedAtStart_;
};

}  // namespace dispatch
