#pragma once
// The kernel's word that memory runs short, for the app's memory warnings.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace foundation {

/// Watches the kernel's memory pressure and calls a warning on the main queue when memory runs
/// short: the pressure-stall trigger of "/proc/pressure/memory" (tasks stalled on memory for
/// kStallMicroseconds within a window of kWindowMicroseconds), or, where the kernel offers no
/// trigger to this process, the "high", "max" and "oom" counts of its cgroup's "memory.events"
/// rising. At most one warning per window. A thread of its own waits for the kernel.
class MemoryPressureWatch {
 public:
  /// Stall that counts as pressure: 150 ms of the 2 s window, about what a system reclaiming
  /// hard shows, well above the stalls of ordinary page-cache churn.
  static constexpr std::uint64_t kStallMicroseconds = 150'000;
  /// The window: 2 s, the shortest the kernel grants a process without privileges.
  static constexpr std::uint64_t kWindowMicroseconds = 2'000'000;

  /// Starts the watch, once per process; later calls do nothing. False when the kernel offers
  /// neither source.
  static bool start(std::function<void()> warn);

  /// The sum of the "high", "max" and "oom" counts of a cgroup's "memory.events" text; none when
  /// the text has none of them.
  static std::optional<std::uint64_t> pressureEvents(std::string_view memoryEvents);
};

}  // namespace foundation
