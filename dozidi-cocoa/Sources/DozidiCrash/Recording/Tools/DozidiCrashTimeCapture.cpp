#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashTimeCapture.h"

#include <signal.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

// The stack the capture runs on in the copy. A crash by a signal is handled on the thread's
// alternate signal stack, which is sized for the report writer, not for laying out text and
// encoding images; the copy is free to map what it needs.
constexpr std::size_t kCaptureStackSize = 8 << 20;

// How often the crashing process looks whether the copy ended, where the kernel gives no
// descriptor to wait on: short against the bound, long enough not to keep a core busy.
constexpr long kPollNanoseconds = 2'000'000;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What the copy runs on its own stack; set in the copy only, before the switch.
void (*g_copyCapture)(const char*) = nullptr;
const char* g_copyFolder = nullptr;

void captureOnOwnStack() {
  g_copyCapture(g_copyFolder);
  _exit(0);
}

[[noreturn]] void runInCopy(void (*capture)(const char*), const char* folder, double boundSeconds) {
  // Every signal takes its default action in the copy: the crash recorder's handlers, still in
  // place there, must see nothing of it, be it a fault of the capture or the alarm below.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &action, nullptr);
  }
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  // The copy ends by itself too, should the crashing process be gone before it.
  alarm(static_cast<unsigned>(boundSeconds) + 2);
  void* stack = mmap(nullptr, kCaptureStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack != MAP_FAILED) {
    static ucontext_t capturing;
    static ucontext_t caller;
    if (getcontext(&capturing) == 0) {
      capturing.uc_stack.ss_sp = stack;
      capturing.uc_stack.ss_size = kCaptureStackSize;
      capturing.uc_link = nullptr;
      g_copyCapture = capture;
      g_copyFolder = folder;
      makecontext(&capturing, captureOnOwnStack, 0);
      swapcontext(&caller, &capturing);
    }
  }
  capture(folder);
  _exit(0);
}

}  // namespace

DozidiCrashTimeCaptureResult dozidicrash_runCrashTimeCapture(void (*capture)(const char*), const char* folder,
                                                             double boundSeconds) {
  if (capture == nullptr || folder == nullptr) return DozidiCrashTimeCaptureResult::NotStarted;
  // _Fork, unlike fork, runs no fork handlers and takes none of the allocator's locks.
  const pid_t child = _Fork();
  if (child < 0) return DozidiCrashTimeCaptureResult::NotStarted;
  if (child == 0) runInCopy(capture, folder, boundSeconds);

  const double deadline = monotonicSeconds() + boundSeconds;
  // The copy's end is an event on a descriptor of the process (a raw system call, safe here): the
  // wait ends the moment it comes, or at the bound.
  const int ending = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) {
      if (ending >= 0) close(ending);
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DozidiCrashTimeCaptureResult::Made
                                                           : DozidiCrashTimeCaptureResult::Failed;
    }
    if (ended < 0 && errno != EINTR) {
      if (ending >= 0) close(ending);
      return DozidiCrashTimeCaptureResult::Failed;
    }
    const double left = deadline - monotonicSeconds();
    if (left <= 0) break;
    if (ending >= 0) {
      pollfd end{ending, POLLIN, 0};
      poll(&end, 1, static_cast<int>(left * 1000) + 1);
    } else {
      timespec pause{0, kPollNanoseconds};
      nanosleep(&pause, nullptr);
    }
  }
  if (ending >= 0) close(ending);
  kill(child, SIGKILL);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return DozidiCrashTimeCaptureResult::TimedOut;
}
