#pragma once
// SIGINT, SIGTERM and SIGHUP as a request to end the program in order: the signal is recorded and
// the main run loop woken, and the program's loop, which waits for caughtEndSignal(), ends the
// work under way, cleans up and exits with endSignalExitStatus(). SIGHUP (the terminal that ran
// the program closed) is such a request too: an end of the user's session, not a fault.

namespace dispatch {

/// Installs the handler of SIGINT, SIGTERM and SIGHUP: it records the signal and wakes the main
/// run loop (async-signal-safe: a store and an event-descriptor write).
void catchEndSignals();

/// The end signal caught, 0 while none was. Any thread.
int caughtEndSignal();

/// How many end signals were caught so far. A program that finishes work after the first one
/// ends at once on the next. Any thread.
int endSignalCount();

/// The shell's status for a program ended by the caught signal: 130 for SIGINT, 143 for SIGTERM,
/// 129 for SIGHUP; 0 while none was caught.
int endSignalExitStatus();

}  // namespace dispatch
