// A program that starts the reporter with screenshots and the view hierarchy attached, shows a
// window with text, and then does what its first argument says:
//   attachment_child <crash|hang|start> <DSN>
// "crash": the main thread draws the window without pause while a worker thread throws an
// exception nobody catches (the process dies by SIGABRT). "hang": the main thread stops answering
// for ever once it has drawn; the test kills it. "start": starts, sends what is stored, exits 0.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "dozidi-cocoa/Sources/Dozidi/AppHangs/DozidiANRTrackingIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashIntegration.h"
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/Window.h"

namespace {

std::atomic<bool> g_drawing{false};

__attribute__((noinline)) void attachment_child_throw() { throw std::runtime_error("thrown by a worker"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <crash|hang|start> <DSN>\n", argv[0]);
    return 2;
  }
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const std::string mode = argv[1];
  const std::string dsn = argv[2];
  DozidiCrashIntegration::registerWithSDK();
  DozidiANRTrackingIntegration::registerWithSDK();
  DozidiSDK::startWithConfigureOptions([&](DozidiOptions& options) {
    options.setDsn(dsn);
    options.debug = true;
    options.attachScreenshot = true;
    options.attachViewHierarchy = true;
    options.enableAppHangTracking = mode == "hang";
    options.appHangTimeoutInterval = 0.5;
    options.setIntegrations({"DozidiCrashIntegration", "DozidiANRTrackingIntegration", "DozidiScreenshotIntegration",
                             "DozidiViewHierarchyIntegration"});
  });
  if (mode == "start") {
    DozidiSDK::flush(10);
    return 0;
  }

  auto window = uikit::UIWindow::create({0, 0, 320, 200});
  window->setBackgroundColor(uikit::UIColor{1, 1, 1, 1});
  auto label = std::make_shared<uikit::UILabel>();
  label->setFrame({10, 10, 300, 180});
  label->setNumberOfLines(0);
  label->setText(std::string(400, 'W'));
  window->addSubview(label);
  window->setVisible(true);

  if (mode == "crash") {
    std::thread([] {
      while (!g_drawing.load()) std::this_thread::yield();
      attachment_child_throw();
    }).detach();
    for (;;) {
      (void)uikit::Renderer::renderView(*window, 1);
      g_drawing.store(true);
    }
  }
  if (mode == "hang") {
    (void)uikit::Renderer::renderView(*window, 1);
    // The main queue gets to answer the watchdog at least once, then never again.
    dispatch::runMainLoopUntil([] { return false; }, 0.2);
    for (;;) pause();
  }
  return 3;
}
