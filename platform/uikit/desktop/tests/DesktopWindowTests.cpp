#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/dispatch/CallbackGuard.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/desktop/DesktopWindow.h"
#include "platform/uikit/desktop/tests/DesktopWindowTesting.h"
#include "platform/uikit/Event.h"
#include "platform/uikit/render/FontTextMeasurer.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "testing/ScopedManualClock.h"
#include "testing/XScreen.h"

// The desktop window under a real (virtual) X display: the screen it shows must match the
// renderer's image of the same tree, and mouse and keys must reach the tree.

namespace uikit {
namespace {

const UIColor kOn = UIColor(52 / 255.0, 199 / 255.0, 89 / 255.0);
const UIColor kOff = UIColor::white(0.9);

std::shared_ptr<UILabel> label(const std::string& text, UIFont font, UIColor color) {
  auto l = std::make_shared<UILabel>();
  l->setText(text);
  l->setFont(font);
  l->textColor = color;
  l->sizeToFit();
  return l;
}

/// A switch drawn from plain views: a pill with a round knob that slides when toggled.
struct Switch {
  std::shared_ptr<UIControl> track = std::make_shared<UIControl>();
  std::shared_ptr<UIView> knob = UIView::create({2, 2, 27, 27});
  bool on = false;

  explicit Switch(bool initially) : on(initially) {
    track->setFrame({253, 6.5, 51, 31});
    track->layer()->setCornerRadius(15.5);
    knob->setBackgroundColor(UIColor::whiteColor());
    knob->layer()->setCornerRadius(13.5);
    knob->layer()->setShadowOpacity(0.3);
    knob->layer()->setShadowRadius(2);
    knob->layer()->setShadowOffset({0, 2});
    knob->setUserInteractionEnabled(false);
    track->addSubview(knob);
    show();
  }
  void show() {
    track->setBackgroundColor(on ? kOn : kOff);
    knob->setFrame({on ? 22.0 : 2.0, 2, 27, 27});
  }
};

/// The small settings screen: a navigation bar, three rows with switches and a button.
struct Screen {
  std::shared_ptr<UIWindow> window = UIWindow::create({0, 0, 320, 260});
  std::vector<std::shared_ptr<Switch>> switches;
  std::shared_ptr<UIControl> button = std::make_shared<UIControl>();

  Screen() {
    window->setBackgroundColor(UIColor::white(0.94));
    auto bar = UIView::create({0, 0, 320, 44});
    bar->setBackgroundColor(UIColor::white(0.98));
    bar->addSubview([] {
      auto line = UIView::create({0, 43.5, 320, 0.5});
      line->setBackgroundColor(UIColor::white(0.7));
      return line;
    }());
    auto title = label("Settings", UIFont::boldSystemFont(17), UIColor::blackColor());
    title->setCenter({160, 22});
    bar->addSubview(title);
    window->addSubview(bar);
    const char* names[] = {"Block ads", "Block trackers", "Block fonts"};
    for (int i = 0; i < 3; ++i) {
      auto row = UIView::create({0, 64.0 + 44 * i, 320, 44});
      row->setBackgroundColor(UIColor::whiteColor());
      auto text = label(names[i], UIFont::systemFont(17), UIColor::blackColor());
      text->setFrame({16, (44 - text->bounds().size.height) / 2, text->bounds().size.width, text->bounds().size.height});
      row->addSubview(text);
      auto s = std::make_shared<Switch>(i != 1);
      row->addSubview(s->track);
      if (i < 2) {
        auto line = UIView::create({16, 43.5, 304, 0.5});
        line->setBackgroundColor(UIColor::white(0.8));
        row->addSubview(line);
      }
      switches.push_back(s);
      window->addSubview(row);
    }
    button->setFrame({16, 206, 288, 40});
    button->setBackgroundColor(UIColor::systemBlueColor());
    button->layer()->setCornerRadius(10);
    auto done = label("Done", UIFont::boldSystemFont(17), UIColor::whiteColor());
    done->setCenter({144, 20});
    done->setUserInteractionEnabled(false);
    button->addSubview(done);
    window->addSubview(button);
  }
};

struct Owner {};

/// The touch an action was sent with, as "<phase> on <view>" ("none" outside touch delivery).
std::string touchSeen(const UIView& control) {
  UIEvent* event = UIEventDelivery::current();
  if (!event || event->allTouches().size() != 1) return "none";
  const auto& touch = event->allTouches().front();
  std::string phase = touch->phase() == UITouchPhase::Ended ? "ended" : std::to_string(static_cast<int>(touch->phase()));
  return phase + (touch->view().get() == &control ? " on the control" : " elsewhere");
}

class DesktopWindowTests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Synthetic X events arrive as core events, which GDK reads only when told to.
    setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    FENDREL_SKIP_WITHOUT_DISPLAY(gtk_init_check(nullptr, nullptr));
    TextMeasurer::setCurrent(std::make_shared<FontTextMeasurer>());
    std::filesystem::create_directories(FENDREL_TEST_OUTPUT_DIR);
  }
  void TearDown() override { TextMeasurer::setCurrent(nullptr); }

