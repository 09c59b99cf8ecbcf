// fendrel-app in its desktop window, as a child process against the loopback ingestion server: the
// launch ends active, the window's focus makes it active and inactive, hiding the window sends the
// app to the background and showing it brings it back; a kill of the window in the foreground is
// one out-of-memory end at the next start, a kill in the background none. The window is driven
// from outside, through the display, as a window manager or the user would. Needs a display
// (xvfb-run). A crash of the window with screenshots and view hierarchies on is delivered with both.

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <optional>
#include <string>

#include "app/tests/LifecycleRuns.h"
#include "platform/foundation/NeverDestroyed.h"
#include "testing/TemporaryFolder.h"
#include "testing/XScreen.h"

// Last: its macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using fendrel::test_support::activeAppStates;
using fendrel::test_support::eventsOfType;
using fendrel::test_support::exceptionType;
using fendrel::test_support::ingestedEventsWithAttachments;
using fendrel::test_support::FilesIn;
using fendrel::test_support::waitUntil;

/// Whether `window` shows anything but black at its middle and near its top.
bool drawn(testing_support::XScreen& screen, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(screen.display(), window, &attributes) == 0) return false;
  bool seen = false;
  for (const int y : {attributes.height / 2, 30}) {
    XImage* image = XGetImage(screen.display(), window, attributes.width / 2, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) continue;
    seen = seen || XGetPixel(image, 0, 0) != 0;
    XDestroyImage(image);
  }
  return seen;
}

/// A small window of the test's own, mapped: somewhere else for the focus to go.
Window otherWindow(testing_support::XScreen& screen) {
  Display* display = screen.display();
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 40, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);
  screen.nextMappedWindow(10);
  return window;
}

/// One connection for every case: the display server would otherwise reset between them.
testing_support::XScreen& desktop() {
  static foundation::NeverDestroyed<testing_support::XScreen> shared;
  return *shared;
}

class AppLifecycleWindowTests : public ::testing::Test {
 protected:
  void SetUp() override {
    FENDREL_SKIP_WITHOUT_DISPLAY(desktop_.ok());
    desktop_.forgetEarlierWindows();
  }
  void TearDown() override {
    if (app_ > 0) end(SIGKILL);
  }
  std::map<std::string, std::string> environment() const {
    return testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root_.path()},
                                             {"FENDREL_DSN", server_.dsn("0123456789abcdef0123456789abcdef", "/42")},
                                             {"FENDREL_CONFIG_BASES", "http://127.0.0.1:9/"},
                                             {"FENDREL_ANALYTICS_ENDPOINT", "http://127.0.0.1:9/"}});
  }
  /// Starts the app in its window, in `env` (environment() by default); the window, once it is on
  /// the screen.
  std::optional<Window> startApp(std::optional<std::map<std::string, std::string>> env = std::nullopt) {
    app_ = testing_support::startProgram({FENDREL_APP_BINARY}, env ? *env : environment(), work_.path());
    if (app_ <= 0) return std::nullopt;
    return desktop_.nextMappedWindow(60);
  }
  int end(int signal) {
    ::kill(app_, signal);
    const int status = testing_support::finishProgram(app_, work_.path()).status;
    app_ = -1;
    return status;
  }
  bool becomes(int active) {
    return waitUntil(FilesIn{{root_.path()}}, [&] { return activeAppStates(root_.path()) == active; }, 30);
  }

  testing_support::XScreen& desktop_ = desktop();
  testing_support::TemporaryFolder root_{"app-lifecycle-window"};
  testing_support::TemporaryFolder work_{"app-lifecycle-window-run"};
  testing_support::IngestionServer server_;
  pid_t app_ = -1;
};

TEST_F(AppLifecycleWindowTests, KillOfTheWindowInTheForegroundIsOneOutOfMemoryEnd) {
  const auto window = startApp();
  ASSERT_TRUE(window) << "the app's window never came onto the screen";
  desktop_.focus(*window);
  ASSERT_TRUE(becomes(1)) << "the app never became active";
  ASSERT_EQ(end(SIGKILL), 128 + SIGKILL);

  // The next start, headless, judges the window's run and finds one out-of-memory end.
  app_ = testing_support::startProgram({FENDREL_APP_BINARY, "--headless"}, environment(), work_.path());
  ASSERT_TRUE(waitUntil([&] { return eventsOfType(server_.requests(), "OutOfMemory").size() == 1; }, 30));
  ASSERT_EQ(end(SIGINT), 130);
  EXPECT_EQ(eventsOfType(server_.requests(), "OutOfMemory").size(), 1u);
}

