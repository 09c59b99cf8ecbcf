// Runs `fendrel-browser open` in a window on the display against a loopback server: the page is
// shown with the rules of the enabled extension applied, so the resource they block is never
// asked for; a page that cannot load shows WebKit's error; Escape closes the window. Pictures
// land in the build folder's screenshots/ as page-window-*.png. Needs a display (xvfb-run).

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <utility>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"
#include "testing/WaitUntil.h"
#include "testing/XScreen.h"

namespace {

using testing_support::FilesIn;
using testing_support::waitUntil;

constexpr double kBound = 20;  // seconds any one step may take on a loaded machine
constexpr const char* kExtension = "org.example.blocker";

/// Records the paths asked for, and serves a page with one allowed and one blocked image.
struct Site {
  std::mutex mutex;
  std::set<std::string> asked;
  testing_support::LoopbackServer server{[this](httplib::Server& s) {
    s.Get("/.*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        asked.insert(request.path);
      }
      if (request.path == "/learn-more") {
        response.set_content(
            "<html><body style='background:#e8f0ff;font:20px sans-serif'><h1>Learn more</h1>"
            "<img src='/allowed.png' width=40 height=40><img src='/ads.example/banner.png' width=40 height=40>"
            "</body></html>",
            "text/html");
        return;
      }
      // A green pixel, drawn as a square: the allowed image shows, the blocked one stays empty.
      static const std::string kGreenPixel(
          "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
          "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x50\x58\xe0\x00\x00\x01\xe4"
          "\x01\x01\x0e\x5d\xdc\x39\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
          69);
      response.set_content(kGreenPixel, "image/png");
    });
  }};
  bool wasAsked(const std::string& path) {
    std::lock_guard lock(mutex);
    return asked.count(path) > 0;
  }
};

