// fendrel-app's frame measurements, from outside: the app runs as a child process with traces on,
// against the loopback ingestion server and an analytics host of the test's own. In its desktop
// window, a screen's transaction counts the frames of the window's frame clock, and a stall of
// the app while the screen is open shows as a frozen frame; without a window no transaction
// carries frame counts. The windowed case needs a display (xvfb-run).

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/IngestedTransactions.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/JSONSerialization.h"
#include "testing/IngestionServer.h"
#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"
#include "testing/WaitUntil.h"
#include "testing/XScreen.h"

namespace {

using foundation::Value;
using testing_support::waitUntil;

constexpr auto kBound = std::chrono::seconds(60);  // any one step, on a loaded machine


const foundation::Dictionary& fieldsOf(const Value& transaction) { return *transaction.dictionary(); }

std::string operationOf(const Value& transaction) {
  return fieldsOf(transaction)["contexts"]["trace"]["op"].asString().value_or("");
}

/// The transaction of that name among those sent, or none.
std::optional<Value> sentTransaction(const testing_support::IngestionServer& server, const std::string& name) {
  for (auto& transaction : fendrel::test_support::ingestedTransactions(server.requests()))
    if (fieldsOf(transaction)["transaction"].asString() == name) return transaction;
  return std::nullopt;
}

bool hasMeasurement(const Value& transaction, const char* name) {
  return fieldsOf(transaction)["measurements"][name]["value"].asDouble().has_value();
}

bool hasFrameCounts(const Value& transaction) {
  return hasMeasurement(transaction, "frames_total") || hasMeasurement(transaction, "frames_slow") ||
         hasMeasurement(transaction, "frames_frozen");
}

std::int64_t measurement(const Value& transaction, const char* name) {
  return fieldsOf(transaction)["measurements"][name]["value"].asInt64().value_or(-1);
}

/// The analytics host: records the name of every event it is sent, in order, and can hold the
/// answer to one event's next request until it is let go.
class AnalyticsHost {
 public:
  AnalyticsHost()
      : server_([this](httplib::Server& server) {
          server.Get("/.*", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
          });
        }) {}
  ~AnalyticsHost() { release(); }

  std::string url() const { return server_.url("/track"); }
  /// The next request for `event` waits for release() before it is answered.
  void holdNext(const std::string& event) {
    std::lock_guard lock(lock_);
    held_ = event;
  }
  void release() {
    std::lock_guard lock(lock_);
    held_.reset();
    released_ = true;
    changed_.notify_all();
  }
  int count(const std::string& event) {
    std::lock_guard lock(lock_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    const std::string event = eventOf(request.target);
    std::unique_lock lock(lock_);
    events_.push_back(event);
    if (held_ == event) {
      held_.reset();
      released_ = false;
      changed_.wait_for(lock, kBound, [this] { return released_; });
    }
    response.set_content("1", "text/plain");
  }
  /// The event name in the query's "data", Base64 of the JSON body, taken from the raw target
  /// because the Base64 text may hold a "+" that query decoding would turn into a blank.
  static std::string eventOf(const std::string& target) {
    const auto start = target.find("data=");
    if (start == std::string::npos) return "";
    const auto end = target.find('&', start);
    auto bytes = foundation::base64DecodedData(target.substr(start + 5, end - start - 5));
    if (!bytes) return "";
    auto body = foundation::JSONSerialization::JSONObjectWithData(bytes->view());
    if (!body.ok() || !body->dictionary()) return "";
    return (*body->dictionary())["event"].asString().value_or("");
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::optional<std::string> held_;
  bool released_ = true;
  testing_support::LoopbackServer server_;
};

class FendrelAppFramesTests : public ::testing::Test {
 protected:
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGCONT);
      ::kill(child_, SIGKILL);
      testing_support::finishProgram(child_, work_.path());
    }
  }

  void start(const std::vector<std::string>& arguments) {
    ASSERT_NE(ingestion_.port(), 0);
    const auto environment = testing_support::environmentWith(
        {{"FENDREL_DEVICE_ROOT", root_.path()},
         {"FENDREL_DSN", ingestion_.dsn("0123456789abcdef0123456789abcdef", "/42")},
         {"FENDREL_TRACES", "1"},
         {"FENDREL_CONFIG_BASES", "http://127.0.0.1:9/"},
         {"FENDREL_ANALYTICS_ENDPOINT", analytics_.url()},
         // Synthetic X events arrive as core events, which GDK reads only when told to.
         {"GDK_CORE_DEVICE_EVENTS", "1"}});
    child_ = testing_support::startProgram(arguments, environment, work_.path());
    ASSERT_GT(child_, 0);
  }
  /// Ends the app with SIGTERM, its ordinary end asked from outside (status 143); what it still
  /// had to send goes before it exits.
  void end() {
    ::kill(child_, SIGTERM);
    const auto run = testing_support::finishProgram(child_, work_.path());
    child_ = -1;
    EXPECT_EQ(run.status, 143) << run.err;
  }

  testing_support::TemporaryFolder root_{"fendrel-app-frames"};
  testing_support::TemporaryFolder work_{"fendrel-app-frames-run"};
  testing_support::IngestionServer ingestion_;
  AnalyticsHost analytics_;
  pid_t child_ = -1;
};

