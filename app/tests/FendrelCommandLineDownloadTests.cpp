// List downloads: answers that are not lists, bounded sizes without partial files, and
// connections shared per host.

#include "app/tests/FendrelCommandLineTest.h"

namespace {

using namespace fendrel::command_line_testing;

using FendrelCommandLineDownloadTest = FendrelCommandLineTest;

/// The test configuration with each list's "modifiedAt" moved on by `update` thousand seconds, its
/// lists fetched from the test server's "/Skyvane/lists/", and list C only when `withC`.
std::string updatedConfig(int update, bool withC) {
  const auto list = [update](const char* id, const char* file, int num, int modified) {
    return std::string(R"({"objectId": ")") + id + R"(", "name": ")" + id + R"(", "desc": "d", "num": )" +
           std::to_string(num) + R"(, "count": 1, "modifiedAt": )" + std::to_string(modified + 1000 * update) +
           R"(, "iconUrl": "icons/x.png", "attachmentUrl": "/Skyvane/lists/)" + file + R"("})";
  };
  std::string lists = list("list-a", "a.json", 1, 1700000000) + "," + list("list-b", "b.json", 2, 1700000200);
  if (withC) lists += "," + list("list-c", "c.json", 3, 1700000300);
  return R"({"cloudConfig": {}, "apps": [], "lists": [)" + lists + "]}";
}

/// The cache file names of the lists of updatedConfig(update, withC).
std::vector<std::string> cachedNames(int update, bool withC) {
  std::vector<std::string> names{std::to_string(1700000000 + 1000 * update) + "a.json",
                                 std::to_string(1700000200 + 1000 * update) + "b.json"};
  if (withC) names.push_back(std::to_string(1700000300 + 1000 * update) + "c.json");
  return names;
}

TEST_F(FendrelCommandLineDownloadTest, ListServerAnswering404OrAnHTMLPageCachesNothing) {
  answer("a.json", {404, "<html><body>Not Found</body></html>", "text/html"});
  answer("b.json", {200, "<html><body>Sign in to the network</body></html>", "text/html"});

  // The first list, enabled on the first launch, never arrived: its rules are not in the browser.
  ChildRun launch = fendrel({"launch"});
  EXPECT_EQ(launch.status, 1) << launch.err;
  EXPECT_THAT(launch.err, HasSubstr("fendrel: error: the browser has the rules of the other enabled lists and of the "
                                    "whitelist, but none of the rules of these enabled lists: 'list-a' (cannot download " +
                                    base() + "Skyvane/lists/a.json: the server answered with status 404); each waits "
                                    "for a download that brings a rule list, which every start tries (`fendrel launch`), "
                                    "or `fendrel disable ID` takes it back"));
  EXPECT_EQ(cachedFiles(), (std::vector<std::string>{"1700000300c.json"}));
  auto states = eventLines(launch.out, "listState");
  ASSERT_FALSE(states.empty());
  std::map<std::string, Value> last;
  for (const Value& line : states) last[*line["id"].asString()] = line;
  EXPECT_EQ(last["list-a"]["state"].asString(), "PreparingForDownload");
  EXPECT_EQ(last["list-b"]["state"].asString(), "PreparingForDownload");
  // The cell's redraw: a list waiting for its file shows the spinning download button and no
  // switch; a cached list shows its switch instead.
  EXPECT_EQ(last["list-b"]["downloadButtonVisible"].asBool(), true);
  EXPECT_EQ(last["list-b"]["downloadButtonSpinning"].asBool(), true);
  EXPECT_EQ(last["list-b"]["switchVisible"].asBool(), false);
  EXPECT_EQ(last["list-c"]["switchVisible"].asBool(), true);
  EXPECT_EQ(last["list-c"]["switchOn"].asBool(), false);
  EXPECT_EQ(last["list-c"]["downloadButtonVisible"].asBool(), false);

  // Switching on a list whose file never arrived leaves the browser without its rules: a failure.
  ChildRun enable = fendrel({"enable", "list-b"});
  EXPECT_EQ(enable.status, 1) << enable.err;
  // A page in place of the list is not a failed download but a list that is not one.
  EXPECT_THAT(enable.err, HasSubstr("cannot enable list 'list-b': " + base() +
                                    "Skyvane/lists/b.json answered with a web page, not a rule list, so the browser "
                                    "has none of its rules"));
  // No start applies it while no rule list of it comes: the last line says what does.
  EXPECT_THAT(enable.err, HasSubstr("fendrel: enable list 'list-b': the change is stored, but the browser has none of "
                                    "the list's rules, as no rule list of it was downloaded: the browser has the other "
                                    "enabled lists and the whitelist, and the list waits for a download that brings a "
                                    "rule list (every start tries one: `fendrel launch`), or `fendrel disable list-b` "
                                    "takes it back"));
  EXPECT_THAT(enable.err, Not(HasSubstr("next start of the app applies it")));

  // A forced compile gets the browser the rules there are, and says so rather than that it failed.
  ChildRun compile = fendrel({"compile", "--force"});
  EXPECT_EQ(compile.status, 1) << compile.err;
  auto reloads = eventLines(compile.out, "reload");
  ASSERT_FALSE(reloads.empty()) << compile.out;
  EXPECT_EQ(reloads.back()["ok"], Value(true));
  EXPECT_THAT(compile.err, Not(HasSubstr("cannot compile")));
  EXPECT_THAT(compile.err, HasSubstr("error: the browser has the rules of the other enabled lists and of the whitelist, "
                                     "but none of the rules of these enabled lists: 'list-a' (cannot download " + base() +
                                     "Skyvane/lists/a.json: the server answered with status 404), 'list-b' (" + base() +
                                     "Skyvane/lists/b.json answered with a web page, not a rule list)"));

  // Once the files arrive, the same commands succeed.
  answer("a.json", {200, kListA});
  answer("b.json", {200, kListB});
  EXPECT_EQ(fendrel({"compile"}).status, 0);
  EXPECT_EQ(fendrel({"launch"}).status, 0);
}

TEST_F(FendrelCommandLineDownloadTest, DownloadsAreBoundedAndLeaveNoPartialFile) {
  // A configuration served from another folder: list A's server sends without end (or stalls),
  // list B is a file on this machine.
  const std::string local = work_ + "/b.json";
  writeText(local, kListB);
  std::string config = kConfig;
  auto point = [&](const std::string& from, const std::string& to) { config.replace(config.find(from), from.size(), to); };
  point("\"lists/a.json\"", "\"endless/a.json\"");
  point("\"lists/b.json\"", "\"file://" + local + "\"");
  server_->server().Get("/alt/Skyvane/config1.7.json", [config](const httplib::Request&, httplib::Response& response) {
    response.set_content(config, "application/json");
  });
  struct Stall {
    std::mutex mutex;
    std::condition_variable released;
    bool stalling = false;
    bool done = false;
  };
  auto stall = std::make_shared<Stall>();
  server_->server().Get("/alt/Skyvane/endless/a.json", [stall](const httplib::Request&, httplib::Response& response) {
    auto chunk = std::make_shared<std::string>(1 << 20, ' ');
    response.set_chunked_content_provider("application/json", [chunk, stall](std::size_t offset, httplib::DataSink& sink) {
      std::unique_lock lock(stall->mutex);
      if (stall->stalling && offset > 0) {
        stall->released.wait_for(lock, std::chrono::seconds(30), [&] { return stall->done; });
        return false;
      }
      lock.unlock();
      return sink.write(chunk->data(), chunk->size());
    });
  });
  const std::string alt = base() + "alt/";
  const std::string reason = "'list-a' (cannot download " + alt + "Skyvane/endless/a.json: resource exceeds maximum "
                             "size: the answer is longer than the limit of 67108864 bytes)";

  ChildRun launch = fendrel({"launch"}, alt);
  EXPECT_EQ(launch.status, 1) << launch.err;
  EXPECT_THAT(launch.err, HasSubstr("but none of the rules of these enabled lists: " + reason));
  EXPECT_TRUE(cachedFiles().empty());
  EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder()));

