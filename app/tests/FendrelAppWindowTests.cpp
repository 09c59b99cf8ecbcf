// fendrel-app in its desktop window, as a child process with traces on, against the loopback
// ingestion server: the app's start is measured from the kernel's start of the process to its
// window's first appearance on the screen, and goes out once, with the first "ui.load"
// transaction. How the window ends, driven through the X server against a loopback host of one
// list: closing it on a typed rule asks first, by its close button, Ctrl+W or Ctrl+Q; a first
// start closed while its list downloads finishes the download and applies the list. Needs a
// display (xvfb-run).

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/tests/IngestedTransactions.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/IngestionServer.h"
#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"
#include "testing/WaitUntil.h"
#include "testing/XScreen.h"

// Last: its macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using foundation::Value;
using ::testing::HasSubstr;

double realtimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

std::string operationOf(const Value& transaction) {
  return (*transaction.dictionary())["contexts"]["trace"]["op"].asString().value_or("");
}

/// The spans of `transaction` whose operation is `operation`, by description.
std::map<std::string, Value> spansWithOperation(const Value& transaction, const std::string& operation) {
  std::map<std::string, Value> spans;
  const auto* list = (*transaction.dictionary())["spans"].array();
  if (!list) return spans;
  for (const auto& span : *list) {
    if (!span.dictionary()) continue;
    const auto& fields = *span.dictionary();
    if (fields["op"].asString() == operation) spans.emplace(fields["description"].asString().value_or(""), span);
  }
  return spans;
}

double number(const Value& value) { return value.asDouble().value_or(-1); }

class FendrelAppWindowTests : public ::testing::Test {
 protected:
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      testing_support::finishProgram(child_, work_.path());
    }
  }

  testing_support::TemporaryFolder root_{"fendrel-app-window"};
  testing_support::TemporaryFolder work_{"fendrel-app-window-run"};
  pid_t child_ = -1;
};

