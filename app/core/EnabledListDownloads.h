#pragma once
// The end of the app's window program: the download of a list that is switched on is finished
// and the list applied, as a compilation in flight is.

#include <functional>
#include <string>

namespace fendrel {

/// How long the end of the app waits for the downloads of enabled lists: ample for a list of a
/// few megabytes on a slow line, and short enough that a server that stalls does not keep a
/// closed window's program running for minutes.
inline constexpr double kEnabledListDownloadTimeLimit = 60.0;

/// For the app's end (its window closed, or an end signal): while the download of an enabled
/// list is under way, which on a first start is the catalogue's first list, switched on before
/// its file is there, says so with `say` and runs the main loop until that download is over, a
/// further SIGINT or SIGTERM comes or `timeoutSeconds` pass. A download that stores its file
/// queues the compilation that endApp() then finishes, so that the browser gets the list the
/// settings show switched on. When it ends before a download is over, `say` is given a warning:
/// the list waits for the next start. Returns at once when no enabled list is downloading.
/// Main thread, after the app's launch.
void finishEnabledListDownloads(const std::string& program, const std::function<void(const std::string&)>& say,
                                double timeoutSeconds = kEnabledListDownloadTimeLimit);

}  // namespace fendrel
