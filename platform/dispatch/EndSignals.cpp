#include "platform/dispatch/EndSignals.h"

#include <csignal>

#include "platform/dispatch/MainRunLoop.h"

namespace dispatch {
namespace {

volatile std::sig_atomic_t gEndSignal = 0;
volatile std::sig_atomic_t gEndSignalCount = 0;

void onEndSignal(int signal) {
  gEndSignal = signal;
  // Only the handler writes it, and the two signals block each other while it runs.
  gEndSignalCount = gEndSignalCount + 1;
  wakeMainLoop();
}

}  // namespace

void catchEndSignals() {
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int caughtEndSignal() { return gEndSignal; }

int endSignalCount() { return gEndSignalCount; }

int endSignalExitStatus() {
  const int signal = gEndSignal;
  return signal == 0 ? 0 : 128 + signal;
}

}  // namespace dispatch
