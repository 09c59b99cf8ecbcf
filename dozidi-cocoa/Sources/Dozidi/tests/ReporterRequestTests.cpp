#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "JSONText.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiError.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiTraceContext.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiEnvelope.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiNSURLRequest.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiNSURLRequestBuilder.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiRequestManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "dozidi-cocoa/Sources/Dozidi/tests/LogCapture.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/URLResponse.h"
#include "platform/foundation/URLSession.h"
#include "testing/Gzip.h"
#include "testing/IngestionServer.h"
#include "testing/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using testing_support::IngestionAnswer;
using testing_support::IngestionServer;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

using testing_support::gunzip;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The outcome of one upload, waited for in real time (the network's, not the reporter's clock).
struct Outcome {
  std::mutex lock;
  std::condition_variable done;
  int calls = 0;
  std::shared_ptr<foundation::HTTPURLResponse> response;
  std::optional<foundation::Error> error;

  DozidiRequestOperationFinished handler() {
    return [this](std::shared_ptr<foundation::HTTPURLResponse> r, std::optional<foundation::Error> e) {
      std::lock_guard guard(lock);
      ++calls;
      response = std::move(r);
      error = std::move(e);
      done.notify_all();
    };
  }
  bool wait() {
    std::unique_lock guard(lock);
    return done.wait_for(guard, 30s, [&] { return calls > 0; });
  }
};

std::shared_ptr<foundation::URLSession> ephemeralSession() {
  return foundation::URLSession::create(foundation::URLSessionConfiguration::ephemeralSessionConfiguration());
}

TEST(ReporterRequestTests, EnvelopeUploadsCarryTheServiceHeadersAndTheCompressedText) {
  IngestionServer server;
  auto manager = DozidiQueueableRequestManager::initWithSession(ephemeralSession());
  const std::string text = "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\"}\n{\"type\":\"event\",\"length\":2}\n{}";
  const struct {
    std::string dsn;
    std::string path;
    std::string authTail;
  } cases[] = {
      {server.dsn(kKey, "/42"), "/api/42/envelope/", std::string(",dozidi_key=") + kKey},
      {server.dsn("k:s3cr3t", "/sub/dir/42"), "/sub/dir/api/42/envelope/", ",dozidi_key=k,dozidi_secret=s3cr3t"},
  };
  const std::regex auth(
      "Dozidi dozidi_version=7,dozidi_client=dozidi\\.cocoa/7\\.31\\.5,dozidi_timestamp=([0-9]+)(,.*)");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.dsn);
    const auto dsn = DozidiDsn::initWithString(c.dsn, nullptr);
    ASSERT_TRUE(dsn);
    const auto before = nowSeconds();
    foundation::Error error("", 0);
    const auto request = DozidiNSURLRequest::initEnvelopeRequestWithDsn(*dsn, foundation::Data(text), &error);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url().absoluteString(), "http://127.0.0.1:" + std::to_string(server.port()) + c.path);
    EXPECT_EQ(request->httpMethod(), "POST");
    EXPECT_EQ(request->cachePolicy(), foundation::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(request->timeoutInterval(), 15.0);

    Outcome outcome;
    manager->addRequest(*request, outcome.handler());
    ASSERT_TRUE(outcome.wait());
    const auto after = nowSeconds();
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), 200);
    EXPECT_FALSE(outcome.error);

    const auto received = server.requests();
    ASSERT_EQ(received.size(), i + 1);
    const auto& sent = received.back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.header("Content-Type"), "application/x-dozidi-envelope");
    EXPECT_EQ(sent.header("Content-Encoding"), "gzip");
    EXPECT_EQ(sent.header("User-Agent"), "dozidi.cocoa");
    std::smatch parts;
    const auto authText = sent.header("X-Dozidi-Auth");
    ASSERT_TRUE(std::regex_match(authText, parts, auth)) << authText;
    const auto timestamp = std::stoll(parts[1]);
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    EXPECT_EQ(parts[2], c.authTail);
    ASSERT_GE(sent.body.size(), 2u);
    EXPECT_EQ(sent.body.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(gunzip(sent.body), text);
  }
  EXPECT_EQ(server.mostInFlight(), 1);

  // The store variant: JSON to ".../store/".
  const auto dsn = DozidiDsn::initWithString(server.dsn("k:s3cr3t", "/sub/dir/42"), nullptr);
  const auto store = DozidiNSURLRequest::initStoreRequestWithDsn(*dsn, foundation::Data("{}"), nullptr);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->url().absoluteString(), "http://127.0.0.1:" + std::to_string(server.port()) + "/sub/dir/api/42/store/");
  EXPECT_EQ(store->valueForHTTPHeaderField("Content-Type"), "application/json");
  EXPECT_EQ(store->valueForHTTPHeaderField("Content-Encoding"), "gzip");
  EXPECT_EQ(gunzip(store->httpBody()->bytes()), "{}");
}

