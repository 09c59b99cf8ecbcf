// Launches and the configuration: a host that cannot be reached, no configuration at all,
// catalogue entries that make no entry, commands that only read, and a launch that ends while
// lists still download.

#include <cmath>
#include <cstdlib>

#include "app/tests/FendrelCommandLineTest.h"
#include "testing/WaitUntil.h"

namespace {

using namespace fendrel::command_line_testing;

using FendrelCommandLineLaunchTest = FendrelCommandLineTest;

TEST_F(FendrelCommandLineLaunchTest, UnreachableConfigurationHostLeavesTheCachedConfigurationInUse) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);

  const std::string down = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  ChildRun offline = fendrel({"launch"}, down);
  ASSERT_EQ(offline.status, 0) << offline.err;
  ASSERT_EQ(eventLines(offline.out, "configuration").size(), 1u);
  EXPECT_EQ(eventLines(offline.out, "configuration")[0]["source"].asString(), "local");
  // It says so, naming the host and why, and how old the configuration it works with is.
  EXPECT_THAT(offline.err, HasSubstr("fendrel: warning: no configuration host answered (" + down +
                                     "Skyvane/config1.7.json: Could not connect to the server); working offline with "
                                     "the configuration fetched at 20"));

  ChildRun lists = fendrel({"lists"}, down);
  ASSERT_EQ(lists.status, 0) << lists.err;
  std::vector<std::string> ids, states;
  std::istringstream in(lists.out);
  for (std::string line; std::getline(in, line);) {
    Value list = parseJSON(line);
    ids.push_back(list["id"].asString().value_or(""));
    states.push_back(list["state"].asString().value_or(""));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"list-a", "list-b", "list-c"}));
  EXPECT_EQ(states, (std::vector<std::string>{"DownloadedEnabled", "DownloadedDisabled", "DownloadedDisabled"}));
}

