/*
 * Starts one detached thread that waits on a kernel memory-pressure source and posts `warn` to the
 * main dispatch queue when memory runs short. `start` first tries to register a pressure-stall
 * trigger and, only if that fails, opens the cgroup's "memory.events" file instead.
 * `watchPressure` polls either descriptor for POLLPRI. For the events file, a wake counts only
 * when the sum that `pressureEvents` parses has risen. Warnings are spaced at least one window
 * apart.
 */
#include "platform/foundation/MemoryPressureWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/RetryOnInterrupt.h"

namespace foundation {
namespace {

/// An open pressure-stall trigger, or -1.
int openStallTrigger() {
  // Opened read-write because the trigger is registered by writing to this same descriptor; on a
  // kernel without pressure-stall files the open fails and the cgroup file is used instead.
  const int fd = retryOnInterrupt([] { return ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return -1;
  // With the class constants this reads "some 150000 2000000": some task stalled on memory for 150
  // ms within any 2 s window.
  const std::string trigger = "some " + std::to_string(MemoryPressureWatch::kStallMicroseconds) + " " +
                              std::to_string(MemoryPressureWatch::kWindowMicroseconds);
  // The trigger text goes with its terminating zero, as the kernel reads it.
  if (retryOnInterrupt([&] { return ::write(fd, trigger.c_str(), trigger.size() + 1); }) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// The "memory.events" file of this process's cgroup (the unified hierarchy), or "".
std::string cgroupEventsPath() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroups, line)) {
    // Only the unified-hierarchy line starts with "0::"; for example "0::/user.slice/app" gives
    // "/sys/fs/cgroup/user.slice/app/memory.events".
    if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3) + "/memory.events";
  }
  return "";
}

std::string readPressureEvents(int fd) {
  std::string text(4096, '\0');
  // `pread` at offset 0 rereads the whole file on each wake without seeking back. A failed read
  // yields empty text, which `pressureEvents` reports as none.
  const ssize_t length = retryOnInterrupt([&] { return ::pread(fd, text.data(), text.size(), 0); });
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return text;
}

void watchPressure(int fd, bool stallTrigger, std::function<void()> warn) {
  using Clock = std::chrono::steady_clock;
  // The counts last seen; -1 while none were.
  std::int64_t events = -1;
  // Takes the counts at start as the baseline, so counts from before the watch began never warn;
  // unreadable text starts the baseline at 0.
  if (!stallTrigger) events = static_cast<std::int64_t>(MemoryPressureWatch::pressureEvents(readPressureEvents(fd)).value_or(0));
  Clock::time_point lastWarning{};
  for (;;) {
    pollfd wait{fd, POLLPRI, 0};
    if (retryOnInterrupt([&] { return ::poll(&wait, 1, -1); }) < 0 || (wait.revents & (POLLNVAL | POLLHUP))) return;
    if (!stallTrigger) {
      // The file changed: it is pressure only when one of the counts rose.
      const auto now = MemoryPressureWatch::pressureEvents(readPressureEvents(fd));
      // Text that cannot be parsed skips this wake and keeps the previous baseline.
      if (!now) continue;
      const bool rose = static_cast<std::int64_t>(*now) > events;
      events = static_cast<std::int64_t>(*now);
      if (!rose) continue;
    } else if (wait.revents & POLLERR) {
      return;
    }
    const auto now = Clock::now();
    // A wake within one window of the last warning is dropped, not deferred: with warnings at 0 s
    // and a wake at 1.5 s, nothing is posted.
    if (now - lastWarning < std::chrono::microseconds(MemoryPressureWatch::kWindowMicroseconds)) continue;
    lastWarning = now;
    dispatch::DispatchQueue::main()->async(warn);
  }
}

}  // namespace

// Reads whitespace-separated key/value pairs. For "low 5 high 3 max 1 oom 0" it returns 4. A value
// that is not wholly digits, such as "12x", is skipped. It returns none rather than 0 when no key
// matched.
std::optional<std::uint64_t> MemoryPressureWatch::pressureEvents(std::string_view memoryEvents) {
  std::optional<std::uint64_t> sum;
  std::istringstream lines{std::string(memoryEvents)};
  std::string key;
  std::string value;
  while (lines >> key >> value) {
    if (key != "high" && key != "max" && key != "oom") continue;
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc() || end != value.data() + value.size()) continue;
    sum = sum.value_or(0) + count;
  }
  return sum;
}

bool MemoryPressureWatch::start(std::function<void()> warn) {
  static std::once_flag once;
  static bool started = false;
  // Only the first call does any work; later calls return its result, and their `warn` is never
  // used.
  std::call_once(once, [&] {
    int fd = openStallTrigger();
    const bool stallTrigger = fd >= 0;
    if (!stallTrigger) {
      const std::string events = cgroupEventsPath();
      if (!events.empty()) fd = retryOnInterrupt([&] { return ::open(events.c_str(), O_RDONLY | O_CLOEXEC); });
    }
    if (fd < 0) return;
    // The descriptor and the callback move into the detached thread, which owns them from here on.
    dispatch::startThread("memory-pressure", [fd, stallTrigger, warn = std::move(warn)] {
      watchPressure(fd, stallTrigger, warn);
    }).detach();
    started = true;
  });
  return started;
}

}  // namespace foundation
