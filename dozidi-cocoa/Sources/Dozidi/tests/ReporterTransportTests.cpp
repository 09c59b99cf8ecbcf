/*
 * Tests of the HTTP transport. Each case builds a transport with start() against a local ingestion
 * server, or against a scripted request manager or network watch, sends envelopes, flushes, then
 * checks what the server received and which files remain in the envelopes directory. A manual
 * clock drives the timed behavior, such as rate-limit expiry and flush time-outs. The immediate
 * queue wrapper runs delayed retries at once, so only ordering is tested. Request bodies are
 * gunzipped, parsed back into envelopes and reduced to "<event id> <item types>" strings, so order
 * and content compare as plain strings.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiException.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMechanism.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiHttpTransport.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiNSURLRequestBuilder.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiReachability.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiRequestManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiTransportFactory.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/URLResponse.h"
#include "platform/foundation/URLSession.h"
#include "platform/foundation/tests/TemporaryDeviceRoot.h"
#include "testing/Gzip.h"
#include "testing/IngestionServer.h"
#include "testing/ScopedLocale.h"
#include "testing/ScopedManualClock.h"

namespace {

using namespace std::chrono_literals;
using testing_support::IngestionAnswer;
using testing_support::IngestionRequest;

// Public key of the plain DSN; the first upload case expects the auth header to end with exactly
// this key.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

foundation::FileManager& files() { return foundation::FileManager::defaultManager(); }

// A body that is not gzip becomes "<not gzip>", so the comparison fails with a readable value
// instead of dereferencing an empty optional.
std::string gunzip(const std::string& bytes) { return testing_support::gunzip(bytes).value_or("<not gzip>"); }

// The result can be empty for a body that does not parse, which is why sent() checks it before
// summarising.
std::shared_ptr<const DozidiEnvelope> envelopeOf(const IngestionRequest& request) {
  return DozidiSerialization::envelopeWithData(gunzip(request.body));
}

/// "<type>" per item, and the event id of an event envelope first.
std::string summary(const DozidiEnvelope& envelope) {
  // Envelopes without an event id, such as session envelopes, start with "-". For example, a
  // session plus a client report gives "- session client_report".
  std::string text = envelope.header().eventId() ? envelope.header().eventId()->dozidiIdString() : "-";
  for (const auto& item : envelope.items()) text += " " + item->header().type;
  return text;
}

// Delayed blocks run at once: these scenarios are about which upload happens in what order,
// not about the pause between two uploads.
class ImmediateQueueWrapper final : public DozidiDispatchQueueWrapper {
 public:
  // The constructor is private, so every instance is created here and owned by a shared_ptr.
  static std::shared_ptr<ImmediateQueueWrapper> make() {
    return std::shared_ptr<ImmediateQueueWrapper>(new ImmediateQueueWrapper());
  }
  // The delay is ignored. The block is posted asynchronously on this same queue, so it still runs
  // after the blocks already queued ahead of it.
  void dispatchAfter(double, std::shared_ptr<DozidiDispatchBlock> block) override {
    dispatchAsyncWithBlock([block] { block->perform(); });
  }

 private:
  ImmediateQueueWrapper() : DozidiDispatchQueueWrapper("dozidi-http-transport") {}
};

class ReporterTransportTests : public foundation::test_support::TemporaryDeviceRoot {
 protected:
  // The transport is dropped first. Then the server's peak number of concurrent requests must be
  // at most one, meaning uploads never overlap.
  void TearDown() override {
    transport.reset();
    EXPECT_LE(server.mostInFlight(), 1);
    TemporaryDeviceRoot::TearDown();
  }

  // Only a key; the upload path is "/api/42/envelope/".
  std::string plainDsn() const { return server.dsn(kKey, "/42"); }
  // Key and secret, plus a path prefix that the upload path must keep in front of
  // "/api/42/envelope/".
  std::string secretDsn() const { return server.dsn("k:s3cr3t", "/sub/dir/42"); }

  // Builds a fresh transport each call. By default it uses 30 cached items, a queueable request
  // manager over an ephemeral session, and no reachability. The file manager reads the same
  // envelopes directory each time, so a second call picks up what the first left behind.
  void start(const std::string& dsn, std::uint64_t maxCacheItems = 30,
             std::shared_ptr<DozidiRequestManager> requestManager = nullptr,
             std::shared_ptr<DozidiReachability> reachability = nullptr) {
    // Dropping the old transport before building the new one means that, in the restart case, only
    // the new transport works on the shared cache.
    transport.reset();
    options = DozidiOptions::create();
    options->setDsn(dsn);
    options->maxCacheItems = maxCacheItems;
    fileManager = DozidiFileManager::initWithOptions(*options, DozidiDefaultCurrentDateProvider::sharedInstance(),
                                                     nullptr, nullptr);
    auto session = foundation::URLSession::create(foundation::URLSessionConfiguration::ephemeralSessionConfiguration());
    auto rateLimits = std::make_shared<DozidiDefaultRateLimits>(DozidiRetryAfterHeaderParser(DozidiHttpDateParser()),
                                                                DozidiRateLimitParser());
    // Tests that pass their own manager, such as ScriptedRequests, skip the network entirely.
    if (!requestManager) requestManager = DozidiQueueableRequestManager::initWithSession(session);
    transport = DozidiHttpTransport::initWithOptions(
        options, fileManager, requestManager, std::make_shared<DozidiNSURLRequestBuilder>(), rateLimits,
        std::make_shared<DozidiEnvelopeRateLimit>(rateLimits), ImmediateQueueWrapper::make(), std::move(reachability));
  }

  // The envelope is returned so callers can compare its summary with what the server received.
  std::shared_ptr<const DozidiEnvelope> sendEvent() {
    auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
    auto envelope = DozidiEnvelope::initWithEvent(*event);
    transport->sendEnvelope(envelope);
    return envelope;
  }
  /// An unhandled fatal event, as converted from a crash report.
  std::shared_ptr<const DozidiEnvelope> sendCrash() {
    auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Fatal);
    auto exception = DozidiException::initWithValue("Signal 11, Code 1", "SIGSEGV");
    exception->mechanism = DozidiMechanism::initWithType("signal");
    // An unhandled signal mechanism at fatal level is the only difference from sendEvent's error
    // event. The 429 crash test depends on that difference.
    exception->mechanism->handled = false;
    event->exceptions = std::vector{exception};
    auto envelope = DozidiEnvelope::initWithEvent(*event);
    transport->sendEnvelope(envelope);
    return envelope;
  }
  void sendSession() {
    // A session envelope has no event id, so its summary is "- session".
    transport->sendEnvelope(DozidiEnvelope::initWithSessions({DozidiSession::initWithReleaseName("1.0")}));
  }
  /// Flushes with a time-out the manual clock never reaches by itself.
  void flush() { ASSERT_TRUE(transport->flush(60)); }

  // Lists entry names in the envelopes directory. The listing is dereferenced without a check, so
  // the directory must exist.
  std::vector<std::string> storedFiles() const { return *files().contentsOfDirectory(fileManager->envelopesPath()); }
  // Summaries of requests starting at index `from`. Cases that share one server skip the requests
  // of earlier cases this way.
  std::vector<std::string> sent(std::size_t from = 0) const {
    std::vector<std::string> all;
    const auto requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      const auto envelope = envelopeOf(requests[i]);
      all.push_back(envelope ? summary(*envelope) : "<unreadable>");
    }
    return all;
  }

  // Declared first, so the manual clock is set up before the server and transport and torn down
  // after them.
  testing_support::ScopedManualClock clock;
  testing_support::IngestionServer server;
  std::shared_ptr<DozidiOptions> options;
  std::shared_ptr<DozidiFileManager> fileManager;
  std::shared_ptr<DozidiHttpTransport> transport;
};

// For each DSN, the case checks the upload's path, its fixed headers, that the auth timestamp
// falls inside the send window, and that the body is the gzip of the envelope's serialized text.
TEST_F(ReporterTransportTests, EveryUploadCarriesTheServiceHeadersAndTheCachedTextGzipped) {
  struct Case {
    std::string dsn, path, authTail;
  };
  const Case cases[] = {
      {plainDsn(), "/api/42/envelope/", std::string(",dozidi_key=") + kKey},
      {secretDsn(), "/sub/dir/api/42/envelope/", ",dozidi_key=k,dozidi_secret=s3cr3t"},
  };
  // Group 1 is the timestamp in seconds. Group 2 is the remaining key fields, which are compared
  // with the case's authTail after a leading comma is added back.
  const std::regex auth(R"(Dozidi dozidi_version=7,dozidi_client=dozidi\.cocoa/7\.31\.5,dozidi_timestamp=(\d+),(.*))");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    start(c.dsn);
    const auto before = std::chrono::system_clock::now();
    const auto envelope = sendEvent();
    flush();
    const auto after = std::chrono::system_clock::now();
    // A 200 answer deletes the envelope's file.
    EXPECT_TRUE(storedFiles().empty());

    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.header("Content-Type"), "application/x-dozidi-envelope");
    EXPECT_EQ(request.header("Content-Encoding"), "gzip");
    EXPECT_EQ(request.header("User-Agent"), "dozidi.cocoa");
    std::smatch match;
    const auto header = request.header("X-Dozidi-Auth");
    ASSERT_TRUE(std::regex_match(header, match, auth)) << header;
    // The timestamp must lie between wall-clock readings taken before the send and after the
    // flush.
    const auto seconds = std::stoll(match[1]);
    EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_LE(seconds, std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
    EXPECT_EQ("," + match[2].str(), c.authTail);
    ASSERT_GE(request.body.size(), 2u);
    // Every gzip stream starts with these two magic bytes.
    EXPECT_EQ(request.body.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(gunzip(request.body), std::string(DozidiSerialization::dataWithEnvelope(*envelope, nullptr)->view()));
  }
}

// With the server stopped every upload fails, so all three files stay. The file manager must
// return them in capture order, and once the server is back a single flush must send them in that
// same order.
TEST_F(ReporterTransportTests, WhileTheServerIsDownEnvelopesWaitInCaptureOrderAndThenGoOutInThatOrder) {
  start(plainDsn());
  server.stop();
  std::vector<std::string> captured;
  for (int i = 0; i < 3; ++i) captured.push_back(summary(*sendEvent()));
  flush();

  const auto names = storedFiles();
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> stored;
  for (const auto& contents : fileManager->getAllEnvelopes()) {
    stored.push_back(summary(*DozidiSerialization::envelopeWithData(contents.contents().view())));
  }
  EXPECT_EQ(stored, captured);

  // start() reports whether the server could listen again.
  ASSERT_TRUE(server.start());
  flush();
  EXPECT_EQ(sent(), captured);
  EXPECT_TRUE(storedFiles().empty());
}

// Neither a refused connection nor one closed without an answer loses the envelope, and the
// envelope is not counted as lost either: it is delivered later.
TEST_F(ReporterTransportTests, NoAnswerKeepsTheFile) {
  // First the connection is refused and the file stays. Then the server drops the connection after
  // reading the request: the server counts one request, but the file still stays.
  start(plainDsn());
  server.stop();
  const auto envelope = sendEvent();
  flush();
  EXPECT_EQ(storedFiles().size(), 1u);

  ASSERT_TRUE(server.start());
  server.enqueue(IngestionAnswer{.dropConnection = true});
  flush();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(storedFiles().size(), 1u);

  flush();
  // The envelope reaches the server twice: once in the dropped request and once in the answered
  // one.
  EXPECT_EQ(sent(), (std::vector<std::string>{summary(*envelope), summary(*envelope)}));
  EXPECT_TRUE(storedFiles().empty());
}

// After the first answer, an error event and a session are offered at `later` seconds and an
// error event again at `free` seconds (none: not tried). A limited envelope is neither stored nor
// sent. 429 and 500 answers delete the file without counting anything as lost.
TEST_F(ReporterTransportTests, RateLimitsFromTheAnswers) {
  // Fields: `later` is the number of seconds after the first answer at which an error event and a
  // session are offered. The flags say which of them must reach the server. `free` is when an
  // error event must go again. `german` runs the case under a German locale, so date parsing must
  // not depend on the locale.
  struct Case {
    const char* name;
    IngestionAnswer answer;
    double later;
    bool errorSent, sessionSent;
    std::optional<double> free;
    bool german = false;
  };
  const auto with = [](int status, std::vector<std::pair<std::string, std::string>> headers) {
    return IngestionAnswer{.status = status, .headers = std::move(headers)};
  };
  // A few worked rows. "per category": errors are limited for 60 s and sessions are free, so at 10
  // s only the session goes. "30::org": the empty category limits both for 30 s. "429 with both
  // headers": the rate-limit header wins, so limiting only transactions lets both the error and
  // the session through at 10 s.
  const Case cases[] = {
      {"per category", with(200, {{"X-Dozidi-Rate-Limits", "60:error;transaction:org, 2700:transaction"}}), 10,
       false, true, 60},
      {"header name in lower case", with(200, {{"x-dozidi-rate-limits", "60:error"}}), 59, false, true, 60},
      {"empty category limits everything", with(200, {{"X-Dozidi-Rate-Limits", "30::org"}}), 29, false, false, 30},
      {"429 with seconds", with(429, {{"Retry-After", "120"}}), 119, false, false, 120},
      {"429 with a past date", with(429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), 0, true, true, {}},
      {"429 with a future date", with(429, {{"Retry-After", "Tue, 14 Nov 2023 22:15:00 GMT"}}), 99, false, false,
       100},
      {"429 with a future date, German locale", with(429, {{"Retry-After", "Tue, 14 Nov 2023 22:15:00 GMT"}}), 99,
       false, false, 100, true},
      {"429 without Retry-After", with(429, {}), 59, false, false, 60},
      {"429 with both headers", with(429, {{"X-Dozidi-Rate-Limits", "60:transaction"}, {"Retry-After", "120"}}), 10,
       true, true, {}},
      {"500", with(500, {}), 0, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing_support::ScopedLocale> locale;
    if (c.german) {
      locale.emplace("de_DE.UTF-8");
      ASSERT_TRUE(locale->active()) << locale->whyNot();
    }
    // Resetting wall time per case gives each date-based Retry-After the same offset. The future
    // date frees errors 100 s after the clock's default wall time.
    clock->setWallTime(dispatch::ManualClock::kDefaultWallTime);
    start(plainDsn());
    // The request at index `first` is the one that gets the scripted answer. Everything after it
    // is checked against the limits.
    const auto first = server.requests().size();
    server.enqueue(c.answer);
    sendEvent();
    flush();
    EXPECT_TRUE(storedFiles().empty());

    clock->advance(c.later);
    const auto error = summary(*sendEvent());
    sendSession();
    flush();
    EXPECT_TRUE(storedFiles().empty());
    const auto later = sent(first + 1);
    std::size_t at = 0;
    // Expected order: the error event first if it goes, then the session, then nothing else.
    if (c.errorSent) {
      EXPECT_EQ(later.size() > at ? later[at++] : "", error);
    }
    EXPECT_EQ(later.size() > at && later[at].find(" session") != std::string::npos, c.sessionSent);
    if (c.sessionSent) ++at;
    EXPECT_EQ(later.size(), at);

    if (c.free) {
      clock->advance(*c.free - c.later);
      const auto again = summary(*sendEvent());
      flush();
      ASSERT_EQ(sent(first + 1 + at).size(), 1u);
      // Only the prefix is compared, because this upload may also carry a client report counting
      // the earlier drops.
      EXPECT_EQ(sent(first + 1 + at)[0].substr(0, again.size()), again);
    }
    // No request carries a network_error count: 429 and 500 answers delete the file without
    // counting it as lost.
    for (const auto& request : server.requests()) {
      EXPECT_EQ(gunzip(request.body).find("network_error"), std::string::npos);
    }
    transport.reset();
  }
}

// A crash is never dropped for a rate limit: a 429 keeps its file, and cycles pass over it until
// the limit ends (or, when the answer did not limit errors, until the next start). Ordinary
// envelopes are limited as always, and each crash is accepted exactly once.
TEST_F(ReporterTransportTests, ACrashAnswered429WaitsOnDiskUntilItCanGo) {
  const auto with = [](std::vector<std::pair<std::string, std::string>> headers) {
    return IngestionAnswer{.status = 429, .headers = std::move(headers)};
  };
  // Offered while the first crash waits: a second crash, an error event and a session.
  struct Case {
    // Worked rows: "Retry-After" and "no header" hold everything back for 60 s. "errors limited by
    // category" lets only the session through. "errors not limited" sends the second crash, the
    // event and the session at once, while the first crash still waits until the next start.
    const char* name;
    IngestionAnswer answer;
    std::size_t sentMeanwhile;  // the ordinary envelopes go or are dropped as the limits say
    bool secondWaits;           // the second crash waits too (else it went at once)
    bool restart;               // the waiting crashes go at the next start, not when the limit ends
  };
  const Case cases[] = {
      {"Retry-After", with({{"Retry-After", "60"}}), 0, true, false},
      {"no header", with({}), 0, true, false},
      {"errors limited by category", with({{"X-Dozidi-Rate-Limits", "60:error"}}), 1, true, false},
      {"errors not limited", with({{"X-Dozidi-Rate-Limits", "60:transaction"}}), 3, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock->setWallTime(dispatch::ManualClock::kDefaultWallTime);
    start(plainDsn());
    const auto first = server.requests().size();
    server.enqueue(c.answer);
    const auto crash = summary(*sendCrash());
    flush();
    // The first crash is sent once, is answered 429, and its file stays on disk.
    ASSERT_EQ(sent(first), std::vector<std::string>{crash});
    EXPECT_EQ(storedFiles().size(), 1u);

    const auto second = summary(*sendCrash());
    sendEvent();
    sendSession();
    flush();
    EXPECT_EQ(sent(first + 1).size(), c.sentMeanwhile);
    EXPECT_EQ(storedFiles().size(), c.secondWaits ? 2u : 1u);

    // Depending on the case, the waiting crashes go either through a new transport on the same
    // cache or after the clock passes the 60 s limit.
    if (c.restart) {
      start(plainDsn());
    } else {
      clock->advance(60);
    }
    flush();
    std::vector<std::string> expected{crash};
    if (c.secondWaits) expected.push_back(second);
    EXPECT_EQ(sent(first + 1 + c.sentMeanwhile), expected);
    EXPECT_TRUE(storedFiles().empty());
    // A further flush must send nothing, so each crash reaches the server exactly once in total.
    flush();
    EXPECT_EQ(server.requests().size(), first + 1 + c.sentMeanwhile + expected.size());
    transport.reset();
  }
}

TEST_F(ReporterTransportTests, TheNextEnvelopeCarriesTheCountsOfWhatWasDropped) {
  start(plainDsn());
  // The first answer limits errors for 60 s. The two events that follow are dropped without a
  // request, so only two requests reach the server.
  server.enqueue(IngestionAnswer{.headers = {{"X-Dozidi-Rate-Limits", "60:error"}}});
  sendSession();
  flush();
  sendEvent();
  sendEvent();
  sendSession();
  flush();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto envelope = envelopeOf(requests[1]);
  ASSERT_EQ(summary(*envelope), "- session client_report");
  // Item 1 is the client report, going by the "- session client_report" summary checked above.
  const auto report = foundation::JSONSerialization::JSONObjectWithData(envelope->items()[1]->data().view());
  const auto* events = (*report->dictionary())["discarded_events"].array();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  // Sorted keys make the text comparison independent of key order.
  EXPECT_EQ(*foundation::JSONSerialization::dataWithJSONObject(*events->at(0), foundation::JSONWritingOptions::SortedKeys),
            R"({"category":"error","quantity":2,"reason":"ratelimit_backoff"})");
}

// With room for three cached items and the server down, five events leave three files, so the two
// oldest are dropped. The four requests carry events 3 to 6, and together they report two
// cache_overflow errors.
TEST_F(ReporterTransportTests, TheCountLimitKeepsTheNewestAndReportsTheRest) {
  start(plainDsn(), 3);
  server.stop();
  std::vector<std::string> captured;
  for (int i = 0; i < 5; ++i) {
    captured.push_back(summary(*sendEvent()));
    flush();
  }
  EXPECT_EQ(storedFiles().size(), 3u);
  ASSERT_TRUE(server.start());
  flush();
  // Counts taken after the last stored envelope was written travel with the next one.
  captured.push_back(summary(*sendEvent()));
  flush();

  std::uint64_t reported = 0;
  std::vector<std::string> delivered;
  for (const auto& request : server.requests()) {
    const auto envelope = envelopeOf(request);
    delivered.push_back(envelope->header().eventId()->dozidiIdString());
    for (const auto& item : envelope->items()) {
      if (item->header().type != "client_report") continue;
      const auto report = foundation::JSONSerialization::JSONObjectWithData(item->data().view());
      for (const auto& event : *(*report->dictionary())["discarded_events"].array()) {
        EXPECT_EQ(*(*event.dictionary())["reason"].string(), "cache_overflow");
        EXPECT_EQ(*(*event.dictionary())["category"].string(), "error");
        reported += *(*event.dictionary())["quantity"].asInt64();
      }
    }
  }
  std::vector<std::string> newest;
  // The first 32 characters of a summary are the event id, the same string `delivered` holds.
  for (std::size_t i = 2; i < captured.size(); ++i) newest.push_back(captured[i].substr(0, 32));
  EXPECT_EQ(delivered, newest);
  EXPECT_EQ(reported, 2u);
}

// A folder and an unreadable file sort ahead of the event's file. The event is still sent, the
// unreadable file is removed, and only the folder remains.
TEST_F(ReporterTransportTests, EntriesThatCannotBeSentNeverStallTheOnesBehindThem) {
  start(plainDsn());
  ASSERT_TRUE(files().createDirectory(fileManager->envelopesPath() + "/0000-folder", foundation::Intermediates::No).ok());
  ASSERT_TRUE(files().writeFileAtomically(fileManager->envelopesPath() + "/0001-garbage.json", std::string_view("?")).ok());
  const auto envelope = sendEvent();
  flush();
  EXPECT_EQ(sent(), std::vector<std::string>{summary(*envelope)});
  EXPECT_EQ(storedFiles(), std::vector<std::string>{"0000-folder"});
}

// The first flush (0.5 s limit) waits on the manual clock while the server holds its answer for 60
// s. A second flush must fail at once and log that a flush is running. Advancing 0.5 s then ends
// the first flush with false.
TEST_F(ReporterTransportTests, FlushAnswersWithinItsTimeOutOnlyAndOneAtATime) {
  start(plainDsn());
  server.enqueue(IngestionAnswer{.delay = 60s});
  sendEvent();
  bool firstFlush = true;
  std::thread waiting([&] { firstFlush = transport->flush(0.5); });
  // The first flush's upload must have reached the server before the second flush is tried.
  ASSERT_TRUE(server.waitForRequests(1, 30s));
  while (clock->waiterCount() == 0) std::this_thread::yield();

  // Debug logging is on only around the second flush, so the captured lines include its message.
  // The level goes back to Error afterwards.
  LogCapture log;
  DozidiLog::configure(true, DozidiEventLevel::Debug);
  EXPECT_FALSE(transport->flush(5));
  DozidiLog::configure(true, DozidiEventLevel::Error);
  bool told = false;
  for (const auto& line : log.lines()) told = told || line.find("Already flushing.") != std::string::npos;
  EXPECT_TRUE(told);

  clock->advance(0.5);
  waiting.join();
  EXPECT_FALSE(firstFlush);

  // The answer never comes; the file stays, and later flushes (not held back by the one that
  // timed out) deliver it. The first may only see the dropped upload end: a cycle that ends
  // without an answer ends a flush too.
  server.stop();
  // Restarting the server closes the held connection without an answer, so the file stays for the
  // two later flushes, which send it again: two requests in all.
  ASSERT_TRUE(server.start());
  flush();
  flush();
  EXPECT_TRUE(storedFiles().empty());
  EXPECT_EQ(server.requests().size(), 2u);
}

// Answers without a network: each request gets the next scripted outcome at once.
struct ScriptedRequests final : DozidiRequestManager {
  // One scripted answer: an optional HTTP status and whether a transport error comes with it.
  struct Outcome {
    std::optional<int> status;  // none: no answer at all
    bool error;
  };
  std::mutex lock;
  std::deque<Outcome> script;
  std::vector<std::string> bodies;  // the envelope text of each request

  // Always ready, so the transport never waits before handing over a request.
  bool isReady() override { return true; }
  void addRequest(foundation::URLRequest request, DozidiRequestOperationFinished completionHandler) override {
    // Once the script runs out, every request is answered 200 without an error.
    Outcome outcome{200, false};
    {
      // The body is recorded and the script advanced under the lock, because requests may arrive
      // from the transport's queue.
      std::lock_guard guard(lock);
      bodies.push_back(gunzip(std::string(request.httpBody()->view())));
      if (!script.empty()) {
        outcome = script.front();
        script.pop_front();
      }
    }
    std::shared_ptr<foundation::HTTPURLResponse> response;
    if (outcome.status) {
      response = std::make_shared<foundation::HTTPURLResponse>(request.url(), *outcome.status,
                                                               foundation::HTTPHeaderFields());
    }
    std::optional<foundation::Error> error;
    // This fixed domain and code are the same for every scripted error.
    if (outcome.error) error = foundation::Error("NSURLErrorDomain", -1005);
    // The completion runs synchronously on the calling thread, before addRequest returns.
    completionHandler(std::move(response), std::move(error));
  }
};

/// "category:reason:quantity" of each discarded-event entry of the envelope's client report.
std::vector<std::string> reported(const std::string& text) {
  // An envelope without a client report gives an empty list.
  std::vector<std::string> entries;
  const auto envelope = DozidiSerialization::envelopeWithData(text);
  for (const auto& item : envelope->items()) {
    if (item->header().type != "client_report") continue;
    const auto report = foundation::JSONSerialization::JSONObjectWithData(item->data().view());
    for (const auto& event : *(*report->dictionary())["discarded_events"].array()) {
      const auto& entry = *event.dictionary();
      entries.push_back(*entry["category"].string() + ":" + *entry["reason"].string() + ":" +
                        std::to_string(*entry["quantity"].asInt64()));
    }
  }
  return entries;
}

// Items are counted as lost to the network only when their file is deleted undelivered: an
// error that came with an answer other than 429. A 429, a plain 500 or no answer counts nothing.
TEST_F(ReporterTransportTests, WhatTheAnswerCountsAsLost) {
  // Trace of the script. The attachment envelope gets 500 with an error and is deleted, so the
  // first session carries attachment and error counts of one each. Then: 200; 500 without an
  // error, counted as nothing; two unanswered tries, which keep the third session's file; 200 for
  // that file; 429 with an error, counted as nothing; and the default 200. That makes eight
  // bodies.
  auto requests = std::make_shared<ScriptedRequests>();
  // The envelope that gets no answer is tried twice: by its own cycle and by the flush's.
  requests->script = {{500, true},          {200, false}, {500, false}, {std::nullopt, true},
                      {std::nullopt, true}, {200, false}, {429, true}};
  start(plainDsn(), 30, requests);
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
  const DozidiEnvelope withAttachment(
      DozidiEnvelopeHeader(event->eventId),
      {DozidiEnvelopeItem::initWithEvent(*event), std::make_shared<DozidiEnvelopeItem>(
                                                      DozidiEnvelopeItemHeader{"attachment", 1, "a.txt", std::nullopt},
                                                      foundation::Data("a"))});
  transport->sendEnvelope(std::make_shared<const DozidiEnvelope>(withAttachment));
  flush();
  EXPECT_TRUE(storedFiles().empty());
  for (int i = 0; i < 3; ++i) {
    sendSession();
    flush();
  }
  // The one without an answer is still there; it goes with the next cycle.
  EXPECT_EQ(storedFiles().size(), 1u);
  flush();
  EXPECT_TRUE(storedFiles().empty());
  sendSession();
  flush();
  clock->advance(60);  // past the 429's limit
  sendSession();
  flush();
  ASSERT_EQ(requests->bodies.size(), 8u);
  EXPECT_EQ(reported(requests->bodies[1]), (std::vector<std::string>{"attachment:network_error:1",
                                                                     "error:network_error:1"}));
  for (std::size_t i = 2; i < requests->bodies.size(); ++i) EXPECT_TRUE(reported(requests->bodies[i]).empty()) << i;

  // With client reports off nothing is counted at all.
  options->sendClientReports = false;
  requests->script = {{500, true}};
  sendEvent();
  flush();
  sendSession();
  flush();
  EXPECT_TRUE(reported(requests->bodies.back()).empty());
}

// A stand-in for the system's network watch that the test reports through.
struct Watch {
  std::mutex lock;
  DozidiReachabilityTarget::Callback callback;
  std::shared_ptr<dispatch::DispatchQueue> queue;
  void report(std::uint32_t flags) {
    std::lock_guard guard(lock);
    if (queue) queue->async([callback = callback, flags] { callback(flags); });
  }
};

// Forwards registration into the shared Watch, so the test can still report after the reachability
// owns the target.
class WatchTarget final : public DozidiReachabilityTarget {
 public:
  explicit WatchTarget(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
  void schedule(Callback callback, std::shared_ptr<dispatch::DispatchQueue> queue) override {
    std::lock_guard guard(watch_->lock);
    watch_->callback = std::move(callback);
    watch_->queue = std::move(queue);
  }
  void unschedule() override {
    std::lock_guard guard(watch_->lock);
    watch_->callback = nullptr;
    watch_->queue = nullptr;
  }

 private:
  std::shared_ptr<Watch> watch_;
};

TEST_F(ReporterTransportTests, WhenTheNetworkComesBackTheCacheIsSent) {
  auto watch = std::make_shared<Watch>();
  start(plainDsn(), 30, nullptr,
        DozidiReachability::create([watch](const std::string&) { return std::make_unique<WatchTarget>(watch); }));
  server.stop();
  const auto envelope = sendEvent();
  flush();
  ASSERT_TRUE(server.start());
  // Reporting "no flags" first means the reachable flags arrive as a change. The cache then goes
  // out without any flush.
  watch->report(0);
  watch->report(kDozidiReachabilityFlagsReachable);
  ASSERT_TRUE(server.waitForRequests(1, 30s));
  EXPECT_EQ(sent(), std::vector<std::string>{summary(*envelope)});
}

TEST_F(ReporterTransportTests, TheFactoryAssemblesAWorkingTransport) {
  clock->advance(0);
  options = DozidiOptions::create();
  options->setDsn(secretDsn());
  fileManager = DozidiFileManager::initWithOptions(*options, DozidiDefaultCurrentDateProvider::sharedInstance(),
                                                   nullptr, nullptr);
  ASSERT_TRUE(fileManager);
  // An envelope an earlier run left behind goes out as soon as the transport exists.
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
  const auto left = DozidiEnvelope::initWithEvent(*event);
  // Stored before the transport exists. The transport must send it on its own after creation,
  // without a flush.
  ASSERT_TRUE(fileManager->storeEnvelope(*left));
  auto made = DozidiTransportFactory::initTransport(options, fileManager);
  ASSERT_TRUE(server.waitForRequests(1, 30s));
  made->sendEnvelope(DozidiEnvelope::initWithSessions({DozidiSession::initWithReleaseName("1.0")}));
  // Its queue pauses between uploads on the process clock: move it on until the flush is over.
  std::atomic<bool> flushed = false;
  // The factory's queue pauses between uploads on the manual clock. This thread nudges the clock
  // forward 0.1 s every millisecond until the flush returns.
  std::thread advancing([&] {
    while (!flushed) {
      clock->advance(0.1);
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_TRUE(made->flush(600));
  flushed = true;
  advancing.join();
  EXPECT_EQ(sent(), (std::vector<std::string>{summary(*left), "- session"}));
  EXPECT_TRUE(storedFiles().empty());
}

// A flush's caller (the end of a program) waits for the cache to empty: the uploads follow one
// another at once, without the pause a running app leaves between them. The clock never moves
// here unless the flush is stuck, which then fails instead of hanging.
TEST_F(ReporterTransportTests, AFlushSendsTheWholeCacheWithoutThePauseBetweenUploads) {
  clock->advance(0);
  options = DozidiOptions::create();
  options->setDsn(plainDsn());
  fileManager = DozidiFileManager::initWithOptions(*options, DozidiDefaultCurrentDateProvider::sharedInstance(),
                                                   nullptr, nullptr);
  ASSERT_TRUE(fileManager);
  // Three session envelopes are cached before the transport is created.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(fileManager->storeEnvelope(*DozidiEnvelope::initWithSessions({DozidiSession::initWithReleaseName("1.0")})));
  }
  auto made = DozidiTransportFactory::initTransport(options, fileManager);
  std::atomic<bool> done = false;
  bool flushed = false;
  std::thread flushing([&] {
    flushed = made->flush(60);
    done = true;
  });
  // Waits up to 30 s of real time without moving the clock. A flush that needs the clock to move
  // does not finish here.
  for (int waited = 0; !done && waited < 30'000; waited += 10) std::this_thread::sleep_for(10ms);
  const bool withoutTheClock = done.load();
  // Advancing past the flush's 60 s limit makes a stuck flush return, so the test fails instead of
  // hanging.
  while (!done) {
    clock->advance(61);
    std::this_thread::sleep_for(10ms);
  }
  flushing.join();
  EXPECT_TRUE(withoutTheClock);
  EXPECT_TRUE(flushed);
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_TRUE(storedFiles().empty());
}

}  // namespace