TEST_F(FendrelCommandLineLaunchTest, LaunchWithNoConfigurationNamesEachHostAndWhyAndFails) {
  // One configuration host per case, each answering its own way; "silent" and "slow" hold their
  // requests until released, and then "slow" answers.
  struct Held {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
  };
  auto held = std::make_shared<Held>();
  const std::map<std::string, Answer> answers = {
      {"500", {500, R"({"cloudConfig": {}})"}},
      {"garbage", {200, "}{ not json"}},
      {"html", {200, "<!DOCTYPE html><html><body>Sign in</body></html>", "text/html"}},
      {"empty", {200, ""}},
      {"array", {200, R"([{"cloudConfig": {}}])"}},
      {"errorKey", {200, R"({"error": "down for maintenance"})"}},
      {"slow", {500, ""}},
  };
  testing_support::LoopbackServer hosts([&](httplib::Server& server) {
    server.Get(R"(/(\w+)/Skyvane/config1\.7\.json)", [&, held](const httplib::Request& request, httplib::Response& response) {
      if (request.matches[1] == "silent" || request.matches[1] == "slow") {
        std::unique_lock lock(held->mutex);
        held->released.wait_for(lock, std::chrono::seconds(90), [&] { return held->done; });
        if (request.matches[1] == "silent") return;
      }
      const Answer& answer = answers.at(request.matches[1]);
      response.status = answer.status;
      response.set_content(answer.body, answer.contentType.c_str());
    });
  });
  auto release = [&] {
    std::lock_guard lock(held->mutex);
    held->done = true;
    held->released.notify_all();
  };
  struct Case {
    std::string host;
    std::string reason;
    std::string timeout = "20";
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", "Could not connect to the server"},
      {hosts.url("/500/"), "the server answered with HTTP status 500"},
      {hosts.url("/garbage/"), "the answer is not JSON: cannot read JSON text: "},
      {hosts.url("/html/"), "the answer is an HTML or XML page, not JSON"},
      {hosts.url("/empty/"), "the answer is empty"},
      {hosts.url("/array/"), "the answer is a JSON array, not a JSON object"},
      {hosts.url("/errorKey/"), R"(the answer reports an error: "error": "down for maintenance")"},
      // A host that never answers: the time limit a user sets ends the wait, which the reason
      // gives as the host's time from its request, not the program's.
      {hosts.url("/silent/"), "no answer after ", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::filesystem::remove_all(root_);
    const auto started = std::chrono::steady_clock::now();
    ChildRun launch = fendrel({"launch", "--timeout", c.timeout}, c.host);
    const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(launch.status, 1) << launch.err;
    const std::string said =
        "fendrel: error: no configuration is known: " + c.host + "Skyvane/config1.7.json: " + c.reason;
    EXPECT_THAT(launch.err, HasSubstr(said));
    EXPECT_THAT(launch.err, Not(HasSubstr("null")));
    if (c.reason.ends_with("after ")) {
      EXPECT_THAT(launch.err, ::testing::ContainsRegex("no answer after [0-9]+ seconds? \\("));
      const auto at = launch.err.find(said);
      const long waited = at == std::string::npos ? 0 : std::atol(launch.err.c_str() + at + said.size());
      EXPECT_GE(waited, 1);
      EXPECT_LE(waited, std::ceil(ran.count()));
    }
  }

  // While it waits for a host that is slow to answer it says so, instead of a minute of silence;
  // the host answers once the test has read that, and its answer is the reason given.
  std::filesystem::remove_all(root_);
  const std::string slow = hosts.url("/slow/"), work = work_ + "/slow";
  std::filesystem::create_directories(work);
  const pid_t pid = testing_support::startProgram({FENDREL_BINARY, "--timeout", "90", "launch"},
                                                  environment("", slow), work);
  ASSERT_GT(pid, 0);
  const bool noticed = testing_support::waitUntil(testing_support::FilesIn{{work}}, [&] {
    return readText(work + "/stderr").find("fendrel: waiting for the configuration from " + slow) != std::string::npos;
  });
  release();
  ChildRun waited = testing_support::finishProgram(pid, work);
  EXPECT_TRUE(noticed) << waited.err;
  EXPECT_EQ(waited.status, 1) << waited.err;
  EXPECT_THAT(waited.err, HasSubstr("no configuration is known: " + slow +
                                    "Skyvane/config1.7.json: the server answered with HTTP status 500"));

  // Two hosts, both named; one that is no http(s) URL is refused before anything starts.
  ChildRun both = fendrel({"launch"}, hosts.url("/empty/") + "," + hosts.url("/array/"));
  EXPECT_EQ(both.status, 1);
  EXPECT_THAT(both.err, HasSubstr("/empty/Skyvane/config1.7.json: the answer is empty; " + hosts.url("/array/")));
  std::filesystem::remove_all(root_);
  for (const std::string& bad : std::vector<std::string>{"not a url", "ftp://127.0.0.1/", hosts.url("/empty/") + ",file:///tmp/"}) {
    SCOPED_TRACE(bad);
    ChildRun refused = fendrel({"launch"}, bad);
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("is not an http or https URL"));
    EXPECT_FALSE(std::filesystem::exists(root_));
  }
}

TEST_F(FendrelCommandLineLaunchTest, CatalogueEntriesThatMakeNoEntryAreLeftOutWithAWarning) {
  // The first list as the fixture serves it, beside an element that is no object and a list whose
  // identifier is a number.
  const std::string lists = base() + "Skyvane/lists/";
  const std::string config = R"({"lists": [
    {"objectId": "list-a", "name": "A", "desc": "a", "num": 1, "count": 4, "modifiedAt": 1700000000,
     "iconUrl": "a.png", "attachmentUrl": ")" + lists + R"(a.json"},
    "list-x",
    {"objectId": 7, "name": "Seven", "desc": "s", "num": 2, "count": 1, "modifiedAt": 1700000000,
     "iconUrl": "s.png", "attachmentUrl": ")" + lists + R"(b.json"}],
   "apps": []})";
  server_->server().Get("/odd/Skyvane/config1.7.json", [config](const httplib::Request&, httplib::Response& response) {
    response.set_content(config, "application/json");
  });
  const std::string warnings[] = {
      "fendrel: warning: the configuration's catalogue entry lists[1] is left out: not a JSON object",
      "fendrel: warning: the configuration's catalogue entry lists[2] ('Seven') is left out: \"objectId\" is missing "
      "or not a text",
  };
  ChildRun launch = fendrel({"launch"}, base() + "odd/");
  ASSERT_EQ(launch.status, 0) << launch.err;
  ChildRun listed = fendrel({"lists"}, base() + "odd/");
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const ChildRun* run : {&launch, &listed}) {
    for (const std::string& warning : warnings) {
      EXPECT_THAT(run->err, HasSubstr(warning));
      EXPECT_EQ(run->err.find(warning), run->err.rfind(warning)) << "said more than once";
    }
  }
  EXPECT_EQ(parseJSON(listed.out)["id"].asString(), "list-a");
  EXPECT_EQ(parseJSON(listed.out)["state"].asString(), "DownloadedEnabled");
}

