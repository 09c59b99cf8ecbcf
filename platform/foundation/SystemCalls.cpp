#include "platform/foundation/SystemCalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>

namespace foundation {

int writeFully(int fd, std::string_view bytes, WriteCall write) {
  if (write == nullptr) write = ::write;
  while (!bytes.empty()) {
    const ssize_t n = retryOnInterrupt([&] { return write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return errno;
    // A zero-byte write of a non-empty buffer would loop for ever; report it as no space,
    // which is what a full disk turns into on the next call anyway.
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int readFully(int fd, std::string& out, ReadCall read) {
  if (read == nullptr) read = ::read;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = retryOnInterrupt([&] { return read(fd, buffer, sizeof buffer); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

int openRegularFile(const char* path, int flags, mode_t mode) {
  const int openFlags = (flags & ~O_TRUNC) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  const int fd = retryOnInterrupt([&] { return ::open(path, openFlags, mode); });
  if (fd < 0) {
    // A FIFO opened for writing with no reader, or a device without its driver: no regular file.
    if (errno == ENXIO || errno == ENODEV) errno = EINVAL;
    return -1;
  }
  struct stat info;
  int failure = 0;
  if (::fstat(fd, &info) != 0) {
    failure = errno;
  } else if (S_ISDIR(info.st_mode)) {
    failure = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    failure = EINVAL;
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    failure = errno;
  } else if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY &&
             retryOnInterrupt([&] { return ::ftruncate(fd, 0); }) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    ::close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

int openRegularFileForReading(const char* path, std::uint64_t maxLength, std::uint64_t& size) {
  const int fd = openRegularFile(path, O_RDONLY);
  if (fd < 0) return -1;
  struct stat info;
  int failure = 0;
  if (::fstat(fd, &info) != 0) {
    failure = errno;
  } else if (static_cast<std::uint64_t>(info.st_size) > maxLength) {
    failure = EFBIG;
  }
  if (failure != 0) {
    ::close(fd);
    errno = failure;
    return -1;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

int readFullyUpTo(int fd, std::string& out, std::uint64_t maxLength) {
  char buffer[64 * 1024];
  std::uint64_t kept = 0;
  for (;;) {
    // One byte past the limit tells a file that is too long from one that ends exactly there.
    const std::uint64_t left = maxLength - kept;
    const std::size_t want = left < sizeof buffer ? static_cast<std::size_t>(left) + 1 : sizeof buffer;
    const ssize_t n = retryOnInterrupt([&] { return ::read(fd, buffer, want); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    const auto count = static_cast<std::uint64_t>(n);
    if (count > maxLength - kept) {
      out.append(buffer, static_cast<std::size_t>(maxLength - kept));
      return EFBIG;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    kept += count;
  }
}

bool fillRandomBytes(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = retryOnInterrupt([&] { return ::getrandom(bytes + filled, size - filled, 0); });
    if (n <= 0) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

void prefaultForWriting(void* address, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (size == 0) return;
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(address) + size + page - 1) & ~(page - 1);
  // Every byte of the range is the caller's, so every page it touches is mapped. Kernels before
  // 5.14 answer EINVAL, and the pages then fault in as before.
  (void)retryOnInterrupt([&] { return ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE); });
#else
  (void)address;
  (void)size;
#endif
}

}  // namespace foundation
