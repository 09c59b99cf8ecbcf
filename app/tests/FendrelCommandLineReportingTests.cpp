// Runs of `fendrel` with a crash reporter: sessions, transactions and profiles, and a crash that
// the next launch delivers, read back from the loopback ingestion server.

#include "app/tests/FendrelCommandLineTest.h"
#include "app/tests/LifecycleRuns.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiEnvelope.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"

namespace {

using namespace fendrel::command_line_testing;
using fendrel::test_support::crashReports;

using FendrelCommandLineReportingTest = FendrelCommandLineTest;

TEST_F(FendrelCommandLineReportingTest, WithADsnTheLaunchAndTheExtensionHostReportTheirSessions) {
  testing_support::IngestionServer ingestion;
  const std::string dsn = ingestion.dsn("0123456789abcdef0123456789abcdef", "/42");
  ChildRun launch = fendrel({"launch"}, "", "", dsn);
  ASSERT_EQ(launch.status, 0) << launch.err;
  ASSERT_TRUE(ingestion.waitForRequests(1, std::chrono::seconds(30)));
  // Session statuses in order of arrival, by release: the app's, and the extension host's, which
  // ran the plug-in for the compile of the launch with FENDREL_DSN passed down to it.
  std::map<std::string, std::string> statuses;
  for (const auto& request : ingestion.requests()) {
    auto envelope = DozidiSerialization::envelopeWithData(gunzipped(request.body));
    ASSERT_TRUE(envelope);
    for (const auto& item : envelope->items()) {
      if (item->header().type != "session") continue;
      Value session = parseJSON(item->data().bytes());
      statuses[session["attrs"]["release"].asString().value_or("?")] +=
          session["status"].asString().value_or("?") + " ";
    }
  }
  const std::map<std::string, std::string> expected = {
      {"com.morvit.Fendrel@1.0+1", "ok exited "},
      {"com.morvit.Fendrel.Quellbox@1.0+1", "ok exited "},
  };
  // Each started when its program started and ended when it exited.
  EXPECT_EQ(statuses, expected);
  // The launch count was stored after the reporter had started: its start moved the app state
  // aside before the count changed, and the count is one.
  EXPECT_EQ(storedSettings()["launchCount"].asInt64(), 1);
}

TEST_F(FendrelCommandLineReportingTest, ACrashRecorderWithoutItsFoldersIsAWarningAndTheLaunchGoesOn) {
  // A file where the crash recorder's folder would go.
  const std::string caches = root_ + "/data/com.morvit.Fendrel/Library/Caches";
  std::filesystem::create_directories(caches);
  std::ofstream(caches + "/DozidiCrash") << "in the way";
  testing_support::IngestionServer ingestion;
  ChildRun launch = fendrel({"launch"}, "", "", ingestion.dsn("0123456789abcdef0123456789abcdef", "/42"));
  ASSERT_EQ(launch.status, 0) << launch.err;
  // Said once, by the program (the reporter's log stays quiet with its debug option off).
  const std::string warning = "crashes are not recorded";
  EXPECT_NE(launch.err.find("fendrel: warning: crashes are not recorded: the crash recorder cannot use " + caches +
                            "/DozidiCrash/"),
            std::string::npos)
      << launch.err;
  EXPECT_EQ(launch.err.find(warning), launch.err.rfind(warning)) << launch.err;
}

/// The items the ingestion server received, as (type, parsed body), in order of arrival.
std::vector<std::pair<std::string, Value>> receivedItems(testing_support::IngestionServer& ingestion) {
  std::vector<std::pair<std::string, Value>> items;
  for (const auto& request : ingestion.requests()) {
    auto envelope = DozidiSerialization::envelopeWithData(gunzipped(request.body));
    if (!envelope) continue;
    for (const auto& item : envelope->items()) items.emplace_back(item->header().type, parseJSON(item->data().bytes()));
  }
  return items;
}

TEST_F(FendrelCommandLineReportingTest, WithTracesTheLaunchSendsATransactionOfItsDownloadsAndFileWork) {
  testing_support::IngestionServer ingestion;
  const std::string dsn = ingestion.dsn("0123456789abcdef0123456789abcdef", "/42");
  auto env = environment(dsn);
  env["FENDREL_TRACES"] = "1";
  ChildRun launch = testing_support::runProgram({FENDREL_BINARY, "--timeout", "90", "launch"}, env, work_);
  ASSERT_EQ(launch.status, 0) << launch.err;

  // The session's end flushed the transaction before the program exited.
  std::multiset<std::string> spans;
  int transactions = 0;
  for (const auto& request : ingestion.requests()) {
    auto envelope = DozidiSerialization::envelopeWithData(gunzipped(request.body));
    ASSERT_TRUE(envelope);
    for (const auto& item : envelope->items()) {
      if (item->header().type != "transaction") continue;
      Value transaction = parseJSON(item->data().bytes());
      if (transaction["transaction"].asString() != "launch") continue;
      ++transactions;
      for (const auto& span : *transaction["spans"].array()) {
        spans.insert(span["op"].asString().value_or("?") + " " + span["description"].asString().value_or("?"));
      }
    }
  }
  ASSERT_EQ(transactions, 1) << launch.err;
  auto has = [&](const std::string& prefix) {
    return std::any_of(spans.begin(), spans.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  };
  std::string all;
  for (const auto& span : spans) all += span + "\n";
  EXPECT_TRUE(has("http.client GET " + base() + "Skyvane/config1.7.json")) << all;
  EXPECT_TRUE(has("http.client GET " + base() + "Skyvane/lists/")) << all;
  // The downloaded bodies and the lists the compile reads are read through the data object.
  EXPECT_TRUE(has("file.read ")) << all;
  // The rule file, streamed to disk by the compiler, is one write with its size.
  EXPECT_TRUE(has("file.write output.json (")) << all;
  // Each compile reads the enabled list's cached file once, as one read with its path and size.
  std::size_t compiles = 0, listReads = 0;
  const std::string caches = container("Library/Caches/");
  for (auto& [type, body] : receivedItems(ingestion)) {
    if (type != "transaction" || body["transaction"].asString() != "launch") continue;
    for (const auto& span : *body["spans"].array()) {
      const std::string description = span["description"].asString().value_or("");
      if (span["op"].asString() == "file.write" && description.rfind("output.json (", 0) == 0) ++compiles;
      const std::string path = span["data"]["file.path"].asString().value_or("");
      if (span["op"].asString() != "file.read" || path.rfind(caches, 0) != 0 || !path.ends_with(".json")) continue;
      ++listReads;
      std::error_code error;
      const auto size = std::filesystem::file_size(path, error);
      ASSERT_FALSE(error) << path;
      EXPECT_EQ(span["data"]["file.size"].asUInt64(), static_cast<std::uint64_t>(size)) << path;
      // A read's description is the file's name alone: its size is in "file.size".
      EXPECT_EQ(description, std::filesystem::path(path).filename().string());
    }
  }
  EXPECT_GE(compiles, 1u) << all;
  EXPECT_EQ(listReads, compiles) << all;
  // The command line draws nothing: its transaction has no frames to measure.
  for (auto& [type, body] : receivedItems(ingestion)) {
    if (type != "transaction") continue;
    for (const char* frames : {"frames_total", "frames_slow", "frames_frozen"}) {
      EXPECT_TRUE(body["measurements"][frames].isAbsent()) << frames << " in " << body["transaction"].asString().value_or("?");
    }
  }
  // The reporter's own uploads are never part of it.
  EXPECT_FALSE(has("http.client POST")) << all;
}

TEST_F(FendrelCommandLineReportingTest, TheTracesAndProfilesRatesDecideWhatTheLaunchSends) {
  // Profiles on: the launch's transaction comes with a profile of the program's threads. The
  // first list is long enough for reading, parsing and storing it on the list downloads' queue to
  // take about a second, a hundred samples at the profile's rate; its compile takes a few
  // hundredths of a second, which the samples may well miss.
  std::string longList = "[";
  for (int i = 0; i < 60000; ++i) {
    longList += (i ? "," : "") + std::string(R"({"trigger":{"url-filter":"^https?://ads)") + std::to_string(i) +
                R"(\\.example\\.net/"},"action":{"type":"block"}})";
  }
  answer("a.json", {200, longList + "]"});
  {
    testing_support::IngestionServer ingestion;
    auto env = environment(ingestion.dsn("0123456789abcdef0123456789abcdef", "/42"));
    env["FENDREL_TRACES"] = "1";
    env["FENDREL_PROFILES"] = "1";
    ChildRun launch = testing_support::runProgram({FENDREL_BINARY, "--timeout", "90", "launch"}, env, work_);
    ASSERT_EQ(launch.status, 0) << launch.err;
    std::optional<Value> transaction, profile;
    for (auto& [type, body] : receivedItems(ingestion)) {
      if (type == "transaction" && body["transaction"].asString() == "launch") transaction = body;
      if (type == "profile") profile = body;
    }
    ASSERT_TRUE(transaction && profile) << launch.err;
    const Value& linked = (*profile)["transactions"];
    ASSERT_TRUE(linked.array()) << launch.err;
    EXPECT_TRUE(std::any_of(linked.array()->begin(), linked.array()->end(), [&](const Value& t) {
      return t["id"].asString() == (*transaction)["event_id"].asString();
    }));
    EXPECT_GT((*profile)["profile"]["samples"].array()->size(), 0u);
    // The threads and queues sampled, by the names the program gave them.
    std::set<std::string> queues, threads;
    for (const auto& [address, queue] : *(*profile)["profile"]["queue_metadata"].dictionary()) {
      queues.insert(queue["label"].asString().value_or("?"));
    }
    // A thread sampled only while asleep is known by its id alone.
    for (const auto& [id, thread] : *(*profile)["profile"]["thread_metadata"].dictionary()) {
      threads.insert(thread["name"].asString().value_or("(asleep)"));
    }
    std::string names;
    for (const auto& name : threads) names += "'" + name + "' ";
    for (const auto& label : queues) names += "queue '" + label + "' ";
    const std::string truncation = (*profile)["truncation_reason"].asString().value_or("?");
    std::cerr << "profiled (" << truncation << "): " << names << "\n";
    // A launch slowed past the profile's longest time (a loaded machine) may be cut before the list
    // arrives.
    if (truncation == "normal") {
      EXPECT_TRUE(queues.count("List downloads")) << names;
    }
  }
  // Traces at 0: nothing is sampled, so no transaction is sent at all.
  {
    testing_support::IngestionServer ingestion;
    auto env = environment(ingestion.dsn("0123456789abcdef0123456789abcdef", "/42"));
    env["FENDREL_TRACES"] = "0";
    env["FENDREL_PROFILES"] = "1";
    ChildRun launch = testing_support::runProgram({FENDREL_BINARY, "--timeout", "90", "launch"}, env, work_);
    ASSERT_EQ(launch.status, 0) << launch.err;
    for (auto& [type, body] : receivedItems(ingestion)) {
      EXPECT_NE(type, "transaction");
      EXPECT_NE(type, "profile");
    }
  }
  // A rate that is not a number from 0 to 1 stops the program before it does anything.
  auto env = environment();
  env["FENDREL_PROFILES"] = "on";
  const std::string untouched = work_ + "/untouched";
  env["FENDREL_DEVICE_ROOT"] = untouched;
  ChildRun refused = testing_support::runProgram({FENDREL_BINARY, "launch"}, env, work_);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("fendrel: error: FENDREL_PROFILES must be a number from 0 to 1, not 'on'"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(untouched));
}

