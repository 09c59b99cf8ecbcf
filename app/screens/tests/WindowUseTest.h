#pragma once
// What the window-use tests share: the app's screens in their desktop window, used as a person
// uses them: every click, drag, wheel turn and key goes through the X server (the XTest
// extension, as xdotool sends them) to the window, at the timings a person produces. The app runs
// in the test's process, launched once for all the cases, so each step waits for what it must
// bring about in the app, with a bound. A loopback host serves a configuration of one list, and
// the whitelist holds 30 rules. Pictures land in the build folder's screenshots/ as
// window-*.png. Needs a display (xvfb-run).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "MessageBanners/KeyboardTrackingView.h"
#include "MessageBanners/MaskingView.h"
#include "MessageBanners/MessageBanners.h"
#include "MessageBanners/MessageView.h"
#include "app/AppLaunch.h"
#include "app/core/SharedAux.h"
#include "app/core/Singleton.h"
#include "app/screens/AppDelegate.h"
#include "app/screens/FirstViewController.h"
#include "app/screens/GlobalBanner.h"
#include "app/screens/ListCell.h"
#include "app/screens/StyledControls.h"
#include "app/screens/TutorialViewController.h"
#include "app/screens/WhitelistEntryViewController.h"
#include "app/screens/WhitelistViewController.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiBreadcrumb.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "platform/browser/WebPageWindow.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/desktop/DesktopHost.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/desktop/DesktopWindow.h"
#include "platform/uikit/desktop/tests/DesktopWindowTesting.h"
#include "platform/uikit/render/FontTextMeasurer.h"
#include "platform/uikit/render/ImageDecoding.h"
#include "platform/uikit/KeyboardFocus.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/SystemSheets.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TextMeasurer.h"
#include "platform/uikit/Window.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Value.h"
#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"
#include "testing/XScreen.h"

// Last: their macros would rename words of the headers above.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace fendrel::window_use_testing {

constexpr int kRules = 30;
constexpr double kBound = 10;  // seconds any one step may take on a loaded machine

inline std::string ruleName(int i) { return "site" + std::to_string(i) + ".example"; }

/// The paths the loopback host was asked for, by any program.
inline std::mutex askedMutex;
inline std::set<std::string> askedPaths;
inline bool wasAsked(const std::string& path) {
  std::lock_guard lock(askedMutex);
  return askedPaths.count(path) > 0;
}

/// The learn-more page: one image the list's rules leave alone, one they block ("ads.example").
constexpr const char* kLearnMorePage =
    "<html><body style='background:#e8f0ff;font:20px sans-serif'><h1>Learn more</h1>"
    "<img src='/allowed.png' width=40 height=40><img src='/ads.example/banner.png' width=40 height=40>"
    "</body></html>";

/// The slow page's answer waits until a test lets it go.
inline std::mutex slowPageMutex;
inline std::condition_variable slowPageReleased;
inline bool slowPageGoes = false;
inline void releaseSlowPage() {
  std::lock_guard lock(slowPageMutex);
  slowPageGoes = true;
  slowPageReleased.notify_all();
}

/// A configuration of one filter list, with the list: the main screen shows its table once a
/// configuration came.
inline void serveConfiguration(httplib::Server& server) {
  server.Get("/.*", [&server](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(askedMutex);
      askedPaths.insert(request.path);
    }
    if (request.path == "/slow-page") {
      std::unique_lock lock(slowPageMutex);
      slowPageReleased.wait_for(lock, std::chrono::seconds(60), [] { return slowPageGoes; });
      response.set_content(kLearnMorePage, "text/html");
      return;
    }
    if (request.path == "/learn-more") {
      response.set_content(kLearnMorePage, "text/html");
      return;
    }
    if (request.path == "/allowed.png" || request.path == "/ads.example/banner.png") {
      // A green pixel, drawn as a square: the allowed image shows, the blocked one stays empty.
      static const std::string kGreenPixel(
          "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
          "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x50\x58\xe0\x00\x00\x01\xe4"
          "\x01\x01\x0e\x5d\xdc\x39\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
          69);
      response.set_content(kGreenPixel, "image/png");
      return;
    }
    if (request.path == "/lists/a.json") {
      response.set_content(R"([{"trigger":{"url-filter":"ads\\.example"},"action":{"type":"block"}}])",
                           "application/json");
      return;
    }
    if (request.path != std::string("/") + Singleton::kConfigPath) {
      response.status = 404;
      return;
    }
    (void)server;
    const auto base = "http://" + request.get_header_value("Host");
    const foundation::Dictionary config{
        {"cloudConfig", foundation::Dictionary{{"analyticsEnabled", false}, {"learnMorePageUrl", base + "/learn-more"}}},
        {"lists", foundation::Array{foundation::Dictionary{
                      {"name", "List A"}, {"modifiedAt", 1600000000.0}, {"iconUrl", "icons/a.png"},
                      {"objectId", "a"}, {"attachmentUrl", base + "/lists/a.json"}, {"count", 1},
                      {"desc", "The rules of list a"}, {"num", 1}}}},
        {"apps", foundation::Array{}}};
    response.set_content(*foundation::JSONSerialization::dataWithJSONObject(foundation::Value(config)),
                         "application/json");
  });
  server.Post("/.*", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
}

