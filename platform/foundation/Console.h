#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace foundation {

/// The one writer of the process's standard output and standard error. Every line a program of
/// the system prints (its results, its diagnostics, the app's console lines) goes through here:
/// each is written whole, in one write of the complete line, under one lock that every writer
/// of the process shares, so that lines of different threads never run into each other.
/// Safe from any thread. Not for the crash path (it allocates and locks).
class Console {
 public:
  /// Writes `line` followed by a newline to standard output, or to the innermost capture.
  static void print(std::string_view line);

  /// Writes `line` and a line break to the descriptor `fd` as one write, under the console's lock;
  /// a progress line on standard error is cleared first. Returns 0, or the errno of the write that
  /// failed: EPIPE when nobody reads `fd` any more (once ignoreBrokenPipes() was called; before,
  /// SIGPIPE ends the process).
  static int writeLine(int fd, std::string_view line);
  /// Writes `text` as it stands (several lines, each with its line break) as writeLine does.
  static int writeText(int fd, std::string_view text);

  /// Shows `text` as the progress line on standard error, which is a terminal: the next progress
  /// line replaces it, and any line written clears it first.
  static void showProgress(std::string_view text);
  /// Clears the progress line, when one is shown.
  static void endProgress();

  /// Makes a write to a pipe or socket whose reader has gone fail with EPIPE instead of ending the
  /// process with SIGPIPE: a reader that leaves early (`fendrel lists | head -n 1`) is no fault
  /// of the program, which finishes its work and says how it ended. Called first thing in main,
  /// before any thread starts and before the crash reporter is started, whose recorder leaves a
  /// signal the program ignores alone. Children inherit the setting across exec.
  static void ignoreBrokenPipes();

  /// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
  /// program opens later becomes its standard input, output or error and takes its lines. A stand-in
  /// is opened for the other direction (standard input for writing, output and error for reading),
  /// as the C library does for privileged programs: a write of results to a standard output that
  /// was closed still fails, with EBADF, and the program says so as it would have. Called first
  /// thing in main, before anything opens a descriptor.
  static void openClosedStandardStreams();

  /// Runs `work` with standard error pointed at a memory file, then writes to standard error, as
  /// one write, what `work` wrote there but for the lines that start with `leftOut`. For a library
  /// that says something untrue at its start and has no way to be kept quiet. The console's lock is
  /// held meanwhile, so every line of the program's own waits for the end instead of going into the
  /// file; `work` must neither print through the console nor wait for a thread that does. Called on
  /// the main thread, before the program starts threads that write to standard error past the
  /// console: such a line written meanwhile would wait with the rest.
  static void runLeavingOutErrorLines(void (*work)(), std::string_view leftOut);

  /// While alive and started (tests start one through tests/ConsoleCapture.h), takes every
  /// printed line instead of standard output.
  class Capture {
   public:
    Capture() = default;
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    /// Everything printed since the capture began, each line ending in a newline.
    std::string text() const;

   private:
    std::string text_;
    friend class Console;
  };
};

}  // namespace foundation
