#pragma once
// Bounded waits for a condition that another thread or process makes true. Where the condition is
// about files another process writes, the wait wakes on the kernel's news of those files (inotify);
// where it is about what comes over a connection (an X display's events), on the connection's
// descriptor becoming readable; rather than on a timer. For tests only.

#include <filesystem>
#include <functional>
#include <vector>

namespace testing_support {

/// The folders whose files a wait watches: a change to a file in one of them or in any folder
/// under it (created, written, closed, renamed in or out, removed) makes the wait look at its
/// condition again. A folder that does not exist yet is watched from the nearest folder above it
/// until it appears.
struct FilesIn {
  std::vector<std::filesystem::path> folders;
};

/// A descriptor whose news wakes a wait: readable, or closed by its other end.
struct ReadableFrom {
  int descriptor;
};

/// Waits until `holds()` is true, at most `seconds` of real time; whether it held. `holds` is
/// called on the calling thread, first at once, then after pauses that grow from 1 ms to 20 ms:
/// a quick answer is seen at once, and a long wait costs little.
bool waitUntil(const std::function<bool()>& holds, double seconds = 60);

/// Waits until `holds()` is true, at most `seconds` of real time, looking again each time a file
/// in `watched` changes (and, against a change the watch cannot see, at least once a second);
/// whether it held. Where the kernel gives no watch, it waits as the waitUntil above.
bool waitUntil(const FilesIn& watched, const std::function<bool()>& holds, double seconds = 60);

/// Waits until `holds()` is true, at most `seconds` of real time, looking again as soon as
/// `source` has something to read, and otherwise after the pauses of the first waitUntil (a
/// condition that no news on the descriptor changes is still seen at their pace); whether it
/// held. `holds` must read what waits on the descriptor: news left unread wakes the wait again at
/// once. A descriptor closed at its other end or broken leaves the rest to the first waitUntil.
bool waitUntil(const ReadableFrom& source, const std::function<bool()>& holds, double seconds = 60);

/// The reads of one existing file by any process: each time a process that opened it for reading
/// only closes it again. Made before the reader starts, it misses none; a writer (the test's own
/// rewrite of the file) is no reader. The watch stays with the file it found: a file renamed over
/// it later is not followed.
class FileReads {
 public:
  explicit FileReads(const std::filesystem::path& file);
  ~FileReads();
  FileReads(const FileReads&) = delete;
  FileReads& operator=(const FileReads&) = delete;

  /// Waits, at most `seconds` of real time, for a read that no earlier call took, and takes it;
  /// whether there was one. False when the kernel gave no watch.
  bool waitForRead(double seconds = 60);

 private:
  int fd_;
  long unseen_ = 0;
};

}  // namespace testing_support
