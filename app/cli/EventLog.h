#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "platform/foundation/ValueFwd.h"

namespace fendrel::cli {

/// Where the command line writes: results on the process's original standard output, diagnostics
/// on standard error. Every line is written whole through the platform console, so threads may
/// write at once.
///
/// The app's own console lines (analytics "TRACK ..." lines and the like) are printed through the
/// platform console to standard output; takeOverStandardOutput() points that descriptor at
/// standard error, so that standard output carries only what this program writes.
///
/// Once a result cannot be written no more results are written: with EPIPE nobody reads them any
/// more (`fendrel lists | head -n 1`), and the command goes on with its work; what it says on
/// standard error, its verdict among it, is still said.
class EventLog {
 public:
  /// The process's one log. Never destroyed.
  static EventLog& shared();

  /// Keeps the original standard output for results and sends everything else that writes to
  /// standard output to standard error. Called once, first thing in main, before any thread.
  void takeOverStandardOutput();

  /// When set, event lines go to standard error (commands whose result is a listing keep standard
  /// output for the listing).
  void setEventsToStandardError(bool toStandardError);
  /// Whether event lines go to standard error: the command's result is a listing.
  bool eventsToStandardError() const { return eventsToStandardError_.load(); }

  /// The errno of the first write of a result that failed, 0 while none did. EPIPE: the reader of
  /// standard output has gone.
  int resultsWriteError() const { return resultsWriteError_.load(); }

  /// Writes `event` as one compact JSON line: {"event": name, ...fields}. Fields that cannot be
  /// written as JSON are written as their description.
  void event(std::string_view name, const foundation::Dictionary& fields);
  /// Writes one compact JSON line of `value` to the result stream.
  void result(const foundation::Value& value);
  /// Writes `text` (a line break is added) to the result stream, with control characters but its
  /// line breaks escaped.
  void text(std::string_view text);
  /// Writes `text` (a line break is added) to standard error, escaped as `text` is.
  void diagnostic(std::string_view text);

  /// Whether standard error is a terminal, where a progress line can be shown.
  static bool showsProgress();
  /// On a terminal, shows `text` as the progress line on standard error: the next one replaces
  /// it, and any other line written clears it first. Nothing when standard error is no terminal,
  /// so that logs and pipes get only whole lines.
  void progress(std::string_view text);
  /// Clears the progress line, when one is shown.
  void endProgress();

  /// The compact JSON text of `value` (slashes unescaped); values JSON cannot hold are written as
  /// their description.
  static std::string jsonText(const foundation::Value& value);

 private:
  /// Writes `line` to the result stream, unless a result could not be written before.
  void writeResult(std::string_view line);

  /// The descriptor of the original standard output (at first standard output itself); set before
  /// any thread starts.
  int results_ = 1;
  std::atomic<bool> eventsToStandardError_{false};
  std::atomic<int> resultsWriteError_{0};
};

}  // namespace fendrel::cli