TEST_F(FendrelAppWindowTests, FirstWindowOnScreenEndsOneColdStartSentWithTheFirstScreenLoad) {
  testing_support::XScreen screen;
  FENDREL_SKIP_WITHOUT_DISPLAY(screen.ok());
  testing_support::IngestionServer server;
  ASSERT_NE(server.port(), 0);
  const auto environment = testing_support::environmentWith(
      {{"FENDREL_DEVICE_ROOT", root_.path()},
       {"FENDREL_DSN", server.dsn("0123456789abcdef0123456789abcdef", "/42")},
       {"FENDREL_TRACES", "1"},
       {"FENDREL_CONFIG_BASES", "http://127.0.0.1:9/"},
       {"FENDREL_ANALYTICS_ENDPOINT", "http://127.0.0.1:9/"}});
  child_ = testing_support::startProgram({FENDREL_APP_BINARY}, environment, work_.path());
  ASSERT_GT(child_, 0);
  // Computed apart from the app: the kernel's record of the child's start.
  const double kernelStart = testing_support::processStartTime(child_);
  ASSERT_GT(kernelStart, 0);
  // The window's first appearance, bracketed in wall time: the last look at the display that found
  // no window mapped yet, and the look that found it. Each look is a round trip to the X server,
  // whose answer comes after every event it sent before: a map not seen by then came after the
  // look began.
  double notMappedAt = realtimeNow();
  double mappedAt = 0;
  ASSERT_TRUE(screen.waitFor([&] {
    const double look = realtimeNow();
    screen.sync();
    if (screen.nextMappedWindow(0)) {
      mappedAt = realtimeNow();
      return true;
    }
    notMappedAt = look;
    return false;
  })) << "the app's window never came onto the screen";

  // The first screen load goes out once the screen has appeared; wait for it.
  ASSERT_TRUE(testing_support::waitUntil([&] {
    for (const auto& transaction : fendrel::test_support::ingestedTransactions(server.requests()))
      if (operationOf(transaction) == "ui.load") return true;
    return false;
  })) << server.requests().size() << " requests, none a \"ui.load\" transaction";

  // The app ends in order, as when its window is closed; what it still had to send goes before it exits.
  ::kill(child_, SIGTERM);
  const auto run = testing_support::finishProgram(child_, work_.path());
  child_ = -1;
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_THAT(run.err, HasSubstr("fendrel-app: ending on SIGTERM"));

  const auto sent = fendrel::test_support::ingestedTransactions(server.requests());
  const auto first = std::find_if(sent.begin(), sent.end(), [](const Value& t) { return operationOf(t) == "ui.load"; });
  ASSERT_NE(first, sent.end());
  const auto& fields = *first->dictionary();
  const auto spans = spansWithOperation(*first, "app.start.cold");
  ASSERT_EQ(spans.count("Cold Start"), 1u) << "the first \"ui.load\" transaction has no cold start; sent: " << [&] {
    std::string names;
    for (const auto& transaction : sent) {
      names += (*transaction.dictionary())["transaction"].asString().value_or("?") + " (" + operationOf(transaction) +
               (spansWithOperation(transaction, "app.start.cold").empty() ? ") " : ", with the app start) ");
    }
    return names;
  }();
  const auto& coldStart = *spans.at("Cold Start").dictionary();
  const double start = number(coldStart["start_timestamp"]);
  const double end = number(coldStart["timestamp"]);
  const double duration = number(fields["measurements"]["app_start_cold"]["value"]) / 1000.0;

  // From the kernel's start of the process to the window's first appearance: the app hears of the
  // map from the X server as this test does, so its end comes after the last look that saw no map.
  // How much later depends on how soon a loaded machine lets the app read the news; a start that
  // ended at a later event (the screen's content, its load) ends later still.
  EXPECT_NEAR(start, kernelStart, 0.05);
  EXPECT_NEAR(duration, end - start, 0.001);
  EXPECT_GE(end, notMappedAt) << "the start ended before the window came onto the screen";
  EXPECT_LE(end, mappedAt + 10) << "the start ended long after the window came onto the screen";
  EXPECT_NEAR(number(fields["start_timestamp"]), start, 0.001) << "the transaction starts with the app";
  EXPECT_EQ(fields["contexts"]["app"]["start_type"].asString(), "cold");
  for (const char* phase : {"Pre Runtime Init", "Runtime Init to Pre Main Initializers", "UIKit and Application Init",
                            "Initial Frame Render"}) {
    ASSERT_EQ(spans.count(phase), 1u) << phase;
    const auto& span = *spans.at(phase).dictionary();
    EXPECT_LE(start - 0.001, number(span["start_timestamp"])) << phase;
    EXPECT_LE(number(span["timestamp"]), end + 0.001) << phase;
  }

  // The start goes out once: no other transaction carries it.
  int carrying = 0;
  for (const auto& transaction : sent) {
    if (!spansWithOperation(transaction, "app.start.cold").empty() ||
        !(*transaction.dictionary())["measurements"]["app_start_cold"].isNull())
      ++carrying;
  }
  EXPECT_EQ(carrying, 1);
}

/// The loopback host of one list, "first", whose rule file can be held back until released: the
/// app's first start switches it on while it downloads.
class ListHost {
 public:
  ListHost()
      : server_([this](httplib::Server& server) {
          server.Get("/.*", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
          });
        }) {}
  ~ListHost() { release(); }

  std::string url() const { return server_.url("/"); }
  /// The rule file's answer waits for release().
  void holdTheList() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  /// Whether a path ending in `file` was asked for (paths are relative to the configuration's).
  bool wasAsked(const std::string& file) const {
    std::lock_guard lock(mutex_);
    return std::any_of(asked_.begin(), asked_.end(), [&](const auto& path) { return path.ends_with(file); });
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    asked_.insert(request.path);
    if (request.path.ends_with("config1.7.json")) {
      response.set_content(R"({"cloudConfig": {"analyticsEnabled": false}, "apps": [], "lists": [
        {"objectId": "first", "name": "First", "desc": "one rule", "num": 1, "count": 1, "modifiedAt": 1700000000,
         "iconUrl": "icons/first.png", "attachmentUrl": "lists/first.json"}]})",
                           "application/json");
    } else if (request.path.ends_with("lists/first.json")) {
      released_.wait_for(lock, std::chrono::seconds(120), [this] { return !held_; });
      response.set_content(R"([{"trigger":{"url-filter":"first\\.example"},"action":{"type":"block"}}])",
                           "application/json");
    } else {
      response.status = 404;
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> asked_;
  bool held_ = false;
  testing_support::LoopbackServer server_;
};