  static std::string output(const char* name) { return std::string(FENDREL_TEST_OUTPUT_DIR) + "/" + name; }

  /// Share of pixels whose colour differs by more than `tolerance` in any channel.
  static double differingShare(const CGImage& a, const CGImage& b, int tolerance) {
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
      for (int shift : {0, 8, 16}) {
        int ca = a.pixels[i] >> shift & 255, cb = b.pixels[i] >> shift & 255;
        if (std::abs(ca - cb) > tolerance) { ++differing; break; }
      }
    return static_cast<double>(differing) / static_cast<double>(a.pixels.size());
  }

  /// Runs the window until it has drawn every change it saw (a window where nothing changes
  /// draws nothing) and the desktop has no drawing pending.
  void settle(DesktopWindow& window) {
    ASSERT_TRUE(
        window.runUntil([&] { return framesDrawnForTesting(window) > 0 && !hasChangesToDrawForTesting(window); }, 10));
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  /// Presses the first button at `down`, releases it at `up`, and runs until `delivered()`.
  void click(DesktopWindow& window, CGPoint down, CGPoint up, const std::function<bool()>& delivered) {
    GdkWindow* target = gtk_widget_get_window(gtk_bin_get_child(GTK_BIN(window.nativeWindow())));
    gdk_test_simulate_button(target, static_cast<int>(down.x), static_cast<int>(down.y), 1, GdkModifierType(0),
                             GDK_BUTTON_PRESS);
    gdk_test_simulate_button(target, static_cast<int>(up.x), static_cast<int>(up.y), 1, GdkModifierType(GDK_BUTTON1_MASK),
                             GDK_BUTTON_RELEASE);
    EXPECT_TRUE(window.runUntil(delivered, 10));
  }
};

TEST_F(DesktopWindowTests, ShowsWhatTheRendererDrawsAndTakesInput) {
  Screen screen;
  auto rendered = Renderer::renderView(*screen.window, 1);
  ASSERT_TRUE(rendered.ok());
  ASSERT_TRUE(writePNG(**rendered, output("renderer.png")).ok());

  auto host = std::make_shared<WindowDesktopHost>(screen.window);
  auto opened = DesktopWindow::open(host, {"Settings", {320, 260}});
  ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
  DesktopWindow& window = **opened;
  settle(window);
  auto shot = window.screenshot();
  ASSERT_TRUE(shot.ok());
  ASSERT_TRUE(writePNG(**shot, output("desktop.png")).ok());
  ASSERT_EQ((*shot)->cgImage()->width, 320);
  ASSERT_EQ((*shot)->cgImage()->height, 260);
  EXPECT_LT(differingShare(*(*shot)->cgImage(), *(*rendered)->cgImage(), 8), 0.005);

  // A click on the button sends up-inside once; a press that leaves it sends up-outside. Both
  // carry the click's touch, ended, on the button.
  auto owner = std::make_shared<Owner>();
  std::vector<std::string> events;
  UIControl& button = *screen.button;
  screen.button->addTarget<Owner>(owner, "tap:", UIControlEventTouchUpInside,
                                  [&](Owner&, UIControl&) { events.push_back("inside, " + touchSeen(button)); });
  screen.button->addTarget<Owner>(owner, "cancelTap:", UIControlEventTouchUpOutside,
                                  [&](Owner&, UIControl&) { events.push_back("outside, " + touchSeen(button)); });
  click(window, {160, 226}, {160, 226}, [&] { return !events.empty(); });
  EXPECT_EQ(events, (std::vector<std::string>{"inside, ended on the control"}));
  click(window, {160, 226}, {160, 120}, [&] { return events.size() >= 2; });
  EXPECT_EQ(events, (std::vector<std::string>{"inside, ended on the control", "outside, ended on the control"}));
  EXPECT_FALSE(screen.button->isHighlighted());

  // A tap on the middle switch turns it on with an animation, drawn frame after frame.
  auto middle = screen.switches[1];
  middle->track->addTarget<Owner>(owner, "toggle:", UIControlEventTouchUpInside, [&](Owner&, UIControl&) {
    middle->on = !middle->on;
    UIView::animate(0.5, [&] { middle->show(); });
  });
  std::size_t before = framesDrawnForTesting(window);
  click(window, {278, 130}, {278, 130}, [&] { return middle->on; });
  ASSERT_TRUE(window.runUntil([&] { return middle->knob->layer()->animationKeys().empty(); }, 10));
  EXPECT_GE(framesDrawnForTesting(window) - before, 5u);
  settle(window);
  auto toggled = window.screenshot();
  ASSERT_TRUE(toggled.ok());
  ASSERT_TRUE(writePNG(**toggled, output("desktop-toggled.png")).ok());
  // The track is green where the knob was, and the knob is white where it went.
  const CGImage& pixels = *(*toggled)->cgImage();
  EXPECT_EQ(pixels.pixel(266, 130) & 0xFFFFFF, 0x34C759u);
  EXPECT_EQ(pixels.pixel(290, 130) & 0xFFFFFF, 0xFFFFFFu);

  // Keys: characters become text, editing keys become keys.
  std::string typed;
  std::vector<DesktopKey> keys;
  host->onText = [&](const std::string& t) { typed += t; };
  host->onKey = [&](DesktopKey k) { keys.push_back(k); };
  GdkWindow* area = gtk_widget_get_window(gtk_bin_get_child(GTK_BIN(window.nativeWindow())));
  for (guint key : {GDK_KEY_h, GDK_KEY_i, GDK_KEY_BackSpace, GDK_KEY_Return})
    gdk_test_simulate_key(area, -1, -1, key, GdkModifierType(0), GDK_KEY_PRESS);
  EXPECT_TRUE(window.runUntil([&] { return keys.size() == 2; }, 10));
  EXPECT_EQ(typed, "hi");
  EXPECT_EQ(keys, (std::vector<DesktopKey>{DesktopKey::Backspace, DesktopKey::Return}));

  // Resizing the desktop window resizes the screen.
  gtk_window_resize(GTK_WINDOW(window.nativeWindow()), 360, 300);
  EXPECT_TRUE(window.runUntil([&] { return screen.window->bounds().size == CGSize{360, 300}; }, 10));
}


/// A window that answers no touch of its own, only touches of its subviews: taps beside its content
/// reach the windows below.
struct PassThroughWindow : UIWindow {
  std::shared_ptr<UIView> hitTest(CGPoint point) override {
    auto hit = UIWindow::hitTest(point);
    return hit.get() == this ? nullptr : hit;
  }
};

TEST_F(DesktopWindowTests, ShowsTheApplicationsWindowsByLevelAndTouchesReachTheWindowBelow) {
  Screen screen;
  screen.window->makeKeyAndVisible();
  // A card in a window above the screen's, as a banner is shown.
  auto banner = std::make_shared<PassThroughWindow>();
  banner->setFrame({0, 0, 320, 260});
  banner->setWindowLevel(UIWindowLevelStatusBar);
  auto card = std::make_shared<UIControl>();
  card->setFrame({16, 50, 288, 60});
  card->setBackgroundColor(UIColor(1, 0, 0));
  banner->addSubview(card);
  banner->setVisible(true);
  EXPECT_TRUE(screen.window->isKeyWindow());

  auto host = std::make_shared<ApplicationDesktopHost>();
  auto opened = DesktopWindow::open(host, {"Application", {320, 260}});
  ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
  DesktopWindow& window = **opened;
  settle(window);
  auto shot = window.screenshot();
  ASSERT_TRUE(shot.ok());
  ASSERT_TRUE(writePNG(**shot, output("desktop-windows.png")).ok());
  const CGImage& pixels = *(*shot)->cgImage();
  EXPECT_EQ(pixels.pixel(160, 80) & 0xFFFFFF, 0xFF0000u);  // the card, over the first row
  EXPECT_EQ(pixels.pixel(160, 20) & 0xFFFFFF, 0xFAFAFAu);  // the screen's bar, beside the card

  // The card takes the touch on it; a tap beside it reaches the button of the window below.
  auto owner = std::make_shared<Owner>();
  std::vector<std::string> events;
  UIControl& cardControl = *card;
  UIControl& button = *screen.button;
  card->addTarget<Owner>(owner, "card:", UIControlEventTouchUpInside,
                         [&](Owner&, UIControl&) { events.push_back("card, " + touchSeen(cardControl)); });
  screen.button->addTarget<Owner>(owner, "tap:", UIControlEventTouchUpInside,
                                  [&](Owner&, UIControl&) { events.push_back("button, " + touchSeen(button)); });
  click(window, {160, 80}, {160, 80}, [&] { return events.size() == 1; });
  click(window, {160, 226}, {160, 226}, [&] { return events.size() == 2; });
  EXPECT_EQ(events, (std::vector<std::string>{"card, ended on the control", "button, ended on the control"}));

  // Resizing the desktop window resizes the screen and every window.
  gtk_window_resize(GTK_WINDOW(window.nativeWindow()), 360, 300);
  EXPECT_TRUE(window.runUntil([&] { return banner->bounds().size == CGSize{360, 300}; }, 10));
  EXPECT_EQ(screen.window->bounds().size, (CGSize{360, 300}));
  EXPECT_EQ(UIScreen::main().bounds().size, (CGSize{360, 300}));
  banner->setVisible(false);
  screen.window->setVisible(false);
}

/// A screen of one colour in a navigation controller, with a control in its middle.
struct Page {
  std::shared_ptr<UIViewController> controller = std::make_shared<UIViewController>();
  std::shared_ptr<UIControl> control = std::make_shared<UIControl>();
  Page(const std::string& title, UIColor colour) {
    controller->title = title;
    controller->view()->setBackgroundColor(colour);
    control->setFrame({16, 100, 288, 40});
    control->setBackgroundColor(UIColor::systemBlueColor());
    controller->view()->addSubview(control);
  }
};

/// Whether `pixel` is `rgb` within `tolerance` in every channel.
bool near(std::uint32_t pixel, std::uint32_t rgb, int tolerance = 3) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>(pixel >> shift & 255) - static_cast<int>(rgb >> shift & 255)) > tolerance)
      return false;
  return true;
}

