// The app's screens in their desktop window, used as a person uses them: every click, drag,
// wheel turn and key goes through the X server (the XTest extension, as xdotool sends them) to
// the window, at the timings a person produces. The app runs in this process, so each step waits
// for what it must bring about in the app, with a bound. A loopback host serves a configuration
// of one list, and the whitelist holds 30 rules. Pictures land in the build
// folder's screenshots/ as window-*.png. Needs a display (xvfb-run).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/DesktopHost.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/DesktopWindow.h"
#include "platform/uikit/tests/DesktopWindowTesting.h"
#include "platform/uikit/FontTextMeasurer.h"
#include "platform/uikit/ImageDecoding.h"
#include "platform/uikit/KeyboardFocus.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/Renderer.h"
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

// Last: their macros would rename words of the headers above.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fendrel {
namespace {

constexpr int kRules = 30;
constexpr double kBound = 10;  // seconds any one step may take on a loaded machine

std::string ruleName(int i) { return "site" + std::to_string(i) + ".example"; }

/// The paths the loopback host was asked for, by any program.
std::mutex askedMutex;
std::set<std::string> askedPaths;
bool wasAsked(const std::string& path) {
  std::lock_guard lock(askedMutex);
  return askedPaths.count(path) > 0;
}

/// The learn-more page: one image the list's rules leave alone, one they block ("ads.example").
constexpr const char* kLearnMorePage =
    "<html><body style='background:#e8f0ff;font:20px sans-serif'><h1>Learn more</h1>"
    "<img src='/allowed.png' width=40 height=40><img src='/ads.example/banner.png' width=40 height=40>"
    "</body></html>";

/// A configuration of one filter list, with the list: the main screen shows its table once a
/// configuration came.
void serveConfiguration(httplib::Server& server) {
  server.Get("/.*", [&server](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(askedMutex);
      askedPaths.insert(request.path);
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
  Display* x = nullptr;
};

App* app = nullptr;

class WindowUseTests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Synthetic X events arrive as core events, which GDK reads only when told to.
    ::setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) return;
    app = new App;
    app->x = XOpenDisplay(nullptr);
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
    if (!app || !app->x || !app->desktop) {
      if (std::getenv("FENDREL_REQUIRE_DISPLAY")) FAIL() << "no display; run under xvfb-run";
      GTEST_SKIP() << "no display";
    }
    ASSERT_TRUE(app->screen);
    // Each case starts on the main screen with nothing in front, at the phone's size.
    resize(phone().width, phone().height);
    if (auto presented = app->navigation->presentedViewController()) presented->dismissViewControllerAnimated(false);
    app->navigation->popToRootViewControllerAnimated(false);
    uikit::UIKeyboardFocus::shared().focus(nullptr);
    ASSERT_TRUE(runUntil([] { return !app->navigation->presentedViewController() && !transitioning(); }));
    // Keys go to the window, as they do to the one a person works in.
    XSetInputFocus(app->x, xid(), RevertToParent, CurrentTime);
    XFlush(app->x);
  }

