/*
 * Tests a cloud configuration loader against three local hosts and a manual clock. Each fixture
 * clears the shared request log, makes the second host fail with 500 and the third answer a good
 * configuration, builds the configuration on the main queue through start(), and calls settle() to
 * pump the main loop until the test holds the only reference. Each test then checks several
 * things: the order in which hosts were asked, the sources announced to callbacks, the scrambled
 * pair kept in user defaults, the analytics events caught by RecordingSink, the back-off timing,
 * and how malformed or oversized answers are handled.
 */
#include <gtest/gtest.h>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/tests/ConsoleCapture.h"
#include "TovelCommon/Analytics.h"
#include "TovelCommon/CloudConfig.h"
#include "TovelCommon/UserDefaultsExtensions.h"
#include "TovelTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UserDefaults.h"

namespace tovel {
namespace {

using foundation::Value;
using Source = CloudConfig::Source;

// Appended to each host's base URL. requestedHosts() checks that every request asked for "/" +
// kPath, and relative values in an answer resolve against its directory "Skyvane/".
constexpr const char* kPath = "Skyvane/config1.7.json";
// Carries the "lists" and "apps" arrays and a "cloudConfig" section whose analyticsEnabled and
// icon lookups the first test reads.
constexpr const char* kGoodAnswer =
    R"({"cloudConfig": {"analyticsEnabled": true, "icon": "icons/a.png"}, "lists": [], "apps": []})";

/// The three configuration hosts of every test in this process: the first refuses connections,
/// the other two answer what each test sets. The base URLs are read once per process, so the
/// hosts live as long as the process.
struct Hosts {
  // One log shared by both live servers, so it records the order of requests across hosts; tests
  // clear the log rather than the servers.
  std::shared_ptr<test_support::RequestLog> log = std::make_shared<test_support::RequestLog>();
  test_support::RefusingPort refusing;
  test_support::LoopbackServer second{"second", log};
  test_support::LoopbackServer third{"third", log};

  // The environment lists the hosts in the order they are tried, the refusing one first. The
  // no-shuffle variable is set alongside it, and the first test expects "second" then "third" even
  // though start() passes ShuffleURLs::Yes.
  Hosts() {
    const std::string bases = refusing.baseURL() + "," + second.baseURL() + "," + third.baseURL();
    ::setenv("FENDREL_CONFIG_BASES", bases.c_str(), 1);
    ::setenv("FENDREL_NO_SHUFFLE", "1", 1);
  }
  static Hosts& shared() {
    // A function-local static, built on the first call, which comes from the first fixture's
    // member initialiser, so the environment is set before any configuration is created.
    static foundation::NeverDestroyed<Hosts> hosts;
    return *hosts;
  }
};

/// Answers every request with `status` and `body`, noting the clock's uptime of each request.
test_support::LoopbackServer::Handler answer(int status, std::string body,
                                             std::shared_ptr<std::vector<double>> times = {}) {
  // When `times` is null nothing is recorded. The uptime comes from the manual clock, so the
  // back-off test sees exact seconds.
  return [status, body = std::move(body), times](const httplib::Request&, httplib::Response& response) {
    if (times) times->push_back(dispatch::Clock::current().uptime());
    response.status = status;
    response.set_content(body, "application/json");
  };
}

/// Records the events the front end hands to its sink.
struct RecordingSink final : InternalAnalyticsHandler {
  // Both are shared pointers so that copies made by clone() append to, and lock, the same record;
  // the mutex guards against tracking from another thread.
  std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::unique_ptr<InternalAnalyticsHandler> clone() const override { return std::make_unique<RecordingSink>(*this); }
  void setDistinctId(std::string) override {}
  void track(std::string_view event, const std::optional<foundation::Dictionary>&, foundation::Date,
             Completion) const override {
    std::lock_guard lock(*mutex);
    names->emplace_back(event);
  }
  // Returns a copy taken under the lock, so callers compare without holding it.
  std::vector<std::string> sent() const {
    std::lock_guard lock(*mutex);
    return *names;
  }
};

class CloudConfigTest : public ::testing::Test {
 protected:
  // The hosts outlive each test, so the log is cleared and both handlers reset to this default
  // pair.
  CloudConfigTest() {
    hosts_.log->clear();
    hosts_.second.setHandler(answer(500, "down"));
    hosts_.third.setHandler(answer(200, kGoodAnswer));
  }