/// Screens and sheets of controllers in the window, on a clock the test moves: pictures taken
/// midway through a slide show it at a known point.
class DesktopTransitionTests : public DesktopWindowTests {
 protected:
  void SetUp() override {
    DesktopWindowTests::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    UIApplication::shared().reset();
    nav = UINavigationController::create(first.controller);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    auto opened = DesktopWindow::open(std::make_shared<ApplicationDesktopHost>(), {"Transitions", {320, 260}});
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    desktop = std::move(*opened);
    // Every release the window has handled, whatever it did with it.
    g_signal_connect(area(), "event-after", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer count) noexcept {
                       if (event->type == GDK_BUTTON_RELEASE) ++*static_cast<int*>(count);
                     }),
                     &releases);
    settle(*desktop);
  }
  void TearDown() override {
    desktop.reset();
    window->setVisible(false);
    UIApplication::shared().reset();
    DesktopWindowTests::TearDown();
  }
  /// Moves the clock on and runs what falls due.
  void advance(double seconds) {
    clock->advance(seconds);
    dispatch::drainMainQueue();
  }
  /// What the window shows now, after a frame drawn anew; also written as <name>.png.
  CGImage shot(const char* name) {
    const std::size_t frames = framesDrawnForTesting(*desktop);
    desktop->setNeedsDisplay();
    EXPECT_TRUE(desktop->runUntil([&] { return framesDrawnForTesting(*desktop) > frames; }, 10));
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    auto image = desktop->screenshot();
    if (!image.ok()) {
      ADD_FAILURE() << "no screenshot";
      return {};
    }
    EXPECT_TRUE(writePNG(**image, output(name)).ok());
    return *(*image)->cgImage();
  }
  GtkWidget* area() const { return gtk_bin_get_child(GTK_BIN(desktop->nativeWindow())); }
  /// A click at `p` of the screen, handled before this returns.
  void clickAt(CGPoint p) {
    GdkWindow* target = gtk_widget_get_window(area());
    const int before = releases;
    gdk_test_simulate_button(target, static_cast<int>(p.x), static_cast<int>(p.y), 1, GdkModifierType(0),
                             GDK_BUTTON_PRESS);
    gdk_test_simulate_button(target, static_cast<int>(p.x), static_cast<int>(p.y), 1,
                             GdkModifierType(GDK_BUTTON1_MASK), GDK_BUTTON_RELEASE);
    EXPECT_TRUE(desktop->runUntil([&] { return releases > before; }, 10));
  }
  static CGPoint centre(const UIView& view) {
    const CGRect frame = view.convertRectToView(view.bounds(), nullptr);
    return {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  }

  testing_support::ScopedManualClock clock;
  std::shared_ptr<UIWindow> window = UIWindow::create({0, 0, 320, 260});
  Page first{"First", UIColor::whiteColor()}, second{"Second", UIColor(0, 1, 0)};
  std::shared_ptr<UINavigationController> nav;
  std::unique_ptr<DesktopWindow> desktop;
  std::shared_ptr<Owner> owner = std::make_shared<Owner>();
  int releases = 0;
};

