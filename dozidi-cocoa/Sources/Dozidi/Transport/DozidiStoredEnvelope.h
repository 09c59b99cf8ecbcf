#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiEnvelope.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileContents.h"

namespace foundation {
class InputStream;
}

/// A stored envelope too large to be read into memory at every start, sent from its file: its
/// header and item headers are read, and the payloads of small items (events, sessions: what the
/// rate limits and the crash rules look at), while large payloads (attachments) stay on disk and
/// are compressed into the request body as it is sent. A start then holds no copy of them.
///
/// The file is read by the rules of the envelope reader: an item header that is no JSON object
/// rejects the file, an item without a type or whose payload runs past the end of the file ends
/// the items. Used on the transport's send cycle; not shared between threads.
class DozidiStoredEnvelope {
 public:
  /// Files larger than this are sent from disk. Smaller ones are read whole, as their bytes are
  /// at hand for the cycle that just stored them.
  static constexpr std::uint64_t kSentFromFileSize = 16ull * 1024 * 1024;
  /// Payloads up to this size are read: an event converted from a crash report stays far below it.
  static constexpr std::uint64_t kLoadedPayloadSize = 4ull * 1024 * 1024;

  /// The envelope of a cache file too large to read at once, read through the file the cache
  /// opened (DozidiFileContents::Kind::TooLargeToRead), which it keeps open for the bodies made
  /// of it: sending it opens nothing. None (with a log line) when the file cannot be read, is no
  /// envelope, or is not of that kind.
  static std::optional<DozidiStoredEnvelope> read(const DozidiFileContents& file);

  /// The envelope, every item with its header; the payload of an item larger than
  /// kLoadedPayloadSize is empty here and sent from the file.
  const std::shared_ptr<const DozidiEnvelope>& envelope() const { return envelope_; }

  /// The gzip stream of the envelope text made of the header line and those of `items` (items of
  /// envelope(), in order) as stored; none when `items` holds an item of no other envelope.
  std::shared_ptr<foundation::InputStream> gzippedBody(const DozidiEnvelopeItems& items) const;
  /// The same stream, with its length found by one pass over the file first, for a server that
  /// takes no chunked body: it is sent with a "Content-Length". None when the pass cannot be made
  /// (a read error, or the file changed).
  std::shared_ptr<foundation::InputStream> gzippedBodyWithLength(const DozidiEnvelopeItems& items) const;

  /// Where one item is in the file: from its header line to the end of its payload.
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

 private:
  DozidiStoredEnvelope() = default;
  std::shared_ptr<const foundation::FileDescriptor> file_;
  std::uint64_t headerLength_ = 0;
  std::shared_ptr<const DozidiEnvelope> envelope_;
  std::vector<Range> ranges_;  // one per item of envelope_
};
