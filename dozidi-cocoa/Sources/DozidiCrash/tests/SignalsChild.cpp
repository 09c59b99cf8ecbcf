// A program that installs the recorder through its facade and meets a signal at a chosen moment.
// Usage: crash_signals_child <scenario> <base folder> [<step>]
//   alarm-after-close     sets a SIGALRM handler after the install, closes the recorder, then
//                         takes an alarm: prints "alarm handled" and exits 0 when its handler ran;
//   usr1-during-install   a thread sends SIGUSR1 (left at its default action) right after the
//                         install's <step>-th call of sigaction; exits 7 when the install made
//                         fewer calls, 6 when the signal never came;
//   trap-during-install   as usr1, with SIGTRAP and a handler of the program's own set before the
//                         install: prints "trap handled" and exits 0 when that handler ran.
// The program's own sigaction stands in front of the C library's, so that the moment is exact.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"

namespace {

std::atomic<bool> g_countingCalls{false};
std::atomic<int> g_callsLeft{-1};
int g_signalToSend = 0;
pid_t g_mainThread = 0;
sem_t g_send;
std::atomic<bool> g_sent{false};
volatile sig_atomic_t g_handled = 0;

void onSignal(int) noexcept { g_handled = 1; }

void* sender(void*) noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  while (sem_wait(&g_send) != 0) {
  }
  syscall(SYS_tgkill, ::getpid(), g_mainThread, g_signalToSend);
  g_sent.store(true);
  return nullptr;
}

bool waitForHandled() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!g_handled && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return g_handled != 0;
}

// Inside the install: has the signal sent, and waits until it was taken (a signal left at its
// default action ends the process here).
void sendAndWait() {
  sem_post(&g_send);
  waitForHandled();
}

}  // namespace

extern "C" int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  using Sigaction = int (*)(int, const struct sigaction*, struct sigaction*);
  static const auto next = reinterpret_cast<Sigaction>(dlsym(RTLD_NEXT, "sigaction"));
  const int result = next(signal, action, previous);
  if (g_countingCalls.load() && g_callsLeft.fetch_sub(1) == 0) sendAndWait();
  return result;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <scenario> <base folder> [<step>]\n", argv[0]);
    return 2;
  }
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const std::string scenario = argv[1];
  const std::shared_ptr<DozidiCrash> crash = DozidiCrash::initWithBasePath(std::string(argv[2]));
  if (!crash) return 3;

  if (scenario == "alarm-after-close") {
    if (!crash->install()) return 4;
    struct sigaction own {};
    own.sa_handler = onSignal;
    sigemptyset(&own.sa_mask);
    sigaction(SIGALRM, &own, nullptr);
    crash->uninstall();
    itimerval soon{};
    soon.it_value.tv_usec = 20'000;
    setitimer(ITIMER_REAL, &soon, nullptr);
    if (!waitForHandled()) return 5;
    std::puts("alarm handled");
    return 0;
  }

  if (scenario != "usr1-during-install" && scenario != "trap-during-install") return 2;
  if (argc != 4) return 2;
  g_signalToSend = scenario == "usr1-during-install" ? SIGUSR1 : SIGTRAP;
  if (g_signalToSend == SIGTRAP) {
    struct sigaction own {};
    own.sa_handler = onSignal;
    sigemptyset(&own.sa_mask);
    sigaction(SIGTRAP, &own, nullptr);
  }
  g_mainThread = static_cast<pid_t>(syscall(SYS_gettid));
  sem_init(&g_send, 0, 0);
  pthread_t thread;
  pthread_create(&thread, nullptr, sender, nullptr);
  g_callsLeft.store(std::atoi(argv[3]));
  g_countingCalls.store(true);
  const bool installed = crash->install();
  g_countingCalls.store(false);
  if (!installed) return 4;
  if (!g_sent.load()) return 7;
  if (!g_handled) return 6;
  std::puts("trap handled");
  return 0;
}
