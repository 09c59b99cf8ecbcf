#include "platform/dispatch/EndSignals.h"

#include <csignal>
#include <initializer_list>

#include "platform/dispatch/MainRunLoop.h"

namespace dispatch {
namespace {

volatile std::sig_atomic_t gEndSignal = 0;

void onEndSignal(int signal) {
  gEndSignal = signal;
  wakeMainLoop();
}

}  // namespace

void catchEndSignals() {
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int caughtEndSignal() { return gEndSignal; }

int endSignalExitStatus() {
  const int signal = gEndSignal;
  return signal == 0 ? 0 : 128 + signal;
}

}  // namespace dispatch
