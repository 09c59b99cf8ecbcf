#pragma once
// What a watch of files says when it meets a problem, for the program to report.

#include <string>

namespace foundation {

/// Posted by the default notification centre on the main queue when a watch of files that waits
/// on a thread of its own (the settings, the browser's switches, the programs at work) meets a
/// problem the program should report. User info: "message", a sentence saying what happened and
/// what it means for the program; "ended", true when the watch cannot go on: it has then let go
/// of its descriptors and posts nothing more.
inline constexpr const char* FileWatchProblemNotification = "FileWatchProblemNotification";

/// Posts FileWatchProblemNotification with `message` and `ended` from the main queue. Any thread.
void postFileWatchProblem(const std::string& message, bool ended);

}  // namespace foundation