  /// The X screen's size: a virtual one may be smaller than a phone.
  static uikit::CGSize xScreen() {
    return {static_cast<double>(XDisplayWidth(app->x, DefaultScreen(app->x))),
            static_cast<double>(XDisplayHeight(app->x, DefaultScreen(app->x)))};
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
    XSync(app->x, False);  // the input sent so far has reached the X server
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
    XTestFakeMotionEvent(app->x, -1, x, y, CurrentTime);
  }
  static void button(unsigned number, bool down) { XTestFakeButtonEvent(app->x, number, down, CurrentTime); }
  static void click(uikit::CGPoint p) {
    moveTo(p);
    button(1, true);
    button(1, false);
    XFlush(app->x);
  }
  static void doubleClick(uikit::CGPoint p) {
    moveTo(p);
    for (int i = 0; i < 2; ++i) {
      button(1, true);
      button(1, false);
    }
    XFlush(app->x);
  }
  /// Wheel notches over `p`: button 4 turns up, 5 down.
  static void wheel(uikit::CGPoint p, unsigned notchButton) {
    moveTo(p);
    button(notchButton, true);
    button(notchButton, false);
    XFlush(app->x);
  }
  /// A drag with the first button from `from` to `to` in `steps` moves, each handled before the
  /// next, as a hand moves the mouse.
  static void drag(uikit::CGPoint from, uikit::CGPoint to, int steps = 12) {
    moveTo(from);
    button(1, true);
    XFlush(app->x);
    for (int i = 1; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      moveTo({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
      XFlush(app->x);
      pause(0.01);
    }
    button(1, false);
    XFlush(app->x);
  }
  static void key(KeySym symbol, bool shift = false) {
    const KeyCode shiftCode = XKeysymToKeycode(app->x, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(app->x, shiftCode, True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(app->x, symbol);
    XTestFakeKeyEvent(app->x, code, True, CurrentTime);
    XTestFakeKeyEvent(app->x, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(app->x, shiftCode, False, CurrentTime);
    XFlush(app->x);
  }
  static void type(const std::string& text) {
    for (char c : text) key(c == '.' ? XK_period : static_cast<KeySym>(c));
  }
  static void resize(double width, double height) {
    XResizeWindow(app->x, xid(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    XMoveWindow(app->x, xid(), 0, 0);
    XFlush(app->x);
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
    XTestFakeMotionEvent(app->x, -1, originX + x, originY + y, CurrentTime);
    button(1, true);
    button(1, false);
    XFlush(app->x);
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

TEST_F(WindowUseTests, MenuClosedWhileItOpensClosesAndTheWindowGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"Escape", [] { key(XK_Escape); }},
      {"a click outside the sheet", [] { click({195, 120}); }},
      {"Cancel", [] {
         auto cancel = buttonTitled(presented()->view(), "Cancel");
         ASSERT_TRUE(cancel);
         click(centre(*cancel));
       }},
      {"a double-click on the menu item", [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto more = barButton(app->screen->moreBarButton);
    ASSERT_TRUE(more);
    if (std::string(c.name) == "a double-click on the menu item") {
      doubleClick(centre(*more));
    } else {
      click(centre(*more));
      ASSERT_TRUE(runUntil([] { return presented() != nullptr; }));
      // 50 ms after the click: the sheet's 0.3 s opening animation is still running.
      pause(0.05);
      ASSERT_TRUE(presented() && presented()->isBeingPresented());
      c.close();
    }
    EXPECT_TRUE(runUntil([] { return !presented() && !app->navigation->isBeingPresented(); }))
        << "the menu stayed in front of the window";
    // The window still answers: the menu opens and closes again.
    ASSERT_TRUE(openMenu());
    key(XK_Escape);
    ASSERT_TRUE(runUntil([] { return !presented(); }));
  }
}

TEST_F(WindowUseTests, MenuActionsShowTheirSheetsAndBanners) {
  // Each action's sheet comes up once the menu has gone.
  ASSERT_TRUE(openMenu());
  click(centre(*buttonTitled(presented()->view(), "💝 Share the app")));
  ASSERT_TRUE(runUntil([] { return shown<uikit::UIActivityViewController>() != nullptr; })) << "no share sheet";
  // Its backdrop dims the whole window, the top edge included.
  const auto sheetView = presented()->view();
  EXPECT_TRUE(sheetView->convertRectToView(sheetView->bounds(), nullptr) == sheetView->window()->bounds());
  shot("share-sheet");
  key(XK_Escape);
  ASSERT_TRUE(runUntil([] { return !presented(); }));

  ASSERT_TRUE(openMenu());
  click(centre(*buttonTitled(presented()->view(), "Learn more...")));
  ASSERT_TRUE(runUntil([] { return shown<uikit::SFSafariViewController>() != nullptr; })) << "no page sheet";
  key(XK_Escape);
  ASSERT_TRUE(runUntil([] { return !presented(); }));

  // The store's rating address is no web address: a banner says it cannot be opened.
  ASSERT_TRUE(openMenu());
  click(centre(*buttonTitled(presented()->view(), "Rate us 🌟🌟🌟🌟🌟")));
  auto banner = [] { return MessageBanners::MessageBanners::sharedInstance()->current<MessageBanners::MessageView>(); };
  ASSERT_TRUE(runUntil([&] { return banner() != nullptr; })) << "the rate action said nothing";
  EXPECT_EQ(banner()->titleLabel()->text(), "Cannot open the store's rating page");
  MessageBanners::MessageBanners::sharedInstance()->hideAll();
}

// A choice made while the menu is still coming up shows its sheet once the menu is gone; Escape
// pressed while the menu leaves after a choice takes the choice back, and no sheet comes.
TEST_F(WindowUseTests, MenuChoiceDuringItsAnimationShowsItsSheetAndEscapeTakesItBack) {
  auto more = barButton(app->screen->moreBarButton);
  ASSERT_TRUE(more);
  click(centre(*more));
  ASSERT_TRUE(runUntil([] { return presented() != nullptr; }));
  // 50 ms after the click: the menu's 0.3 s opening animation is still running.
  pause(0.05);
  auto menu = presented();
  ASSERT_TRUE(menu->isBeingPresented());
  click(centre(*buttonTitled(menu->view(), "💝 Share the app")));
  ASSERT_TRUE(runUntil([] { return shown<uikit::UIActivityViewController>() != nullptr; }))
      << "the share sheet chosen while the menu came up never showed";
  shot("share-chosen-while-menu-opened");
  key(XK_Escape);
  ASSERT_TRUE(runUntil([] { return !presented(); }));

  ASSERT_TRUE(openMenu());
  click(centre(*buttonTitled(presented()->view(), "💝 Share the app")));
  key(XK_Escape);
  // The chosen action runs as the menu goes: a sheet it brought would be up by then.
  ASSERT_TRUE(runUntil([] { return !std::dynamic_pointer_cast<uikit::UIAlertController>(presented()); }));
  EXPECT_FALSE(presented()) << "the sheet came although Escape took the choice back";
}

// Copy puts the shared text and address on the X clipboard, where another program pastes them
// after the sheet is gone; Mail hands a mailto: address with them to the desktop's opener (a
// stand-in on the PATH), and a failing opener is no completed share. Message has no service here.
TEST_F(WindowUseTests, ShareSheetCopiesToTheClipboardAndHandsMailToTheOpener) {
  Singleton& singleton = Singleton::shared();
  const std::string shared =
      singleton.shareText() + "\n\n" + appName() + "\n" + singleton.shareAppUrl().absoluteString();
  auto outcome = std::make_shared<ShareOutcome>();
  auto sheet = openShareSheet(outcome);
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(buttonTitled(sheet->view(), "Mail"));
  EXPECT_FALSE(buttonTitled(sheet->view(), "Message")) << "a choice nothing here carries out is offered";
  shot("share-sheet-choices");
  click(centre(*buttonTitled(sheet->view(), "Copy")));
  ASSERT_TRUE(runUntil([&] { return outcome->ended && !presented(); }));
  EXPECT_EQ(outcome->type, uikit::UIActivityTypeCopyToPasteboard);
  EXPECT_TRUE(outcome->completed);
  EXPECT_EQ(pasteFromClipboard(), shared);

  testing_support::TemporaryFolder opener{"fendrel-opener"};
  {
    std::ofstream script(opener.file("xdg-open"));
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opener.file("address") << "'\nexit $(cat '"
           << opener.file("status") << "')\n";
  }
  std::filesystem::permissions(opener.file("xdg-open"), std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (opener.path() + ":" + path).c_str(), 1);
  struct Case {
    const char* name;
    int status;
    bool completed;
  };
  const Case cases[] = {{"handed on", 0, true}, {"no mail program", 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(opener.file("status")) << c.status;
    std::filesystem::remove(opener.file("address"));
    *outcome = {};
    sheet = openShareSheet(outcome);
    ASSERT_TRUE(sheet);
    click(centre(*buttonTitled(sheet->view(), "Mail")));
    ASSERT_TRUE(runUntil([&] { return outcome->ended && !presented(); }));
    EXPECT_EQ(outcome->type, uikit::UIActivityTypeMail);
    EXPECT_EQ(outcome->completed, c.completed);
    EXPECT_EQ(testing_support::readText(opener.file("address")), uikit::mailtoAddressWithBody(shared));
  }
  ::setenv("PATH", path.c_str(), 1);
}

// "Learn more..." shows its page in the browser's page window, with the rules the browser applied
// for the app's extension: the image they block is never asked for. Done on the page closes the
// page and its sheet.
TEST_F(WindowUseTests, LearnMoreShowsThePageWithTheAppliedRulesAndDoneClosesIt) {
  const std::string applied =
      foundation::DeviceRoot::browserPath() + "/applied/" + SharedAux::kExtensionIdentifier + ".json";
  ASSERT_TRUE(runUntil([&] { return testing_support::readText(applied).find("ads\\\\.example") != std::string::npos; }, 60))
      << "the list's rules were never applied: " << testing_support::readText(applied);
  ASSERT_TRUE(openMenu());
  click(centre(*buttonTitled(presented()->view(), "Learn more...")));
  ASSERT_TRUE(runUntil([] {
    auto sheet = shown<uikit::SFSafariViewController>();
    return sheet && sheet->isShowingPage();
  })) << "no page shown";
  const std::string address = shown<uikit::SFSafariViewController>()->URL();
  GtkWidget* page = pageWindow(address);
  ASSERT_TRUE(page);
  auto* view = WEBKIT_WEB_VIEW(descendant(page, WEBKIT_TYPE_WEB_VIEW));
  ASSERT_TRUE(view);
  ASSERT_TRUE(runUntil([&] { return wasAsked("/learn-more") && !webkit_web_view_is_loading(view); }));
  EXPECT_TRUE(wasAsked("/allowed.png")) << "the page's allowed image was not asked for";
  EXPECT_FALSE(wasAsked("/ads.example/banner.png")) << "the image the rules block was asked for";
  pause(0.2);  // the web process's first frame has no event of its own here
  shotOf(page, "learn-more-page");

  GtkWidget* done = descendant(page, GTK_TYPE_BUTTON, "Done");
  ASSERT_TRUE(done);
  clickWidget(done);
  EXPECT_TRUE(runUntil([&] { return !presented() && !pageWindow(address); })) << "Done left the page or its sheet";
}

TEST_F(WindowUseTests, LongWhitelistScrollsByWheelAndDragWithReusedRows) {
  auto list = openWhitelist();
  ASSERT_TRUE(list);
  auto table = list->tableView.lock();
  ASSERT_TRUE(table);
  const long lastDisabled = table->numberOfRowsInSection(1) - 1;
  ASSERT_GT(lastDisabled, 0);
  ASSERT_FALSE(table->cellForRowAtIndexPath({1, lastDisabled})) << "the last rule is in view from the start";

  // The wheel goes down to the last rule, "Disabled rules" on the way.
  for (int notch = 0; notch < 60 && !table->cellForRowAtIndexPath({1, lastDisabled}); ++notch) {
    const double before = table->contentOffset().y;
    wheel(centre(*table), 5);
    ASSERT_TRUE(runUntil([&] { return table->contentOffset().y != before; })) << "the wheel scrolled nothing";
  }
  auto last = table->cellForRowAtIndexPath({1, lastDisabled});
  ASSERT_TRUE(last) << "the last rule never came into view";
  std::string lastDisabledRule;
  for (const auto& rule : Singleton::shared().whitelist())
    if (!rule.enabled) lastDisabledRule = rule.url;
  EXPECT_EQ(last->textLabel()->text(), lastDisabledRule);
  EXPECT_LE(table->rectForRowAtIndexPath({1, lastDisabled}).origin.y + table->rectForRowAtIndexPath({1, lastDisabled}).size.height,
            table->contentOffset().y + table->bounds().size.height + 0.5);
  // Rows are made for the rows in view only, and reused: never more cells than fit, plus one.
  std::size_t cells = 0;
  for (const auto& sub : table->subviews()) cells += std::dynamic_pointer_cast<uikit::UITableViewCell>(sub) != nullptr;
  EXPECT_LE(cells, table->indexPathsForVisibleRows().size() + 1);
  shot("whitelist-scrolled");

  // A drag down brings the first rules back, drawn.
  const double bottom = table->contentOffset().y;
  const auto area = table->convertRectToView(table->bounds(), nullptr);
  const double from = area.origin.y + 30, to = area.origin.y + area.size.height - 10;
  drag({195, from}, {195, to});
  ASSERT_TRUE(runUntil([&] { return table->contentOffset().y < bottom - (to - from) / 2; })) << "the drag scrolled nothing";
  const auto visible = table->indexPathsForVisibleRows();
  ASSERT_FALSE(visible.empty());
  auto top = table->cellForRowAtIndexPath(visible.front());
  ASSERT_TRUE(top);
  EXPECT_FALSE(top->textLabel()->text().empty());
}

TEST_F(WindowUseTests, WhitelistRuleDeletedBySwipeAndByDeleteKey) {
  auto list = openWhitelist();
  ASSERT_TRUE(list);
  auto table = list->tableView.lock();
  const auto rulesBefore = Singleton::shared().whitelist().size();
  auto first = table->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(first);
  const std::string swiped = first->textLabel()->text();

  // A drag to the left on the row shows its Delete button; a click on it deletes the rule.
  const auto row = centre(*first);
  drag({row.x + 130, row.y}, {row.x - 20, row.y});
  ASSERT_TRUE(runUntil([&] { return table->swipeDeleteButton() != nullptr; })) << "the swipe showed no Delete";
  shot("whitelist-swiped");
  click(centre(*table->swipeDeleteButton()));
  ASSERT_TRUE(runUntil([&] { return Singleton::shared().whitelist().size() == rulesBefore - 1; }));
  for (const auto& rule : Singleton::shared().whitelist()) EXPECT_NE(rule.url, swiped);
  EXPECT_NE(table->cellForRowAtIndexPath({0, 0})->textLabel()->text(), swiped);
  shot("whitelist-deleted");

  // The keyboard: Tab to the table, Down to the second rule, Delete, and Return on its button.
  ASSERT_TRUE(tabTo(table));
  key(XK_Down);
  ASSERT_TRUE(runUntil([&] { return table->indexPathForSelectedRow() == uikit::NSIndexPath{0, 1}; }));
  const std::string keyed = table->cellForRowAtIndexPath({0, 1})->textLabel()->text();
  key(XK_Delete);
  ASSERT_TRUE(runUntil([&] { return table->swipedRow() == uikit::NSIndexPath{0, 1}; }));
  key(XK_Return);
  ASSERT_TRUE(runUntil([&] { return Singleton::shared().whitelist().size() == rulesBefore - 2; }));
  for (const auto& rule : Singleton::shared().whitelist()) EXPECT_NE(rule.url, keyed);
}

TEST_F(WindowUseTests, ResizedWindowLaysOutTheScreensTheTutorialAndTheLastRow) {
  const uikit::CGSize wide{std::min(700.0, xScreen().width), std::min(800.0, xScreen().height)};
  resize(wide.width, wide.height);
  ASSERT_TRUE(runUntil([&] {
    auto table = mainTable();
    return app->navigation->view()->bounds().size.width == wide.width && table &&
           table->bounds().size.width == wide.width &&
           table->frame().origin.y + table->frame().size.height <= wide.height + 0.5;
  })) << "the main screen stayed " << mainTable()->bounds().size.width << " wide; screen "
         << uikit::UIScreen::main().bounds().size.width << ", window " << app->delegate.window->bounds().size.width
         << ", navigation " << app->navigation->view()->bounds().size.width << ", screen view "
         << app->screen->view()->bounds().size.width;
  shot("resized-wide");

  // The tutorial takes the window's size, and keeps its page.
  auto tutorialButton = barButton(app->screen->tutorialBarButton);
  ASSERT_TRUE(tutorialButton);
  click(centre(*tutorialButton));
  ASSERT_TRUE(runUntil([] { return shown<TutorialViewController>() != nullptr; }));
  auto tutorial = shown<TutorialViewController>();
  const uikit::CGSize middle{500, wide.height - 40};
  resize(middle.width, middle.height);
  ASSERT_TRUE(runUntil([&] {
    return tutorial->view()->bounds().size.width == 500 && tutorial->scrollview()->bounds().size.width == 500 &&
           tutorial->pageControl->frame().origin.y + tutorial->pageControl->frame().size.height <= middle.height;
  })) << "the tutorial stayed " << tutorial->view()->bounds().size.width << " wide";
  shot("resized-tutorial");
  key(XK_Escape);
  ASSERT_TRUE(runUntil([] { return !presented(); }));

  // The shortest window still reaches the last rule.
  const double low = kSmallestAppWindow.height;
  resize(390, low);
  auto list = openWhitelist();
  ASSERT_TRUE(list);
  auto table = list->tableView.lock();
  ASSERT_LE(table->frame().origin.y + table->frame().size.height, low + 0.5) << "the table reaches below the window";
  const long last = table->numberOfRowsInSection(1) - 1;
  for (int notch = 0; notch < 80 && table->contentOffset().y < table->maximumContentOffset().y; ++notch) {
    const double before = table->contentOffset().y;
    wheel(centre(*table), 5);
    ASSERT_TRUE(runUntil([&] { return table->contentOffset().y != before; }));
  }
  const auto rect = table->rectForRowAtIndexPath({1, last});
  EXPECT_LE(rect.origin.y + rect.size.height, table->contentOffset().y + table->bounds().size.height + 0.5);
  EXPECT_TRUE(table->cellForRowAtIndexPath({1, last}));
  shot("resized-low-last-row");
}

TEST_F(WindowUseTests, TutorialDotsMoveThePageAndEscapeClosesIt) {
  click(centre(*barButton(app->screen->tutorialBarButton)));
  ASSERT_TRUE(runUntil([] { return shown<TutorialViewController>() != nullptr; }));
  auto tutorial = shown<TutorialViewController>();
  auto dots = tutorial->pageControl;
  ASSERT_TRUE(dots);
  for (long page : {1L, 2L}) {
    SCOPED_TRACE(page);
    const auto frame = dots->convertRectToView(dots->bounds(), nullptr);
    click({frame.origin.x + frame.size.width * 0.9, frame.origin.y + frame.size.height / 2});
    EXPECT_TRUE(runUntil([&] {
      return tutorial->currentPage() == page && dots->currentPage() == page && !tutorial->scrollview()->isDragging();
    })) << "page " << tutorial->currentPage() << ", dot " << dots->currentPage();
  }
  // Escape closes the tutorial before its last page.
  key(XK_Escape);
  EXPECT_TRUE(runUntil([] { return !presented(); }));
}

TEST_F(WindowUseTests, DoubleClickOnSaveReturnsToTheWhitelist) {
  auto list = openWhitelist();
  ASSERT_TRUE(list);
  auto entry = openWhitelistEntry(*list);
  ASSERT_TRUE(entry);
  auto field = entry->websiteTextField.lock();
  click(centre(*field));
  type("double.example");
  ASSERT_TRUE(runUntil([&] { return field->text() == "double.example" && entry->saveBarButton->enabled; }));
  doubleClick(centre(*barButton(entry->saveBarButton)));
  ASSERT_TRUE(runUntil([&] { return app->navigation->topViewController() == list && !transitioning(); }));
  EXPECT_TRUE(list->view()->window()) << "the whitelist is not on the screen";
  EXPECT_EQ(app->navigation->viewControllers().size(), 2u);
  int added = 0;
  for (const auto& rule : Singleton::shared().whitelist()) added += rule.url == "double.example";
  EXPECT_EQ(added, 1);
}

TEST_F(WindowUseTests, ClickInTheEntryFieldShowsTheKeyboardToThoseWhoFollowIt) {
  auto list = openWhitelist();
  ASSERT_TRUE(list);
  auto entry = openWhitelistEntry(*list);
  ASSERT_TRUE(entry);
  auto field = entry->websiteTextField.lock();
  ASSERT_TRUE(field);
  // A banner's container over the screen, with a keyboard tracking view along its bottom: the
  // desktop's keyboard covers none of it, so it keeps just its margin.
  auto masking = MessageBanners::MaskingView::create();
  masking->setFrame(entry->view()->bounds());
  entry->view()->addSubview(masking);
  auto tracking = MessageBanners::KeyboardTrackingView::create();
  tracking->setTopMargin(8);
  masking->installKeyboardTracking(tracking);
  masking->layoutIfNeeded();
  /// The keyboard's breadcrumbs recorded by the reporter so far.
  auto keyboardCrumbs = [] {
    std::vector<std::string> actions;
    for (const auto& crumb : DozidiSDK::currentHub()->scope()->breadcrumbs()) {
      const auto action = crumb->data ? (*crumb->data)["action"].asString() : std::nullopt;
      if (crumb->category == "device.event" && action && action->starts_with("UIKeyboard")) actions.push_back(*action);
    }
    return actions;
  };
  // Adding a rule starts in the field; Escape ends that editing, so that the click begins anew.
  ASSERT_TRUE(field->isEditing());
  key(XK_Escape);
  ASSERT_TRUE(runUntil([&] { return !field->isEditing(); }));
  const auto before = keyboardCrumbs().size();

  click(centre(*field));
  ASSERT_TRUE(runUntil([&] { return field->isEditing(); }));
  EXPECT_EQ(tracking->heightConstraint()->constant(), 8);
  ASSERT_EQ(keyboardCrumbs().size(), before + 1);
  EXPECT_EQ(keyboardCrumbs().back(), "UIKeyboardDidShowNotification");

  // Escape ends the editing: the keyboard hides.
  key(XK_Escape);
  ASSERT_TRUE(runUntil([&] { return !field->isEditing(); }));
  EXPECT_EQ(tracking->heightConstraint()->constant(), 0);
  ASSERT_EQ(keyboardCrumbs().size(), before + 2);
  EXPECT_EQ(keyboardCrumbs().back(), "UIKeyboardDidHideNotification");
  masking->removeFromSuperview();
}

TEST_F(WindowUseTests, KeyboardMovesTheFocusWorksControlsAndGoesBack) {
  // Tab reaches the bar's items and the table, with a ring around the focused one.
  key(XK_Tab);
  ASSERT_TRUE(runUntil([] { return uikit::UIKeyboardFocus::shared().focusedView() != nullptr; }));
  auto focused = uikit::UIKeyboardFocus::shared().focusedView();
  EXPECT_GT(focused->layer()->borderWidth(), 0);
  shot("keyboard-focus");
  auto table = mainTable();
  ASSERT_TRUE(tabTo(table));
  EXPECT_EQ(focused->layer()->borderWidth(), 0) << "the ring stayed on the control left";
  // Down to the whitelist's row, Return opens it; Escape goes back.
  key(XK_Down);
  ASSERT_TRUE(runUntil([&] {
    return table->indexPathForSelectedRow() == uikit::NSIndexPath{FirstViewController::kWhitelistSection, 0};
  }));
  key(XK_Return);
  ASSERT_TRUE(runUntil([] { return whitelist() && !transitioning(); }));
  key(XK_Escape);
  ASSERT_TRUE(runUntil([] { return app->navigation->topViewController() == app->screen && !transitioning(); }));

  // Shift-Tab goes backwards to the tutorial item; Space opens the tutorial, Escape closes it.
  auto tutorialButton = barButton(app->screen->tutorialBarButton);
  ASSERT_TRUE(tabTo(tutorialButton, true));
  key(XK_space);
  ASSERT_TRUE(runUntil([] { return shown<TutorialViewController>() != nullptr; }));
  key(XK_Escape);
  EXPECT_TRUE(runUntil([] { return !presented(); }));
}

TEST_F(WindowUseTests, KeyboardFlipsAListWithARingThatStandsOutAndLeavesItUnderASheet) {
  auto table = mainTable();
  auto cell = std::dynamic_pointer_cast<ListCell>(table->cellForRowAtIndexPath({FirstViewController::kListsSection, 0}));
  ASSERT_TRUE(cell);
  auto toggle = cell->enabledSwitch.lock();
  auto list = cell->list.lock();
  ASSERT_TRUE(toggle && list);
  ASSERT_TRUE(runUntil([&] { return toggle->alpha() == 1 && toggle->isOn(); }));
  auto more = barButton(app->screen->moreBarButton);
  ASSERT_TRUE(more);
  auto plain = picture();
  ASSERT_TRUE(plain);

  // The ring on the red bar and on the list: each stands out from what it is drawn on.
  ASSERT_TRUE(tabTo(more));
  auto ringed = picture();
  ASSERT_TRUE(ringed);
  EXPECT_GE(ringContrast(*more, *plain, *ringed), 3.0) << "the ring on the bar";
  shot("ring-on-bar");
  ASSERT_TRUE(tabTo(table));
  ringed = picture();
  ASSERT_TRUE(ringed);
  EXPECT_GE(ringContrast(*table, *plain, *ringed), 3.0) << "the ring on the list";
  shot("ring-on-list");

  // Space and Return on the list's row flip its switch, as a click on it does.
  key(XK_Home);
  ASSERT_TRUE(runUntil([&] {
    return table->indexPathForSelectedRow() == uikit::NSIndexPath{FirstViewController::kListsSection, 0};
  }));
  key(XK_space);
  EXPECT_TRUE(runUntil([&] { return !toggle->isOn() && list->state() == ListElementState::DownloadedDisabled(); }))
      << "Space left the list on";
  key(XK_Return);
  EXPECT_TRUE(runUntil([&] { return toggle->isOn() && list->state() == ListElementState::DownloadedEnabled(); }))
      << "Return left the list off";

  // The menu opened from the keyboard covers the bar: no ring under it, and back on its button
  // once the menu has gone.
  ASSERT_TRUE(tabTo(more, true));
  key(XK_space);
  ASSERT_TRUE(runUntil([] { return presented() != nullptr; }));
  ASSERT_TRUE(framesLater(1));
  EXPECT_EQ(more->layer()->borderWidth(), 0) << "a ring under the menu";
  ASSERT_TRUE(runUntil([] { return shown<uikit::UIAlertController>() != nullptr; }));
  shot("menu-over-focused-button");
  key(XK_Escape);
  ASSERT_TRUE(runUntil([] { return !presented(); }));
  ASSERT_TRUE(framesLater(1));
  EXPECT_GT(more->layer()->borderWidth(), 0) << "the ring did not come back to the button";
  uikit::UIKeyboardFocus::shared().focus(nullptr);
}

TEST_F(WindowUseTests, DeleteKeyAsksAsTheSwipeDoesAndRemovesOnlyTheChosenRule) {
  auto list = openWhitelist();
  ASSERT_TRUE(list);
  auto table = list->tableView.lock();
  ASSERT_TRUE(tabTo(table));
  key(XK_Down);
  const uikit::NSIndexPath chosen{0, 1};
  ASSERT_TRUE(runUntil([&] { return table->indexPathForSelectedRow() == chosen; }));
  const auto before = Singleton::shared().whitelist();
  const std::string rule = table->cellForRowAtIndexPath(chosen)->textLabel()->text();

  // Three presses reveal the row's Delete button and remove nothing.
  for (int i = 0; i < 3; ++i) key(XK_Delete);
  ASSERT_TRUE(runUntil([&] { return table->swipedRow() == chosen; })) << "Delete showed no Delete button";
  ASSERT_TRUE(settled());
  EXPECT_EQ(Singleton::shared().whitelist(), before) << "a rule went without being confirmed";
  shot("delete-asked");
  // Escape puts the button back and stays on the list.
  key(XK_Escape);
  ASSERT_TRUE(runUntil([&] { return !table->swipedRow(); }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(whitelist(), list);

  // Asked again, Return removes that rule, and only it.
  key(XK_BackSpace);
  ASSERT_TRUE(runUntil([&] { return table->swipedRow() == chosen; }));
  key(XK_Return);
  ASSERT_TRUE(runUntil([&] { return Singleton::shared().whitelist().size() == before.size() - 1; }));
  ASSERT_TRUE(settled());
  std::vector<std::string> left, expected;
  for (const auto& r : Singleton::shared().whitelist()) left.push_back(r.url);
  for (const auto& r : before)
    if (r.url != rule) expected.push_back(r.url);
  EXPECT_EQ(left, expected);
  (void)Singleton::shared().addWhitelistElement(rule, true);
  uikit::UIKeyboardFocus::shared().focus(nullptr);
}

TEST_F(WindowUseTests, AddRuleTakesTypingAtOnce) {
  auto list = openWhitelist();
  ASSERT_TRUE(list);
  auto entry = openWhitelistEntry(*list);
  ASSERT_TRUE(entry);
  auto field = entry->websiteTextField.lock();
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->isEditing());
  type("typed.example");
  EXPECT_TRUE(runUntil([&] { return field->text() == "typed.example"; })) << "typed: '" << field->text() << "'";
  shot("add-rule-typed");
}

TEST_F(WindowUseTests, WindowStopsAtItsMinimumAndItsRowsComeBackWhenWidened) {
  auto table = mainTable();
  const uikit::NSIndexPath first{FirstViewController::kListsSection, 0};
  // Every part of the visible rows, and the list row's texts and switch as drawn (the icon's
  // spinner turns, so it is left out).
  auto rowFrames = [&] {
    std::vector<uikit::CGRect> frames;
    for (const auto& path : table->indexPathsForVisibleRows())
      if (auto cell = table->cellForRowAtIndexPath(path))
        for (const auto& sub : cell->subviews()) frames.push_back(sub->frame());
    return frames;
  };
  auto rowTexts = [&] {
    auto cell = table->cellForRowAtIndexPath(first);
    auto frame = cell->convertRectToView(cell->bounds(), nullptr);
    auto image = picture();
    auto part = image ? uikit::CGImageCreateWithImageInRect(
                            image->cgImage(), {frame.minX() + 70, frame.minY(), frame.width() - 70, frame.height()})
                      : nullptr;
    return part ? part->pixels : std::vector<std::uint32_t>{};
  };
  const auto fresh = rowFrames();
  const auto freshPixels = rowTexts();
  ASSERT_FALSE(fresh.empty());
  shot("before-smallest");

  // Made narrower and lower than the minimum, the window stops there.
  XResizeWindow(app->x, xid(), 100, 100);
  XFlush(app->x);
  ASSERT_TRUE(runUntil([] { return uikit::UIScreen::main().bounds().size != phone(); }));
  ASSERT_TRUE(framesLater(1));
  EXPECT_EQ(uikit::UIScreen::main().bounds().size, kSmallestAppWindow);
  // The list row still lays out: its texts between the icon and the switch.
  auto cell = std::dynamic_pointer_cast<ListCell>(table->cellForRowAtIndexPath(first));
  ASSERT_TRUE(cell);
  const auto title = cell->titleLabel.lock()->frame();
  EXPECT_GE(title.minX(), cell->iconImageView.lock()->frame().maxX());
  EXPECT_LE(title.maxX(), cell->enabledSwitch.lock()->frame().minX());
  EXPECT_GT(title.width(), 100);
  shot("smallest");

  resize(phone().width, phone().height);
  ASSERT_TRUE(framesLater(1));
  const auto widened = rowFrames();
  ASSERT_EQ(widened.size(), fresh.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(widened[i].minX(), fresh[i].minX(), 1e-6);
    EXPECT_NEAR(widened[i].minY(), fresh[i].minY(), 1e-6);
    EXPECT_NEAR(widened[i].width(), fresh[i].width(), 1e-6);
    EXPECT_NEAR(widened[i].height(), fresh[i].height(), 1e-6);
  }
  EXPECT_EQ(rowTexts(), freshPixels) << "the row draws differently after the resize";
  shot("widened-again");
}

TEST_F(WindowUseTests, IconSpinnerTurnsWhileTheIconLoads) {
  // The list's icon never comes (the host has none), so its spinner keeps turning.
  auto table = mainTable();
  auto cell = std::dynamic_pointer_cast<ListCell>(table->cellForRowAtIndexPath({FirstViewController::kListsSection, 0}));
  ASSERT_TRUE(cell);
  auto spinner = cell->iconSpinner.lock();
  ASSERT_TRUE(spinner && spinner->isAnimating());
  const auto rect = spinner->convertRectToView(spinner->bounds(), nullptr);
  const auto first = pixelsIn(rect);
  ASSERT_FALSE(first.empty());
  // The window draws a frame only where something changed: here, the spinner turning.
  bool turned = false;
  for (int i = 0; i < 60 && !turned; ++i) {
    ASSERT_TRUE(framesLater(1)) << "the window drew nothing while the spinner turns";
    turned = pixelsIn(rect) != first;
  }
  EXPECT_TRUE(turned) << "the spinner stood still over 60 frames";
  shot("icon-spinner");
}

TEST_F(WindowUseTests, MenuSlidesUpWhenOpenedAndDownWhenClosed) {
  auto more = barButton(app->screen->moreBarButton);
  ASSERT_TRUE(more);
  click(centre(*more));
  ASSERT_TRUE(runUntil([] { return presented() != nullptr; }));
  auto menu = presented();
  auto cancel = buttonTitled(menu->view(), "Cancel");
  ASSERT_TRUE(cancel && cancel->superviewPointer());
  const uikit::UIView& card = *cancel->superviewPointer();
  const double height = menu->view()->bounds().size.height;
  // How far below its place the card is drawn now, as the window draws it.
  auto lowered = [&] {
    auto transform = card.layer()->presentationValue("transform", uikit::CACurrentMediaTime());
    return std::get<uikit::CATransform3D>(transform).m42;
  };
  ASSERT_TRUE(menu->isBeingPresented());
  const double opening = lowered();
  EXPECT_GT(opening, 0) << "the menu jumped into place";
  EXPECT_LE(opening, height);
  // Part of the way up a few frames later, and in place once it has come up.
  ASSERT_TRUE(framesLater(3, [&] { return !menu->isBeingPresented(); }));
  if (menu->isBeingPresented()) {
    EXPECT_LT(lowered(), opening);
  }
  shot("menu-opening");
  ASSERT_TRUE(runUntil([] { return shown<uikit::UIAlertController>() != nullptr; }));
  EXPECT_EQ(lowered(), 0);

  key(XK_Escape);
  ASSERT_TRUE(runUntil([&] { return !presented() || lowered() > 0; }));
  EXPECT_TRUE(presented()) << "the menu vanished without going down";
  ASSERT_TRUE(runUntil([] { return !presented(); }));
  EXPECT_EQ(lowered(), 0) << "the card keeps its closing animation";
}

TEST_F(WindowUseTests, SwitchThumbDraggedAcrossFlipsTheList) {
  auto cell = std::dynamic_pointer_cast<ListCell>(mainTable()->cellForRowAtIndexPath({FirstViewController::kListsSection, 0}));
  ASSERT_TRUE(cell);
  auto toggle = cell->enabledSwitch.lock();
  ASSERT_TRUE(toggle);
  // The list is downloaded once the configuration came: its switch shows.
  ASSERT_TRUE(runUntil([&] { return toggle->alpha() == 1 && toggle->isOn(); }));
  auto list = cell->list.lock();
  ASSERT_TRUE(list);
  const auto frame = toggle->convertRectToView(toggle->bounds(), nullptr);
  const double y = frame.origin.y + frame.size.height / 2;
  const double left = frame.origin.x + 14, right = frame.origin.x + frame.size.width - 14;
  // The thumb taken from the right end to the left switches the list off; and back on.
  drag({right, y}, {left - 10, y}, 8);
  EXPECT_TRUE(runUntil([&] { return !toggle->isOn() && list->state() == ListElementState::DownloadedDisabled(); })) << "the drag left the switch on";
  shot("switch-dragged-off");
  drag({left, y}, {right + 10, y}, 8);
  EXPECT_TRUE(runUntil([&] { return toggle->isOn() && list->state() == ListElementState::DownloadedEnabled(); })) << "the drag left the switch off";
}

TEST_F(WindowUseTests, DraggingTheMainTableSendsTheBannerAway) {
  auto& banners = *MessageBanners::MessageBanners::sharedInstance();
  auto banner = [&] { return banners.current<MessageBanners::MessageView>(); };
  GlobalBanner::show(GlobalBanner::BannerType::warning, "A banner", "Over the lists", std::nullopt,
                     BannerDuration::forever());
  ASSERT_TRUE(runUntil([&] { return banner() != nullptr; }));
  auto table = mainTable();
  const auto area = table->convertRectToView(table->bounds(), nullptr);
  // A drag well below the banner, on the table.
  const double x = area.origin.x + area.size.width / 2, top = area.origin.y + area.size.height - 120;
  drag({x, top}, {x, top - 80}, 10);
  EXPECT_TRUE(runUntil([&] { return banner() == nullptr; })) << "the banner stayed over the dragged table";
  banners.hideAll();
}

TEST_F(WindowUseTests, EveryBannerShowsItsWholeTextAtEveryWindowSize) {
  auto& banners = *MessageBanners::MessageBanners::sharedInstance();
  auto banner = [&] { return banners.current<MessageBanners::MessageView>(); };
  // A settings store that cannot write: a folder in place of its lock file.
  const std::string lock = Singleton::shared().userDefs()->filePath() + ".lock";
  struct Kind {
    std::string name;
    std::function<void()> show;  // brings the banner up as a person does
  };
  const std::vector<Kind> kinds{
      {"save-failed",
       [&] {
         auto list = openWhitelist();
         ASSERT_TRUE(list);
         auto entry = openWhitelistEntry(*list);
         ASSERT_TRUE(entry);
         auto field = entry->websiteTextField.lock();
         click(centre(*field));
         type("banner.example");
         ASSERT_TRUE(runUntil([&] { return field->text() == "banner.example" && entry->saveBarButton->enabled; }));
         std::filesystem::remove(lock);
         ASSERT_TRUE(std::filesystem::create_directory(lock));
         click(centre(*barButton(entry->saveBarButton)));
       }},
      {"not-activated", [] { app->screen->showNotActivatedBanner(); }},
      {"cannot-open",
       [] {
         ASSERT_TRUE(openMenu());
         click(centre(*buttonTitled(presented()->view(), "Rate us 🌟🌟🌟🌟🌟")));
       }},
      // The app has no success of its own to announce; the library's success card, as the app
      // would show it.
      {"success",
       [] {
         GlobalBanner::show(GlobalBanner::BannerType::success, "The rules were compiled and reloaded in the browser",
                            "Every enabled list and every whitelisted site now applies to the pages you open.",
                            std::nullopt, BannerDuration::forever());
       }},
  };
  const uikit::CGSize sizes[] = {phone(), {390, std::min(kSmallestAppWindow.height, xScreen().height)},
                                 {std::min(700.0, xScreen().width), std::min(800.0, xScreen().height)}};
  for (const auto& size : sizes) {
    for (const auto& kind : kinds) {
      const std::string name = kind.name + "-" + std::to_string(static_cast<int>(size.width)) + "x" +
                               std::to_string(static_cast<int>(size.height));
      SCOPED_TRACE(name);
      resize(size.width, size.height);
      kind.show();
      ASSERT_TRUE(runUntil([&] { return banner() != nullptr; })) << "no banner";
      auto message = banner();
      // In place, its coming-in animation over.
      ASSERT_TRUE(runUntil([&] { return message->layer()->animationKeys().empty() && !transitioning(); }));
      if (auto* window = message->window()) window->layoutIfNeeded();
      auto card = message->backgroundView();
      ASSERT_TRUE(card);
      const auto cardFrame = card->convertRectToView(card->bounds(), nullptr);
      EXPECT_GE(cardFrame.minX(), 0);
      EXPECT_LE(cardFrame.maxX(), size.width + 0.5) << "the card runs out of the window";
      EXPECT_GE(cardFrame.width(), size.width - 40) << "the card does not follow the window";
      EXPECT_GE(cardFrame.minY(), 0);
      // Where a shown icon ends (an empty icon text shows nothing).
      double iconEnd = 0;
      if (auto icon = message->iconImageView(); !icon->isHidden() && icon->image()) iconEnd = icon->frame().maxX();
      if (auto icon = message->iconLabel(); !icon->isHidden() && !icon->text().empty())
        iconEnd = std::max(iconEnd, icon->frame().maxX());
      const auto& button = message->button();
      ASSERT_TRUE(button);
      // The texts end before a shown button, or at the card's margin where the hidden one ends.
      const double textEnd = button->isHidden() ? button->frame().maxX() : button->frame().minX();
      double below = 0;
      for (const auto& label : {message->titleLabel(), message->bodyLabel()}) {
        if (label->isHidden() || label->text().empty()) continue;
        SCOPED_TRACE(label->text());
        const auto frame = label->frame();
        EXPECT_GE(frame.minX(), iconEnd) << "over the icon";
        if (button->isHidden()) {
          EXPECT_NEAR(frame.maxX(), textEnd, 0.5) << "not the card's whole width";
        } else {
          EXPECT_LE(frame.maxX(), textEnd) << "under the button";
        }
        // Wrapped at the label's width with no limit of lines, the text fits in the label.
        const auto needed = uikit::TextMeasurer::current()->measure(label->text(), label->font(), frame.width(), 0);
        EXPECT_LE(needed.height, frame.height() + 0.5) << "lines cut off";
        EXPECT_LE(needed.width, frame.width() + 0.5) << "a word cut off";
        EXPECT_GE(frame.minY(), below) << "over the text above";
        EXPECT_LE(frame.maxY(), card->bounds().height()) << "below the card";
        below = frame.maxY();
      }
      if (!button->isHidden()) {
        EXPECT_LE(button->intrinsicContentSize().width, button->frame().width() + 0.5) << "the button's title is cut";
        EXPECT_LE(button->frame().maxX(), card->bounds().width());
      }
      shot("banner-" + name);
      banners.hideAll();
      ASSERT_TRUE(runUntil([&] { return banner() == nullptr; }));
      std::filesystem::remove(lock);
      if (auto* sheet = presented().get()) sheet->dismissViewControllerAnimated(false);
      app->navigation->popToRootViewControllerAnimated(false);
      ASSERT_TRUE(runUntil([] { return !presented() && !transitioning(); }));
    }
  }
}

TEST_F(WindowUseTests, WindowRedrawnByPartsShowsWhatAWholeRedrawShows) {
  // After a run of frames that each redrew only what changed, the window shows the same pixels
  // as a frame drawn whole.
  auto sameAsWhole = [](const char* name) {
    gdk_display_sync(gdk_display_get_default());
    auto parts = app->desktop->screenshot();
    ASSERT_TRUE(parts.ok());
    shot(name);
    auto whole = app->desktop->screenshot();
    ASSERT_TRUE(whole.ok());
    const auto& a = *(*parts)->cgImage();
    const auto& b = *(*whole)->cgImage();
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) differ += a.pixels[i] != b.pixels[i];
    EXPECT_EQ(differ, 0u) << name << ": pixels left from earlier frames";
  };
  auto list = openWhitelist();
  ASSERT_TRUE(list);
  auto table = list->tableView.lock();
  for (int notch = 0; notch < 6; ++notch) {
    const double before = table->contentOffset().y;
    wheel(centre(*table), 5);
    ASSERT_TRUE(runUntil([&] { return table->contentOffset().y != before; }));
  }
  ASSERT_TRUE(settled());
  sameAsWhole("parts-whitelist");
  // A banner comes down over it, with its blur.
  GlobalBanner::show(GlobalBanner::BannerType::warning, "A banner", "Over the rules", std::nullopt,
                     BannerDuration::forever());
  auto& banners = *MessageBanners::MessageBanners::sharedInstance();
  ASSERT_TRUE(runUntil([&] { return banners.current<MessageBanners::MessageView>() != nullptr; }));
  ASSERT_TRUE(settled());
  sameAsWhole("parts-banner");
  banners.hideAll();
  ASSERT_TRUE(runUntil([&] { return banners.current<MessageBanners::MessageView>() == nullptr; }));
  ASSERT_TRUE(settled());
  sameAsWhole("parts-banner-gone");
}

}  // namespace
}  // namespace fendrel