TEST_F(FendrelCommandLineLaunchTest, ReadOnlyCommandsAnswerFromWhatIsStoredWithoutDownloadOrCompile) {
  ASSERT_EQ(fendrel({"launch"}).status, 0);
  ASSERT_EQ(fendrel({"whitelist", "add", "site.example"}).status, 0);
  // A change stored that the next launch would compile, with a browser whose reload now takes a
  // minute, and a configuration host and list server that count what is asked of them.
  auto stored = foundation::UserDefaults(container(std::string("Library/Preferences/") + kGroup + ".plist"));
  ASSERT_TRUE(stored.set("extConfigIDs", Value(foundation::Array{"list-a", "list-b"})).ok());
  writeText(root_ + "/browser/control.json", R"({"delaySeconds": 60})");
  std::atomic<int> requests{0};
  testing_support::LoopbackServer counting([&](httplib::Server& server) {
    server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.set_content(kConfig, "application/json");
    });
  });
  const auto output = std::filesystem::last_write_time(container("output.json"));
  const std::string applied = appliedText();

  const std::vector<std::string> commands[] = {{"state"}, {"lists"}, {"whitelist", "list"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    const auto start = std::chrono::steady_clock::now();
    ChildRun run = fendrel(command, counting.url("/"));
    EXPECT_EQ(run.status, 0) << run.err;
    // Nothing was asked of any host, nothing compiled and nothing reloaded.
    EXPECT_EQ(requests.load(), 0);
    for (const char* event : {"configuration", "listState", "busyOn", "reload"})
      EXPECT_TRUE(eventLines(run.err, event).empty()) << event << ": " << run.err;
    EXPECT_EQ(std::filesystem::last_write_time(container("output.json")), output);
    EXPECT_EQ(appliedText(), applied);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
  Value state = parseJSON(fendrel({"state"}, counting.url("/")).out);
  EXPECT_EQ(state["waitsToBeApplied"], Value(foundation::Array{"enabledLists"}));
  EXPECT_EQ(state["configurationSource"].asString(), "local");
  EXPECT_EQ(state["lists"].asInt64(), 3);
  EXPECT_EQ(state["launchCount"].asInt64(), 2);
  ChildRun listed = fendrel({"lists"}, counting.url("/"));
  EXPECT_THAT(listed.out,
              HasSubstr(R"("id":"list-b","name":"B","num":2,"count":1,"state":"DownloadedEnabled","enabled":true)"));
  EXPECT_THAT(fendrel({"whitelist", "list"}).out, HasSubstr(R"("url":"site.example")"));

  // On a device root where nothing was fetched yet, `lists` says what to do.
  std::filesystem::remove_all(root_);
  ChildRun fresh = fendrel({"lists"}, counting.url("/"));
  EXPECT_EQ(fresh.status, 1);
  EXPECT_THAT(fresh.err, HasSubstr("no catalogue is known yet: no configuration was fetched on this device root (run "
                                   "'fendrel launch' to fetch it)"));
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(FendrelCommandLineLaunchTest, LaunchEndsWithTheUserRulesWhileOtherListsStillDownload) {
  std::string config = kConfig;
  config.replace(config.find("\"lists/c.json\""), 14, "\"stall/c.json\"");
  server_->server().Get("/alt/Skyvane/config1.7.json", [config](const httplib::Request&, httplib::Response& response) {
    response.set_content(config, "application/json");
  });
  server_->server().Get(R"(/alt/Skyvane/lists/([^/]+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.matches[1] == "a.json" ? kListA : kListB, "application/json");
  });
  auto released = std::make_shared<std::atomic<bool>>(false);
  server_->server().Get("/alt/Skyvane/stall/c.json", [released](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [released](std::size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 1200 && !released->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sink.done();
      return true;
    });
  });
  // The list stalls until the launch has ended: its time must be up while the user's lists are
  // downloaded, compiled and reloaded, which a loaded machine may take several times longer for.
  ChildRun launch = fendrel({"launch", "--timeout", "30"}, base() + "alt/");
  released->store(true);
  EXPECT_EQ(launch.status, 0) << launch.err;
  EXPECT_THAT(launch.err, HasSubstr("warning: 1 list was still downloading when the time was up"));
  EXPECT_THAT(appliedText(), HasSubstr("ads"));
}

}  // namespace
