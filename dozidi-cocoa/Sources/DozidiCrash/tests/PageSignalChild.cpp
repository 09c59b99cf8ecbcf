// A program with the recorder installed that shows a web page in the browser's page window (which
// starts WebKit's script engine in the program), then is sent SIGUSR1, which ends it.
// Usage: crash_page_signal_child <base folder>; exits 3 when it cannot show a page (no display).
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"
#include "platform/browser/WebPageWindow.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <base folder>\n", argv[0]);
    return 2;
  }
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const std::string folder = argv[1];
  const std::shared_ptr<DozidiCrash> crash = DozidiCrash::initWithBasePath(folder);
  if (!crash || !crash->install()) return 4;
  if (!gtk_init_check(nullptr, nullptr)) return 3;
  // Nothing listens there: WebKit shows its error page, which is a page all the same.
  auto page = browser::WebPageWindow::open("http://127.0.0.1:9/learn-more", folder + "/browser", [] {}, {});
  if (!page.ok()) {
    std::fprintf(stderr, "%s\n", page.error().localizedDescription().c_str());
    return 5;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((*page)->pageState() != browser::WebPageWindow::PageState::Failed &&
         (*page)->pageState() != browser::WebPageWindow::PageState::Loaded &&
         std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  std::puts("page shown");
  std::fflush(stdout);
  ::kill(::getpid(), SIGUSR1);
  // The signal ends the program; the main loop goes on should it not.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return 6;
}