TEST_F(FendrelAppFramesTests, AStallWhileAScreenOpensIsAFrozenFrameOfTheWindowsClock) {
  testing_support::XScreen screen;
  FENDREL_SKIP_WITHOUT_DISPLAY(screen.ok());
  start({FENDREL_APP_BINARY});
  ASSERT_TRUE(screen.waitForWindow()) << "the app's window never came onto the screen";
  screen.focus();

  // The first start shows the tutorial over the main screen, in the transaction that carries the
  // app's start: that moves its start back to the process's, before the window had a frame, and
  // such a transaction counts no frames.
  std::optional<Value> first;
  ASSERT_TRUE(waitUntil([&] { return (first = sentTransaction(ingestion_, "Fendrel.NavigationController")).has_value(); }));
  EXPECT_TRUE(hasMeasurement(*first, "app_start_cold"));
  EXPECT_FALSE(hasFrameCounts(*first));
  screen.key(XK_Escape);
  ASSERT_TRUE(waitUntil([&] { return analytics_.count("tutorialClosed") == 1; })) << "the tutorial did not close";

  // The tutorial's button, first of the navigation bar's left items. Its transaction waits for the
  // request its opening makes, which the analytics host holds.
  analytics_.holdNext("tutorialOpened");
  screen.click(20, 42);
  ASSERT_TRUE(waitUntil([&] { return analytics_.count("tutorialOpened") == 2; })) << "the tutorial did not open";

  // The app stopped for a second, as by job control or a debugger: the main thread draws no
  // frame meanwhile, and the frame after it spans the whole stop. The stop's length is what is
  // measured, so it is held for that time.
  ASSERT_EQ(::kill(child_, SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(::kill(child_, SIGCONT), 0);
  // Closing the tutorial animates it away: once its close is reported, frames came after the stop.
  screen.key(XK_Escape);
  ASSERT_TRUE(waitUntil([&] { return analytics_.count("tutorialClosed") == 2; })) << "the tutorial did not close";
  analytics_.release();

  std::optional<Value> tutorial;
  ASSERT_TRUE(waitUntil([&] { return (tutorial = sentTransaction(ingestion_, "Fendrel.TutorialViewController")).has_value(); }));
  end();
  EXPECT_EQ(operationOf(*tutorial), "ui.load");
  SCOPED_TRACE(*foundation::JSONSerialization::dataWithJSONObject(fieldsOf(*tutorial)["measurements"]));
  // Frames of the presentation, the stop and the animated close, from the window's frame clock.
  EXPECT_GE(measurement(*tutorial, "frames_total"), 2);
  EXPECT_GE(measurement(*tutorial, "frames_slow"), 0);
  EXPECT_GE(measurement(*tutorial, "frames_frozen"), 1);
  EXPECT_FALSE(hasMeasurement(*tutorial, "app_start_cold"));
}

TEST_F(FendrelAppFramesTests, WithoutAWindowNoTransactionCountsFrames) {
  start({FENDREL_APP_BINARY, "--headless"});
  std::optional<Value> first;
  ASSERT_TRUE(waitUntil([&] { return (first = sentTransaction(ingestion_, "Fendrel.NavigationController")).has_value(); }));
  end();
  // Headless, the app's start has no end (no window comes onto the screen): a link that kept time
  // of its own would count frames here.
  EXPECT_FALSE(hasMeasurement(*first, "app_start_cold"));
  const auto sent = fendrel::test_support::ingestedTransactions(ingestion_.requests());
  ASSERT_FALSE(sent.empty());
  for (const auto& transaction : sent) {
    SCOPED_TRACE(fieldsOf(transaction)["transaction"].asString().value_or("?"));
    EXPECT_FALSE(hasFrameCounts(transaction));
  }
}

}  // namespace
