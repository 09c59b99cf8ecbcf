// Large stored envelopes: sent from their files, with what a start holds in memory staying far
// below their size.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

/// An HTTP/1.0 server of the old kind on the loopback address: it reads a request body by its
/// "Content-Length" only. A chunked body it does not read; it answers 200 at once, as for an empty
/// body, and lets the rest of the upload go unread. Records the bodies it took.
class Http10Server {
 public:
  Http10Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Http10Server() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  std::string dsn() const { return "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(port_) + "/42"; }
  /// Per request: "chunked", or the length of the body it read.
  std::vector<std::string> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  std::string lastBody() const {
    std::lock_guard guard(lock_);
    return lastBody_;
  }

 private:
  void serve() {
    while (true) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      answer(connection);
      ::close(connection);
    }
  }
  void answer(int connection) {
    std::string received;
    char buffer[64 * 1024];
    std::size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos) {
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
      headerEnd = received.find("\r\n\r\n");
    }
    std::string head = received.substr(0, headerEnd);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string body = received.substr(headerEnd + 4);
    const auto lengthAt = head.find("content-length:");
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    if (lengthAt == std::string::npos) {
      (void)!::write(connection, ok.data(), ok.size());
      {
        std::lock_guard guard(lock_);
        requests_.push_back("chunked");
      }
      while (::read(connection, buffer, sizeof buffer) > 0) {
      }
      return;
    }
    const std::size_t length = std::stoull(head.substr(lengthAt + 15));
    while (body.size() < length) {
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) return;
      body.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard guard(lock_);
      requests_.push_back(std::to_string(body.size()));
      lastBody_ = std::move(body);
    }
    (void)!::write(connection, ok.data(), ok.size());
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::string lastBody_;
};

/// Takes every file descriptor but `spare` until it goes (with a low limit, so that there are few).
class ScopedDescriptorShortage {
 public:
  explicit ScopedDescriptorShortage(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = ::dup(0);
    ::close(highest);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest + 32);
    ::setrlimit(RLIMIT_NOFILE, &low);
    while (true) {
      const int fd = ::dup(0);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~ScopedDescriptorShortage() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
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

  void makeCache(const std::string& dsn = "") {
    options = DozidiOptions::create();
    options->setDsn(dsn.empty() ? server.dsn(kKey, "/42") : dsn);
    fileManager = DozidiFileManager::initWithOptions(*options, DozidiDefaultCurrentDateProvider::sharedInstance(),
                                                     nullptr, nullptr);
  }
  /// The transport of a start: it sends what the cache holds.
  void start() {
    makeTransport();
    ASSERT_TRUE(transport->flush(600));
  }
  void makeTransport() {
    auto session = foundation::URLSession::create(foundation::URLSessionConfiguration::ephemeralSessionConfiguration());
    auto rateLimits = std::make_shared<DozidiDefaultRateLimits>(DozidiRetryAfterHeaderParser(DozidiHttpDateParser()),
                                                                DozidiRateLimitParser());
    transport = DozidiHttpTransport::initWithOptions(
        options, fileManager, DozidiQueueableRequestManager::initWithSession(session),
        std::make_shared<DozidiNSURLRequestBuilder>(), rateLimits, std::make_shared<DozidiEnvelopeRateLimit>(rateLimits),
        ImmediateQueueWrapper::make(), nullptr);
  }
  bool cacheIsEmpty() const {
    return foundation::FileManager::defaultManager().contentsOfDirectory(fileManager->envelopesPath())->empty();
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

// A server that takes no chunked body (a 411 answer, or an HTTP/1.0 server that reads none) gets
// the envelope again with its length; the file stays until an answer is about the envelope itself.
TEST_F(ReporterLargeEnvelopeTests, AServerThatTakesNoChunkedBodyGetsTheEnvelopeWithItsLength) {
  {
    SCOPED_TRACE("411 Length Required");
    makeCache();
    server.enqueue({.status = 411});
    storeLargeEnvelope(17 * kMiB);
    start();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(requests[1].header("Transfer-Encoding"), "");
    EXPECT_EQ(requests[1].header("Content-Length"), std::to_string(requests[1].body.size()));
    const auto body = testing_support::gunzip(requests[1].body);
    ASSERT_TRUE(body);
    const auto envelope = DozidiSerialization::envelopeWithData(*body);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->items()[1]->data().size(), 17 * kMiB);
    EXPECT_EQ(transport->deliveryCounts().accepted, 1u);
    EXPECT_EQ(transport->deliveryCounts().refused, 0u);
    EXPECT_TRUE(cacheIsEmpty());
  }
  {
    SCOPED_TRACE("an HTTP/1.0 server");
    transport.reset();
    Http10Server old;
    makeCache(old.dsn());
    storeLargeEnvelope(17 * kMiB);
    start();
    ASSERT_EQ(old.requests().size(), 2u);
    EXPECT_EQ(old.requests()[0], "chunked");
    const auto body = testing_support::gunzip(old.lastBody());
    ASSERT_TRUE(body);
    const auto envelope = DozidiSerialization::envelopeWithData(*body);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->items()[1]->data().size(), 17 * kMiB);
    EXPECT_TRUE(cacheIsEmpty());
  }
}

// A process out of file descriptors keeps the envelope: taking it needs no second open, and a
// cycle that cannot open the file or make the body ends as one without an answer.
TEST_F(ReporterLargeEnvelopeTests, AProcessOutOfFileDescriptorsKeepsTheEnvelope) {
  for (const int spare : {0, 1}) {
    SCOPED_TRACE(std::to_string(spare) + " descriptors left");
    makeCache();
    makeTransport();
    // The network thread and the cache's lock file are set up by a first upload.
    transport->sendEnvelope(DozidiEnvelope::initWithId(
        std::nullopt, {std::make_shared<const DozidiEnvelopeItem>(
                          DozidiEnvelopeItemHeader{"session", 2, std::nullopt, std::nullopt},
                          foundation::Data(std::string("{}")))}));
    ASSERT_TRUE(transport->flush(600));
    const std::size_t before = server.requests().size();
    storeLargeEnvelope(17 * kMiB);
    {
      ScopedDescriptorShortage shortage(spare);
      transport->flush(600);
    }
    EXPECT_FALSE(cacheIsEmpty()) << "the envelope was deleted";
    EXPECT_TRUE(transport->deliveryCounts().dropped.empty());
    ASSERT_TRUE(transport->flush(600));
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_TRUE(cacheIsEmpty());
  }
}

}  // namespace