TEST_F(AppLifecycleWindowTests, FocusAndVisibilityMoveTheStateAndAKillInTheBackgroundIsNone) {
  const auto window = startApp();
  ASSERT_TRUE(window) << "the app's window never came onto the screen";
  desktop_.focus(*window);
  ASSERT_TRUE(becomes(1));

  // Another window takes the focus: inactive; the app's window takes it back: active.
  const Window other = otherWindow(desktop_);
  desktop_.focus(other);
  EXPECT_TRUE(becomes(0)) << "losing the focus left the app active";
  desktop_.focus(*window);
  EXPECT_TRUE(becomes(1)) << "the focus did not make the app active again";

  // Hidden: the background; shown and focused again: active.
  desktop_.hide(*window);
  EXPECT_TRUE(becomes(0)) << "hiding the window left the app active";
  desktop_.show(*window);
  desktop_.focus(*window);
  EXPECT_TRUE(becomes(1)) << "the window shown again did not make the app active";

  // Killed while hidden: no out-of-memory end.
  desktop_.hide(*window);
  ASSERT_TRUE(becomes(0));
  ASSERT_EQ(end(SIGKILL), 128 + SIGKILL);
  app_ = testing_support::startProgram({FENDREL_APP_BINARY, "--headless"}, environment(), work_.path());
  // The next start is judged once its own run is active: by then its check has run.
  ASSERT_TRUE(becomes(1));
  ASSERT_EQ(end(SIGINT), 130);
  EXPECT_TRUE(eventsOfType(server_.requests(), "OutOfMemory").empty());
}

TEST_F(AppLifecycleWindowTests, ASegmentationFaultOfTheWindowSendsItsScreenshotAndViewTreeWithTheCrash) {
  XWindowAttributes shown{};
  std::map<std::string, std::string> files;
  // The capture has a second to draw the window in its forked copy; on a machine too busy for
  // that, the crash carries a note that they were left out instead, and the test crashes once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::size_t before = server_.requests().size();
    // The app with screenshots and view hierarchies on, and the crash trigger waiting inside it.
    const std::string fifo = work_.file("crash" + std::to_string(attempt) + ".fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto env = environment();
    env["FENDREL_TEST_ATTACHMENTS"] = "1";
    env["LD_PRELOAD"] = FENDREL_CRASH_TRIGGER;
    env["FENDREL_TEST_CRASH"] = "null";
    env["FENDREL_TEST_CRASH_FIFO"] = fifo;
    const auto window = startApp(env);
    ASSERT_TRUE(window) << "the app's window never came onto the screen";
    desktop_.focus(*window);
    ASSERT_TRUE(becomes(1)) << "the app never became active";
    ASSERT_NE(XGetWindowAttributes(desktop_.display(), *window, &shown), 0);

    // The crash comes once the window shows the app's screen, which is what its picture is of.
    ASSERT_TRUE(waitUntil([&] { return drawn(desktop_, *window); }, 30)) << "the window never showed the app";
    const int trigger = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(trigger, 0) << "the crash trigger is not waiting";
    ::close(trigger);
    const int status = testing_support::finishProgram(app_, work_.path()).status;
    app_ = -1;
    ASSERT_EQ(status, 128 + SIGSEGV);

    // The next start delivers the crash with the files made while it was recorded.
    app_ = testing_support::startProgram({FENDREL_APP_BINARY, "--headless"}, environment(), work_.path());
    const auto crashes = [&] {
      const auto requests = server_.requests();
      const std::vector<testing_support::IngestionRequest> after(
          requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
      std::vector<fendrel::test_support::IngestedEvent> found;
      for (auto& sent : ingestedEventsWithAttachments(after))
        if (exceptionType(sent.event) == "SIGSEGV") found.push_back(std::move(sent));
      return found;
    };
    ASSERT_TRUE(waitUntil([&] { return !crashes().empty(); }, 30));
    ASSERT_EQ(end(SIGINT), 130);
    const auto sent = crashes();
    ASSERT_EQ(sent.size(), 1u);
    files = std::map<std::string, std::string>(sent[0].attachments.begin(), sent[0].attachments.end());
    // The crash's note of what it left out and why: a capture that failed is a fault; one that ran
    // out of its time on a busy machine is told, and the test crashes once more.
    const auto note = files.find("attachments-left-out.txt");
    if (note == files.end()) break;
    const std::string& leftOut = note->second;
    std::istringstream noteLines(leftOut);
    for (std::string line; std::getline(noteLines, line);) {
      ASSERT_TRUE(line.ends_with(": not made within the crash's time bound")) << "the crash left attachments out: " << leftOut;
    }
    std::cout << "[ NOTE     ] attempt " << attempt << " left attachments out: " << leftOut << std::flush;
  }
  ASSERT_FALSE(files.contains("attachments-left-out.txt")) << files["attachments-left-out.txt"];
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  ASSERT_EQ(names, (std::vector<std::string>{"screenshot.png", "view-hierarchy-0.txt"}));

  // A PNG of the window's size: its header's width and height, big-endian, at bytes 16 and 20.
  const std::string& png = files["screenshot.png"];
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const auto bigEndian = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(bigEndian(16), shown.width);
  EXPECT_EQ(bigEndian(20), shown.height);
  // The window's tree: the window first, at depth 0, then its views a level deeper each.
  const std::string& tree = files["view-hierarchy-0.txt"];
  EXPECT_NE(tree.find("Window"), std::string::npos) << tree;
  EXPECT_NE(tree.find("\n   | "), std::string::npos) << tree;
  EXPECT_EQ(tree.rfind("   | ", 0), std::string::npos) << tree;
}

}  // namespace
