// Large stored envelopes: sent from their files, with what a start holds in memory staying far
// below their size.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiHttpTransport.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiNSURLRequestBuilder.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiRequestManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URLSession.h"
#include "platform/foundation/tests/TemporaryDeviceRoot.h"
#include "testing/Gzip.h"
#include "testing/IngestionServer.h"
#include "testing/ScopedManualClock.h"

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr std::size_t kMiB = 1024 * 1024;

// The transport's queue, with its pause between two uploads left out.
class ImmediateQueueWrapper final : public DozidiDispatchQueueWrapper {
 public:
  static std::shared_ptr<ImmediateQueueWrapper> make() {
    return std::shared_ptr<ImmediateQueueWrapper>(new ImmediateQueueWrapper());
  }
  void dispatchAfter(double, std::shared_ptr<DozidiDispatchBlock> block) override {
    dispatchAsyncWithBlock([block] { block->perform(); });
  }

 private:
  ImmediateQueueWrapper() : DozidiDispatchQueueWrapper("dozidi-large-envelopes") {}
};

/// Peak resident memory of this process, in bytes, since the last resetPeakMemory.
std::size_t peakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

class ReporterLargeEnvelopeTests : public foundation::test_support::TemporaryDeviceRoot {
 protected:
  void TearDown() override {
    transport.reset();
    TemporaryDeviceRoot::TearDown();
  }

  void makeCache() {
    options = DozidiOptions::create();
    options->setDsn(server.dsn(kKey, "/42"));
    fileManager = DozidiFileManager::initWithOptions(*options, DozidiDefaultCurrentDateProvider::sharedInstance(),
                                                     nullptr, nullptr);
  }
  /// The transport of a start: it sends what the cache holds.
  void start() {
    auto session = foundation::URLSession::create(foundation::URLSessionConfiguration::ephemeralSessionConfiguration());
    auto rateLimits = std::make_shared<DozidiDefaultRateLimits>(DozidiRetryAfterHeaderParser(DozidiHttpDateParser()),
                                                                DozidiRateLimitParser());
    transport = DozidiHttpTransport::initWithOptions(
        options, fileManager, DozidiQueueableRequestManager::initWithSession(session),
        std::make_shared<DozidiNSURLRequestBuilder>(), rateLimits, std::make_shared<DozidiEnvelopeRateLimit>(rateLimits),
        ImmediateQueueWrapper::make(), nullptr);
    ASSERT_TRUE(transport->flush(600));
  }

  /// Stores an envelope of an event and an attachment of `attachmentSize` bytes as a cache file,
  /// written piece by piece so that the test never holds it; returns its text's length.
  std::uint64_t storeLargeEnvelope(std::size_t attachmentSize, const std::string& extra = "") {
    const std::string path = fileManager->envelopesPath() + "/0001-large.json";
    std::ofstream out(path, std::ios::binary);
    const std::string event = R"({"event_id":"0123456789abcdef0123456789abcdef","level":"error"})";
    out << R"({"event_id":"0123456789abcdef0123456789abcdef"})" << "\n"
        << R"({"type":"event","length":)" << event.size() << "}\n" << event << "\n"
        << R"({"type":"attachment","length":)" << attachmentSize
        << R"(,"filename":"big.bin","content_type":"application/octet-stream"})" << "\n";
    std::string block(kMiB, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>("fendrel"[i % 7] + (i / 4096) % 5);
    for (std::size_t left = attachmentSize; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    out << extra;
    out.flush();
    return static_cast<std::uint64_t>(out.tellp());
  }

  testing_support::ScopedManualClock clock;
  testing_support::IngestionServer server;
  std::shared_ptr<DozidiOptions> options;
  std::shared_ptr<DozidiFileManager> fileManager;
  std::shared_ptr<DozidiHttpTransport> transport;
};

TEST_F(ReporterLargeEnvelopeTests, ALargeStoredEnvelopeGoesOutAsStoredAndItsFileGoes) {
  struct Case {
    const char* name;
    std::string extra;   // after the attachment
    std::string items;   // the types the service reads
  };
  const Case cases[] = {
      {"event and attachment", "", "event attachment"},
      {"a session after them", "\n{\"type\":\"session\",\"length\":2}\n{}", "event attachment session"},
      {"a trailing newline", "\n", "event attachment"},
      {"an item without a type ends the items", "\n{\"length\":0}", "event attachment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeCache();
    const std::size_t before = server.requests().size();
    storeLargeEnvelope(20 * kMiB, c.extra);
    start();
    ASSERT_EQ(server.requests().size(), before + 1);
    const auto body = testing_support::gunzip(server.requests().back().body);
    ASSERT_TRUE(body);
    const auto envelope = DozidiSerialization::envelopeWithData(*body);
    ASSERT_TRUE(envelope);
    std::string types;
    for (const auto& item : envelope->items()) types += (types.empty() ? "" : " ") + item->header().type;
    EXPECT_EQ(types, c.items);
    EXPECT_EQ(envelope->items()[1]->data().size(), 20 * kMiB);
    EXPECT_EQ(envelope->items()[1]->header().filename.value_or(""), "big.bin");
    EXPECT_TRUE(foundation::FileManager::defaultManager().contentsOfDirectory(fileManager->envelopesPath())->empty());
  }
}

TEST_F(ReporterLargeEnvelopeTests, AStartHoldsNoCopyOfALargeStoredEnvelope) {
  makeCache();
  const std::uint64_t size = storeLargeEnvelope(190 * kMiB);
  resetPeakMemory();
  const std::size_t baseline = peakMemory();
  start();
  const std::size_t used = peakMemory() - baseline;
  ASSERT_EQ(server.requests().size(), 1u);
  // Not even one copy: the file is read and compressed piece by piece as it is sent.
  EXPECT_LT(used, 64 * kMiB) << "a start with a stored envelope of " << size << " bytes took " << used / kMiB << " MiB";
}

}  // namespace
