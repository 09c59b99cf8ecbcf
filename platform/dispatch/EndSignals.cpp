#include "platform/dispatch/EndSignals.h"

#include <csignal>
#include <initializer_list>

#include "platform/dispatch/MainRunLoop.h"

namespace dispatch {
namespace {

volatile std::sig_atomic_t gEndSignal = 0;
volatile std::sig_atomic_t gEndSignalCount = 0;

void onEndSignal(int signal) {
  gEndSignal = signal;
  // Only the handler writes it, and the end signals block each other while it runs.
  gEndSignalCount = gEndSignalCount + 1;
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

int caughtEndSignal() { return gEndSignal; }

int endSignalCount() { return gEndSignalCount; }

int endSignalExitStatus() {
  const int signal = gEndSignal;
  return signal == 0 ? 0 : 128 + signal;
}

}  // namespace dispatch
