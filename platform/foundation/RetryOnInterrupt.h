#pragma once
// The one retry of system calls a signal interrupted. Header-only and free of allocation, locks
// and library state, so that the layers below the foundation (kernel, dispatch) and the crash
// path use it too; SystemCalls.h builds the foundation's file helpers on it.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace foundation {

/// Calls `call` again for as long as it fails with EINTR, and returns its first other result. For
/// calls that return -1 (or any negative value) and set errno on failure (waitpid, flock, open,
/// read, syscall, ...). Async-signal-safe when `call` is: it adds no allocation and no lock.
template <typename Call>
auto retryOnInterrupt(Call&& call) {
  for (;;) {
    auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

/// Reads exactly `length` bytes at `offset` of `fd` into `to`, retrying interrupted calls and short
/// reads. False on an error or a file that ends before; `to` may then be partly filled.
/// Async-signal-safe.
inline bool readFullyAt(int fd, std::uint64_t offset, void* to, std::size_t length) {
  auto* into = static_cast<char*>(to);
  while (length > 0) {
    const ssize_t n = retryOnInterrupt([&] { return ::pread(fd, into, length, static_cast<off_t>(offset)); });
    if (n <= 0) return false;
    into += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace foundation
