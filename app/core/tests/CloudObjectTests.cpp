/*
 * Tests for a configuration entry turned into a CloudObject and for its attachment download. The
 * first tests check which entries construction accepts, the defaults and links it resolves against
 * kBase, and the cache file's name and place in the app group's caches folder. The fixture tests
 * run real downloads against a loopback server in a fresh device root. They check what is stored,
 * what progress and completion each download reports, what it refuses, how many run at once, and
 * on which queue each step happens. Every fixture test ends by waiting until no downloader is
 * underway and then draining the main queue.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "app/core/CloudObject.h"
#include "app/core/tests/CloudObjectDownloaderTesting.h"
#include "app/core/tests/CoreTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "testing/WaitUntil.h"

namespace fendrel {
namespace {

using foundation::Dictionary;
using foundation::Value;
using test_support::listDictionary;

const auto kBase = foundation::URL::parse("https://config.test/Skyvane/config1.7.json");

// Works on a copy, so each case derives from the same base entry; the cases pass Value() for a key
// they mean as missing.
Dictionary with(Dictionary dictionary, const std::string& key, Value value) {
  dictionary.set(key, std::move(value));
  return dictionary;
}

// Has none of the list keys ("count", "desc", "num", "attachmentUrl"), which an App entry is made
// without.
Dictionary appDictionary() {
  return Dictionary{{"name", "App"}, {"modifiedAt", 1}, {"iconUrl", "https://img.test/a.png"},
                    {"objectId", "app1"}, {"iTunesId", "123"}};
}

TEST(CloudObjectTests, ConstructionAcceptsOnlyWellFormedEntries) {
  const Dictionary list = listDictionary("l1", "https://lists.test/rules.json");
  struct Case {
    const char* name;
    CloudObject::Kind kind;
    Dictionary dictionary;
    bool made;
  };
  // The modifiedAt bounds follow a signed 64-bit count of seconds, whose limit is about 9.22e18,
  // so 9.2e18 passes and 1e19 does not. A count must be a whole number even as a double. A
  // debugOnly that is no bool does not refuse the entry. An attachment is refused unless its path
  // names a file: the bare root, no path, "..", an escaped "/" and an escaped NUL all fail.
  const Case cases[] = {
      {"complete list", CloudObject::Kind::List, list, true},
      {"missing name", CloudObject::Kind::List, with(list, "name", Value()), false},
      {"modifiedAt as text", CloudObject::Kind::List, with(list, "modifiedAt", "1"), false},
      {"modifiedAt as bool", CloudObject::Kind::List, with(list, "modifiedAt", true), false},
      {"modifiedAt not finite", CloudObject::Kind::List, with(list, "modifiedAt", std::nan("")), false},
      {"modifiedAt beyond 64 bits", CloudObject::Kind::List, with(list, "modifiedAt", 1e19), false},
      {"modifiedAt below 64 bits", CloudObject::Kind::List, with(list, "modifiedAt", -1e19), false},
      {"modifiedAt near the limit", CloudObject::Kind::List, with(list, "modifiedAt", 9.2e18), true},
      {"iconUrl not a URL", CloudObject::Kind::List, with(list, "iconUrl", "not a url"), false},
      {"missing objectId", CloudObject::Kind::List, with(list, "objectId", Value()), false},
      {"count integral double", CloudObject::Kind::List, with(list, "count", 12.0), true},
      {"count fractional", CloudObject::Kind::List, with(list, "count", 12.5), false},
      {"count as text", CloudObject::Kind::List, with(list, "count", "12"), false},
      {"missing desc", CloudObject::Kind::List, with(list, "desc", Value()), false},
      {"missing num", CloudObject::Kind::List, with(list, "num", Value()), false},
      {"missing attachment", CloudObject::Kind::List, with(list, "attachmentUrl", Value()), false},
      {"debugOnly as text", CloudObject::Kind::List, with(list, "debugOnly", "yes"), true},
      {"attachment naming the root", CloudObject::Kind::List, with(list, "attachmentUrl", "https://lists.test/"),
       false},
      {"attachment without path", CloudObject::Kind::List, with(list, "attachmentUrl", "https://lists.test"), false},
      {"attachment climbing up", CloudObject::Kind::List, with(list, "attachmentUrl", "https://lists.test/a/.."),
       false},
      {"attachment with escaped slash", CloudObject::Kind::List,
       with(list, "attachmentUrl", "https://lists.test/..%2F..%2Foutput.json"), false},
      {"attachment with NUL", CloudObject::Kind::List, with(list, "attachmentUrl", "https://lists.test/a%00b"),
       false},
      {"app without list keys", CloudObject::Kind::App, appDictionary(), true},
      {"app without iTunesId", CloudObject::Kind::App, with(appDictionary(), "iTunesId", Value()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CloudObject::make(c.kind, c.dictionary, kBase).has_value(), c.made);
  }
}

TEST(CloudObjectTests, FieldsDefaultsAndResolvedLinks) {
  auto list = CloudObject::make(CloudObject::Kind::List,
                                with(listDictionary("l1", "rules/l1.json"), "debugOnly", true), kBase);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->objectId(), "l1");
  EXPECT_EQ(list->name(), "List l1");
  // "count" and "num" come from listDictionary, 12 and 1.
  EXPECT_EQ(list->count(), 12);
  EXPECT_EQ(list->num(), 1);
  EXPECT_TRUE(list->debugOnly());
  EXPECT_EQ(list->iconUrl().absoluteString(), "https://config.test/Skyvane/icons/l1.png");
  EXPECT_EQ(list->attachmentUrl()->absoluteString(), "https://config.test/Skyvane/rules/l1.json");
  // modifiedAt keeps its fraction here; only the cache name drops it.
  EXPECT_DOUBLE_EQ(list->modifiedAt().timeIntervalSince1970(), 1600000000.7);

  // The "count" of 7 is ignored for an App, which reads 0 below, like the other list fields left
  // at their defaults.
  auto app = CloudObject::make(CloudObject::Kind::App, with(appDictionary(), "count", 7), kBase);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->iTunesId(), "123");
  // An absolute icon link is kept as given, not resolved against kBase.
  EXPECT_EQ(app->iconUrl().absoluteString(), "https://img.test/a.png");
  EXPECT_FALSE(app->attachmentUrl());
  EXPECT_EQ(app->count(), 0);
  EXPECT_EQ(app->num(), 0);
  EXPECT_EQ(app->desc(), "");
  EXPECT_FALSE(app->debugOnly());
}

TEST(CloudObjectTests, CacheFileNameIsWholeSecondsThenLastComponent) {
  struct Case {
    double modifiedAt;
    const char* expected;
  };
  // The seconds are cut toward zero, not rounded down: -5.5 gives "-5", where rounding down would
  // give "-6".
  const Case cases[] = {{1600000000.7, "1600000000rules.json"}, {0, "0rules.json"}, {-5.5, "-5rules.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto list = CloudObject::make(CloudObject::Kind::List,
                                  listDictionary("l", "https://lists.test/x/rules.json", c.modifiedAt), kBase);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->localFileName(list->attachmentUrl()->lastPathComponent()), c.expected);
  }
}

TEST(CloudObjectTests, CacheURLLivesInTheContainersCachesFolder) {
  test_support::ScopedDeviceRoot root;
  auto url = CloudObject::cachesURL("1rules.json");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), root.cachesPath() + "/1rules.json");
  // Names that would leave the caches folder, and the empty name, give no URL.
  EXPECT_FALSE(CloudObject::cachesURL("../output.json"));
  EXPECT_FALSE(CloudObject::cachesURL(".."));
  EXPECT_FALSE(CloudObject::cachesURL(""));

  auto list = CloudObject::make(CloudObject::Kind::List, listDictionary("l", "https://lists.test/rules.json"), kBase);
  ASSERT_TRUE(list);
  // The cached copy counts only once a file with the cache name exists, as written two lines
  // below.
  EXPECT_FALSE(list->existingAttachmentURL());
  std::ofstream(root.cachesPath() + "/1600000000rules.json") << "[]";
  ASSERT_TRUE(list->existingAttachmentURL());
  EXPECT_EQ(list->existingAttachmentURL()->path(), root.cachesPath() + "/1600000000rules.json");
}

TEST(CloudObjectTests, NoContainerMeansNoCacheAndNoDownload) {
  // Without the app group the bundle has no container, hence no caches folder.
  test_support::ScopedDeviceRoot root(/*entitled=*/false);
  test_support::LoopbackServer server;
  EXPECT_FALSE(CloudObject::cachesURL("1rules.json"));
  auto list = CloudObject::make(CloudObject::Kind::List, listDictionary("l", server.url("/rules.json")), kBase);
  ASSERT_TRUE(list);
  bool called = false;
  // With nowhere to store, neither callback runs and no request reaches the server.
  list->downloadAttachment([&](std::optional<float>) { called = true; }, [&] { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(server.requests(), 0);
}

/// Records what a download reports.
struct DownloadRecord {
  // One entry per progress report: a fraction of the body received, or nullopt when no fraction is
  // known or the download failed.
  std::vector<std::optional<float>> progress;
  int completions = 0;
  int noProgressReports() const {
    int n = 0;
    for (const auto& p : progress) n += p ? 0 : 1;
    return n;
  }
};

class CloudObjectDownloadTests : public ::testing::Test {
 protected:
  // No download outlives its test: the next one counts the downloads underway.
  void TearDown() override { settle(); }
  // Dereferenced unchecked: listDictionary with an http link always gives an entry that make
  // accepts, as the first test shows.
  CloudObject list(const std::string& path = "/lists/rules.json") {
    return *CloudObject::make(CloudObject::Kind::List, listDictionary("l1", server_.url(path)), kBase);
  }
  // Both callbacks capture the fixture; settle in TearDown makes them run before the fixture goes.
  void start(const CloudObject& object) {
    object.downloadAttachment([this](std::optional<float> p) { record_.progress.push_back(p); },
                              [this] { ++record_.completions; });
  }
  std::string cachedPath() const { return root_.cachesPath() + "/1600000000rules.json"; }
  /// Lets the downloads that already reported their end deliver anything they still had queued:
  /// once every downloader is let go, all its reports are on the main queue.
  void settle() {
    // Fails the test rather than hanging if a downloader is never let go.
    ASSERT_TRUE(test_support::pumpUntil([] { return downloadsUnderwayForTesting() == 0; }));
    dispatch::drainMainQueue();
  }

  test_support::ScopedDeviceRoot root_;
  test_support::LoopbackServer server_;
  DownloadRecord record_;
};

TEST_F(CloudObjectDownloadTests, JSONArrayIsStoredUnderTheCacheName) {
  const std::string body = R"([{"trigger":{"url-filter":"ads"},"action":{"type":"block"}}])";
  server_.setHandler([&](const httplib::Request&, httplib::Response& response) {
    // Not a compressible type: a compressed body announces no length, and this test wants one.
    response.set_content(body, "application/octet-stream");
  });
  start(list());
  // The first completion can come before the downloader is let go, so settle then collects any
  // reports still queued.
  ASSERT_TRUE(test_support::pumpUntil([&] { return record_.completions > 0; }));
  settle();
  EXPECT_EQ(record_.completions, 1);
  ASSERT_FALSE(record_.progress.empty());
  EXPECT_EQ(record_.noProgressReports(), 0);
  ASSERT_TRUE(record_.progress.back());
  // A known length gives fractions, the last being 1.0 once the whole body is in.
  EXPECT_FLOAT_EQ(*record_.progress.back(), 1.0f);
  auto stored = foundation::FileManager::defaultManager().readFile(cachedPath());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes(), body);

  // Cached now: the completion runs within the call and nothing is requested.
  int requests = server_.requests();
  DownloadRecord again;
  // A new object for the same entry finds the file by its cache name, so caching goes by entry,
  // not by object.
  list().downloadAttachment([&](std::optional<float> p) { again.progress.push_back(p); },
                            [&] { ++again.completions; });
  EXPECT_EQ(again.completions, 1);
  EXPECT_TRUE(again.progress.empty());
  EXPECT_EQ(server_.requests(), requests);
}