TEST_F(FendrelCommandLineReportingTest, ALaunchCrashedFromOutsideIsDeliveredByTheNextLaunchOnce) {
  testing_support::IngestionServer ingestion;
  const std::string dsn = ingestion.dsn("0123456789abcdef0123456789abcdef", "/42");
  // A configuration host that holds the first launch's request until the test has crashed it.
  std::mutex lock;
  std::condition_variable changed;
  bool asked = false, released = false;
  testing_support::LoopbackServer stalling([&](httplib::Server& server) {
    server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
      std::unique_lock guard(lock);
      asked = true;
      changed.notify_all();
      changed.wait_for(guard, std::chrono::seconds(20), [&] { return released; });
      response.status = 503;
    });
  });
  const auto env = testing_support::environmentWith({
      {"FENDREL_DSN", dsn},
      {"FENDREL_DEVICE_ROOT", root_},
      {"FENDREL_CONFIG_BASES", stalling.url("/")},
      {"FENDREL_NO_SHUFFLE", "1"},
      {"FENDREL_ANALYTICS_ENDPOINT", base() + "track/"},
      {"TMPDIR", temporaryFolder()},
  });
  std::vector<std::string> args = {FENDREL_BINARY, "--timeout", "90", "launch"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return asked; }));
  }
  ::kill(pid, SIGSEGV);
  int status = 0;
  ::waitpid(pid, &status, 0);
  {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  }
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;

  auto events = [&] {
    int count = 0;
    for (const auto& request : ingestion.requests()) {
      auto envelope = DozidiSerialization::envelopeWithData(gunzipped(request.body));
      if (!envelope) continue;
      for (const auto& item : envelope->items()) count += item->header().type == "event";
    }
    return count;
  };
  // A command that only reads starts the reporter as any start does.
  ChildRun next = fendrel({"state"}, "", "", dsn);
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(events(), 1);
  ASSERT_EQ(fendrel({"launch"}, "", "", dsn).status, 0);
  EXPECT_EQ(events(), 1);
}

