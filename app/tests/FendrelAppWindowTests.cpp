// fendrel-app in its desktop window, as a child process with traces on, against the loopback
// ingestion server: the app's start is measured from the kernel's start of the process to its
// window's first appearance on the screen, and goes out once, with the first "ui.load"
// transaction. Needs a display (xvfb-run).

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/tests/IngestedTransactions.h"
#include "platform/foundation/JSONSerialization.h"
#include "testing/IngestionServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"
#include "testing/WaitUntil.h"
#include "testing/XScreen.h"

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

}  // namespace