TEST_F(DesktopTransitionTests, APageSheetDimsTheScreenAboveItAndTakesItsClicks) {
  int taps = 0;
  auto item = std::make_shared<UIBarButtonItem>();
  item->title = "Edit";
  item->action = [&](UIBarButtonItem&) { ++taps; };
  first.controller->navigationItem.rightBarButtonItems = {item};
  nav->navigationBar()->updateItems();
  settle(*desktop);
  const CGPoint strip{160, 4};
  const std::uint32_t bar = shot("sheet-before.png").pixel(160, 4) & 0xFFFFFF;

  auto sheet = std::make_shared<UIViewController>();
  sheet->modalPresentationStyle = UIModalPresentationStyle::PageSheet;
  sheet->view()->setBackgroundColor(UIColor(0, 0, 1));
  first.controller->presentViewController(sheet, true);
  ASSERT_GT(sheet->view()->frame().origin.y, strip.y) << "the sheet leaves a strip of the screen above it";
  // Midway the dimming is on its way; at the end the strip shows the bar under 40 % black.
  advance(0.15);
  const std::uint32_t midway = shot("sheet-midway.png").pixel(160, 4) & 0xFFFFFF;
  EXPECT_LT(midway & 0xFF, bar & 0xFF);
  EXPECT_GT(midway & 0xFF, (bar & 0xFF) * 6 / 10 + 3);
  advance(0.2);
  const CGImage up = shot("sheet-up.png");
  auto dimmed = [](std::uint32_t rgb) {
    std::uint32_t out = 0;
    for (int shift : {0, 8, 16}) out |= static_cast<std::uint32_t>(std::lround((rgb >> shift & 255) * 0.6)) << shift;
    return out;
  };
  for (double x : {2.0, 160.0, 317.0})
    EXPECT_TRUE(near(up.pixel(static_cast<int>(x), 4), dimmed(bar))) << std::hex << up.pixel(static_cast<int>(x), 4);
  EXPECT_TRUE(near(up.pixel(160, 200), 0x0000FF)) << "the sheet itself is not dimmed";

  // A click in the strip, on the bar's item under the dimming, reaches nothing.
  const CGPoint onItem{centre(*nav->navigationBar()->buttonForItem(*item)).x, strip.y};
  clickAt(onItem);
  EXPECT_EQ(taps, 0);

  // Gone with the sheet: the bar shows and answers again.
  sheet->dismissViewControllerAnimated(true);
  advance(0.35);
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_TRUE(near(shot("sheet-gone.png").pixel(160, 4), bar));
  clickAt(onItem);
  EXPECT_EQ(taps, 1);
}

