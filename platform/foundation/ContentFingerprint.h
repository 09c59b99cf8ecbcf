#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

/// The forms a fingerprint takes. Fingerprints are stored and compared across programs and
/// versions, so a form never changes once made; a stored fingerprint is compared with one made in
/// its own form (fingerprintForm).
enum class FingerprintForm : std::uint8_t {
  /// "<size>:<hash>", the 64-bit FNV-1a hash in decimal: what earlier versions stored. Made only
  /// to compare with such a stored fingerprint: it hashes a byte at a time, slow on megabytes.
  SizeFNV1a,
  /// "xxh3:<size>:<hash>", the 64-bit XXH3 hash (libxxhash) in 16 hexadecimal digits: the form
  /// fingerprints are made in now.
  SizeXXH3,
};

/// The form of the stored fingerprint `fingerprint`.
FingerprintForm fingerprintForm(std::string_view fingerprint);

/// A fingerprint of a file's content, as text: its size and a 64-bit hash of it. It tells two
/// versions of a file apart without keeping either, and recognises a copy as the file it copies;
/// it is no defence against contents made to collide. Not thread-safe; each fingerprint is made
/// by one thread.
class ContentFingerprint {
 public:
  explicit ContentFingerprint(FingerprintForm form = FingerprintForm::SizeXXH3);
  ~ContentFingerprint();
  ContentFingerprint(ContentFingerprint&&) noexcept;
  ContentFingerprint& operator=(ContentFingerprint&&) noexcept;

  /// Adds the next bytes of the content.
  void add(std::string_view bytes);
  /// The fingerprint of everything added so far.
  std::string text() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The fingerprint of `bytes`.
std::string contentFingerprint(std::string_view bytes, FingerprintForm form = FingerprintForm::SizeXXH3);

/// The fingerprint of what the open file `fd` holds from its first byte to its end, read in
/// bounded memory without moving the descriptor's offset. None when a read fails.
std::optional<std::string> readContentFingerprint(int fd, FingerprintForm form = FingerprintForm::SizeXXH3);

/// The fingerprint of the regular file at `path`, read again only when the file's identity
/// (device, inode, size, modification and change times in nanoseconds) is not the one of its
/// record in `recordFolder`: one small file per file and form, which every program using that
/// folder shares (none: no record is kept). A record is written only for a file whose times lie
/// seconds in the past by the process's clock (Date::now), so that a change within the file
/// system's timestamp granularity can never keep the times a record holds; a file that changed
/// while it was read is read again. Records are replaced whole (written beside and renamed), so
/// several programs may read and write them at once; a record that cannot be written costs only a
/// later read of the file. None when the file cannot be opened or read, or is not a regular file
/// (a special file is never waited on, a link never followed), or is longer than `maxLength` (the
/// fingerprint is made as the file is read, so the bound is one of time, not memory). Safe from any
/// thread.
std::optional<std::string> rememberedContentFingerprint(
    const std::string& path, const std::string& recordFolder, FingerprintForm form = FingerprintForm::SizeXXH3,
    std::uint64_t maxLength = std::numeric_limits<std::uint64_t>::max());

/// What `derive` makes of the regular file at `path` (open as the descriptor it is given), kept
/// and read again exactly as rememberedContentFingerprint keeps a fingerprint, under `kind` (a
/// short plain name, one per kind of derivation: "readable-rule-list"), for a file of at most
/// `maxLength` bytes. `derive` returns none when the file cannot be read; that is not remembered.
/// Safe from any thread, as `derive` must be.
std::optional<std::string> rememberedFileDerivation(const std::string& path, const std::string& recordFolder,
                                                    std::string_view kind, std::uint64_t maxLength,
                                                    const std::function<std::optional<std::string>(int fd)>& derive);

/// Where the programs of the running deliverable keep their records of files: a folder of its own
/// caches, "<home>/Library/Caches/FileRecords" (DeviceRoot::homePath).
std::string fileRecordFolder();

}  // namespace foundation
