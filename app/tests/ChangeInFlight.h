#pragma once
// What the tests of a change made just before a program ends share: a loopback host with a
// configuration of two lists, one of them large enough that its compilation and the browser's
// reload take a second or more; a fresh device root; runs of the programs; and what the settings
// and the browser hold afterwards.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"
#include "testing/WaitUntil.h"

namespace fendrel::change_in_flight_testing {

using foundation::Value;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kGroup = "group.com.morvit.Fendrel";
inline constexpr const char* kExtension = "com.morvit.Fendrel.Quellbox";
/// Enough rules that a compilation and the browser's reload take over a second.
inline constexpr int kLargeListRules = 40000;

/// The large list: one blocking rule per made-up host "big-N.example".
inline std::string largeList() {
  std::string text = "[";
  for (int i = 0; i < kLargeListRules; ++i) {
    if (i) text += ",";
    text += R"({"trigger":{"url-filter":"big-)" + std::to_string(i) + R"(\\.example"},"action":{"type":"block"}})";
  }
  return text + "]";
}

/// "small" first in the display (the first launch enables it), "big" second.
inline constexpr const char* kConfig = R"({
 "cloudConfig": {"analyticsEnabled": false},
 "lists": [
  {"objectId": "small", "name": "Small", "desc": "one rule", "num": 1, "count": 1, "modifiedAt": 1700000000,
   "iconUrl": "icons/small.png", "attachmentUrl": "lists/small.json"},
  {"objectId": "big", "name": "Big", "desc": "many rules", "num": 2, "count": 40000, "modifiedAt": 1700000000,
   "iconUrl": "icons/big.png", "attachmentUrl": "lists/big.json"}
 ],
 "apps": []
})";

using testing_support::FilesIn;
using testing_support::waitUntil;

class ChangeInFlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = work_.path() + "/device";
    std::filesystem::create_directories(work_.path() + "/tmp");
    server_.emplace([big = largeList(), answer = configAnswer_](httplib::Server& server) {
      server.Get("/Skyvane/config1.7.json", [answer](const httplib::Request&, httplib::Response& response) {
        response.set_content(answer->get(), "application/json; charset=utf-8");
      });
      server.Get("/Skyvane/lists/big.json", [big](const httplib::Request&, httplib::Response& response) {
        response.set_content(big, "application/json; charset=utf-8");
      });
      server.Get("/Skyvane/lists/small.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"([{"trigger":{"url-filter":"small\\.example"},"action":{"type":"block"}}])",
                             "application/json; charset=utf-8");
      });
      server.Get("/.*", [](const httplib::Request&, httplib::Response& response) { response.set_content("1", "text/plain"); });
    });
    ASSERT_GT(server_->port(), 0);
  }

  std::map<std::string, std::string> environment(std::map<std::string, std::string> more = {}) const {
    std::map<std::string, std::string> variables{
        {"FENDREL_DEVICE_ROOT", root_},
        {"FENDREL_CONFIG_BASES", server_->url("/")},
        {"FENDREL_NO_SHUFFLE", "1"},
        {"FENDREL_ANALYTICS_ENDPOINT", server_->url("/track/")},
        {"FENDREL_DSN", ""},
        {"TMPDIR", work_.path() + "/tmp"},
    };
    variables.merge(more);
    return testing_support::environmentWith(variables);
  }

  /// A first start on the device root: the catalogue, both lists downloaded, "small" enabled and
  /// in the browser.
  void prepareDevice() const {
    const auto launched = run({FENDREL_BINARY, "--timeout", "90", "launch"});
    ASSERT_EQ(launched.status, 0) << launched.err;
    ASSERT_EQ(storedEnabled(), std::set<std::string>{"small"});
  }

  /// `fendrel-app --headless` on the device root, started and ended with the test: killed unless
  /// the test ended it itself (end()).
  struct HeadlessApp {
    pid_t pid = -1;
    std::string work;
    HeadlessApp() = default;
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;
    ~HeadlessApp() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      (void)testing_support::finishProgram(pid, work);
    }
    /// What it has said on standard error so far.
    std::string said() const { return testing_support::readText(work + "/stderr"); }
    /// Ends it with `signal` and collects what it printed.
    testing_support::ProgramRun end(int signal) {
      ::kill(pid, signal);
      auto ended = testing_support::finishProgram(pid, work);
      pid = -1;
      return ended;
    }
  };

  /// Starts the headless app into `app` and waits until it says it runs.
  void startHeadlessApp(HeadlessApp& app) const {
    app.work = work_.path() + "/app";
    std::filesystem::create_directories(app.work);
    app.pid = testing_support::startProgram({FENDREL_APP_BINARY, "--headless"}, environment(), app.work);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(waitUntil(FilesIn{{app.work}}, [&] { return app.said().find("started without a window") != std::string::npos; },
                          60))
        << app.said();
  }

  testing_support::ProgramRun run(std::vector<std::string> arguments) const {
    return testing_support::runProgram(arguments, environment(), work_.path());
  }

  /// The folder of the app group's settings file, which the programs write by renaming into it.
  std::string preferencesFolder() const { return root_ + "/containers/" + kGroup + "/Library/Preferences"; }
  std::string settingsPath() const { return preferencesFolder() + "/" + kGroup + ".plist"; }

  /// The enabled set as stored now.
  std::set<std::string> storedEnabled() const { return storedIDs("extConfigIDs"); }

  /// The enabled set the browser's rules were last compiled from, as stored now.
  std::set<std::string> storedCompiled() const { return storedIDs("extConfigCompiledIDs"); }

  /// The list IDs stored under `key` now.
  std::set<std::string> storedIDs(const std::string& key) const {
    std::set<std::string> ids;
    if (!std::filesystem::exists(settingsPath())) return ids;
    if (auto array = foundation::UserDefaults(settingsPath()).array(key)) {
      for (const auto& id : *array) ids.insert(id.asString().value_or(""));
    }
    return ids;
  }

  /// The sites of the whitelist as stored now.
  std::vector<std::string> storedWhitelist() const {
    std::vector<std::string> sites;
    if (!std::filesystem::exists(settingsPath())) return sites;
    if (auto array = foundation::UserDefaults(settingsPath()).array("whitelist")) {
      for (const auto& entry : *array) sites.push_back(entry["url"].asString().value_or(""));
    }
    return sites;
  }

  /// The rules the browser applies for the extension, as `fendrel-browser rules` prints them:
  /// how many of the large list, and whether the small list's one.
  struct AppliedRules {
    int big = 0;
    bool small = false;
  };
  AppliedRules appliedRules() const {
    const auto printed = run({FENDREL_BROWSER_BINARY, "rules", kExtension});
    EXPECT_EQ(printed.status, 0) << printed.err;
    AppliedRules rules;
    auto parsed = foundation::JSONSerialization::JSONObjectWithData(printed.out);
    if (!parsed.ok() || !parsed->array()) {
      ADD_FAILURE() << "fendrel-browser rules printed no rule array: " << printed.out.substr(0, 200);
      return rules;
    }
    for (const auto& rule : *parsed->array()) {
      const auto filter = rule["trigger"]["url-filter"].asString().value_or("");
      if (filter.starts_with("big-")) ++rules.big;
      if (filter == "small\\.example") rules.small = true;
    }
    return rules;
  }

  /// What `fendrel state` says waits to be applied.
  std::vector<std::string> waitingToBeApplied() const {
    const auto state = run({FENDREL_BINARY, "state"});
    EXPECT_EQ(state.status, 0) << state.err;
    std::vector<std::string> waiting;
    auto parsed = foundation::JSONSerialization::JSONObjectWithData(state.out);
    if (!parsed.ok() || !parsed->dictionary()) {
      ADD_FAILURE() << "fendrel state printed no object: " << state.out.substr(0, 200);
      return waiting;
    }
    if (const auto* list = (*parsed)["waitsToBeApplied"].array()) {
      for (const auto& item : *list) waiting.push_back(item.asString().value_or("?"));
    }
    return waiting;
  }

  /// The browser holds exactly the stored enabled lists and nothing waits to be applied.
  void expectBrowserHasTheSwitches() const {
    const auto enabled = storedEnabled();
    const auto rules = appliedRules();
    EXPECT_EQ(rules.big, enabled.contains("big") ? kLargeListRules : 0);
    EXPECT_EQ(rules.small, enabled.contains("small"));
    EXPECT_EQ(waitingToBeApplied(), std::vector<std::string>{});
  }

  /// Sets the browser's failure injection (browser/control.json) for the reloads to come.
  void setBrowserControl(const std::string& json) const { std::ofstream(root_ + "/browser/control.json") << json; }

  /// What the host answers for the configuration; kConfig unless a test sets another.
  struct ConfigAnswer {
    std::mutex mutex;
    std::string text = kConfig;
    std::string get() {
      std::lock_guard lock(mutex);
      return text;
    }
    void set(std::string answer) {
      std::lock_guard lock(mutex);
      text = std::move(answer);
    }
  };
  std::shared_ptr<ConfigAnswer> configAnswer_ = std::make_shared<ConfigAnswer>();
  testing_support::TemporaryFolder work_{"fendrel-change-in-flight"};
  std::string root_;
  std::optional<testing_support::LoopbackServer> server_;
};

}  // namespace fendrel::change_in_flight_testing