class BrowserPageWindowTests : public ::testing::Test {
 protected:
  void SetUp() override {
    FENDREL_SKIP_WITHOUT_DISPLAY(screen_.ok());
    gdk_init(nullptr, nullptr);
    // The browser applies the rules of an enabled extension that blocks "ads.example", on a device
    // root of the test's own (the tool uses an existing one only).
    std::filesystem::create_directories(folder_.file("root"));
    std::filesystem::create_directories(folder_.file("bundle"));
    std::ofstream(folder_.file("bundle/Info.json")) << R"({"CFBundleIdentifier": "org.example.blocker"})";
    std::ofstream(folder_.file("bundle/rules.json"))
        << R"([{"trigger":{"url-filter":"ads\\.example"},"action":{"type":"block"}}])";
    for (std::vector<std::string> args : {std::vector<std::string>{"install", kExtension, FENDREL_TEST_PLUGIN,
                                                                   folder_.file("bundle")},
                                          {"set-enabled", kExtension, "on"},
                                          {"reload", kExtension}}) {
      auto run = tool(args);
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  std::map<std::string, std::string> environment() const {
    return testing_support::environmentWith(
        {{"FENDREL_DEVICE_ROOT", folder_.file("root")}, {"FENDREL_EXTENSION_HOST", FENDREL_TEST_EXTENSION_HOST}});
  }
  testing_support::ProgramRun tool(std::vector<std::string> args) const {
    args.insert(args.begin(), FENDREL_BROWSER_TOOL);
    return testing_support::runProgram(args, environment(), folder_.path());
  }

  /// The whole screen, written as page-window-<name>.png into the build folder.
  static void shot(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, 420, 700);
    ASSERT_TRUE(picture);
    std::filesystem::create_directories(FENDREL_SCREENSHOT_DIR);
    const std::string path = std::string(FENDREL_SCREENSHOT_DIR) + "/page-window-" + name + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
  }

  testing_support::TemporaryFolder folder_{"fendrel-page-window"};
  testing_support::XScreen screen_;
};

TEST_F(BrowserPageWindowTests, PageShowsWithTheAppliedRulesAndFailuresShowWebKitsError) {
  Site site;
  struct Case {
    const char* name;
    std::string address;
    std::string shownWhen;  // what the tool says once the page is on the screen
    int status;
  };
  const std::string loaded = site.server.url("/learn-more");
  // An address where a server was and nothing listens any more.
  const std::string unreachable = testing_support::LoopbackServer([](httplib::Server&) {}).url("/learn-more");
  const Case cases[] = {
      {"loaded", loaded, "loaded " + loaded, 0},
      {"unreachable", unreachable, "cannot load " + unreachable + ": Could not connect", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = folder_.file(c.name);
    std::filesystem::create_directories(work);
    const pid_t pid = testing_support::startProgram({FENDREL_BROWSER_TOOL, "open", c.address}, environment(), work);
    ASSERT_GT(pid, 0);
    const bool shown = waitUntil(FilesIn{{work}}, [&] {
      return (testing_support::readText(work + "/stdout") + testing_support::readText(work + "/stderr"))
                 .find(c.shownWhen) != std::string::npos;
    }, kBound);
    testing_support::XScreen::WindowId window = 0;
    EXPECT_TRUE(screen_.waitFor([&] { return (window = screen_.windowTitled(c.address)) != 0; }, kBound)) << "no window";
    if (shown && window) {
      // The page's own drawing has no event to wait for: the first frame is given a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      shot(c.name);
      screen_.focus(window);
      screen_.key(XK_Escape);
    } else {
      ::kill(pid, SIGTERM);
    }
    auto run = testing_support::finishProgram(pid, work);
    EXPECT_TRUE(shown) << run.out << run.err;
    EXPECT_EQ(run.status, c.status) << run.err;
    // The page engine took the signal it was given without a word in this or its own processes.
    EXPECT_EQ(run.err.find("invalid option"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.rfind("showing " + c.address + " with the rules of: " + std::string(kExtension) + "\n", 0), 0u)
        << run.out;
  }
  EXPECT_TRUE(site.wasAsked("/learn-more"));
  EXPECT_TRUE(site.wasAsked("/allowed.png")) << "the page's allowed image was not asked for";
  EXPECT_FALSE(site.wasAsked("/ads.example/banner.png")) << "the blocked image was asked for";
}

/// Every file under `folder`, as paths relative to it.
std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    found.push_back(std::filesystem::relative(it->path(), folder).string());
  }
  return found;
}

TEST_F(BrowserPageWindowTests, AnEndSignalClosesTheWindowAndWebKitKeepsItsFilesUnderTheDeviceRoot) {
  Site site;
  const std::string address = site.server.url("/learn-more");
  for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
    SCOPED_TRACE(status);
    // A home of its own, with the data and cache folders WebKit would otherwise choose inside
    // it; and what a desktop session has besides (a runtime folder and a session bus address), so
    // that the settings and bus libraries keep their own files where a session keeps them.
    const std::string home = folder_.file("home-" + std::to_string(status));
    const std::string work = folder_.file("work-" + std::to_string(status));
    const std::string runtime = folder_.file("runtime-" + std::to_string(status));
    for (const auto& folder : {home, work, runtime}) std::filesystem::create_directories(folder);
    auto environment = this->environment();
    environment["HOME"] = home;
    environment["XDG_DATA_HOME"] = home + "/.local/share";
    environment["XDG_CACHE_HOME"] = home + "/.cache";
    environment["XDG_CONFIG_HOME"] = home + "/.config";
    environment["XDG_RUNTIME_DIR"] = runtime;
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + runtime + "/bus";
    const pid_t pid = testing_support::startProgram({FENDREL_BROWSER_TOOL, "open", address}, environment, work);
    ASSERT_GT(pid, 0);
    const bool loaded = waitUntil(
        FilesIn{{work}}, [&] { return testing_support::readText(work + "/stdout").find("loaded ") != std::string::npos; },
        kBound);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(screen_.waitFor([&] { return screen_.windowTitled(address) != 0; }, kBound)) << "no window";
    ::kill(pid, signal);
    auto run = testing_support::finishProgram(pid, work);
    EXPECT_EQ(run.status, status) << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    EXPECT_EQ(screen_.windowTitled(address), 0u) << "the window stayed";
    // The graphics driver opens its shader cache (Mesa's, shared by every program that draws with
    // OpenGL) when WebKit sets up drawing; it is no file of WebKit's or of the device's.
    std::vector<std::string> written = filesUnder(home);
    std::erase_if(written, [](const std::string& path) {
      return path == ".cache" || path.starts_with(".cache/mesa_shader_cache");
    });
    EXPECT_EQ(written, std::vector<std::string>{}) << "written under the home folder";
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder_.file("root/browser/website-cache")) ||
              std::filesystem::is_directory(folder_.file("root/browser/website-data")))
      << "WebKit kept nothing under the device root";
}

TEST_F(BrowserPageWindowTests, ANameWithoutASchemeIsOpenedAsHttps) {
  // Nothing listens at port 1: what counts is the address the name was read as.
  const std::string work = folder_.file("bare-name");
  std::filesystem::create_directories(work);
  const pid_t pid = testing_support::startProgram({FENDREL_BROWSER_TOOL, "open", "127.0.0.1:1/page"}, environment(), work);
  ASSERT_GT(pid, 0);
  const std::string showing = "showing https://127.0.0.1:1/page with the rules of: " + std::string(kExtension);
  const bool shown = waitUntil(
      FilesIn{{work}}, [&] { return testing_support::readText(work + "/stdout").find(showing) != std::string::npos; },
      kBound);
  ::kill(pid, SIGTERM);
  auto run = testing_support::finishProgram(pid, work);
  EXPECT_TRUE(shown) << run.out << run.err;
  EXPECT_EQ(run.status, 143) << run.err;
}

TEST_F(BrowserPageWindowTests, RefusesAddressesItDoesNotShow) {
  for (const std::string address : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not an address"}) {
    SCOPED_TRACE(address);
    auto run = tool({"open", address});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("only http and https addresses are shown"), std::string::npos) << run.err;
  }
}

}  // namespace