  // The callback captures the shared vector by value, so every announcement made to the creation
  // callback lands in sources_ even if the configuration outlives the fixture.
  std::shared_ptr<CloudConfig> start() {
    auto sources = sources_;
    return CloudConfig::create(kPath, defaults_, analytics_, dispatch::DispatchQueue::main(), ShuffleURLs::Yes,
                               [sources](Source source) { sources->push_back(source); });
  }

  /// Pumps the main queue until no request is in flight and nothing is due on the main queue.
  /// A request in flight holds the configuration strongly; delayed retries hold it weakly. The
  /// bound only stops a hang: 16 MiB through loopback under the thread sanitizer on a loaded
  /// machine take longer than 20 s.
  void settle(const std::shared_ptr<CloudConfig>& config) {
    // runMainLoopUntil waits up to 120 s for the test to hold the only reference. Draining may
    // then run due work that starts another request, so the loop repeats until a drain runs
    // nothing and the count is still one. ASSERT_TRUE here returns only from settle, not from the
    // test.
    do {
      ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return config.use_count() == 1; }, 120));
    } while (dispatch::drainMainQueue() != 0 || config.use_count() != 1);
  }

  // Server names in arrival order. The refusing host never appears, because it accepts no
  // connection to log.
  std::vector<std::string> requestedHosts() const {
    std::vector<std::string> names;
    for (const auto& request : hosts_.log->all()) {
      EXPECT_EQ(request.path, std::string("/") + kPath);
      names.push_back(request.serverName);
    }
    return names;
  }

  // A reference to the process-wide hosts; the first access also sets the environment.
  Hosts& hosts_ = Hosts::shared();
  test_support::ScopedDeviceRoot root_;
  // Time moves only when a test advances it, so delayed retries fire exactly at the chosen
  // moments.
  test_support::ScopedManualClock clock_;
  // Lets tests search the console text for tracked events and error messages.
  std::unique_ptr<foundation::Console::Capture> console_ = foundation::captureConsoleForTesting();
  std::shared_ptr<foundation::UserDefaults> defaults_ = foundation::UserDefaults::suite("group.com.morvit.Fendrel");
  // Declared before analytics_, which is built from it; members initialise in declaration order.
  RecordingSink sink_;
  std::shared_ptr<Analytics> analytics_ = Analytics::create(sink_);
  std::shared_ptr<std::vector<Source>> sources_ = std::make_shared<std::vector<Source>>();
};

TEST_F(CloudConfigTest, TriesTheHostsInOrderThenCachesAndAnnouncesTheGoodAnswer) {
  auto config = start();
  // Nothing is cached and no answer has come yet, so there is no source.
  EXPECT_EQ(config->lastSource(), std::nullopt);
  std::vector<Source> early, late;
  config->addRefreshCallback([&](Source s) { early.push_back(s); });
  settle(config);

  // The refusing host fails without a request, the second answers 500 and the third 200.
  EXPECT_EQ(requestedHosts(), (std::vector<std::string>{"second", "third"}));
  EXPECT_EQ(*sources_, std::vector<Source>{Source::Remote});
  EXPECT_EQ(early, std::vector<Source>{Source::Remote});
  // A callback added after an announcement is called at once with the last source.
  config->addRefreshCallback([&](Source s) { late.push_back(s); });
  EXPECT_EQ(late, std::vector<Source>{Source::Remote});
  // Both failures were logged with the once flag: one event reaches the sink.
  EXPECT_EQ(sink_.sent(), std::vector<std::string>{"errCloudConfigDownload"});

  // The base URL is the full URL of the answering host's file, so "icons/a.png" resolves to
  // ".../Skyvane/icons/a.png".
  const std::string thirdURL = hosts_.third.baseURL() + kPath;
  EXPECT_EQ(config->baseUrl()->absoluteString(), thirdURL);
  EXPECT_EQ(config->value("icon")->url()->absoluteString(), hosts_.third.baseURL() + "Skyvane/icons/a.png");
  const auto stored = defaults_->data(CloudConfig::kDataKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->view().find("analyticsEnabled"), std::string_view::npos);  // scrambled
  // The base is stored under its own key with the same scramble key, next to the data.
  EXPECT_EQ(scrambledObject(*defaults_, CloudConfig::kBaseKey, CloudConfig::kScrambleKey), Value(thirdURL));

  // The next start announces the cached configuration as local before the network answers.
  hosts_.third.setHandler(answer(500, "down"));
  // With the third host now failing too, the second start can only announce the cache.
  sources_->clear();
  auto next = start();
  // lastSource is set during creation from the cache, before any request answers.
  EXPECT_EQ(next->lastSource(), Source::Local);
  EXPECT_EQ(next->value("analyticsEnabled")->boolean(), true);
  std::vector<Source> seen;
  next->addRefreshCallback([&](Source s) { seen.push_back(s); });
  EXPECT_EQ(seen, std::vector<Source>{Source::Local});
  // The creation callback's Local announcement is delivered through the main queue, so the queue
  // is drained before sources_ is checked.
  dispatch::drainMainQueue();
  EXPECT_EQ(*sources_, std::vector<Source>{Source::Local});
  settle(next);
}

