/*
 * Tests network tracking by running real data tasks through the fixture's session against its
 * loopback server. Most tests install the integration, often bind a transaction to the scope, and
 * run each task to its end. They then check four things: the http.client spans under the
 * transaction, the headers the server recorded, the scope's "http" breadcrumbs, and the events the
 * transport received. The last two tests call the tracker's static functions directly, without a
 * session or server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "NetworkTrackingFixture.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptionValues.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiSpanRecord.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTraceHeader.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/Network/DozidiNetworkTracker.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiBreadcrumb.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiUser.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"

namespace {

using foundation::Array;
using foundation::URL;
using foundation::URLRequest;

// Turns on failed-request capture after the base setup, so in every test here an HTTP error status
// can become an event unless the failed-request targets exclude it.
class PerformanceNetworkTests : public performance_test::NetworkTrackingFixture {
 protected:
  void SetUp() override {
    NetworkTrackingFixture::SetUp();
    // Set before any test calls install(), which reads these options.
    options->enableCaptureFailedRequests = true;
  }
  // Keeps only breadcrumbs of category "http", in scope order, so tests can compare counts taken
  // before and after a request.
  std::vector<std::shared_ptr<DozidiBreadcrumb>> httpBreadcrumbs() {
    std::vector<std::shared_ptr<DozidiBreadcrumb>> crumbs;
    for (auto& crumb : hub->scope()->breadcrumbs()) {
      if (crumb->category == "http") crumbs.push_back(crumb);
    }
    return crumbs;
  }
};

// Expects one finished http.client span. Its description holds the full URL with the query, its
// data "url" holds only the path "/p", and its status tag is "200".
TEST_F(PerformanceNetworkTests, TracedRequestCarriesTheSpansHeadersAndKeepsForeignBaggage) {
  install();
  auto transaction = bindTransaction();
  URLRequest request(*URL::parse(server.url("/p?q=1")));
  request.setValue("vendor=7,dozidi-release=old", "baggage");
  run(request);

  auto spans = httpSpans(*transaction);
  ASSERT_EQ(spans.size(), 1u);
  const auto& span = spans[0];
  EXPECT_EQ(span->context()->spanDescription(), "GET " + server.url("/p?q=1"));
  EXPECT_TRUE(span->isFinished());
  EXPECT_EQ(span->context()->status(), DozidiSpanStatus::Ok);
  const auto data = span->data().value_or(foundation::Dictionary{});
  EXPECT_EQ(data["url"].string() ? *data["url"].string() : "", "/p");
  EXPECT_EQ(data["method"].string() ? *data["method"].string() : "", "GET");
  EXPECT_EQ(data["type"].string() ? *data["type"].string() : "", "fetch");
  EXPECT_EQ(span->tags()["http.status_code"].string() ? *span->tags()["http.status_code"].string() : "", "200");

  auto headers = received("/p");
  ASSERT_EQ(headers.count("dozidi-trace"), 1u);
  // The trace header joins the transaction's trace id, the child span's own id (not the
  // transaction's) and a trailing 1, separated by dashes.
  EXPECT_EQ(headers.find("dozidi-trace")->second,
            transaction->context()->traceId().dozidiIdString() + "-" + span->context()->spanId().dozidiSpanIdString() +
                "-1");
  ASSERT_EQ(headers.count("baggage"), 1u);
  auto baggage = DozidiSerialization::decodeBaggage(headers.find("baggage")->second);
  EXPECT_EQ(baggage["vendor"].string() ? *baggage["vendor"].string() : "", "7");
  EXPECT_EQ(baggage["dozidi-release"].string() ? *baggage["dozidi-release"].string() : "", "app@1.0");
  EXPECT_EQ(baggage["dozidi-trace_id"].string() ? *baggage["dozidi-trace_id"].string() : "",
            transaction->context()->traceId().dozidiIdString());
  EXPECT_EQ(baggage["dozidi-public_key"].string() ? *baggage["dozidi-public_key"].string() : "",
            performance_test::kPublicKey);
}

TEST_F(PerformanceNetworkTests, BaggageFollowsTheTransactionAndTheUserOfEachRequest) {
  install();
  // Runs the request and decodes the baggage header last recorded for that path, or yields an
  // empty dictionary if none arrived. Each request uses a distinct path because the server keeps
  // only the latest headers per path.
  auto baggageOf = [&](const std::string& path) {
    run(path);
    auto headers = received(path);
    return headers.count("baggage") ? DozidiSerialization::decodeBaggage(headers.find("baggage")->second)
                                    : foundation::Dictionary{};
  };
  auto first = bindTransaction();
  auto user = DozidiUser::create();
  user->setSegment("vip");
  hub->scope()->setUser(user);
  auto baggage = baggageOf("/first/vip");
  EXPECT_EQ(baggage["dozidi-user_segment"].string() ? *baggage["dozidi-user_segment"].string() : "", "vip");

  // The same transaction after the user changed, then a transaction of its own.
  user = DozidiUser::create();
  // The second request belongs to the same transaction but carries the new user's segment. Baggage
  // is therefore expected to follow the scope's user at each request, while the trace id stays the
  // first transaction's.
  user->setSegment("trial");
  hub->scope()->setUser(user);
  baggage = baggageOf("/first/trial");
  EXPECT_EQ(baggage["dozidi-user_segment"].string() ? *baggage["dozidi-user_segment"].string() : "", "trial");
  EXPECT_EQ(baggage["dozidi-trace_id"].string() ? *baggage["dozidi-trace_id"].string() : "",
            first->context()->traceId().dozidiIdString());

  // The first transaction is finished before the second is bound, and the third request's trace id
  // must then be the second's.
  first->finish();
  auto second = bindTransaction();
  baggage = baggageOf("/second");
  EXPECT_EQ(baggage["dozidi-trace_id"].string() ? *baggage["dozidi-trace_id"].string() : "",
            second->context()->traceId().dozidiIdString());
}

TEST_F(PerformanceNetworkTests, SpanStatusFollowsHowTheTaskEnded) {
  install();
  auto transaction = bindTransaction();
  struct Case {
    const char* name;
    std::string url;
    DozidiSpanStatus status;
    const char* tag;  ///< none without an HTTP answer
  };
  // 404 and 500 map to their own statuses, while 418 has no mapping and gives Undefined. The
  // connection to port 1 is refused, so there is no HTTP answer: the status is UnknownError and no
  // status tag is set.
  const Case cases[] = {
      {"ok", server.url("/p"), DozidiSpanStatus::Ok, "200"},
      {"not found", server.url("/status/404"), DozidiSpanStatus::NotFound, "404"},
      {"server error", server.url("/status/500"), DozidiSpanStatus::InternalError, "500"},
      {"unmapped client error", server.url("/status/418"), DozidiSpanStatus::Undefined, "418"},
      {"transport error", "http://127.0.0.1:1/refused", DozidiSpanStatus::UnknownError, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting before each case and reading back() assumes children() lists spans in start order,
    // so the newest span comes last.
    const auto before = httpSpans(*transaction).size();
    run(URLRequest(*URL::parse(c.url)));
    auto spans = httpSpans(*transaction);
    ASSERT_EQ(spans.size(), before + 1);
    EXPECT_EQ(spans.back()->context()->status(), c.status);
    auto tag = spans.back()->tags()["http.status_code"];
    if (c.tag) {
      EXPECT_EQ(tag.string() ? *tag.string() : "", c.tag);
    } else {
      EXPECT_TRUE(tag.isAbsent());
    }
  }

  // A cancelled task ends its span as cancelled once, however the task goes on to complete.
  auto task = session->dataTask(*URL::parse(server.url("/hold")), nullptr);
  // The server blocks "/hold" until releaseHeld() runs in TearDown, so the cancel always reaches a
  // request still in flight.
  auto done = delegate->expect(task->taskIdentifier());
  task->resume();
  task->cancel();
  done.wait();
  auto spans = httpSpans(*transaction);
  EXPECT_EQ(spans.back()->context()->status(), DozidiSpanStatus::Cancelled);
  // After the span ends, no span stays associated with the task, so the later completion has
  // nothing left to end a second time.
  EXPECT_EQ(task->associatedObject(DozidiNetworkTracker::kSpanKey), nullptr);
}

// A second resume() on a task that is already running must leave exactly one span.
TEST_F(PerformanceNetworkTests, ResumingARunningTaskAgainStartsNoSecondSpan) {
  install();
  auto transaction = bindTransaction();
  auto task = session->dataTask(*URL::parse(server.url("/p")), nullptr);
  auto done = delegate->expect(task->taskIdentifier());
  task->resume();
  task->resume();
  done.wait();
  EXPECT_EQ(httpSpans(*transaction).size(), 1u);
}

// Targets only decide whether trace and baggage headers are sent; a span is created for every
// request. A plain string matches when it is contained in the URL. "(" does not compile and
// matches nothing, and an empty list sends no headers.
TEST_F(PerformanceNetworkTests, TracePropagationTargetsDecideTheHeadersNotTheSpan) {
  struct Case {
    const char* name;
    Array targets;
    bool headers;
  };
  const Case cases[] = {
      {"text contained in the URL", Array{"127.0.0.1"}, true},
      {"text of another host", Array{"example.org"}, false},
      {"regular expression", Array{dozidiObjectValue(DozidiRegularExpression{R"(127\.0\.0\.\d+:\d+/p$)"})}, true},
      {"case-insensitive expression", Array{dozidiObjectValue(DozidiRegularExpression{"/P$", true})}, true},
      {"expression that does not compile", Array{dozidiObjectValue(DozidiRegularExpression{"(", false})}, false},
      {"no targets", Array{}, false},
  };
  install();
  auto transaction = bindTransaction();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Targets change after install(), so the test expects them to be read again for each request.
    options->setTracePropagationTargets(c.targets);
    const auto before = httpSpans(*transaction).size();
    run("/p");
    // received() returns the latest headers for "/p", so each case checks only its own request.
    EXPECT_EQ(received("/p").count("dozidi-trace"), c.headers ? 1u : 0u);
    EXPECT_EQ(received("/p").count("baggage"), c.headers ? 1u : 0u);
    EXPECT_EQ(httpSpans(*transaction).size(), before + 1);
  }
}

// The users' callbacks run while a task ends. Each one here waits (bounded) for another thread
// that calls the tracker with that very task, which takes the task's lock: no lock may be held
// around the callbacks.
TEST_F(PerformanceNetworkTests, CallbacksMayWaitForAnotherThreadThatUsesTheTask) {
  install();
  bindTransaction();
  auto task = session->dataTask(URLRequest(*URL::parse(server.url("/status/500"))), nullptr);
  std::atomic<int> answered{0};
  // Starts a detached thread that calls the tracker with this same task, then waits at most five
  // seconds for it. The thread captures the task and the promise by shared_ptr, so it may safely
  // outlive a wait that timed out.
  const auto waitForTheTaskElsewhere = [&] {
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    std::thread([task, finished] {
      DozidiNetworkTracker::sharedInstance()->urlSessionTaskResume(*task);
      finished->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) answered++;
  };
  // Only "http" breadcrumbs wait, so unrelated breadcrumbs do not add to the count.
  options->beforeBreadcrumb = [&](std::shared_ptr<DozidiBreadcrumb> crumb) {
    if (crumb->category == "http") waitForTheTaskElsewhere();
    return crumb;
  };
  options->beforeSend = [&](std::shared_ptr<DozidiEvent> event) {
    waitForTheTaskElsewhere();
    return event;
  };
  run(task, true);
  // Two answers: one from the breadcrumb callback, one from beforeSend for the event the 500
  // status raises.
  EXPECT_EQ(answered.load(), 2);
  EXPECT_EQ(sentEvents().size(), 1u);
}

// A cancel that overlaps the task's own end: the cancel's state change runs a slow beforeSend
// while the rest of the body arrives and the completion is delivered. The task leaves running
// once: one event, one breadcrumb, and it ends completed with the outcome its completion got.
TEST_F(PerformanceNetworkTests, ACancelRacingTheCompletionReportsTheRequestOnce) {
  install();
  std::atomic<int> sends{0};
  // Releases the second half of the split body and then sleeps. The rest of the body and the
  // completion can therefore arrive while the cancel's handling is still inside this callback.
  options->beforeSend = [&](std::shared_ptr<DozidiEvent> event) {
    sends++;
    setSplitReleased(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the slow callback that opens the race
    return event;
  };
  // Twenty rounds, because which side wins the race depends on timing.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Makes the server hold "lo" back until beforeSend releases it in this round.
    setSplitReleased(false);
    const auto eventsBefore = sentEvents().size();
    const auto crumbsBefore = httpBreadcrumbs().size();
    const int sendsBefore = sends.load();
    auto completed = std::make_shared<std::promise<std::optional<foundation::Error>>>();
    auto task = session->dataTask(URLRequest(*URL::parse(server.url("/status-500-split"))),
                                  [completed](std::optional<foundation::Data>, std::shared_ptr<foundation::URLResponse>,
                                              std::optional<foundation::Error> error) { completed->set_value(error); });
    task->resume();
    // Cancelled once the answer's header is in and its body is still coming.
    for (auto waited = std::chrono::steady_clock::now(); !task->response();) {
      ASSERT_LT(std::chrono::steady_clock::now() - waited, std::chrono::seconds(10));
      std::this_thread::yield();
    }
    task->cancel();
    auto outcome = completed->get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::optional<foundation::Error> error = outcome.get();
    // Exactly one send, one event and one breadcrumb per round, even though both the cancel and
    // the completion could report the request.
    EXPECT_EQ(sends.load() - sendsBefore, 1);
    EXPECT_EQ(sentEvents().size() - eventsBefore, 1u);
    EXPECT_EQ(httpBreadcrumbs().size() - crumbsBefore, 1u);
    EXPECT_EQ(task->state(), foundation::URLSessionTask::State::Completed);
    // The body usually arrives during the slow callback; the transfer's cancel may win on a slow run.
    EXPECT_EQ(task->error().has_value(), error.has_value());
    if (error) EXPECT_EQ(error->code(), static_cast<std::int64_t>(foundation::URLError::Cancelled));
  }
}

// Without a bound transaction, no trace header is sent and no span exists, but a breadcrumb is
// still added.
TEST_F(PerformanceNetworkTests, WithoutABoundTransactionOnlyTheBreadcrumbIsAdded) {
  install();
  run("/status/404");
  EXPECT_EQ(received("/status/404").count("dozidi-trace"), 0u);
  auto crumbs = httpBreadcrumbs();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0]->level, DozidiEventLevel::Info);
  EXPECT_EQ(crumbs[0]->type, "http");
  const auto data = crumbs[0]->data.value_or(foundation::Dictionary{});
  EXPECT_EQ(*data["url"].string(), server.url("/status/404"));
  EXPECT_EQ(*data["method"].string(), "GET");
  EXPECT_EQ(data["status_code"].number()->int64Value(), 404);
  EXPECT_EQ(*data["reason"].string(), "not found");
  // A GET has no body, so the request size is 0; the response body is "hello", so its size is 5.
  EXPECT_EQ(data["request_body_size"].number()->int64Value(), 0);
  EXPECT_EQ(data["response_body_size"].number()->int64Value(), 5);

  run(URLRequest(*URL::parse("http://127.0.0.1:1/refused")));
  crumbs = httpBreadcrumbs();
  ASSERT_EQ(crumbs.size(), 2u);
  // The refused connection gets level Error and, having no HTTP answer, no status_code.
  EXPECT_EQ(crumbs[1]->level, DozidiEventLevel::Error);
  EXPECT_TRUE(crumbs[1]->data.value_or(foundation::Dictionary{})["status_code"].isAbsent());
}

// Only the 500 becomes an event: 499 and 200 produce none.
TEST_F(PerformanceNetworkTests, AFailedRequestBecomesOneEventAndOthersNone) {
  install();
  URLRequest request(*URL::parse(server.url("/status/500?token=2#part")));
  request.setValue("a=b", "Cookie");
  run(request);
  run("/status/499");
  run("/p");

  auto events = sentEvents();
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  EXPECT_EQ(*event["level"].string(), "error");
  EXPECT_EQ(*event["message"]["formatted"].string(), "HTTP Client Error with status code: 500");
  const auto& exception = event["exception"]["values"][0];
  EXPECT_EQ(*exception["type"].string(), "HTTPClientError");
  EXPECT_EQ(*exception["value"].string(), "HTTP Client Error with status code: 500");
  EXPECT_EQ(*exception["mechanism"]["type"].string(), "HTTPClientError");
  EXPECT_EQ(exception["stacktrace"]["snapshot"].number() ? exception["stacktrace"]["snapshot"].number()->boolValue() : false,
            true);
  const auto& eventRequest = event["request"];
  // The expected event URL drops the query, the fragment and the port. The query and fragment
  // appear in their own fields, and the Cookie header becomes "cookies".
  EXPECT_EQ(*eventRequest["url"].string(), "http://127.0.0.1/status/500");
  EXPECT_EQ(*eventRequest["query_string"].string(), "token=2");
  EXPECT_EQ(*eventRequest["fragment"].string(), "part");
  EXPECT_EQ(*eventRequest["method"].string(), "GET");
  EXPECT_EQ(*eventRequest["cookies"].string(), "a=b");
  const auto& response = event["contexts"]["response"];
  EXPECT_EQ(response["status_code"].number()->int64Value(), 500);
  EXPECT_EQ(response["body_size"].number()->int64Value(), 5);
  EXPECT_FALSE(response["headers"].isAbsent());

  // Targets that do not name the request capture nothing.
  options->setFailedRequestTargets(Array{"example.org"});
  run("/status/500");
  EXPECT_EQ(sentEvents().size(), 1u);
}

// The DSN uses the server's own host and port, with path prefix "/svc" and project "42". A request
// to "/svc/api/42/envelope/" counts as the service's own: it gets no trace header, no span and no
// breadcrumb.
TEST_F(PerformanceNetworkTests, RequestsToTheReportingServiceAreNeverObserved) {
  // The reporting service on the test server's host and port, below a path prefix.
  options->setDsn(std::string("http://") + performance_test::kPublicKey + "@127.0.0.1:" +
                  std::to_string(server.port()) + "/svc/42");
  install();
  auto transaction = bindTransaction();
  run("/svc/api/42/envelope/");
  EXPECT_EQ(received("/svc/api/42/envelope/").count("dozidi-trace"), 0u);
  EXPECT_TRUE(httpSpans(*transaction).empty());
  EXPECT_TRUE(httpBreadcrumbs().empty());

  // Another project's path, and a path that only contains the project's, are the app's own.
  run("/svc/api/420/envelope/");
  run("/lists/42/a.json");
  EXPECT_EQ(received("/svc/api/420/envelope/").count("dozidi-trace"), 1u);
  EXPECT_EQ(received("/lists/42/a.json").count("dozidi-trace"), 1u);
  EXPECT_EQ(httpSpans(*transaction).size(), 2u);
}

// Covers the edges of the success range: 199 and 300 give Undefined, while 200 and 299 give Ok. It
// also covers specific client and server codes, and -1, which gives Undefined.
TEST(PerformanceNetworkStatusTests, HttpStatusesMapToSpanStatuses) {
  const std::pair<int, DozidiSpanStatus> cases[] = {
      {199, DozidiSpanStatus::Undefined},        {200, DozidiSpanStatus::Ok},
      {299, DozidiSpanStatus::Ok},               {300, DozidiSpanStatus::Undefined},
      {400, DozidiSpanStatus::InvalidArgument},  {401, DozidiSpanStatus::Unauthenticated},
      {403, DozidiSpanStatus::PermissionDenied}, {409, DozidiSpanStatus::Aborted},
      {429, DozidiSpanStatus::ResourceExhausted}, {501, DozidiSpanStatus::Unimplemented},
      {503, DozidiSpanStatus::Unavailable},      {504, DozidiSpanStatus::DeadlineExceeded},
      {-1, DozidiSpanStatus::Undefined},
  };
  for (const auto& [code, status] : cases) {
    EXPECT_EQ(DozidiNetworkTracker::spanStatusForHttpResponseStatusCode(code), status) << code;
  }
}

// A URL of a million characters: a matcher that recurses once per character overflows the stack
// long before its end; the answers must be those of an ordinary search.
TEST(PerformanceNetworkTargetTests, MillionCharacterURLsAreMatchedLikeShortOnes) {
  // The path and the query each hold a million 'a's, so the URL runs past two million characters.
  const std::string path(1'000'000, 'a');
  const auto url = URL::parse("http://127.0.0.1:8080/" + path + "/End?q=" + path);
  ASSERT_TRUE(url);
  const auto expression = [](const char* pattern, bool caseInsensitive = false) {
    return dozidiObjectValue(DozidiRegularExpression{pattern, caseInsensitive});
  };
  struct Case {
    const char* name;
    Array targets;
    bool matches;
  };
  const Case cases[] = {
      {"repetition over the whole path", Array{expression(R"(127\.0\.0\.1:\d+/a+/End\?q=a+$)")}, true},
      {"alternation repeated, case ignored", Array{expression("/(a|b)*/end", true)}, true},
      {"case kept", Array{expression("/(a|b)*/end")}, false},
      {"any text then a missing one", Array{expression("^http://.*x")}, false},
      {"the default target", Array{expression(".*", true)}, true},
      {"text at the end", Array{"aaaa/End"}, true},
      {"text nowhere", Array{"/end"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DozidiNetworkTracker::isTargetMatch(*url, c.targets), c.matches);
  }
}

}  // namespace