  ChildRun enable = fendrel({"enable", "list-b"}, alt);
  EXPECT_EQ(enable.status, 1) << enable.err;
  ChildRun compile = fendrel({"compile"}, alt);
  EXPECT_EQ(compile.status, 1) << compile.err;
  EXPECT_THAT(compile.err, HasSubstr(reason + ", 'list-b' (cannot download file://" + local +
                                     ": only http and https lists are downloaded)"));
  EXPECT_TRUE(cachedFiles().empty());

  // A command that ends while a download is under way leaves nothing of it behind.
  {
    std::lock_guard lock(stall->mutex);
    stall->stalling = true;
  }
  ChildRun stopped = fendrel({"launch", "--timeout", "3"}, alt);
  {
    std::lock_guard lock(stall->mutex);
    stall->done = true;
  }
  stall->released.notify_all();
  EXPECT_EQ(stopped.status, 3);
  EXPECT_THAT(stopped.err,
              HasSubstr("gave up after 3 seconds (--timeout) while the app still waited for the download of 1 list ('list-a')"));
  EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder()));
  EXPECT_TRUE(cachedFiles().empty());
}

TEST_F(FendrelCommandLineDownloadTest, DownloadsFromOneHostShareTheirConnections) {
  std::string lists;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) lists += ",";
    lists += R"({"objectId": "l)" + n + R"(", "name": "L)" + n + R"(", "desc": "d", "num": )" + n +
             R"(, "count": 1, "modifiedAt": 1700000000, "iconUrl": "icons/x.png", "attachmentUrl": "lists/m)" + n +
             R"(.json"})";
    answer("m" + n + ".json", {200, kListB});
  }
  const std::string config = R"({"cloudConfig": {}, "apps": [], "lists": [)" + lists + "]}";
  server_->server().Get("/many/Skyvane/config1.7.json", [config](const httplib::Request&, httplib::Response& response) {
    response.set_content(config, "application/json");
  });
  server_->server().Get(R"(/many/Skyvane/lists/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    listConnections_.insert(request.remote_port);
    response.set_content(answers_[request.matches[1]].body, "application/json");
  });
  ChildRun launch = fendrel({"launch"}, base() + "many/");
  ASSERT_EQ(launch.status, 0) << launch.err;
  EXPECT_EQ(cachedFiles().size(), 60u);
  std::lock_guard lock(mutex_);
  EXPECT_LE(listConnections_.size(), 8u) << listConnections_.size();
}

