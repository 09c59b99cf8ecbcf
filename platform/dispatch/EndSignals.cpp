#include "platform/dispatch/EndSignals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

#include "platform/dispatch/MainRunLoop.h"

namespace dispatch {
namespace {

// Written by the handler, read by any thread: atomics, which a signal handler may use only when
// they take no lock.
std::atomic<int> gEndSignal{0};
std::atomic<int> gEndSignalCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "the end-signal handler needs lock-free atomics");

void onEndSignal(int signal) noexcept {
  gEndSignal.store(signal);
  gEndSignalCount.fetch_add(1);
  wakeMainLoop();
}

}  // namespace

void catchEndSignals() {
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int caughtEndSignal() { return gEndSignal.load(); }

int endSignalCount() { return gEndSignalCount.load(); }

int endSignalExitStatus() {
  const int signal = gEndSignal.load();
  return signal == 0 ? 0 : 128 + signal;
}

}  // namespace dispatch