/// The app, launched once for the whole binary, in its desktop window.
struct App {
  testing_support::LoopbackServer server{serveConfiguration};
  testing_support::TemporaryFolder root{"fendrel-window-use"};
  AppDelegate delegate;
  std::unique_ptr<uikit::DesktopWindow> desktop;
  std::shared_ptr<uikit::UINavigationController> navigation;
  std::shared_ptr<FirstViewController> screen;
  /// The display, as a person's mouse and keyboard reach it.
  testing_support::XScreen x;
};

inline App* app = nullptr;

class WindowUseTests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Synthetic X events arrive as core events, which GDK reads only when told to.
    ::setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) return;
    app = new App;
    uikit::TextMeasurer::setCurrent(std::make_shared<uikit::FontTextMeasurer>());
    uikit::useDecodedArchiveImages();
    foundation::DeviceRoot::setPath(app->root.path());
    ::setenv("FENDREL_CONFIG_BASES", app->server.url("/").c_str(), 1);
    ::setenv("FENDREL_ANALYTICS_ENDPOINT", app->server.url("/analytics").c_str(), 1);
    // Nothing answers here: crash reports go nowhere.
    ::setenv("FENDREL_DSN", "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1", 1);
    if (!launchApp(app->delegate).ok()) return;
    for (int i = 0; i < kRules; ++i) (void)Singleton::shared().addWhitelistElement(ruleName(i), i % 3 != 0);
    app->navigation = std::dynamic_pointer_cast<uikit::UINavigationController>(app->delegate.window->rootViewController());
    app->screen = std::dynamic_pointer_cast<FirstViewController>(app->navigation->topViewController());
    uikit::DesktopWindow::Options options;
    options.size = phone();
    options.minimumSize = kSmallestAppWindow;
    auto opened = uikit::DesktopWindow::open(std::make_shared<uikit::ApplicationDesktopHost>(), options);
    if (!opened.ok()) return;
    app->desktop = std::move(*opened);
    useDesktopServices(app->desktop->nativeWindow());
    // The first appearance ever shows the tutorial; the cases open it themselves. The table shows
    // once the configuration came.
    app->desktop->runUntil([] { return app->navigation->presentedViewController() != nullptr; }, kBound);
    app->desktop->runUntil([] { return app->screen->gotData; }, 60);
  }

  void SetUp() override {
    FENDREL_SKIP_WITHOUT_DISPLAY(app && app->x.ok() && app->desktop);
    ASSERT_TRUE(app->screen);
    // Each case starts on the main screen with nothing in front, at the phone's size.
    resize(phone().width, phone().height);
    if (auto presented = app->navigation->presentedViewController()) presented->dismissViewControllerAnimated(false);
    app->navigation->popToRootViewControllerAnimated(false);
    uikit::UIKeyboardFocus::shared().focus(nullptr);
    ASSERT_TRUE(runUntil([] { return !app->navigation->presentedViewController() && !transitioning(); }));
    // Keys go to the window, as they do to the one a person works in.
    app->x.focus(xid());
  }

  /// The X screen's size: a virtual one may be smaller than a phone.
  static uikit::CGSize xScreen() {
    Display* display = app->x.display();
    return {static_cast<double>(XDisplayWidth(display, DefaultScreen(display))),
            static_cast<double>(XDisplayHeight(display, DefaultScreen(display)))};
  }
  /// A phone's window, as tall as the X screen lets it be.
  static uikit::CGSize phone() { return {390, std::min(844.0, xScreen().height)}; }

  static bool runUntil(const std::function<bool()>& done, double seconds = kBound) {
    return app->desktop->runUntil(done, seconds);
  }
  /// Lets `seconds` of real time pass with the window running, as between two inputs of a person.
  static void pause(double seconds) { app->desktop->runUntil([] { return false; }, seconds); }
  /// Runs the window until it has come to rest: every animation shown has ended, every change is
  /// drawn, and no input or main-queue work waits.
  static ::testing::AssertionResult settled() {
    app->x.sync();  // the input sent so far has reached the X server
    if (runUntil([] { return uikit::isAtRestForTesting(*app->desktop); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window did not come to rest in " << kBound
                                         << " s: something kept animating or drawing";
  }
  /// Runs the window until it has drawn `count` more frames, or until `over()` holds first.
  static bool framesLater(std::size_t count, const std::function<bool()>& over = [] { return false; }) {
    const std::size_t frames = uikit::framesDrawnForTesting(*app->desktop);
    return runUntil([&] { return uikit::framesDrawnForTesting(*app->desktop) >= frames + count || over(); });
  }
  static bool transitioning() { return app->navigation->isTransitioning(); }
  static Window xid() {
    return gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<GtkWidget*>(app->desktop->nativeWindow())));
  }

  // Input through the X server.

  /// Where the point `p` of the window's screen is on the X screen.
  static std::pair<int, int> onScreen(uikit::CGPoint p) {
    GtkWidget* area = gtk_bin_get_child(GTK_BIN(app->desktop->nativeWindow()));
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(area), &x, &y);
    return {x + static_cast<int>(p.x), y + static_cast<int>(p.y)};
  }
  static void moveTo(uikit::CGPoint p) {
    auto [x, y] = onScreen(p);
    app->x.moveTo(x, y);
  }
  static void button(unsigned number, bool down) { app->x.button(number, down); }
  static void click(uikit::CGPoint p) {
    moveTo(p);
    button(1, true);
    button(1, false);
    app->x.flush();
  }
  static void doubleClick(uikit::CGPoint p) {
    moveTo(p);
    for (int i = 0; i < 2; ++i) {
      button(1, true);
      button(1, false);
    }
    app->x.flush();
  }
  /// Wheel notches over `p`: button 4 turns up, 5 down.
  static void wheel(uikit::CGPoint p, unsigned notchButton) {
    moveTo(p);
    button(notchButton, true);
    button(notchButton, false);
    app->x.flush();
  }
  /// A drag with the first button from `from` to `to` in `steps` moves, each handled before the
  /// next, as a hand moves the mouse.
  static void drag(uikit::CGPoint from, uikit::CGPoint to, int steps = 12) {
    moveTo(from);
    button(1, true);
    app->x.flush();
    for (int i = 1; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      moveTo({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
      app->x.flush();
      pause(0.01);
    }
    button(1, false);
    app->x.flush();
  }
  static void key(KeySym symbol, bool shift = false) { app->x.key(symbol, shift); }
  static void type(const std::string& text) {
    for (char c : text) key(c == '.' ? XK_period : static_cast<KeySym>(c));
  }
  static void resize(double width, double height) {
    XResizeWindow(app->x.display(), xid(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    XMoveWindow(app->x.display(), xid(), 0, 0);
    app->x.flush();
    runUntil([&] {
      auto size = uikit::UIScreen::main().bounds().size;
      return size.width == width && size.height == height;
    });
  }

  /// Tab (Shift-Tab with `backwards`) until `view` has the keyboard's focus, a bounded number
  /// of times; whether it got it.
  static bool tabTo(const std::shared_ptr<uikit::UIView>& view, bool backwards = false) {
    auto& focus = uikit::UIKeyboardFocus::shared();
    for (int i = 0; i < 12 && focus.focusedView() != view; ++i) {
      auto before = focus.focusedView();
      key(XK_Tab, backwards);
      if (!runUntil([&] { return focus.focusedView() != before; })) return false;
    }
    return focus.focusedView() == view;
  }

  // Where things are.

  static uikit::CGPoint centre(const uikit::UIView& view) {
    const auto frame = view.convertRectToView(view.bounds(), nullptr);
    return {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  }
  static std::shared_ptr<uikit::UIButton> buttonTitled(const std::shared_ptr<uikit::UIView>& root,
                                                       const std::string& title) {
    if (auto button = std::dynamic_pointer_cast<uikit::UIButton>(root);
        button && button->titleForState(uikit::UIControlStateNormal) == title)
      return button;
    for (const auto& sub : root->subviews())
      if (auto found = buttonTitled(sub, title)) return found;
    return nullptr;
  }
  static std::shared_ptr<uikit::UIButton> barButton(const std::weak_ptr<uikit::UIBarButtonItem>& item) {
    auto strong = item.lock();
    return strong ? app->navigation->navigationBar()->buttonForItem(*strong) : nullptr;
  }
  static std::shared_ptr<uikit::UIViewController> presented() { return app->navigation->presentedViewController(); }
  /// A presented controller that has come all the way up.
  template <class T>
  static std::shared_ptr<T> shown() {
    auto c = std::dynamic_pointer_cast<T>(presented());
    return c && !c->isBeingPresented() ? c : nullptr;
  }
  static std::shared_ptr<WhitelistViewController> whitelist() {
    return std::dynamic_pointer_cast<WhitelistViewController>(app->navigation->topViewController());
  }
  static std::shared_ptr<uikit::UITableView> mainTable() { return app->screen->tableView.lock(); }

  /// Opens the whitelist with a click on its row of the main screen.
  static std::shared_ptr<WhitelistViewController> openWhitelist() {
    auto table = mainTable();
    auto row = table ? table->cellForRowAtIndexPath({FirstViewController::kWhitelistSection, 0}) : nullptr;
    if (!row) return nullptr;
    click(centre(*row));
    if (!runUntil([] { return whitelist() && !transitioning(); })) return nullptr;
    return whitelist();
  }
  /// Opens the rule entry screen with a click on the whitelist's add button.
  static std::shared_ptr<WhitelistEntryViewController> openWhitelistEntry(const WhitelistViewController& list) {
    click(centre(*barButton(list.editBarButton)));
    if (!runUntil([] {
          return std::dynamic_pointer_cast<WhitelistEntryViewController>(app->navigation->topViewController()) &&
                 !transitioning();
        }))
      return nullptr;
    return std::dynamic_pointer_cast<WhitelistEntryViewController>(app->navigation->topViewController());
  }
  static bool openMenu() {
    auto more = barButton(app->screen->moreBarButton);
    if (!more) return false;
    click(centre(*more));
    return runUntil([] { return shown<uikit::UIAlertController>() != nullptr; });
  }

  /// The pixels the window shows now inside `rect` of its screen, row after row.
  static std::vector<std::uint32_t> pixelsIn(const uikit::CGRect& rect) {
    gdk_display_sync(gdk_display_get_default());
    auto image = app->desktop->screenshot();
    if (!image.ok()) return {};
    auto part = uikit::CGImageCreateWithImageInRect((*image)->cgImage(), rect);
    return part ? part->pixels : std::vector<std::uint32_t>{};
  }

  /// The window's picture now, drawn whole (a turning spinner keeps the main screen from rest).
  static std::shared_ptr<uikit::UIImage> picture() {
    const std::size_t frames = uikit::framesDrawnForTesting(*app->desktop);
    app->desktop->setNeedsDisplay();
    if (!runUntil([&] { return uikit::framesDrawnForTesting(*app->desktop) > frames; })) return nullptr;
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    auto image = app->desktop->screenshot();
    return image.ok() ? *image : nullptr;
  }

  /// The lowest contrast ratio, as accessibility guidelines measure it, between the focus ring
  /// in `ringed` and what `plain` showed at the same place: along each side of `view`, in the
  /// middle of its 3-point ring.
  static double ringContrast(const uikit::UIView& view, const uikit::UIImage& plain, const uikit::UIImage& ringed) {
    auto luminance = [](std::uint32_t pixel) {
      auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
      return 0.2126 * linear(((pixel >> 16) & 255) / 255.0) + 0.7152 * linear(((pixel >> 8) & 255) / 255.0) +
             0.0722 * linear((pixel & 255) / 255.0);
    };
    const auto frame = view.convertRectToView(view.bounds(), nullptr);
    const double scale = ringed.scale();
    double lowest = 21;
    for (int i = 1; i < 10; ++i) {
      const double t = i / 10.0;
      const uikit::CGPoint points[] = {{frame.minX() + t * frame.width(), frame.minY() + 1.5},
                                       {frame.minX() + t * frame.width(), frame.maxY() - 1.5},
                                       {frame.minX() + 1.5, frame.minY() + t * frame.height()},
                                       {frame.maxX() - 1.5, frame.minY() + t * frame.height()}};
      for (const auto& p : points) {
        const int x = static_cast<int>(p.x * scale), y = static_cast<int>(p.y * scale);
        if (x < 0 || y < 0 || x >= ringed.cgImage()->width || y >= ringed.cgImage()->height) continue;
        const double a = luminance(plain.cgImage()->pixel(x, y)), b = luminance(ringed.cgImage()->pixel(x, y));
        lowest = std::min(lowest, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
      }
    }
    return lowest;
  }

  /// What the window shows now, also written as window-<name>.png into the build folder.
  static void shot(const std::string& name) {
    const std::size_t frames = uikit::framesDrawnForTesting(*app->desktop);
    app->desktop->setNeedsDisplay();
    EXPECT_TRUE(runUntil([&] { return uikit::framesDrawnForTesting(*app->desktop) > frames; }));
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    auto image = app->desktop->screenshot();
    ASSERT_TRUE(image.ok());
    std::filesystem::create_directories(FENDREL_SCREENSHOT_DIR);
    EXPECT_TRUE(uikit::writePNG(**image, std::string(FENDREL_SCREENSHOT_DIR) + "/window-" + name + ".png").ok());
  }

  /// What another program pastes from the X clipboard now (xclip's output).
  static std::string pasteFromClipboard() {
    testing_support::TemporaryFolder work{"fendrel-paste"};
    const pid_t pid = testing_support::startProgram({"/usr/bin/xclip", "-o", "-selection", "clipboard"},
                                                    testing_support::environmentWith({}), work.path());
    if (pid <= 0) return "<xclip did not start>";
    // The app hands the text over from its own loop, which runs while xclip waits for it.
    EXPECT_TRUE(runUntil([&] {
      siginfo_t info{};
      return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    })) << "xclip got no answer";
    return testing_support::finishProgram(pid, work.path()).out;
  }

  struct ShareOutcome {
    bool ended = false;
    std::optional<std::string> type;
    bool completed = false;
  };
  /// Opens the share sheet from the menu; its end is recorded in `outcome`, then handed to the app.
  static std::shared_ptr<uikit::UIActivityViewController> openShareSheet(const std::shared_ptr<ShareOutcome>& outcome) {
    if (!openMenu()) return nullptr;
    click(centre(*buttonTitled(presented()->view(), "💝 Share the app")));
    if (!runUntil([] { return shown<uikit::UIActivityViewController>() != nullptr; })) return nullptr;
    auto sheet = shown<uikit::UIActivityViewController>();
    sheet->completionWithItemsHandler = [outcome, appHandler = sheet->completionWithItemsHandler](
                                            auto type, bool completed, auto items, auto error) {
      *outcome = {true, type, completed};
      if (appHandler) appHandler(type, completed, items, error);
    };
    return sheet;
  }

  /// The page window titled `address`, or null.
  static GtkWidget* pageWindow(const std::string& address) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next)
      if (const char* title = gtk_window_get_title(GTK_WINDOW(w->data)); title && address == title)
        found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
  }
  /// The first widget of `type` in `widget`'s tree, or null.
  static GtkWidget* descendant(GtkWidget* widget, GType type, const char* label = nullptr) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) &&
        (!label || (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0)))
      return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = descendant(GTK_WIDGET(c->data), type, label);
    g_list_free(children);
    return found;
  }
  /// A click through the X server on the middle of a GTK widget.
  static void clickWidget(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    gint x = 0, y = 0, originX = 0, originY = 0;
    gtk_widget_translate_coordinates(widget, top, gtk_widget_get_allocated_width(widget) / 2,
                                     gtk_widget_get_allocated_height(widget) / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
    app->x.moveTo(originX + x, originY + y);
    button(1, true);
    button(1, false);
    app->x.flush();
  }
  /// What a GTK window shows now, written as window-<name>.png into the build folder.
  static void shotOf(GtkWidget* window, const std::string& name) {
    gdk_display_sync(gdk_display_get_default());
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 0, 0,
                                                    gtk_widget_get_allocated_width(window),
                                                    gtk_widget_get_allocated_height(window));
    ASSERT_TRUE(picture);
    std::filesystem::create_directories(FENDREL_SCREENSHOT_DIR);
    const std::string path = std::string(FENDREL_SCREENSHOT_DIR) + "/window-" + name + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
  }
};

}  // namespace fendrel::window_use_testing
