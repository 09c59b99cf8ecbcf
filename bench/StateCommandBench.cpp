// BM_ReadOnlyCommandOnALargeRoot: `fendrel state` (/0) and `fendrel lists` (/1) from start to exit
// on a device root whose enabled list holds 140,000 rules (a 13 MB cached list, and the browser's
// copy of the 12 MB rule file it applied), beside the same command on a root with the demo's
// list of a few rules, alternating with a rotating first side (bench/SideBySide.h). Both roots
// were launched once (the rules compiled and applied) and read once before the measurement, as
// a user's device is. Goal: the large root within 1.5x of the small one ("large_over_small").
//
// FENDREL_BENCH_PROGRAM runs another build's `fendrel` (a figure from before a change); its
// extension host and compiler are the ones beside it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/SideBySide.h"
#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargeRuleCount = 140000;

/// A configuration with one list, served from `listPath`; the first launch enables it.
std::string configuration(const std::string& listPath) {
  return R"({"cloudConfig": {"analyticsEnabled": false},
 "lists": [{"objectId": "list", "name": "L", "desc": "l", "num": 1, "count": 1, "modifiedAt": 1700000000,
   "iconUrl": "/icons/l.png", "attachmentUrl": ")" +
         listPath + R"("}], "apps": []})";
}

/// A rule list of `count` blocking rules of about 95 bytes each, as real lists are.
std::string ruleList(std::size_t count) {
  std::string text = "[";
  text.reserve(count * 96 + 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"({"trigger":{"url-filter":"^https?://ads)" + std::to_string(i) +
            R"(\\.tracker-example\\.net/"},"action":{"type":"block"}})";
  }
  return text + "]";
}

/// The program measured.
std::string program() {
  const char* other = std::getenv("FENDREL_BENCH_PROGRAM");
  return other && *other ? std::string(other) : std::string(FENDREL_BINARY);
}

/// Two launched device roots and the server they were launched against, made once per run.
class Roots {
 public:
  static Roots& shared() {
    static Roots roots;
    return roots;
  }
  const std::string& error() const { return error_; }

  /// Runs `fendrel <command>` on the root of `side`; "" on success, else what went wrong.
  std::string run(const std::string& side, const std::string& command) const {
    std::vector<std::string> arguments{program(), "--timeout", "1200"};
    for (std::size_t at = 0, end; at <= command.size(); at = end + 1) {
      end = std::min(command.find(' ', at), command.size());
      arguments.push_back(command.substr(at, end - at));
    }
    auto ran = testing_support::runProgram(arguments, environment(side), work(side));
    return ran.status == 0 ? std::string() : "fendrel " + command + " ended with " + std::to_string(ran.status) + ": " + ran.err;
  }

 private:
  Roots() {
    const std::string small = ruleList(3);
    const std::string large = ruleList(kLargeRuleCount);
    server_ = std::make_unique<testing_support::LoopbackServer>([small, large](httplib::Server& server) {
      for (const char* side : {"small", "large"}) {
        const std::string config = configuration(std::string("/lists/") + side + ".json");
        server.Get(std::string("/") + side + "/Skyvane/config1.7.json",
                   [config](const httplib::Request&, httplib::Response& response) {
                     response.set_content(config, "application/json");
                   });
      }
      // With its parameter, so the list goes as it is, uncompressed.
      server.Get("/lists/small.json", [small](const httplib::Request&, httplib::Response& response) {
        response.set_content(small, "application/json; charset=utf-8");
      });
      server.Get("/lists/large.json", [large](const httplib::Request&, httplib::Response& response) {
        response.set_content(large, "application/json; charset=utf-8");
      });
    });
    fs::remove_all(base_);
    for (const char* side : {"small", "large"}) {
      fs::create_directories(work(side) + "/tmp");
      // The browser's compiler is given the time a loaded machine needs for the large list.
      fs::create_directories(work(side) + "/device/browser");
      std::ofstream(work(side) + "/device/browser/control.json") << R"({"compilerTimeLimitSeconds": 900})";
      // The first launch enables the list, unless it is still downloading then: enable says so.
      if (error_.empty()) error_ = run(side, "launch");
      if (error_.empty()) error_ = run(side, "enable list");
    }
    // A file's fingerprint is remembered once its times lie seconds in the past: the reads a user
    // makes after a launch, not the first one right after it, are measured.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (const char* side : {"small", "large"}) {
      if (error_.empty()) error_ = run(side, "state");
    }
  }
  ~Roots() { fs::remove_all(base_); }

  std::string work(const std::string& side) const { return (base_ / side).string(); }
  std::map<std::string, std::string> environment(const std::string& side) const {
    return testing_support::environmentWith({
        {"FENDREL_DSN", ""},
        {"FENDREL_DEVICE_ROOT", work(side) + "/device"},
        {"FENDREL_CONFIG_BASES", server_->url("/" + side + "/")},
        {"FENDREL_NO_SHUFFLE", "1"},
        {"FENDREL_ANALYTICS_ENDPOINT", server_->url("/track/")},
        {"TMPDIR", work(side) + "/tmp"},
    });
  }

  fs::path base_ = fs::temp_directory_path() / ("state-command-bench-" + std::to_string(::getpid()));
  std::unique_ptr<testing_support::LoopbackServer> server_;
  std::string error_;
};

void BM_ReadOnlyCommandOnALargeRoot(benchmark::State& state) {
  const std::string command = state.range(0) == 0 ? "state" : "lists";
  const Roots& roots = Roots::shared();
  if (!roots.error().empty()) {
    state.SkipWithError(roots.error().c_str());
    return;
  }
  bench::runSideBySide(state, {{"large", [&] { return roots.run("large", command); }},
                               {"small", [&] { return roots.run("small", command); }}});
  // SideBySide gives small_x, the small root's median over the large one's; its inverse reads as the goal.
  if (state.counters.contains("small_x") && state.counters["small_x"] > 0) {
    state.counters["large_over_small"] = 1.0 / state.counters["small_x"];
  }
}

BENCHMARK(BM_ReadOnlyCommandOnALargeRoot)->ArgName("lists")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
