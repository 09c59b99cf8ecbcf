#pragma once
#include <functional>
#include <optional>
#include <string>

namespace fendrel::cli {

/// What a command that changes the settings (enable, disable, whitelist add/remove/enable/disable)
/// tells last, whichever way it ends (done, failed, out of time, interrupted, terminated): whether
/// its change is stored and whether the browser has it. Judged at the very end, from what is
/// stored then, after the compilation that the end of the program finishes. Main thread.
class ChangeVerdict {
 public:
  /// Whether the browser has the change, judged from what is stored.
  using BrowserHasIt = std::function<bool()>;

  /// The process's one verdict. Never destroyed.
  static ChangeVerdict& shared();

  /// The command is about to make the change `what` ("enable list 'a'"); nothing is stored yet.
  /// Says the verdict line when the program ends.
  void begin(std::string what);
  /// The change is stored; `browserHasIt` judges, at the end, whether the browser has it.
  void stored(BrowserHasIt browserHasIt);
  /// The change was put back (the browser can never take it): the browser keeps the earlier rules.
  void undone();

  /// The verdict line (with the program's name); none when no change was begun.
  std::optional<std::string> line() const;

 private:
  enum class Stage { None, Begun, Stored, Undone };
  Stage stage_ = Stage::None;
  std::string what_;
  BrowserHasIt browserHasIt_;
};

}  // namespace fendrel::cli