TEST(ReporterRequestTests, ReadyWhileFewerThanTwoUploadsAreHeld) {
  IngestionServer server;
  server.enqueue({.delay = 1s});
  server.enqueue({.delay = 1s});
  auto manager = DozidiQueueableRequestManager::initWithSession(ephemeralSession());
  const auto dsn = DozidiDsn::initWithString(server.dsn(kKey, "/42"), nullptr);
  const auto request = DozidiNSURLRequest::initEnvelopeRequestWithDsn(*dsn, foundation::Data("x"), nullptr);
  ASSERT_TRUE(request);
  EXPECT_TRUE(manager->isReady());
  Outcome first, second;
  manager->addRequest(*request, first.handler());
  EXPECT_TRUE(manager->isReady());
  manager->addRequest(*request, second.handler());
  EXPECT_FALSE(manager->isReady()) << "the server holds both answers for a second";
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(second.wait());
  // The operation leaves the queue just after its handler ran.
  EXPECT_TRUE(testing_support::waitUntil([&] { return manager->isReady(); }, 30));
}

TEST(ReporterRequestTests, FailuresReachTheHandlerWithTheirError) {
  DozidiLog::configure(true, DozidiEventLevel::Debug);
  IngestionServer server;
  auto manager = DozidiQueueableRequestManager::initWithSession(ephemeralSession());
  const auto dsn = DozidiDsn::initWithString(server.dsn(kKey, "/42"), nullptr);
  const auto request = *DozidiNSURLRequest::initEnvelopeRequestWithDsn(*dsn, foundation::Data("x"), nullptr);

  {  // An answer is no error, whatever its status.
    LogCapture log;
    server.enqueue({.status = 500, .body = "busy"});
    Outcome outcome;
    manager->addRequest(request, outcome.handler());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), 500);
    EXPECT_FALSE(outcome.error);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Request status: 500"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Request response: busy"), std::string::npos) << lines[1];
  }
  {  // A connection closed without an answer.
    server.enqueue({.dropConnection = true});
    Outcome outcome;
    manager->addRequest(request, outcome.handler());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.response);
    EXPECT_TRUE(outcome.error);
  }
  {  // No server at all.
    server.stop();
    LogCapture log;
    Outcome outcome;
    manager->addRequest(request, outcome.handler());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.response);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->is(foundation::kURLErrorDomain,
                                  static_cast<std::int64_t>(foundation::URLError::CannotConnectToHost)));
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Request status: 0"), std::string::npos) << lines[0];
    bool failedLine = false;
    for (const auto& line : lines) failedLine |= line.find("[error]") != std::string::npos && line.find("Request failed: ") != std::string::npos;
    EXPECT_TRUE(failedLine);
  }
  DozidiLog::configure(false, DozidiEventLevel::Debug);
}

