#pragma once

/// How a crash-time capture ended.
enum class DozidiCrashTimeCaptureResult { Made, Failed, TimedOut, NotStarted };

/// Runs during a crash: no allocation, no locks. Runs `capture(folder)` in a copy of the
/// process made with _Fork, where only the calling thread exists, and waits for it at most
/// `boundSeconds`; a copy that has not ended by then is killed. Whatever the copy meets (a lock
/// held by a thread that is not there, a fault in half-changed state), the crashing process only
/// waits out the bound. The copy gives every signal its default action first, so that its own
/// fault never reaches the crash recorder, and runs `capture` on a stack of its own: a crash by a
/// signal is handled on the small alternate signal stack.
DozidiCrashTimeCaptureResult dozidicrash_runCrashTimeCapture(void (*capture)(const char* folder), const char* folder,
                                                             double boundSeconds);
