// The page window over an app window of the test's own, on the display (xvfb-run): it lives
// through GTK destroying it with the window it stands above, and goes without a toolkit warning.

#include "platform/browser/WebPageWindow.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/TemporaryFolder.h"
#include "testing/XScreen.h"

namespace browser {
namespace {

/// The warnings and critical messages GLib, GObject and GTK log while it lives.
class ToolkitWarnings {
 public:
  ToolkitWarnings() { previous_ = g_log_set_default_handler(&ToolkitWarnings::record, this); }
  ~ToolkitWarnings() { g_log_set_default_handler(previous_, nullptr); }
  ToolkitWarnings(const ToolkitWarnings&) = delete;
  ToolkitWarnings& operator=(const ToolkitWarnings&) = delete;
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  static void record(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
      static_cast<ToolkitWarnings*>(data)->messages_.push_back(std::string(domain ? domain : "") + ": " +
                                                               (message ? message : ""));
    }
  }
  GLogFunc previous_ = nullptr;
  std::vector<std::string> messages_;
};

void runPendingToolkitWork() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(WebPageWindowTests, OutlivesTheAppWindowGTKDestroysItWith) {
  FENDREL_SKIP_WITHOUT_DISPLAY(gtk_init_check(nullptr, nullptr));
  testing_support::TemporaryFolder browserFolder("fendrel-page-window");
  GtkWidget* appWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(appWindow);
  WebPageWindow::Options options;
  options.transientFor = appWindow;
  int closedCalls = 0;
  // Nothing listens there: the page fails, which is all this test needs of it.
  auto page = WebPageWindow::open("http://127.0.0.1:9/learn-more", browserFolder.path(), [&] { ++closedCalls; },
                                  options);
  ASSERT_TRUE(page.ok()) << page.error().localizedDescription();
  runPendingToolkitWork();

  ToolkitWarnings warnings;
  // The app's window goes first (the app quits while the page is shown), taking the page's window
  // with it; the page window's owner lets it go afterwards.
  gtk_widget_destroy(appWindow);
  runPendingToolkitWork();
  EXPECT_FALSE((*page)->showsLoading());
  page->reset();
  runPendingToolkitWork();
  EXPECT_TRUE(warnings.messages().empty()) << warnings.messages().front();
  EXPECT_EQ(closedCalls, 0);
}

}  // namespace
}  // namespace browser