TEST(ReporterRequestTests, EndlessAndHugeAnswersAreReadOnlyToASmallBound) {
  DozidiLog::configure(true, DozidiEventLevel::Debug);
  IngestionServer server;
  auto manager = DozidiQueueableRequestManager::initWithSession(ephemeralSession());
  const auto dsn = DozidiDsn::initWithString(server.dsn(kKey, "/42"), nullptr);
  const auto request = *DozidiNSURLRequest::initEnvelopeRequestWithDsn(*dsn, foundation::Data("x"), nullptr);
  struct Case {
    const char* name;
    IngestionAnswer answer;
  };
  const Case cases[] = {
      {"endless", {.status = 429, .headers = {{"Retry-After", "7"}}, .body = "{}", .endlessBody = true}},
      {"huge", {.status = 200, .body = std::string(8 << 20, 'h')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    server.enqueue(c.answer);
    Outcome outcome;
    manager->addRequest(request, outcome.handler());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), c.answer.status);
    if (c.answer.status == 429) EXPECT_EQ(outcome.response->valueForHTTPHeaderField("Retry-After"), "7");
    std::size_t logged = 0;
    for (const auto& line : log.lines()) {
      if (line.find("Request response: ") != std::string::npos) logged = line.size();
    }
    EXPECT_GT(logged, 1000u);
    EXPECT_LE(logged, 64u * 1024 + 200);
  }
  DozidiLog::configure(false, DozidiEventLevel::Debug);
}

TEST(ReporterRequestTests, AnOperationCancelledBeforeItStartsStillReports) {
  IngestionServer server;
  const auto dsn = DozidiDsn::initWithString(server.dsn(kKey, "/42"), nullptr);
  const auto request = *DozidiNSURLRequest::initEnvelopeRequestWithDsn(*dsn, foundation::Data("x"), nullptr);
  Outcome outcome;
  auto operation = DozidiRequestOperation::initWithSession(ephemeralSession(), request, outcome.handler());
  operation->cancel();
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.calls, 1);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->is(foundation::kURLErrorDomain, static_cast<std::int64_t>(foundation::URLError::Cancelled)));
  EXPECT_TRUE(operation->isFinished());
  EXPECT_TRUE(operation->isCancelled());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace

namespace {

foundation::Data body(const foundation::URLRequest& request) { return request.httpBody().value_or(foundation::Data()); }

}  // namespace

TEST(ReporterRequestTests, BuilderSendsTheWrittenEnvelopeAndNothingWhenItCannotBeWritten) {
  const auto dsn = DozidiDsn::initWithString(std::string("http://") + kKey + "@127.0.0.1:9/42", nullptr);
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Info);
  const auto envelope = DozidiEnvelope::initWithEvent(*event);
  DozidiNSURLRequestBuilder builder;
  foundation::Error error("", 0);
  const auto request = builder.createEnvelopeRequest(*envelope, *dsn, &error);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url().absoluteString(), "http://127.0.0.1:9/api/42/envelope/");
  EXPECT_EQ(gunzip(std::string(body(*request).view())),
            std::string(DozidiSerialization::dataWithEnvelope(*envelope, nullptr)->view()));

  // A header that JSON cannot hold (text that is not UTF-8) gives no request at all.
  const auto trace = std::make_shared<DozidiTraceContext>(DozidiId(), "\xff\xfe", std::nullopt, std::nullopt,
                                                          std::nullopt, std::nullopt, std::nullopt);
  const DozidiEnvelope unwritable(DozidiEnvelopeHeader(std::nullopt, trace), envelope->items());
  EXPECT_FALSE(builder.createEnvelopeRequest(unwritable, *dsn, &error));
  EXPECT_TRUE(error.is(kDozidiErrorDomain, 104));
}

TEST(ReporterRequestTests, StoreRequestOfAnEvent) {
  const auto dsn = DozidiDsn::initWithString("http://k:s3cr3t@127.0.0.1:9/sub/dir/42", nullptr);
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Info);
  const auto request = DozidiNSURLRequest::initStoreRequestWithDsn(*dsn, *event, nullptr);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url().absoluteString(), "http://127.0.0.1:9/sub/dir/api/42/store/");
  EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "application/json");
  const auto json = foundation::JSONSerialization::JSONObjectWithData(*gunzip(std::string(body(*request).view())));
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(sortedJSON(*json), sortedJSON(foundation::Value(event->serialize())));

  event->extra = foundation::Dictionary{{"bad", std::string("\xff")}};
  foundation::Error error("", 0);
  EXPECT_FALSE(DozidiNSURLRequest::initStoreRequestWithDsn(*dsn, *event, &error));
  EXPECT_TRUE(error.is(kDozidiErrorDomain, 104));
  EXPECT_EQ(error.localizedDescription(), "Event cannot be converted to JSON");
}