TEST_F(CloudConfigTest, FailedPassesFollowTheBackOffAndReleasingTheObjectEndsThem) {
  auto times = std::make_shared<std::vector<double>>();
  hosts_.second.setHandler(answer(500, "down", times));
  hosts_.third.setHandler(answer(404, "missing", times));
  auto config = start();
  settle(config);
  // The first pass asks both live hosts at uptime 0.
  EXPECT_EQ(times->size(), 2u);

  // Passes start after 2, 4 and 8 seconds.
  for (double wait : {2.0, 4.0, 8.0}) {
    // Just short of each wait nothing is asked; the last millisecond starts a pass that asks both
    // hosts.
    clock_->advance(wait - 0.001);
    settle(config);
    const std::size_t before = times->size();
    clock_->advance(0.001);
    settle(config);
    ASSERT_EQ(times->size(), before + 2) << "after waiting " << wait;
  }
  std::vector<long> milliseconds;
  for (double t : *times) milliseconds.push_back(std::lround(t * 1000));
  // Waits count from the end of the previous pass: 0, then 2, then 2 + 4 = 6, then 6 + 8 = 14 s,
  // with both hosts asked at the same instant because the clock does not move during a pass.
  EXPECT_EQ(milliseconds, (std::vector<long>{0, 0, 2000, 2000, 6000, 6000, 14000, 14000}));
  EXPECT_EQ(sink_.sent(), std::vector<std::string>{"errCloudConfigDownload"});
  // No cache and no success, so nothing was announced.
  EXPECT_EQ(*sources_, std::vector<Source>{});

  std::weak_ptr<CloudConfig> weak = config;
  // After settle the test holds the only strong reference, and delayed retries hold only weak
  // ones, so reset destroys the object; advancing past the next 16 s wait then starts no request.
  config.reset();
  EXPECT_TRUE(weak.expired());
  clock_->advance(16);
  dispatch::drainMainQueue();
  EXPECT_EQ(times->size(), 8u);
}

