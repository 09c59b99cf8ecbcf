#pragma once

/// How a crash-time capture of attachments ended.
enum class DozidiCrashTimeCaptureResult { Made, Failed, TimedOut, NotStarted };

/// The longest a crash waits for one attachment, in seconds. A capture draws windows and walks
/// views, which needs locks that a stopped thread may hold for ever; past this bound the
/// attachment is left out, so a crash always ends, with its report, a moment later.
inline constexpr double kDozidiCrashTimeCaptureBound = 1.0;

/// Name of the file in the attachments folder that lists the attachments left out and why.
inline constexpr const char* kDozidiAttachmentsLeftOutFileName = "attachments-left-out.txt";

/// Runs during a crash: no allocation, no locks. Runs `capture(folder)` in a copy of the
/// process made with _Fork, where only the calling thread exists, and waits for it at most
/// `boundSeconds`; a copy that has not ended by then is killed. Whatever the copy meets (a lock
/// held by a thread that is not there, a fault in half-changed state), the crashing process only
/// waits out the bound. The copy gives every signal its default action first, so that its own
/// fault never reaches the crash recorder, and runs `capture` on a stack of its own: a crash by a
/// signal is handled on the small alternate signal stack.
DozidiCrashTimeCaptureResult dozidi_runCrashTimeCapture(void (*capture)(const char* folder), const char* folder,
                                                        double boundSeconds);

/// Runs during a crash: no allocation, no locks. Appends "<what>: <reason>" as one line to the
/// list of attachments left out in `folder`, unless `result` is Made.
void dozidi_noteAttachmentLeftOut(const char* folder, const char* what, DozidiCrashTimeCaptureResult result);