TEST_F(DesktopTransitionTests, APushSlidesInAndABackClickedDuringTheSlideLeavesAUsableScreen) {
  auto pushes = 0;
  first.control->addTarget<Owner>(owner, "next:", UIControlEventTouchUpInside, [&](Owner&, UIControl&) {
    ++pushes;
    nav->pushViewController(second.controller, true);
  });
  clickAt(centre(*first.control));
  ASSERT_EQ(pushes, 1);
  ASSERT_EQ(nav->topViewController(), second.controller);

  // Midway: the new (green) screen has come in part of the way from the right; the old one shows
  // on the left, moved left: its control, 16 points from the edge, now reaches it.
  const std::uint32_t green = 0x00FF00, white = 0xFFFFFF, blue = 0x007AFF;
  const int controlY = 164, backgroundY = 220;
  advance(0.15);
  const CGImage midway = shot("push-midway.png");
  EXPECT_TRUE(near(midway.pixel(310, backgroundY), green));
  EXPECT_TRUE(near(midway.pixel(220, backgroundY), green));
  EXPECT_TRUE(near(midway.pixel(100, backgroundY), white));
  EXPECT_TRUE(near(midway.pixel(5, controlY), blue));

  // Back, clicked during the slide, is not taken by the screen in motion; the push ends in place
  // and the screen answers.
  const auto back = nav->navigationBar()->backButton();
  ASSERT_TRUE(back);
  const CGPoint backAt = centre(*back);
  clickAt(backAt);
  advance(0.2);
  EXPECT_FALSE(nav->isTransitioning());
  EXPECT_EQ(nav->topViewController(), second.controller);
  const CGImage pushed = shot("push-ended.png");
  EXPECT_TRUE(near(pushed.pixel(5, controlY), green));
  EXPECT_TRUE(near(pushed.pixel(310, backgroundY), green));
  EXPECT_EQ(first.controller->view()->superview(), nullptr);

  // Back after the slide pops, sliding the green screen away to the right over the old one.
  clickAt(backAt);
  ASSERT_EQ(nav->topViewController(), first.controller);
  advance(0.15);
  const CGImage popping = shot("pop-midway.png");
  EXPECT_TRUE(near(popping.pixel(310, backgroundY), green));
  EXPECT_TRUE(near(popping.pixel(100, backgroundY), white));
  EXPECT_TRUE(near(popping.pixel(5, controlY), blue));
  advance(0.2);
  const CGImage popped = shot("pop-ended.png");
  EXPECT_TRUE(near(popped.pixel(310, backgroundY), white));
  EXPECT_TRUE(near(popped.pixel(5, controlY), white));
  EXPECT_TRUE(near(popped.pixel(20, controlY), blue));
  clickAt(centre(*first.control));
  EXPECT_EQ(pushes, 2) << "the screen is in place and answers";
  advance(0.35);
}