TEST(CloudConfigRetryDelayTest, GrowsPerPassAndIsCappedAtFifteenMinutes) {
  struct Case {
    std::int64_t next;
    std::size_t count;
    double ratio;
    double delay;
  };
  // The cases fit ratio raised to the number of whole passes (next divided by count), zero before
  // the first pass ends, and at most 900 s. For example, 27 tries over 3 hosts is 9 passes, so 2^9
  // = 512; 30 gives 1024, capped at 900; a ratio of 0 gives 0.
  const Case cases[] = {
      {1, 3, 2, 0}, {2, 3, 2, 0}, {3, 3, 2, 2}, {6, 3, 2, 4}, {27, 3, 2, 512}, {30, 3, 2, 900},
      {3'000'000, 3, 2, 900}, {1, 1, 2, 2}, {4, 1, 10, 900}, {3, 3, 0, 0}, {3, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    EXPECT_EQ(CloudConfig::retryDelay(c.next, c.count, c.ratio), c.delay);
  }
}

TEST_F(CloudConfigTest, AnswersThatAreNotAConfigurationAreFailuresWithTheirOwnEvents) {
  hosts_.second.setHandler(answer(200, "<html>portal</html>"));
  // Parses as JSON but holds an "error" key, which has its own event.
  hosts_.third.setHandler(answer(200, R"({"error": null, "cloudConfig": {}})"));
  auto config = start();
  settle(config);
  clock_->advance(2);
  settle(config);
  // Two passes of the two live hosts; the events are sent once each, though each failure happened
  // twice.
  EXPECT_EQ(hosts_.log->size(), 4u);
  EXPECT_EQ(sink_.sent(),
            (std::vector<std::string>{"errCloudConfigDownload", "errCloudConfigJSON", "errCloudConfigJSONErrorKey"}));
  // The tracked properties print the error value as "null" along with the failing URL.
  EXPECT_NE(console_->text().find("TRACK errCloudConfigJSONErrorKey=[\"error\": \"null\", \"url\": \"" +
                                  hosts_.third.baseURL() + kPath + "\"]"),
            std::string::npos);
  // Failed answers neither set a configuration nor store anything.
  EXPECT_FALSE(config->rawConfig());
  EXPECT_FALSE(defaults_->data(CloudConfig::kDataKey));
}

TEST_F(CloudConfigTest, AnswersWithoutTheRequiredArraysAreFailuresAndKeepTheCache) {
  // Like start(), but with the arrays "lists" and "apps" required at the top level of any answer
  // or cache.
  auto startRequiring = [&] {
    auto sources = sources_;
    return CloudConfig::create(kPath, defaults_, analytics_, dispatch::DispatchQueue::main(), ShuffleURLs::Yes,
                               [sources](Source source) { sources->push_back(source); }, 2.0, {"lists", "apps"});
  };
  // Writes a stored pair, data and base, both scrambled; data without a base is not loaded.
  auto cache = [&](const char* json) {
    ASSERT_TRUE(setScrambled(*defaults_, *foundation::JSONSerialization::JSONObjectWithData(std::string(json)),
                             CloudConfig::kDataKey, CloudConfig::kScrambleKey));
    ASSERT_TRUE(setScrambled(*defaults_, Value("https://old.invalid/c.json"), CloudConfig::kBaseKey,
                             CloudConfig::kScrambleKey));
  };
  // A cache an earlier version stored from such an answer is no configuration.
  cache("{}");
  hosts_.second.setHandler(answer(500, "down"));
  hosts_.third.setHandler(answer(500, "down"));
  {
    // The cached "{}" lacks the required arrays, so no configuration is loaded and nothing is
    // announced.
    auto config = startRequiring();
    settle(config);
    EXPECT_FALSE(config->rawConfig());
    EXPECT_TRUE(sources_->empty());
  }

  constexpr const char* kCached = R"({"lists": [{"name": "kept"}], "apps": []})";
  cache(kCached);
  // The first block's passes also reached the hosts, so the log is cleared.
  hosts_.log->clear();
  hosts_.second.setHandler(answer(200, "{}"));
  hosts_.third.setHandler(answer(200, R"({"lists": 5, "apps": []})"));
  auto config = startRequiring();
  settle(config);
  EXPECT_EQ(requestedHosts(), (std::vector<std::string>{"second", "third"}));
  const auto statuses = config->hostStatuses();
  // One status per host in the order tried, so indexes 1 and 2 are the live hosts.
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[1].lastFailure, "the answer has no \"lists\" array");
  EXPECT_EQ(statuses[2].lastFailure, "the answer's \"lists\" is a number, not an array");
  // The cached configuration stays, in use and stored.
  EXPECT_EQ(*sources_, std::vector<Source>{Source::Local});
  EXPECT_EQ(config->lastSource(), Source::Local);
  const Value kept = *foundation::JSONSerialization::JSONObjectWithData(std::string(kCached));
  // Failed answers replace neither the configuration in use nor the stored copy.
  EXPECT_EQ(Value(*config->rawConfig()), kept);
  EXPECT_EQ(scrambledObject(*defaults_, CloudConfig::kDataKey, CloudConfig::kScrambleKey), kept);
  EXPECT_EQ(sink_.sent(), (std::vector<std::string>{"errCloudConfigDownload", "errCloudConfigJSON"}));
}

