#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiStoredEnvelope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/RetryOnInterrupt.h"
#include "platform/foundation/URLRequest.h"

namespace {

/// Up to `length` bytes at `offset`, fewer only at the end of the file; none on a read error.
std::optional<std::string> readAt(int fd, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t n = foundation::retryOnInterrupt(
        [&] { return ::pread(fd, bytes.data() + filled, length - filled, static_cast<off_t>(offset + filled)); });
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

std::optional<foundation::Dictionary> objectLine(std::string_view line) {
  auto parsed = foundation::JSONSerialization::JSONObjectWithData(line);
  if (!parsed.ok() || parsed->dictionary() == nullptr) return std::nullopt;
  return *parsed->dictionary();
}

/// The gzip stream of parts of a file, made as the body is sent: the header line, then each
/// item's bytes after a newline. Holds one input chunk at a time.
class GzippedFileRanges final : public foundation::InputStream {
 public:
  /// Input read from the file per step: large enough that the reads cost little, small beside
  /// the memory a start may use.
  static constexpr std::size_t kChunkSize = 256 * 1024;

  GzippedFileRanges(std::shared_ptr<const foundation::FileDescriptor> file,
                    std::vector<DozidiStoredEnvelope::Range> parts)
      : file_(std::move(file)), parts_(std::move(parts)) {
    // The format of the other request bodies: gzip framing (16), zlib's default level.
    ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzippedFileRanges() override {
    if (ready_) deflateEnd(&stream_);
  }

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    if (!ready_) return -1;
    if (finished_ || capacity == 0) return 0;
    stream_.next_out = reinterpret_cast<Bytef*>(buffer);
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, UINT_MAX));
    const uInt room = stream_.avail_out;
    while (stream_.avail_out == room && !finished_) {
      if (stream_.avail_in == 0 && !inputDone_ && !refill()) return -1;
      const int result = deflate(&stream_, inputDone_ && stream_.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        finished_ = true;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {
        return -1;
      }
    }
    return static_cast<std::ptrdiff_t>(room - stream_.avail_out);
  }

  bool rewind() override {
    if (!ready_ || deflateReset(&stream_) != Z_OK) return false;
    part_ = 0;
    partOffset_ = 0;
    separatorSent_ = false;
    inputDone_ = false;
    finished_ = false;
    stream_.avail_in = 0;
    return true;
  }

  std::optional<std::uint64_t> length() const override { return length_; }

  /// Makes the whole stream once to learn its length, then starts again from its first byte:
  /// deflate gives the same bytes for the same input. False when a pass fails.
  bool measure() {
    std::string buffer(kChunkSize, '\0');
    std::uint64_t total = 0;
    while (true) {
      const std::ptrdiff_t n = read(buffer.data(), buffer.size());
      if (n < 0) return false;
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
    }
    if (!rewind()) return false;
    length_ = total;
    return true;
  }

 private:
  /// The next input chunk: a part's bytes, or the newline before an item. False on a read error,
  /// or when the file is shorter than it was when it was read (it was changed meanwhile).
  bool refill() {
    if (part_ >= parts_.size()) {
      inputDone_ = true;
      return true;
    }
    const auto& part = parts_[part_];
    if (part_ > 0 && partOffset_ == 0 && !separatorSent_) {
      chunk_ = "\n";
      separatorSent_ = true;
    } else {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, part.length - partOffset_));
      auto bytes = readAt(file_->get(), part.offset + partOffset_, length);
      if (!bytes || bytes->size() != length) return false;
      chunk_ = std::move(*bytes);
      partOffset_ += length;
      if (partOffset_ == part.length) {
        ++part_;
        partOffset_ = 0;
        separatorSent_ = false;
      }
    }
    stream_.next_in = reinterpret_cast<Bytef*>(chunk_.data());
    stream_.avail_in = static_cast<uInt>(chunk_.size());
    return true;
  }

  std::shared_ptr<const foundation::FileDescriptor> file_;
  std::vector<DozidiStoredEnvelope::Range> parts_;
  std::optional<std::uint64_t> length_;
  z_stream stream_{};
  bool ready_ = false;
  std::size_t part_ = 0;
  std::uint64_t partOffset_ = 0;
  bool separatorSent_ = false;
  bool inputDone_ = false;
  bool finished_ = false;
  std::string chunk_;
};

}  // namespace