TEST_F(DesktopTransitionTests, TheWindowIsAtRestOnceItsAnimationsEndedItsChangesAreDrawnAndItsQueueRan) {
  ASSERT_TRUE(desktop->runUntil([&] { return isAtRestForTesting(*desktop); }, 10)) << "a still window never came to rest";
  auto pixelNow = [&](int x, int y) {
    gdk_display_sync(gdk_display_get_default());
    auto image = desktop->screenshot();
    return image.ok() ? (*image)->cgImage()->pixel(x, y) & 0xFFFFFF : 0u;
  };
  // A sheet on its way up keeps the window from rest until it has ended and its last frame is
  // drawn; the window at rest shows the sheet in place, without a redraw asked for.
  auto sheet = std::make_shared<UIViewController>();
  sheet->modalPresentationStyle = UIModalPresentationStyle::PageSheet;
  sheet->view()->setBackgroundColor(UIColor(0, 0, 1));
  first.controller->presentViewController(sheet, true);
  EXPECT_FALSE(isAtRestForTesting(*desktop)) << "the sheet is sliding up";
  advance(0.15);
  EXPECT_FALSE(isAtRestForTesting(*desktop)) << "the sheet is half way";
  advance(0.2);
  ASSERT_TRUE(desktop->runUntil([&] { return isAtRestForTesting(*desktop); }, 10));
  EXPECT_TRUE(near(pixelNow(160, 200), 0x0000FF)) << std::hex << pixelNow(160, 200);

  // A change made outside the window's loop counts until it is drawn.
  sheet->view()->setBackgroundColor(UIColor(1, 0, 0));
  EXPECT_FALSE(isAtRestForTesting(*desktop)) << "the new colour is not drawn yet";
  ASSERT_TRUE(desktop->runUntil([&] { return isAtRestForTesting(*desktop); }, 10));
  EXPECT_TRUE(near(pixelNow(160, 200), 0xFF0000)) << std::hex << pixelNow(160, 200);

  // So does a block on the main queue, until it has run.
  bool ran = false;
  dispatch::DispatchQueue::main()->async([&] { ran = true; });
  EXPECT_FALSE(isAtRestForTesting(*desktop)) << "a block waits on the main queue";
  ASSERT_TRUE(desktop->runUntil([&] { return isAtRestForTesting(*desktop); }, 10));
  EXPECT_TRUE(ran);
  sheet->dismissViewControllerAnimated(false);
}

