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
  /// For a stored change the browser does not have, why no compilation can bring it now: the
  /// words that follow "the change is stored, but " (what the browser has and what brings the
  /// change); none when a compilation can, and the verdict says what runs one.
  using BeyondACompilation = std::function<std::optional<std::string>()>;

  /// The process's one verdict. Never destroyed.
  static ChangeVerdict& shared();

  /// The command is about to make the change `what` ("enable list 'a'"); nothing is stored yet.
  /// Says the verdict line when the program ends.
  void begin(std::string what);
  /// The change is stored; `browserHasIt` judges, at the end, whether the browser has it, and
  /// `beyondACompilation`, when it does not, whether a compilation could bring it.
  void stored(BrowserHasIt browserHasIt, BeyondACompilation beyondACompilation = nullptr);
  /// The change was put back (the browser can never take it): the browser keeps the earlier rules.
  void undone();

  /// The verdict line (with the program's name); none when no change was begun. A change the
  /// browser has while the user has the extension switched off in the browser says that nothing
  /// is blocked until it is switched on, and how.
  std::optional<std::string> line() const;

 private:
  enum class Stage { None, Begun, Stored, Undone };
  Stage stage_ = Stage::None;
  std::string what_;
  BrowserHasIt browserHasIt_;
  BeyondACompilation beyondACompilation_;
};

}  // namespace fendrel::cli
