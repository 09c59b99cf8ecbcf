// The crash reporter across process restarts, each process the fendrel-report tool: what one
// process could not send, the next sends first; and what the tool tells of each run against a
// service that accepts, refuses, never answers or is down, and of an end signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiEnvelope.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "platform/foundation/JSONSerialization.h"
#include "testing/Gzip.h"
#include "testing/IngestionServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string gunzip(const std::string& bytes) { return testing_support::gunzip(bytes).value_or(""); }

class ReporterRestartTests : public ::testing::Test {
 protected:
  testing_support::ProgramRun report(std::vector<std::string> args) {
    args.insert(args.begin(), {FENDREL_REPORT_TOOL, "--dsn", server.dsn("0123456789abcdef0123456789abcdef", "/42")});
    return testing_support::runProgram(args, testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", folder.path()}}),
                                       folder.path());
  }
  /// Per upload: the event's message, or "error <code>" for an error event; "-" for others.
  std::vector<std::string> sent() const {
    std::vector<std::string> result;
    for (const auto& request : server.requests()) {
      auto envelope = DozidiSerialization::envelopeWithData(gunzip(request.body));
      if (!envelope) {
        result.push_back("<unreadable>");
        continue;
      }
      std::string text = "-";
      for (const auto& item : envelope->items()) {
        if (item->header().type != "event") continue;
        auto event = foundation::JSONSerialization::JSONObjectWithData(item->data().view());
        if (auto message = (*event)["message"]["formatted"].asString()) text = *message;
        if (auto value = (*event)["exception"]["values"][0]["value"].asString()) text = "error " + *value;
      }
      result.push_back(text);
    }
    return result;
  }

  testing_support::TemporaryFolder folder{"fendrel-report-test"};
  testing_support::IngestionServer server;
};

TEST_F(ReporterRestartTests, WhatOneProcessCouldNotSendTheNextSendsFirst) {
  server.stop();
  auto first = report({"--messages", "2", "--flush", "20"});
  EXPECT_EQ(first.status, 1) << "nothing was delivered";
  EXPECT_THAT(first.out, HasSubstr("sent 0 envelopes"));
  EXPECT_THAT(first.out, HasSubstr("; 2 envelopes left in " + folder.path()));
  EXPECT_THAT(first.err, HasSubstr("2 envelopes not delivered: no answer from http://127.0.0.1:"));
  ASSERT_TRUE(server.start());
  auto second = report({"--errors", "1", "--flush", "20"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("sent 3 envelopes to http://127.0.0.1:" + std::to_string(server.port()) +
                                    "/api/42/envelope/: 3 accepted; 0 events dropped; 0 envelopes left in "));
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(sent(), (std::vector<std::string>{"message 1", "message 2", "error Code: 1"}));
}

TEST_F(ReporterRestartTests, SaysWhatBecameOfTheEnvelopesAndFailsUnlessAllWereAccepted) {
  struct Case {
    const char* name;
    std::function<void(testing_support::IngestionServer&)> serve;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"accepted", [](auto&) {}, 0, "captured 1 event; sent 1 envelope to ", ""},
      {"failed", [](auto& s) { s.enqueue({.status = 500}); }, 1, ": 0 accepted, 1 refused (HTTP 500); 0 events dropped",
       "the service refused 1 envelope with HTTP 500, and the reporter drops what is refused: the service failed; "
       "try again later"},
      {"refused", [](auto& s) { s.enqueue({.status = 401}); }, 1, ": 0 accepted, 1 refused (HTTP 401)",
       "with HTTP 401, and the reporter drops what is refused: check the DSN's key and project id"},
      {"silent", [](auto& s) { s.enqueue({.delay = std::chrono::seconds(120)}); }, 1, "sent 0 envelopes",
       "1 envelope not delivered within 1 seconds (the service did not answer)"},
      {"down", [](auto& s) { s.stop(); }, 1, "; 1 envelope left in ", "no answer from http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryFolder root{"fendrel-report-case"};
    testing_support::IngestionServer own;
    c.serve(own);
    const auto started = std::chrono::steady_clock::now();
    auto run = testing_support::runProgram(
        {FENDREL_REPORT_TOOL, "--dsn", own.dsn("0123456789abcdef0123456789abcdef", "/42"), "--flush", "1"},
        testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root.path()}}), root.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.out));
    if (c.err.empty()) EXPECT_EQ(run.err, "");
    else EXPECT_THAT(run.err, HasSubstr(c.err));
    // Far above a loaded machine's run, far below the silent service's answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "--flush bounds the wait";
  }
}

// The summary's reader has gone before the tool writes it (`fendrel-report ... | true`): the
// status still says what became of the envelope, and the run is no crash that the next run
// would send.
TEST_F(ReporterRestartTests, AReaderThatGoesAwayChangesNeitherTheSendingNorTheStatus) {
  auto gone = testing_support::runProgram(
      {FENDREL_REPORT_TOOL, "--dsn", server.dsn("0123456789abcdef0123456789abcdef", "/42"), "--flush", "20"},
      testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", folder.path()}}), folder.path(),
      testing_support::StandardOutput::ReaderGone);
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.err, "");
  auto next = report({"--flush", "20"});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(sent(), (std::vector<std::string>{"message 1", "message 1"}));
}

