#pragma once
// How many descriptors of one kind the test's process has open, for tests that a watch lets go of
// its descriptors when it ends. For tests only.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace testing_support {

/// The descriptors of this process whose link in /proc/self/fd reads `target`
/// ("anon_inode:inotify" for inotify instances).
inline int openDescriptorsTo(std::string_view target) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable).native() == target) ++count;
  }
  return count;
}

}  // namespace testing_support