std::optional<DozidiStoredEnvelope> DozidiStoredEnvelope::read(const DozidiFileContents& file) {
  if (file.kind() != DozidiFileContents::Kind::TooLargeToRead || !file.file() || !*file.file()) return std::nullopt;
  const int fd = file.file()->get();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    DOZIDI_LOG_ERROR("Cannot read envelope " + file.path() + ": it is no regular file");
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The longest line taken for a header: the header of an envelope or item is a few fields.
  const std::size_t kMaxLine = DozidiFileManager::kMaxEnvelopeHeaderLength;

  const auto head = readAt(fd, 0, kMaxLine);
  const auto headerEnd = head ? head->find('\n') : std::string::npos;
  const auto headerJSON = headerEnd == std::string::npos ? std::nullopt : objectLine(head->substr(0, headerEnd));
  if (!headerJSON) {
    DOZIDI_LOG_ERROR("Invalid envelope. No header found.");
    return std::nullopt;
  }

  DozidiStoredEnvelope stored;
  stored.file_ = file.file();
  stored.headerLength_ = headerEnd;
  DozidiEnvelopeItems items;
  std::uint64_t at = headerEnd + 1;
  while (at < size) {
    auto line = readAt(fd, at, kMaxLine);
    if (!line) return std::nullopt;
    // The newline that separates an item from the payload before it.
    std::uint64_t start = at;
    if (!line->empty() && (*line)[0] == '\n' && at != headerEnd + 1) {
      ++start;
      line->erase(0, 1);
      if (line->empty()) break;  // a newline after the last payload
    }
    const auto end = line->find('\n');
    const bool toTheEnd = end == std::string::npos;
    if (toTheEnd && start + line->size() < size) {
      DOZIDI_LOG_ERROR("Failed to parse envelope item header: the line is too long");
      return std::nullopt;
    }
    const auto json = objectLine(toTheEnd ? *line : line->substr(0, end));
    if (!json) {
      DOZIDI_LOG_ERROR("Failed to parse envelope item header");
      return std::nullopt;
    }
    const auto type = (*json)["type"].asString();
    if (!type) {
      DOZIDI_LOG_ERROR("Envelope item type is required.");
      break;
    }
    const auto length = (*json)["length"].isAbsent() ? std::optional<std::uint64_t>(0) : (*json)["length"].asUInt64();
    const std::uint64_t payload = toTheEnd ? size : start + end + 1;
    if (!length || (toTheEnd && *length != 0) || *length > size - payload) {
      DOZIDI_LOG_ERROR("Envelope item has no data but header indicates it's length is " +
                       std::to_string(length.value_or(0)) + ".");
      break;
    }
    DozidiEnvelopeItemHeader header{*type, *length, std::nullopt, std::nullopt};
    const auto filename = (*json)["filename"].asString();
    const auto contentType = (*json)["content_type"].asString();
    if (filename && contentType) {
      header.filename = filename;
      header.contentType = contentType;
    }
    foundation::Data data;
    if (*length <= kLoadedPayloadSize) {
      auto bytes = readAt(fd, payload, static_cast<std::size_t>(*length));
      if (!bytes || bytes->size() != *length) return std::nullopt;
      data = foundation::Data(std::move(*bytes));
    }
    items.push_back(std::make_shared<const DozidiEnvelopeItem>(std::move(header), std::move(data)));
    stored.ranges_.push_back({start, payload + *length - start});
    at = payload + *length;
  }
  if (items.empty()) {
    DOZIDI_LOG_ERROR("Envelope has no items.");
    return std::nullopt;
  }
  stored.envelope_ = std::make_shared<const DozidiEnvelope>(DozidiSerialization::envelopeHeaderWithJSON(*headerJSON),
                                                            std::move(items));
  return stored;
}

std::shared_ptr<foundation::InputStream> DozidiStoredEnvelope::gzippedBody(const DozidiEnvelopeItems& items) const {
  std::vector<Range> parts{{0, headerLength_}};
  const auto& all = envelope_->items();
  for (const auto& item : items) {
    const auto found = std::find(all.begin(), all.end(), item);
    if (found == all.end()) return nullptr;
    parts.push_back(ranges_[static_cast<std::size_t>(found - all.begin())]);
  }
  return std::make_shared<GzippedFileRanges>(file_, std::move(parts));
}

std::shared_ptr<foundation::InputStream> DozidiStoredEnvelope::gzippedBodyWithLength(
    const DozidiEnvelopeItems& items) const {
  auto body = std::static_pointer_cast<GzippedFileRanges>(gzippedBody(items));
  if (!body || !body->measure()) {
    DOZIDI_LOG_ERROR("Cannot measure the compressed envelope: its file cannot be read");
    return nullptr;
  }
  return body;
}
