#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

/// What the hang watchdog knows of the main run loop without asking it anything: whether it is
/// asleep waiting for work (an idle main thread answers at once, so there is nothing to watch),
/// and how many times it went to sleep (a loop that reached its sleep since a moment has answered
/// since then). Learnt from the main loop's observer, installed once per process; a main thread
/// that runs another loop (a toolkit's) never reports and is watched by pings alone.
namespace foundation {
template <typename T>
class NeverDestroyed;
}  // namespace foundation

class DozidiMainLoopActivity {
 public:
  /// The one of the process; never destroyed.
  static DozidiMainLoopActivity& shared();

  /// Installs the main loop observer, once: at once on the main thread, otherwise from the main
  /// queue. Any thread.
  void observeMainLoop();

  /// How many times the main loop went to sleep so far.
  std::uint64_t sleeps() const { return sleeps_.load(); }
  /// Returns once the main loop is not asleep or `cancelled` is set (with wakeAll). Without the
  /// observer it returns at once.
  void waitWhileAsleep(const std::atomic<bool>& cancelled);
  /// Wakes every waitWhileAsleep, so that it looks at its cancel flag.
  void wakeAll();

 private:
  friend class foundation::NeverDestroyed<DozidiMainLoopActivity>;
  DozidiMainLoopActivity() = default;
  void mainLoopWillSleep(bool willSleep);

  std::mutex lock_;
  std::condition_variable changed_;
  bool asleep_ = false;
  std::atomic<std::uint64_t> sleeps_{0};
  std::once_flag observing_;
};