TEST_F(CloudObjectDownloadTests, UnknownLengthReportsNoFractionAndStillStores) {
  server_.setHandler([](const httplib::Request&, httplib::Response& response) {
    // A chunked body announces no length, so no report can carry a fraction.
    response.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      sink.write("[1,2,3]", 7);
      sink.done();
      return true;
    });
  });
  start(list());
  ASSERT_TRUE(test_support::pumpUntil([&] { return record_.completions > 0; }));
  EXPECT_GT(record_.noProgressReports(), 0);
  // Every report is nullopt, yet the body is still stored: a missing fraction alone is no failure.
  for (const auto& p : record_.progress) EXPECT_FALSE(p);
  EXPECT_TRUE(std::filesystem::exists(cachedPath()));
}

TEST_F(CloudObjectDownloadTests, ErrorStatusOrNonJSONBodyCachesNothing) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* type;
  };
  // An error status, an HTML page sent with 200, and valid JSON that is no array are all refused.
  const Case cases[] = {
      {"404 page", 404, "<html>Not found</html>", "text/html"},
      {"captive portal page", 200, "<html>Sign in</html>", "text/html"},
      {"JSON object", 200, R"({"rules":[]})", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset so that each case counts only its own reports.
    record_ = {};
    server_.setHandler([&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_content(c.body, c.type);
    });
    start(list());
    // A refused download ends with a nullopt report and never calls the completion, so that report
    // is the only sign it is over.
    ASSERT_TRUE(test_support::pumpUntil([&] { return record_.noProgressReports() > 0; }));
    settle();
    // A compressed page reports no fraction while it arrives; the refusal itself reports none.
    EXPECT_EQ(record_.noProgressReports(), static_cast<int>(record_.progress.size()));
    EXPECT_EQ(record_.completions, 0);
    EXPECT_FALSE(std::filesystem::exists(cachedPath()));
  }
}