class FendrelAppWindowEndTests : public FendrelAppWindowTests {
 protected:
  void start() {
    ASSERT_NE(ingestion_.port(), 0);
    const auto environment = testing_support::environmentWith(
        {{"FENDREL_DEVICE_ROOT", root_.path()},
         {"FENDREL_DSN", ingestion_.dsn("0123456789abcdef0123456789abcdef", "/42")},
         {"FENDREL_TRACES", "1"},
         {"FENDREL_CONFIG_BASES", host_.url()},
         {"FENDREL_NO_SHUFFLE", "1"},
         {"FENDREL_ANALYTICS_ENDPOINT", host_.url() + "track/"},
         // Synthetic X events arrive as core events, which GDK reads only when told to.
         {"GDK_CORE_DEVICE_EVENTS", "1"}});
    child_ = testing_support::startProgram({FENDREL_APP_BINARY}, environment, work_.path());
    ASSERT_GT(child_, 0);
  }
  std::string settingsPath() const {
    return root_.path() + "/containers/group.com.morvit.Fendrel/Library/Preferences/group.com.morvit.Fendrel.plist";
  }
  std::vector<std::string> stored(const std::string& key) const {
    std::vector<std::string> values;
    if (auto array = foundation::UserDefaults(settingsPath()).array(key)) {
      for (const auto& value : *array)
        values.push_back(value.asString().value_or(value["url"].asString().value_or("?")));
    }
    return values;
  }
  /// Whether a screen of this controller class was shown: its "ui.load" transaction was sent.
  bool shown(const std::string& controller) const {
    for (const auto& transaction : fendrel::test_support::ingestedTransactions(ingestion_.requests()))
      if ((*transaction.dictionary())["transaction"].asString() == controller) return true;
    return false;
  }
  bool ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, child_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child_;
  }
  /// How bright the window shows the screen's bottom middle (its green channel), where the entry
  /// screen has nothing but its background; none while the window cannot be read.
  std::optional<unsigned> bottomBrightness(testing_support::XScreen& screen) const {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(screen.display(), screen.window(), &attributes) == 0) return std::nullopt;
    XImage* image = XGetImage(screen.display(), screen.window(), attributes.width / 2, attributes.height - 20, 1, 1,
                              AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const unsigned green = (XGetPixel(image, 0, 0) >> 8) & 0xff;
    XDestroyImage(image);
    return green;
  }
  /// Waits until a question dims the window (`dimmed`), or until the window shows plain again;
  /// whether it did before the app ended.
  bool waitForQuestion(testing_support::XScreen& screen, bool dimmed) const {
    auto looks = [&] {
      const auto brightness = bottomBrightness(screen);
      return brightness && (dimmed ? *brightness < 0xc0 : *brightness > 0xe8);
    };
    return testing_support::waitUntil([&] { return ended() || looks(); }, 30) && !ended() && looks();
  }

  testing_support::IngestionServer ingestion_;
  ListHost host_;
};

