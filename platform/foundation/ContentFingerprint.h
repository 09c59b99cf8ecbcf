#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

/// A fingerprint of a file's content, as text: its size and its 64-bit FNV-1a hash ("420:1234...").
/// It tells two versions of a file apart without keeping either, and recognises a copy as the file
/// it copies; it is no defence against contents made to collide. Fingerprints are stored and
/// compared across programs and versions, so the form never changes. Not thread-safe; each
/// fingerprint is made by one thread.
class ContentFingerprint {
 public:
  /// Adds the next bytes of the content.
  void add(std::string_view bytes);
  /// The fingerprint of everything added so far.
  std::string text() const;

 private:
  std::uint64_t size_ = 0;
  std::uint64_t hash_ = 14695981039346656037ull;
};

/// The fingerprint of `bytes`.
std::string contentFingerprint(std::string_view bytes);

/// The fingerprint of what the open file `fd` holds from its first byte to its end, read in
/// bounded memory without moving the descriptor's offset. None when a read fails.
std::optional<std::string> readContentFingerprint(int fd);

}  // namespace foundation