TEST_F(CloudConfigTest, AnswersLongerThanTheLimitAreDownloadFailures) {
  // Endless, or announcing a length beyond the limit: either way the next host is asked.
  for (const bool announced : {false, true}) {
    SCOPED_TRACE(announced ? "announced" : "endless");
    hosts_.log->clear();
    // Writes 64 KiB of spaces on every call, so the body never ends unless the reader stops.
    hosts_.second.setHandler([announced](const httplib::Request&, httplib::Response& response) {
      // Owned by the handler's copy: the host may still be writing when the test has moved on.
      auto chunk = std::make_shared<std::string>(65536, ' ');
      auto provide = [chunk](std::size_t, std::size_t, httplib::DataSink& sink) {
        return sink.write(chunk->data(), chunk->size());
      };
      if (announced) {
        // Announces one byte over the limit up front.
        response.set_content_provider(CloudConfig::kMaxAnswerBytes + 1, "application/json", provide);
      } else {
        response.set_chunked_content_provider(
            "application/json", [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, 0, sink); });
      }
    });
    auto config = start();
    settle(config);
    EXPECT_EQ(requestedHosts(), (std::vector<std::string>{"second", "third"}));
    // The third host's good answer is used after the oversized one is dropped.
    EXPECT_EQ(config->lastSource(), Source::Remote);
  }
  EXPECT_EQ(sink_.sent(), (std::vector<std::string>{"errCloudConfigDownload"}));  // sent once per process
  // The console shows the size-limit error the download reported.
  EXPECT_NE(console_->text().find("NSURLErrorDomain -1103 resource exceeds maximum size"), std::string::npos);
}

TEST_F(CloudConfigTest, AnAnswerHoldingNullIsUsedButLeavesTheCachedPairAsItWas) {
  const Value oldConfig = foundation::Dictionary{{"cloudConfig", foundation::Dictionary{{"v", 1}}}};
  // A stored pair with a different value and base, to show the answer leaves both untouched.
  ASSERT_TRUE(setScrambled(*defaults_, oldConfig, CloudConfig::kDataKey, CloudConfig::kScrambleKey));
  ASSERT_TRUE(setScrambled(*defaults_, Value("https://old.invalid/c.json"), CloudConfig::kBaseKey,
                           CloudConfig::kScrambleKey));
  hosts_.second.setHandler(answer(200, R"({"cloudConfig": {"v": 2, "gap": [null]}})"));
  auto config = start();
  settle(config);

  // The cache is announced first, then the network answer.
  EXPECT_EQ(*sources_, (std::vector<Source>{Source::Local, Source::Remote}));
  EXPECT_EQ(config->value("v")->integer(), 2);
  EXPECT_EQ(scrambledObject(*defaults_, CloudConfig::kDataKey, CloudConfig::kScrambleKey), oldConfig);
  EXPECT_EQ(scrambledObject(*defaults_, CloudConfig::kBaseKey, CloudConfig::kScrambleKey),
            Value("https://old.invalid/c.json"));
}

TEST_F(CloudConfigTest, LookupsFollowSectionsAndNeedABaseURL) {
  hosts_.third.setHandler(answer(500, "down"));
  auto empty = start();
  // With no cache and no answer, every lookup returns nothing.
  EXPECT_FALSE(empty->value("analyticsEnabled"));
  // A null section looks the key up at the top level of the document.
  EXPECT_FALSE(empty->value("lists", std::nullopt));
  settle(empty);
  empty.reset();

  const Value cached = foundation::JSONSerialization::JSONObjectWithData(
                           R"({"cloudConfig": {"k": "v", "n": 0}, "lists": [1], "other": [2]})")
                           .valueOr(Value());
  ASSERT_TRUE(setScrambled(*defaults_, cached, CloudConfig::kDataKey, CloudConfig::kScrambleKey));
  // Data without a base is no cache at all.
  auto noBase = start();
  // The data alone, with no base stored, is not loaded.
  EXPECT_FALSE(noBase->rawConfig());
  settle(noBase);
  noBase.reset();

  ASSERT_TRUE(setScrambled(*defaults_, Value("https://h.invalid/a/config.json"), CloudConfig::kBaseKey,
                           CloudConfig::kScrambleKey));
  auto config = start();
  // One-argument lookups read inside the "cloudConfig" section.
  EXPECT_EQ(config->value("k")->string(), "v");
  // A stored 0 reads as false.
  EXPECT_EQ(config->value("n")->boolean(), false);
  EXPECT_FALSE(config->value("missing"));
  EXPECT_EQ(config->value("lists", std::nullopt)->raw, Value(foundation::Array{1}));
  // The section "other" holds an array, so a key lookup in it finds nothing.
  EXPECT_FALSE(config->value("k", std::string_view("other")));  // a section that is a list
  // Each value carries the cached base URL, against which relative values resolve.
  EXPECT_EQ(config->value("k")->baseUrl.absoluteString(), "https://h.invalid/a/config.json");
  settle(config);
}

}  // namespace
}  // namespace tovel