TEST_F(CloudObjectDownloadTests, TransportFailureReportsNoProgressOnce) {
  // Port 1 on loopback normally has no listener, so the connection is refused before any byte
  // arrives.
  auto refused = CloudObject::make(CloudObject::Kind::List,
                                   listDictionary("l1", "http://127.0.0.1:1/rules.json"), kBase);
  ASSERT_TRUE(refused);
  start(*refused);
  ASSERT_TRUE(test_support::pumpUntil([&] { return record_.noProgressReports() > 0; }));
  settle();
  // A transport failure gives exactly one nullopt report.
  EXPECT_EQ(record_.noProgressReports(), 1);
  EXPECT_EQ(record_.completions, 0);
}

TEST_F(CloudObjectDownloadTests, ListLongerThanTheLimitIsRefusedAndLeavesNoFile) {
  server_.setHandler([](const httplib::Request&, httplib::Response& response) {
    // Owned by the handler's copy: the server may still be writing when the test has moved on.
    auto chunk = std::make_shared<std::string>(1 << 20, ' ');
    response.set_chunked_content_provider("application/json", [chunk](std::size_t offset, httplib::DataSink& sink) {
      // The body opens like a JSON array, so it can fail only on its size.
      if (offset == 0) return sink.write("[", 1);
      return sink.write(chunk->data(), chunk->size());
    });
  });
  const CloudObject object = list();
  start(object);
  // 64 MiB go through loopback before the limit stops them: on a busy machine that takes a while.
  ASSERT_TRUE(test_support::pumpUntil([&] { return object.lastDownloadFailure().has_value(); }, 120.0));
  settle();
  EXPECT_EQ(record_.completions, 0);
  ASSERT_FALSE(record_.progress.empty());
  EXPECT_FALSE(record_.progress.back());
  EXPECT_NE(object.lastDownloadFailure()->find("resource exceeds maximum size"), std::string::npos);
  // 67108864 bytes is 64 MiB, the size limit the failure names.
  EXPECT_NE(object.lastDownloadFailure()->find("67108864 bytes"), std::string::npos);
  // The partly written file does not stay in the caches folder.
  EXPECT_TRUE(std::filesystem::is_empty(root_.cachesPath()));
}

