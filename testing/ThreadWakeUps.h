#pragma once
// How often the calling thread has gone to sleep and been woken, read from the kernel's count of
// its voluntary context switches, and whether another thread sleeps right now. Tests of idle loops
// compare the count before and after the loop's own sleeps; tests that stop a thread which only
// spins see it stopped when the kernel says it sleeps.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace testing_support {

/// The voluntary context switches a thread's status file gives, or -1 when it does not say.
inline long voluntaryContextSwitchesIn(const std::filesystem::path& statusFile) {
  std::ifstream status(statusFile);
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

/// The calling thread's voluntary context switches so far, or -1 when the kernel does not say.
inline long voluntaryContextSwitches() { return voluntaryContextSwitchesIn("/proc/thread-self/status"); }

/// The voluntary context switches of the process's thread named `name`, or -1 when there is none.
inline long voluntaryContextSwitchesOfThread(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return voluntaryContextSwitchesIn(task.path() / "status");
  }
  return -1;
}

/// The scheduler state of the process's thread `thread` as the kernel gives it ('R' running or
/// ready to run, 'S' asleep, 't' stopped, ...), or 0 when there is no such thread.
inline char threadState(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

/// Waits until `thread` sleeps in the kernel, at most `bound` of real time; false when it never
/// did. A thread that only spins never sleeps of its own accord: found asleep, it is held.
inline bool waitUntilThreadSleeps(pid_t thread, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto limit = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const char state = threadState(thread);
    if (state == 'S') return true;
    if (state == 0 || std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
}

}  // namespace testing_support
