/*
 * Runs programs as child processes for tests. startProgram spawns with posix_spawn and sends
 * standard error, and standard output unless a readerless pipe is asked for, to files in the work
 * folder. finishProgram reaps the child and reads those files back, and runProgram chains the two.
 * endsWithin waits without reaping, so finishProgram can still collect the status afterwards; the
 * other helpers read the environment, /proc records and whole files.
 */
#include "testing/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/foundation/SystemCalls.h"

extern char** environ;

namespace testing_support {

// An entry without '=' becomes a variable with an empty value; overrides are applied last, so they
// replace inherited values.
std::map<std::string, std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    env[text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 1);
  }
  for (const auto& [key, value] : overrides) env[key] = value;
  return env;
}

pid_t startProgram(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                   const std::string& workFolder, StandardOutput output) {
  // posix_spawn takes non-const char*, so the arguments and the "key=value" strings are copied
  // into vectors that must stay alive until the spawn returns.
  std::vector<std::string> args = arguments;
  std::vector<std::string> envText;
  for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string outPath = workFolder + "/stdout", errPath = workFolder + "/stderr";
  int readerless[2] = {-1, -1};
  if (output == StandardOutput::ReaderGone) {
    // The read end is closed at once, so the child's writes to standard output find no reader.
    // Close-on-exec keeps the parent's own pipe descriptor out of the child, while the dup2 copy
    // on descriptor 1 stays open.
    if (::pipe2(readerless, O_CLOEXEC) != 0) return -1;
    ::close(readerless[0]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (output == StandardOutput::ReaderGone) {
    posix_spawn_file_actions_adddup2(&actions, readerless[1], 1);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Resets SIGPIPE to its default action in the child, so a write to the pipe ends the child by
    // that signal whatever disposition the test process set.
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    ::unlink(outPath.c_str());
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be the program's path; empty arguments give
  // -1 without spawning.
  const bool started =
      !argv.empty() && argv[0] && posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child holds its own copy of the write end; the parent's copy is closed whether or not the
  // spawn succeeded.
  if (readerless[1] >= 0) ::close(readerless[1]);
  return started ? pid : -1;
}

ProgramRun finishProgram(pid_t pid, const std::string& workFolder) {
  ProgramRun run;
  // For a child that never started (pid -1) the status stays -1, though the files in the work
  // folder are still read.
  if (pid > 0) {
    int status = 0;
    foundation::retryOnInterrupt([&] { return ::waitpid(pid, &status, 0); });
    // A child killed by signal 9 reports 137, as shells do.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.out = readText(workFolder + "/stdout");
  run.err = readText(workFolder + "/stderr");
  return run;
}

ProgramRun runProgram(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, const std::string& workFolder,
                      StandardOutput output) {
  return finishProgram(startProgram(arguments, environment, workFolder, output), workFolder);
}

double processStartTime(pid_t pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  // The command name, in parentheses, may hold spaces: the fields are counted after it.
  const auto nameEnd = stat.rfind(')');
  // nameEnd + 2 skips the ')' and the space after it.
  if (nameEnd == std::string::npos || nameEnd + 2 > stat.size()) return 0;
  std::istringstream fields(stat.substr(nameEnd + 2));
  const std::vector<std::string> list{std::istream_iterator<std::string>(fields), {}};
  // starttime is field 22 of the record, and the fields after the name begin at field 3, the
  // state, so it sits at index 19 of list.
  constexpr std::size_t kStartTimeField = 22, kFirstFieldAfterName = 3;
  if (list.size() <= kStartTimeField - kFirstFieldAfterName) return 0;
  const double ticks = std::stod(list[kStartTimeField - kFirstFieldAfterName]);
  timespec now{}, sinceBoot{};
  clock_gettime(CLOCK_REALTIME, &now);
  clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
  // The wall-clock time of boot: now minus the time since boot, with suspended time counted.
  const double bootedAt = (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9) -
                          (static_cast<double>(sinceBoot.tv_sec) + sinceBoot.tv_nsec / 1e9);
  // At 100 ticks per second, 500 ticks places the start 5 seconds after boot.
  return bootedAt + ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened leaves nothing to copy, so the result is "".
  text << in.rdbuf();
  return text.str();
}

bool endsWithin(pid_t pid, std::chrono::seconds limit) {
  // The pidfd becomes readable when the process ends, and polling it does not reap the process.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return false;
  pollfd wait{process, POLLIN, 0};
  // poll returns 0 on a timeout and -1 on an error, and both are reported as not ended.
  const bool ended = ::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) > 0;
  ::close(process);
  return ended;
}

}  // namespace testing_support