/// A host whose touch handling fails: what it throws must stop at the window's barrier.
class ThrowingHost final : public DesktopHost {
 public:
  explicit ThrowingHost(std::shared_ptr<UIWindow> window) : window_(std::move(window)) {}
  std::vector<std::shared_ptr<UIView>> displayedViews() override { return {window_}; }
  void handleTouch(DesktopTouchPhase, CGPoint) override { throw std::runtime_error("touch handler failed"); }
  void insertText(const std::string&) override {}
  void pressKey(DesktopKey) override {}
  void resizeScreen(CGSize) override {}

 private:
  std::shared_ptr<UIWindow> window_;
};

TEST_F(DesktopWindowTests, WhatHandlersAndBlocksThrowIsLoggedAndTheWindowGoesOn) {
  std::vector<std::string> logged;
  auto previous = dispatch::setCallbackFailureSink([&](std::string_view callback, std::string_view what) {
    logged.push_back(std::string(callback) + ": " + std::string(what));
  });
  Screen screen;
  auto opened = DesktopWindow::open(std::make_shared<ThrowingHost>(screen.window), {"Faults", {320, 260}});
  ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
  DesktopWindow& window = **opened;
  settle(window);

  // Behind a GTK signal: the press handler throws.
  GdkWindow* target = gtk_widget_get_window(gtk_bin_get_child(GTK_BIN(window.nativeWindow())));
  gdk_test_simulate_button(target, 160, 226, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
  ASSERT_TRUE(window.runUntil([&] { return !logged.empty(); }, 10));
  EXPECT_EQ(logged.front(), "window button press: touch handler failed");

  // Behind the main queue's watch: a block throws, and the one queued behind it still runs and
  // what it changes is drawn.
  bool after = false;
  dispatch::DispatchQueue::main()->async([] { throw std::logic_error("block failed"); });
  dispatch::DispatchQueue::main()->async([&] {
    screen.window->setBackgroundColor(UIColor::white(0.5));
    after = true;
  });
  EXPECT_TRUE(window.runUntil([&] { return after; }, 10));
  EXPECT_EQ(logged.back(), "main queue: block failed");
  EXPECT_TRUE(window.isOpen());
  settle(window);
  dispatch::setCallbackFailureSink(std::move(previous));
}

/// A host that answers each request to close the window with `closes`, keeping the callback.
class ClosingHost final : public DesktopHost {
 public:
  explicit ClosingHost(std::shared_ptr<UIWindow> window) : window_(std::move(window)) {}
  std::vector<std::shared_ptr<UIView>> displayedViews() override { return {window_}; }
  void handleTouch(DesktopTouchPhase, CGPoint) override {}
  void insertText(const std::string&) override {}
  void pressKey(DesktopKey) override {}
  void resizeScreen(CGSize) override {}
  bool shouldClose(std::function<void()> close) override {
    ++asked;
    this->close = std::move(close);
    return closes;
  }

  bool closes = false;
  int asked = 0;
  std::function<void()> close;

 private:
  std::shared_ptr<UIWindow> window_;
};

TEST_F(DesktopWindowTests, CloseButtonCtrlWAndCtrlQAskTheHostWhichClosesAtOnceOrAfterItsQuestion) {
  struct Case {
    const char* name;
    std::function<void(DesktopWindow&)> request;
  };
  auto key = [](guint keyval) {
    return [keyval](DesktopWindow& window) {
      GdkWindow* area = gtk_widget_get_window(gtk_bin_get_child(GTK_BIN(window.nativeWindow())));
      gdk_test_simulate_key(area, -1, -1, keyval, GDK_CONTROL_MASK, GDK_KEY_PRESS);
    };
  };
  const Case cases[] = {
      {"close button", [](DesktopWindow& window) { gtk_window_close(GTK_WINDOW(window.nativeWindow())); }},
      {"Ctrl+W", key(GDK_KEY_w)},
      {"Ctrl+Q", key(GDK_KEY_q)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    auto host = std::make_shared<ClosingHost>(screen.window);
    auto opened = DesktopWindow::open(host, {"Closing", {320, 260}});
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    DesktopWindow& window = **opened;
    settle(window);

    // Kept open for a question: the window stays until the answer closes it.
    c.request(window);
    ASSERT_TRUE(window.runUntil([&] { return host->asked == 1; }, 10)) << "the host was not asked";
    settle(window);
    EXPECT_TRUE(window.isOpen());
    host->close();
    EXPECT_FALSE(window.isOpen());

    // Nothing to ask: it closes at once.
    auto reopened = DesktopWindow::open(host, {"Closing", {320, 260}});
    ASSERT_TRUE(reopened.ok());
    settle(**reopened);
    host->closes = true;
    c.request(**reopened);
    EXPECT_TRUE((*reopened)->runUntil([&] { return !(*reopened)->isOpen(); }, 10));
    EXPECT_EQ(host->asked, 2);
  }
  // A late answer after the window went changes nothing.
  Screen screen;
  auto host = std::make_shared<ClosingHost>(screen.window);
  {
    auto opened = DesktopWindow::open(host, {"Closing", {320, 260}});
    ASSERT_TRUE(opened.ok());
    gtk_window_close(GTK_WINDOW((*opened)->nativeWindow()));
    ASSERT_TRUE((*opened)->runUntil([&] { return host->asked == 1; }, 10));
  }
  host->close();
}

}  // namespace
}  // namespace uikit
