#include "platform/foundation/ContentFingerprint.h"

#include <unistd.h>

#include "platform/foundation/RetryOnInterrupt.h"

namespace foundation {

void ContentFingerprint::add(std::string_view bytes) {
  for (char c : bytes) {
    hash_ ^= static_cast<unsigned char>(c);
    hash_ *= 1099511628211ull;
  }
  size_ += bytes.size();
}

std::string ContentFingerprint::text() const { return std::to_string(size_) + ":" + std::to_string(hash_); }

std::string contentFingerprint(std::string_view bytes) {
  ContentFingerprint fingerprint;
  fingerprint.add(bytes);
  return fingerprint.text();
}

std::optional<std::string> readContentFingerprint(int fd) {
  // Large enough that a rule file of megabytes costs few calls, small enough to live on the stack
  // of any thread.
  char buffer[64 * 1024];
  ContentFingerprint fingerprint;
  for (off_t offset = 0;;) {
    const ssize_t got = retryOnInterrupt([&] { return ::pread(fd, buffer, sizeof buffer, offset); });
    if (got < 0) return std::nullopt;
    if (got == 0) return fingerprint.text();
    fingerprint.add(std::string_view(buffer, static_cast<std::size_t>(got)));
    offset += got;
  }
}

}  // namespace foundation