TEST_F(CloudObjectDownloadTests, OnlyHTTPListsAreFetched) {
  const std::string local = root_.path() + "/rules.json";
  std::ofstream(local) << "[]";
  for (const std::string& source : {"file://" + local, std::string("ftp://127.0.0.1/rules.json")}) {
    SCOPED_TRACE(source);
    record_ = {};
    auto object = CloudObject::make(CloudObject::Kind::List, listDictionary("l1", source), kBase);
    ASSERT_TRUE(object);
    start(*object);
    ASSERT_TRUE(test_support::pumpUntil([&] { return record_.noProgressReports() > 0; }));
    settle();
    // The refusal is the one report: a nullopt, with the reason kept in lastDownloadFailure.
    EXPECT_EQ(record_.progress.size(), 1u);
    EXPECT_EQ(record_.completions, 0);
    EXPECT_EQ(object->lastDownloadFailure(), "cannot download " + source + ": only http and https lists are downloaded");
    EXPECT_FALSE(object->existingAttachmentURL());
  }
}

TEST_F(CloudObjectDownloadTests, AtMostFourDownloadsRunAtOnce) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int most = 0;
    bool open = false;
  };
  // Shared so that server threads still in the handler keep the gate alive after the test body
  // returns.
  auto gate = std::make_shared<Gate>();
  server_.setHandler([gate](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(gate->mutex);
    gate->most = std::max(gate->most, ++gate->inFlight);
    gate->changed.notify_all();
    // Each request holds its server thread until the gate opens; the 20-second bound frees the
    // threads if the test fails first.
    gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
    --gate->inFlight;
    response.set_content("[]", "application/json");
  });
  constexpr int kLists = 7;
  int completions = 0;
  for (int i = 0; i < kLists; ++i) {
    auto object = CloudObject::make(
        CloudObject::Kind::List, listDictionary("l" + std::to_string(i), server_.url("/r" + std::to_string(i) + ".json")),
        kBase);
    // A null progress callback is accepted. The object goes out of scope at the end of each turn,
    // yet all seven completions are expected, so a download does not need its object to stay
    // alive.
    object->downloadAttachment(nullptr, [&] { ++completions; });
  }
  auto inFlight = [&] {
    std::lock_guard lock(gate->mutex);
    return gate->inFlight;
  };
  // Each download starts, or waits for its turn, within the call that asks for it.
  EXPECT_EQ(downloadsUnderwayForTesting(), 4);
  ASSERT_TRUE(test_support::pumpUntil([&] { return inFlight() == 4; }));
  EXPECT_EQ(downloadsUnderwayForTesting(), 4);
  // Only the four running downloads have reached the server while the gate is closed.
  EXPECT_EQ(server_.requests(), 4);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  ASSERT_TRUE(test_support::pumpUntil([&] { return completions == kLists; }));
  EXPECT_EQ(server_.requests(), kLists);
  std::lock_guard lock(gate->mutex);
  // The most requests ever held at once is four, so the waiting three started only as earlier ones
  // ended.
  EXPECT_EQ(gate->most, 4);
}

TEST_F(CloudObjectDownloadTests, FileIsStoredOffTheMainQueueAndTheCompletionComesOnIt) {
  server_.setHandler([](const httplib::Request&, httplib::Response& response) {
    response.set_content("[1]", "application/json");
  });
  start(list());
  // The main queue is not run: the file arrives anyway.
  ASSERT_TRUE(testing_support::waitUntil(testing_support::FilesIn{{std::filesystem::path(cachedPath()).parent_path()}},
                                         [&] { return std::filesystem::exists(cachedPath()); }, 10));
  // The completion waits for the main queue, which has not run yet.
  EXPECT_EQ(record_.completions, 0);
  ASSERT_TRUE(test_support::pumpUntil([&] { return record_.completions > 0; }));
}

}  // namespace
}  // namespace fendrel