TEST_F(ReporterRestartTests, AnEndSignalEndsTheWaitAtOnce) {
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(status);
    server.enqueue({.delay = std::chrono::seconds(120)});
    const std::size_t before = server.requests().size();
    const pid_t pid = testing_support::startProgram(
        {FENDREL_REPORT_TOOL, "--dsn", server.dsn("0123456789abcdef0123456789abcdef", "/42"), "--flush", "600"},
        testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", folder.path()}}), folder.path());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(server.waitForRequests(before + 1, std::chrono::seconds(60)));
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(pid, signal);
    auto run = testing_support::finishProgram(pid, folder.path());
    // Far above a loaded machine's end, far below the service's answer or the flush's end.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(30));
    EXPECT_EQ(run.status, status);
    EXPECT_THAT(run.err, HasSubstr("interrupted; "));
    EXPECT_THAT(run.err, HasSubstr(" left in " + folder.path()));
  }
}

TEST_F(ReporterRestartTests, BadArgumentsAreRefused) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--messages", "many"},
                                                                {"--errors", "-1"},
                                                                {"--messages", "99999999999999999999"},
                                                                {"--errors", "1001"},
                                                                {"--flush", "soon"},
                                                                {"--flush", "inf"},
                                                                {"--flush", "nan"},
                                                                {"--flush", "1e400"},
                                                                {"--what", "1"},
                                                                {"--messages"},
                                                                {"--dsn", "ftp://key@127.0.0.1/42"},
                                                                {"--dsn", "http://key@127.0.0.1:0/42"},
                                                                {"--dsn", "http://key@127.0.0.1:/42"},
                                                                {"--dsn", "http://127.0.0.1/42"}}) {
    SCOPED_TRACE(args.back());
    auto run = report(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("Try 'fendrel-report --help'"));
  }
  EXPECT_THAT(report({"--messages", "99999999999999999999"}).err,
              HasSubstr("--messages takes a whole number from 0 to 1000, not '99999999999999999999'"));
  EXPECT_THAT(report({"--dsn", "http://127.0.0.1/42"}).err, HasSubstr("User component of DSN is missing"));
  EXPECT_THAT(report({"--dsn", "http://key@127.0.0.1:0/42"}).err,
              HasSubstr("Port 0 of DSN is out of range (1 to 65535)"));
  EXPECT_TRUE(server.requests().empty());
}

// What a person who checks a DSN is told where a word could mislead: a key that is no key, a
// check that would send nothing, a wait of no time, items dropped that are no events.
TEST_F(ReporterRestartTests, EachAnswerSaysWhatHappenedInPlainWords) {
  const std::string dsn = server.dsn("0123456789abcdef0123456789abcdef", "/42");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(testing_support::IngestionServer&)> serve;
    int status;
    std::vector<std::string> said;  // on standard error
  };
  const Case cases[] = {
      {"a key that is no key", {"--dsn", server.dsn("x", "/42")}, [](auto&) {}, 2,
       {"Public key of DSN is not 32 hexadecimal digits (it has 1 character)", "Try 'fendrel-report --help'"}},
      {"nothing to capture", {"--dsn", dsn, "--messages", "0", "--errors", "0"}, [](auto&) {}, 2,
       {"nothing to send: --messages 0 and --errors 0 capture nothing"}},
      {"no time to deliver", {"--dsn", dsn, "--flush", "0"},
       [](auto& s) { s.enqueue({.delay = std::chrono::seconds(30)}); }, 1,
       {" not delivered: --flush 0 gave no time to deliver it; the reporter's cache keeps it and the next run with "
        "this DSN sends it"}},
      // Each envelope sent after a loss carries a note of it; the cache drops those notes too.
      {"loss reports dropped", {"--dsn", dsn, "--messages", "100", "--flush", "1"}, [](auto& s) { s.stop(); }, 1,
       {" loss reports (notes the reporter adds to its envelopes to tell the service how many items it lost before; "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryFolder root{"fendrel-report-case"};
    c.serve(server);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), FENDREL_REPORT_TOOL);
    auto run = testing_support::runProgram(args, testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root.path()}}),
                                           root.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& said : c.said) EXPECT_THAT(run.err, HasSubstr(said));
    EXPECT_THAT(run.err, Not(HasSubstr("the service did not answer")));
    EXPECT_THAT(run.err, Not(HasSubstr("other item")));
    if (c.status == 2) EXPECT_EQ(run.out, "");
  }
}

// Captured faster than a slow service takes them, more events than the reporter's cache holds:
// the cache drops the oldest, and the tool counts them, names why, and does not claim success.
TEST_F(ReporterRestartTests, EventsTheCacheDroppedAreCountedAndFailTheRun) {
  constexpr int kCaptured = 40;  // the cache holds 30 envelopes
  for (int i = 0; i < kCaptured + 5; ++i) server.enqueue({.delay = std::chrono::milliseconds(200)});
  auto run = report({"--messages", std::to_string(kCaptured), "--flush", "60"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_THAT(run.out, HasSubstr("captured 40 events; sent "));
  EXPECT_THAT(run.err, HasSubstr("the reporter dropped unsent: "));
  EXPECT_THAT(run.err, HasSubstr("its cache holds at most 30 envelopes and removed the oldest"));
  // What the service got and what the tool says was dropped make up what was captured.
  std::smatch dropped;
  ASSERT_TRUE(std::regex_search(run.out, dropped, std::regex("; ([0-9]+) events? dropped;"))) << run.out;
  const int droppedEvents = std::stoi(dropped[1]);
  EXPECT_GT(droppedEvents, 0);
  int delivered = 0;
  for (const auto& text : sent()) delivered += text.rfind("message ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(delivered + droppedEvents, kCaptured) << run.out;
}

}  // namespace
