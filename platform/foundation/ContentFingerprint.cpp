#include "platform/foundation/ContentFingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/RetryOnInterrupt.h"
#include "platform/foundation/SystemCalls.h"

namespace foundation {

struct ContentFingerprint::State {
  FingerprintForm form;
  std::uint64_t size = 0;
  std::uint64_t fnv = 14695981039346656037ull;
  XXH3_state_t* xxh3 = nullptr;

  explicit State(FingerprintForm f) : form(f) {
    if (form != FingerprintForm::SizeXXH3) return;
    xxh3 = XXH3_createState();
    // Without a state (no memory) the hash of nothing stands, and text() says so by its form.
    if (xxh3) XXH3_64bits_reset(xxh3);
  }
  ~State() { XXH3_freeState(xxh3); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

FingerprintForm fingerprintForm(std::string_view fingerprint) {
  return fingerprint.starts_with("xxh3:") ? FingerprintForm::SizeXXH3 : FingerprintForm::SizeFNV1a;
}

ContentFingerprint::ContentFingerprint(FingerprintForm form) : state_(std::make_unique<State>(form)) {}
ContentFingerprint::~ContentFingerprint() = default;
ContentFingerprint::ContentFingerprint(ContentFingerprint&&) noexcept = default;
ContentFingerprint& ContentFingerprint::operator=(ContentFingerprint&&) noexcept = default;

void ContentFingerprint::add(std::string_view bytes) {
  State& state = *state_;
  if (state.form == FingerprintForm::SizeXXH3) {
    if (state.xxh3) XXH3_64bits_update(state.xxh3, bytes.data(), bytes.size());
  } else {
    for (char c : bytes) {
      state.fnv ^= static_cast<unsigned char>(c);
      state.fnv *= 1099511628211ull;
    }
  }
  state.size += bytes.size();
}

std::string ContentFingerprint::text() const {
  const State& state = *state_;
  if (state.form == FingerprintForm::SizeFNV1a) return std::to_string(state.size) + ":" + std::to_string(state.fnv);
  // A state that could not be made hashes nothing: its text matches no stored fingerprint.
  if (!state.xxh3) return "xxh3:" + std::to_string(state.size) + ":none";
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(XXH3_64bits_digest(state.xxh3)));
  return "xxh3:" + std::to_string(state.size) + ":" + hash;
}

std::string contentFingerprint(std::string_view bytes, FingerprintForm form) {
  if (form == FingerprintForm::SizeXXH3) {
    // One call over bytes in memory: no streaming state to allocate.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
    return "xxh3:" + std::to_string(bytes.size()) + ":" + hash;
  }
  ContentFingerprint fingerprint(form);
  fingerprint.add(bytes);
  return fingerprint.text();
}

std::optional<std::string> readContentFingerprint(int fd, FingerprintForm form) {
  // Large enough that a rule file of megabytes costs few calls, small enough to live on the stack
  // of any thread.
  char buffer[64 * 1024];
  ContentFingerprint fingerprint(form);
  for (off_t offset = 0;;) {
    const ssize_t got = retryOnInterrupt([&] { return ::pread(fd, buffer, sizeof buffer, offset); });
    if (got < 0) return std::nullopt;
    if (got == 0) return fingerprint.text();
    fingerprint.add(std::string_view(buffer, static_cast<std::size_t>(got)));
    offset += got;
  }
}

// ---------------------------------------------------------------------------------------------
// Remembered fingerprints

namespace {

/// Which version of a file a fingerprint was taken of. A file replaced by a rename is another
/// inode; one written in place has other times. The change time cannot be set by a program, so a
/// write that restores the modification time still shows.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size), status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
          status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

/// How far in the past a file's times must lie before its fingerprint is remembered. File systems
/// stamp times from a clock that advances in steps (a scheduler tick here, whole seconds on
/// older ones): a file written again within one step, at the same size, keeps its times, and a
/// fingerprint remembered in between would pass for the new content. Two seconds pass every
/// step in use; a file younger than that is only read again, as it is without a record.
constexpr std::int64_t kSettledSeconds = 2;

/// True when both times of `identity` lie kSettledSeconds or more before now, by the wall clock
/// (the one the file system stamps times with, through the process's clock).
bool settled(const FileIdentity& identity) {
  const double now = Date::now().timeIntervalSince1970();
  const std::int64_t latest = std::max(identity.modifiedSeconds, identity.changedSeconds);
  return static_cast<double>(latest + kSettledSeconds) <= now;
}

struct Remembered {
  FileIdentity identity;
  std::string fingerprint;
};

/// The record file of `path` in `folder`: a hash of the path names it, so any path makes one
/// plain name; the record holds the path itself, so two paths of one hash never mix.
std::string recordPath(const std::string& folder, const std::string& path, std::string_view kind) {
  char name[20];
  std::snprintf(name, sizeof name, "%016llx.", static_cast<unsigned long long>(XXH3_64bits(path.data(), path.size())));
  return folder + "/" + name + std::string(kind);
}

// A record: one line "<device> <inode> <size> <mtime s> <mtime ns> <ctime s> <ctime ns> <fingerprint>",
// then the path, which runs to the end of the file.
std::string recordText(const std::string& path, const Remembered& record) {
  const FileIdentity& id = record.identity;
  return std::to_string(id.device) + " " + std::to_string(id.inode) + " " + std::to_string(id.size) + " " +
         std::to_string(id.modifiedSeconds) + " " + std::to_string(id.modifiedNanoseconds) + " " +
         std::to_string(id.changedSeconds) + " " + std::to_string(id.changedNanoseconds) + " " + record.fingerprint +
         "\n" + path;
}

/// Reads the next number of `text` and the one space after it.
template <typename Number>
bool readNumber(std::string_view& text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data() + text.size() || *end != ' ') return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return true;
}

/// The record of `path` in `text`; none when it is of another form or another path, or damaged.
std::optional<Remembered> parseRecord(std::string_view text, const std::string& path) {
  Remembered record;
  FileIdentity& id = record.identity;
  if (!readNumber(text, id.device) || !readNumber(text, id.inode) || !readNumber(text, id.size) ||
      !readNumber(text, id.modifiedSeconds) || !readNumber(text, id.modifiedNanoseconds) ||
      !readNumber(text, id.changedSeconds) || !readNumber(text, id.changedNanoseconds)) {
    return std::nullopt;
  }
  const std::size_t lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos || lineEnd == 0 || text.substr(lineEnd + 1) != path) return std::nullopt;
  record.fingerprint = std::string(text.substr(0, lineEnd));
  return record;
}

/// The largest record there is: the line of numbers and a path of PATH_MAX.
constexpr std::uint64_t kMaximumRecordSize = 8192;

/// What `derive` makes of the open file `fd` of `identity`, made again while the file changes
/// under the read; none when it cannot be read or does not hold still.
std::optional<Remembered> readWhileStill(int fd, FileIdentity identity,
                                         const std::function<std::optional<std::string>(int fd)>& derive) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto fingerprint = derive(fd);
    if (!fingerprint) return std::nullopt;
    struct stat after {};
    if (::fstat(fd, &after) != 0) return std::nullopt;
    if (identityOf(after) == identity) return Remembered{identity, std::move(*fingerprint)};
    identity = identityOf(after);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> rememberedFileDerivation(const std::string& path, const std::string& recordFolder,
                                                    std::string_view kind, std::uint64_t maxLength,
                                                    const std::function<std::optional<std::string>(int fd)>& derive) {
  // A regular file only, never through a link, and never waited on: a FIFO or device found at the
  // path is refused, as is a file longer than it may be.
  std::uint64_t size = 0;
  const int fd = openRegularFileForReading(path.c_str(), maxLength, size);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const FileIdentity identity = identityOf(status);
  const auto& files = FileManager::defaultManager();
  // The record is read each time rather than kept in memory: it is a few bytes, and another
  // program may have replaced it.
  const std::string record = recordFolder.empty() ? std::string() : recordPath(recordFolder, path, kind);
  if (!record.empty()) {
    if (auto stored = files.readRegularFile(record, kMaximumRecordSize)) {
      auto found = parseRecord(stored->view(), path);
      if (found && found->identity == identity) {
        ::close(fd);
        return std::move(found->fingerprint);
      }
    }
  }
  auto read = readWhileStill(fd, identity, derive);
  ::close(fd);
  if (!read) return std::nullopt;
  if (!record.empty() && settled(read->identity) && files.createDirectory(recordFolder, Intermediates::Yes)) {
    // A record of another version of the file is replaced.
    (void)files.writeFileAtomically(record, recordText(path, *read), FlushToDisk::No);
  }
  return std::move(read->fingerprint);
}

std::optional<std::string> rememberedContentFingerprint(const std::string& path, const std::string& recordFolder,
                                                        FingerprintForm form, std::uint64_t maxLength) {
  return rememberedFileDerivation(path, recordFolder, form == FingerprintForm::SizeXXH3 ? "xxh3" : "fnv1a", maxLength,
                                  [form](int fd) { return readContentFingerprint(fd, form); });
}

std::string fileRecordFolder() { return DeviceRoot::homePath() + "/Library/Caches/FileRecords"; }

}  // namespace foundation
