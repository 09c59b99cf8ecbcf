#pragma once
// What the `fendrel` program's end-to-end tests share: a fresh device root and a loopback server
// of their own per test (configuration host, list server and analytics sink), runs of the program
// as child processes, and readers for what it printed and what it left on the device.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "testing/Gzip.h"
#include "testing/IngestionServer.h"
#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace fendrel::command_line_testing {

using foundation::Value;
using ::testing::HasSubstr;
using ::testing::Not;

inline constexpr const char* kGroup = "group.com.morvit.Fendrel";
inline constexpr const char* kExtension = "com.morvit.Fendrel.Quellbox";

using testing_support::readText;

inline void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline Value parseJSON(const std::string& text) {
  auto value = foundation::JSONSerialization::JSONObjectWithData(text);
  EXPECT_TRUE(value.ok()) << text;
  return value ? *value : Value();
}

/// The lines of `text` that parse as JSON objects with "event" == `event`.
inline std::vector<Value> eventLines(const std::string& text, const std::string& event) {
  std::vector<Value> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto value = foundation::JSONSerialization::JSONObjectWithData(line);
    if (value && (*value)["event"].asString() == event) lines.push_back(*value);
  }
  return lines;
}

/// A port nothing listens on: bound, read and released again.
inline int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The first list holds one rule of each kept action type, in the reverse of the output order, a
// rule of another type, and the three forms the whitelist meets: no domain condition, an
// "if-domain" and an "unless-domain" of the list's own.
inline constexpr const char* kListA = R"([
 {"trigger": {"url-filter": "tracker\\.js", "unless-domain": ["kept.example"]}, "action": {"type": "ignore-previous-rules"}},
 {"trigger": {"url-filter": ".*", "if-domain": ["site.example", "other.example"]}, "action": {"type": "css-display-none", "selector": ".ad"}},
 {"trigger": {"url-filter": "ads\\.example"}, "action": {"type": "block"}},
 {"trigger": {"url-filter": "cookies\\.example"}, "action": {"type": "block-cookies"}}
])";
inline constexpr const char* kListB = R"([{"trigger": {"url-filter": "beacon\\.example"}, "action": {"type": "block"}}])";
// The third list also holds a rule the browser would refuse (an alternative in its URL filter).
inline constexpr const char* kListC = R"([{"trigger": {"url-filter": "pixel\\.example"}, "action": {"type": "block"}},
 {"trigger": {"url-filter": "ads|banners"}, "action": {"type": "block"}}])";

inline constexpr const char* kConfig = R"({
 "cloudConfig": {"analyticsEnabled": true},
 "lists": [
  {"objectId": "list-c", "name": "C", "desc": "c", "num": 3, "count": 1, "modifiedAt": 1700000300,
   "iconUrl": "icons/c.png", "attachmentUrl": "lists/c.json"},
  {"objectId": "list-a", "name": "A", "desc": "a", "num": 1, "count": 4, "modifiedAt": 1700000000.9,
   "iconUrl": "icons/a.png", "attachmentUrl": "lists/a.json"},
  {"objectId": "list-b", "name": "B", "desc": "b", "num": 2, "count": 1, "modifiedAt": 1700000200,
   "iconUrl": "icons/b.png", "attachmentUrl": "lists/b.json"}
 ],
 "apps": [{"objectId": "app-1", "name": "Reader", "modifiedAt": 1700000000, "iconUrl": "icons/r.png", "iTunesId": "1"}]
})";

struct Answer {
  int status = 200;
  std::string body;
  // With its parameter, so that the server sends the body as it is: cpp-httplib compresses a bare
  // "application/json" body, with brotli at its slowest setting for a client that accepts it,
  // which for the 150,000-rule list cost the server longer than the program's time limit on a
  // loaded machine.
  std::string contentType = "application/json; charset=utf-8";
};

using ChildRun = testing_support::ProgramRun;

inline std::string gunzipped(const std::string& bytes) { return testing_support::gunzip(bytes).value_or(""); }

class FendrelCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = work_ + "/device";
    std::filesystem::create_directories(temporaryFolder());
    answers_["a.json"] = {200, kListA};
    answers_["b.json"] = {200, kListB};
    answers_["c.json"] = {200, kListC};

    server_.emplace([this](httplib::Server& server) {
      server.Get("/Skyvane/config1.7.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kConfig, "application/json");
      });
      // Connections stay open for as long as the client keeps them, so that reuse shows.
      server.set_keep_alive_max_count(100000);
      server.Get(R"(/Skyvane/lists/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        const Answer& answer = answers_[request.matches[1]];
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType.c_str());
      });
      server.Get("/track/", [this](const httplib::Request& request, httplib::Response& response) {
        const auto at = request.target.find("data=");
        std::string data = request.target.substr(at == std::string::npos ? request.target.size() : at + 5);
        data = data.substr(0, data.find('&'));
        auto body = foundation::base64DecodedData(data);
        std::lock_guard lock(mutex_);
        tracked_.push_back(body ? parseJSON(body->bytes())["event"].asString().value_or("?") : "?");
        response.set_content("1", "text/plain");
      });
    });
    ASSERT_GT(server_->port(), 0);
  }

  void TearDown() override { server_.reset(); }

  std::string base() const { return server_->url("/"); }

  void answer(const std::string& name, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[name] = std::move(answer);
  }

  std::vector<std::string> tracked() {
    std::lock_guard lock(mutex_);
    return tracked_;
  }

  /// Runs `fendrel args...` on the test's device root against the test's server.
  ChildRun fendrel(std::vector<std::string> args, const std::string& configBase = "", const std::string& work = "",
                   const std::string& dsn = "") {
    args.insert(args.begin(), {FENDREL_BINARY, "--timeout", "90"});
    return testing_support::runProgram(args, environment(dsn, configBase), work.empty() ? work_ : work);
  }

  /// The environment of a run of the program on the test's device root against the test's server.
  std::map<std::string, std::string> environment(const std::string& dsn = "", const std::string& configBase = "") {
    return testing_support::environmentWith({
        {"FENDREL_DSN", dsn},
        {"FENDREL_DEVICE_ROOT", root_},
        {"FENDREL_CONFIG_BASES", configBase.empty() ? base() : configBase},
        {"FENDREL_NO_SHUFFLE", "1"},
        {"FENDREL_ANALYTICS_ENDPOINT", base() + "track/"},
        {"TMPDIR", temporaryFolder()},
    });
  }

  /// Runs each command line of `runs` at the same time, each in a process of its own. Each process
  /// may wait its turn at the browser's compiler behind all the others, so it is given the time of
  /// several whole runs.
  std::vector<ChildRun> fendrelAtOnce(const std::vector<std::vector<std::string>>& runs) {
    std::vector<ChildRun> results(runs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::string work = work_ + "/run" + std::to_string(i);
      std::filesystem::create_directories(work);
      std::vector<std::string> args{"--timeout", "300"};
      args.insert(args.end(), runs[i].begin(), runs[i].end());
      threads.emplace_back([this, &results, args, i, work] { results[i] = fendrel(args, "", work); });
    }
    for (auto& thread : threads) thread.join();
    return results;
  }

  /// The settings as stored now.
  foundation::Dictionary storedSettings() const {
    return foundation::UserDefaults(container(std::string("Library/Preferences/") + kGroup + ".plist"))
        .dictionaryRepresentation();
  }

  /// The program's temporary folder, where its downloads arrive.
  std::string temporaryFolder() const { return work_ + "/tmp"; }
  std::string container(const std::string& path) const { return root_ + "/containers/" + kGroup + "/" + path; }
  std::string outputText() const { return readText(container("output.json")); }
  std::string appliedText() const { return readText(root_ + "/browser/applied/" + kExtension + ".json"); }
  std::vector<std::string> cachedFiles() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(container("Library/Caches"))) return names;
    for (const auto& entry : std::filesystem::directory_iterator(container("Library/Caches")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  /// The output rule whose "url-filter" is `filter`.
  Value outputRule(const std::string& filter) const {
    Value rules = parseJSON(outputText());
    for (const Value& rule : *rules.array()) {
      if (rule["trigger"]["url-filter"].asString() == filter) return rule;
    }
    return Value();
  }

  testing_support::TemporaryFolder workFolder_{"fendrel-cli-test"};
  std::string work_ = workFolder_.path();
  std::string root_;
  std::optional<testing_support::LoopbackServer> server_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> tracked_;
  /// The client ports from which list files were asked for: one per connection.
  std::set<int> listConnections_;
};

}  // namespace fendrel::command_line_testing