TEST_F(FendrelCommandLineDownloadTest, ALaunchCompilesAListFileThatArrivedWithoutItsDownloadSayingSo) {
  // The first list's file lands in the cache while its download reports nothing (the download
  // that stored it belonged to an element the catalogue replaced): the list server stores the
  // file itself and answers 404.
  std::string config = kConfig;
  config.replace(config.find("\"lists/a.json\""), 14, "\"/landed/a.json\"");
  server_->server().Get("/landed/Skyvane/config1.7.json", [config](const httplib::Request&, httplib::Response& response) {
    response.set_content(config, "application/json");
  });
  const std::string file = container("Library/Caches/1700000000a.json");
  server_->server().Get("/landed/a.json", [file](const httplib::Request&, httplib::Response& response) {
    writeText(file, kListA);
    response.status = 404;
  });
  ChildRun launch = fendrel({"launch"}, base() + "landed/");
  EXPECT_EQ(launch.status, 0) << launch.err;
  auto reloads = eventLines(launch.out, "reload");
  ASSERT_EQ(reloads.size(), 1u) << launch.out;
  EXPECT_EQ(reloads.back()["ok"], Value(true));
  EXPECT_THAT(appliedText(), HasSubstr("ads\\\\.example"));
  EXPECT_EQ(parseJSON(fendrel({"state"}).out)["waitsToBeApplied"], Value(foundation::Array{}));
}

TEST_F(FendrelCommandLineDownloadTest, ANewVersionOfAListReplacesTheCachedOne) {
  auto update = std::make_shared<std::atomic<int>>(0);
  server_->server().Get("/v/Skyvane/config1.7.json", [update](const httplib::Request&, httplib::Response& response) {
    response.set_content(updatedConfig(*update, true), "application/json");
  });
  for (int version = 0; version < 3; ++version) {
    SCOPED_TRACE(version);
    *update = version;
    ChildRun launch = fendrel({"launch"}, base() + "v/");
    ASSERT_EQ(launch.status, 0) << launch.err;
    EXPECT_EQ(cachedFiles(), cachedNames(version, true));
  }
}

TEST_F(FendrelCommandLineDownloadTest, AListGoneFromTheCatalogueLosesItsFilesAtTheNextStartWhenNoOtherProgramReads) {
  auto update = std::make_shared<std::atomic<int>>(0);
  server_->server().Get("/v/Skyvane/config1.7.json", [update](const httplib::Request&, httplib::Response& response) {
    const int now = *update;
    response.set_content(updatedConfig(now, now == 0), "application/json");
  });
  ASSERT_EQ(fendrel({"launch"}, base() + "v/").status, 0);
  ASSERT_EQ(cachedFiles(), cachedNames(0, true));

  // Another program reading the cache (a running app, a command compiling) holds its lock: no
  // file goes that it may be about to read, neither list C's nor list A's older version.
  const std::string lock = root_ + "/list-cache.lock";
  const int reader = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0) << lock;
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(reader, F_SETLK, &shared), 0);
  *update = 1;
  ChildRun held = fendrel({"launch"}, base() + "v/");
  EXPECT_EQ(held.status, 0) << held.err;
  std::vector<std::string> both = cachedNames(0, true);
  for (const auto& name : cachedNames(1, false)) both.push_back(name);
  std::sort(both.begin(), both.end());
  EXPECT_EQ(cachedFiles(), both);
  ::close(reader);

  // The next start, alone, keeps only what its catalogue names.
  ChildRun next = fendrel({"launch"}, base() + "v/");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(cachedFiles(), cachedNames(1, false));
}

}  // namespace