TEST_F(FendrelAppWindowEndTests, ClosingOnATypedRuleAsksAsEscapeDoesByTheCloseButtonCtrlWAndCtrlQ) {
  testing_support::XScreen screen;
  FENDREL_SKIP_WITHOUT_DISPLAY(screen.ok());
  std::filesystem::create_directories(std::filesystem::path(settingsPath()).parent_path());
  ASSERT_TRUE(foundation::UserDefaults(settingsPath()).setBool("tutorialShown", true).ok());
  start();
  ASSERT_TRUE(screen.waitForWindow()) << "the app's window never came onto the screen";
  screen.focus();
  // The list's row asks for its icon once the table shows the catalogue.
  ASSERT_TRUE(testing_support::waitUntil([&] { return host_.wasAsked("/icons/first.png"); }))
      << "the main screen never showed the catalogue";
  // Shift-Tab brings the keyboard to the table; Home selects the list's row, Down the whitelist's,
  // and Return opens it. Its bar's second item adds a rule, whose field takes the typing.
  screen.key(XK_Tab, true);
  for (auto key : {XK_Home, XK_Down, XK_Return}) screen.key(key);
  ASSERT_TRUE(testing_support::waitUntil([&] { return shown("Fendrel.WhitelistViewController"); }))
      << "the whitelist did not open";
  for (auto key : {XK_Tab, XK_Tab, XK_space}) screen.key(key);
  ASSERT_TRUE(testing_support::waitUntil([&] { return shown("Fendrel.WhitelistEntryViewController"); }))
      << "the rule's screen did not open";
  for (auto key : {XK_k, XK_e, XK_p, XK_t, XK_period, XK_o, XK_r, XK_g}) screen.key(key);

  // Each way of closing asks, over a dimmed window; Escape keeps editing, with the window and the
  // text (the next close asks again: a screen with nothing typed would close at once).
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"close button", [&] { screen.close(); }},
      {"Ctrl+W", [&] { screen.controlKey(XK_w); }},
      {"Ctrl+Q", [&] { screen.controlKey(XK_q); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.close();
    ASSERT_TRUE(waitForQuestion(screen, true)) << "closing asked nothing" << (ended() ? "; the app ended" : "");
    screen.key(XK_Escape);
    ASSERT_TRUE(waitForQuestion(screen, false)) << "Keep Editing did not keep the window";
  }
  // Asked once more, its second choice, Discard, closes the window with nothing stored.
  screen.controlKey(XK_w);
  ASSERT_TRUE(waitForQuestion(screen, true));
  for (auto key : {XK_Down, XK_Down, XK_Return}) screen.key(key);
  ASSERT_TRUE(testing_support::waitUntil([&] { return ended(); })) << "Discard did not close the window";
  const auto run = testing_support::finishProgram(child_, work_.path());
  child_ = -1;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(stored("whitelist"), std::vector<std::string>{});
}

TEST_F(FendrelAppWindowEndTests, AFirstStartClosedWhileItsListDownloadsFinishesTheDownloadAndAppliesIt) {
  testing_support::XScreen screen;
  FENDREL_SKIP_WITHOUT_DISPLAY(screen.ok());
  host_.holdTheList();
  start();
  ASSERT_TRUE(screen.waitForWindow()) << "the app's window never came onto the screen";
  // The first start switches the list on and downloads it; the host holds the file back.
  ASSERT_TRUE(testing_support::waitUntil([&] { return host_.wasAsked("/lists/first.json"); }))
      << "the list's download never started";
  screen.close();
  const std::string waiting = "fendrel-app: finishing the download of the list 'first', switched on";
  ASSERT_TRUE(testing_support::waitUntil(
      testing_support::FilesIn{{work_.path()}},
      [&] { return ended() || testing_support::readText(work_.path() + "/stderr").find(waiting) != std::string::npos; }));
  host_.release();
  ASSERT_TRUE(testing_support::waitUntil([&] { return ended(); }, 120)) << "the app did not end";
  const auto run = testing_support::finishProgram(child_, work_.path());
  child_ = -1;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr(waiting));
  EXPECT_THAT(run.err, HasSubstr("fendrel-app: finishing the compilation of the rules and the browser's reload"));
  EXPECT_EQ(stored("extConfigCompiledIDs"), std::vector<std::string>{"first"}) << "the browser did not get the list";
}

}  // namespace
