#pragma once
// Test support: the process's locale set to a given one for the life of one object.

#include <string>

namespace testing_support {

/// Sets the process's locale (all categories) to `name`, such as "de_DE.UTF-8", and puts the
/// previous one back when destroyed. The locale must be installed (scripts/install-deps generates
/// the ones the tests use); a test that finds it missing fails with `whyNot`. Not for use while
/// other threads read the locale.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  /// True when the locale is in force; when false, `whyNot` says why.
  bool active() const { return active_; }
  const std::string& whyNot() const { return whyNot_; }

 private:
  bool active_ = false;
  std::string whyNot_;
  std::string previousLocale_;
};

}  // namespace testing_support