// A reader that has gone before the program writes (`fendrel lists | true`,
// `fendrel enable ID | head -n 1`) is no crash: a listing ends 0 without a word of the pipe, and a
// change is still made, handed to the browser and told on standard error. Nothing is recorded as
// a crash, and the next start sends no crash.
TEST_F(FendrelCommandLineReportingTest, AReaderThatGoesAwayIsNoCrashAndAChangeStillEndsWithItsVerdict) {
  testing_support::IngestionServer ingestion;
  const std::string dsn = ingestion.dsn("0123456789abcdef0123456789abcdef", "/42");
  ASSERT_EQ(fendrel({"launch"}, "", "", dsn).status, 0);
  const auto readerGone = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {FENDREL_BINARY, "--timeout", "90"});
    return testing_support::runProgram(args, environment(dsn), work_, testing_support::StandardOutput::ReaderGone);
  };

  for (const std::vector<std::string>& listing : {std::vector<std::string>{"lists"}, {"state"}, {"--help"}}) {
    SCOPED_TRACE(listing[0]);
    ChildRun run = readerGone(listing);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("standard output")));
  }

  // Standard output that takes nothing for another reason (a full disk) fails a listing, and says so.
  ChildRun full = testing_support::runProgram({"/bin/sh", "-c", "exec \"$0\" lists >/dev/full", FENDREL_BINARY},
                                              environment(dsn), work_);
  EXPECT_EQ(full.status, 1);
  EXPECT_THAT(full.err, HasSubstr("fendrel: error: cannot write the results to standard output: "));

  ASSERT_THAT(appliedText(), Not(HasSubstr("beacon")));
  ChildRun enable = readerGone({"enable", "list-b"});
  EXPECT_EQ(enable.status, 0) << enable.err;
  std::string lastLine;
  std::istringstream lines(enable.err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("TRACK ")) lastLine = line;
  }
  EXPECT_EQ(lastLine, "fendrel: enable list 'list-b': the change is stored and the browser has it") << enable.err;
  EXPECT_THAT(appliedText(), HasSubstr("beacon"));

  EXPECT_EQ(crashReports(root_), std::vector<std::string>{});
  // Each start sends what earlier runs recorded: after one more, none of them sent a crash.
  ASSERT_EQ(fendrel({"state"}, "", "", dsn).status, 0);
  for (const auto& request : ingestion.requests()) {
    auto envelope = DozidiSerialization::envelopeWithData(gunzipped(request.body));
    ASSERT_TRUE(envelope);
    for (const auto& item : envelope->items()) EXPECT_NE(item->header().type, "event");
  }
}

}  // namespace
