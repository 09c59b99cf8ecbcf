#include "platform/foundation/LockHolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <sstream>

#include "platform/foundation/ControlCharacters.h"
#include "platform/foundation/RetryOnInterrupt.h"

namespace foundation {
namespace {

// /proc/locks holds a line per lock of the whole machine; a bound keeps a machine with a great
// many locks from costing more than a moment.
constexpr std::size_t kMaxLocksText = 4 * 1024 * 1024;
// Enough for a program and its arguments; a longer line is cut, so that the words after it (whether
// it is stopped) stay on a terminal's line or two.
constexpr std::size_t kMaxCommandLength = 120;

/// The text of a file the kernel makes up as it is read (its size reads as 0), at most `limit`
/// bytes; empty when it cannot be read.
std::string readKernelText(const std::string& path, std::size_t limit) {
  const int fd = retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return {};
  std::string text;
  char buffer[16384];
  while (text.size() < limit) {
    const ssize_t n = retryOnInterrupt([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > limit) text.resize(limit);
  return text;
}

/// Fills in the command line and the run state of the holder's process.
void describeProcess(LockHolder& holder) {
  const std::string folder = "/proc/" + std::to_string(holder.pid);
  std::string command = readKernelText(folder + "/cmdline", kMaxCommandLength + 1);
  while (!command.empty() && command.back() == '\0') command.pop_back();
  for (char& c : command) {
    if (c == '\0') c = ' ';
  }
  if (command.size() > kMaxCommandLength) command = command.substr(0, kMaxCommandLength) + "...";
  // Any process's command line: shown with its control characters escaped.
  holder.command = withControlsEscaped(command);
  // "pid (name) S ...": the state follows the last parenthesis, since the name may hold any.
  const std::string stat = readKernelText(folder + "/stat", 4096);
  const std::size_t close = stat.rfind(')');
  if (close != std::string::npos && close + 2 < stat.size()) {
    const char state = stat[close + 2];
    holder.stopped = state == 'T' || state == 't';
  }
}

}  // namespace

std::vector<LockHolder> lockHolders(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return {};
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:", ::major(file.st_dev), ::minor(file.st_dev));
  const std::string identity = device + std::to_string(file.st_ino);

  std::vector<LockHolder> holders;
  std::istringstream lines(readKernelText("/proc/locks", kMaxLocksText));
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line has "->" after the number.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    if (!(fields >> number >> kind) || kind == "->") continue;
    if (!(fields >> mode >> access >> pid >> where) || where != identity) continue;
    LockHolder holder;
    holder.exclusive = access == "WRITE";
    long id = 0;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), id);
    holder.pid = error == std::errc() && end == pid.data() + pid.size() && id > 0 ? static_cast<pid_t>(id) : 0;
    if (holder.pid > 0) describeProcess(holder);
    holders.push_back(std::move(holder));
  }
  return holders;
}

std::string describeLockHolder(const LockHolder& holder) {
  if (holder.pid <= 0) return "a process the system does not name";
  std::string text = "process " + std::to_string(holder.pid);
  if (!holder.command.empty()) text += " (" + holder.command + ")";
  if (holder.stopped) text += ", which is stopped";
  return text;
}

}  // namespace foundation
