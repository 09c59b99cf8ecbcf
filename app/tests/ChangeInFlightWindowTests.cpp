// fendrel-app in its desktop window, a child process driven through the X server: a list switched
// on just before the window is closed still reaches the browser, and the next start finds nothing
// waiting; a switch made after `fendrel` changed the lists on the terminal reaches the browser; a
// whitelist rule saved just before the window is closed on the whitelist's screen reaches it too.
// Needs a display (xvfb-run).

#include "app/tests/ChangeInFlight.h"
#include "testing/XScreen.h"

namespace fendrel::change_in_flight_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

/// The display, its keys given at a person's pace: each is sent once the app has taken the one
/// before it, and what that one made it do on its main thread.
class Screen : public testing_support::XScreen {
 public:
  void key(KeySym symbol, bool shift = false) {
    XScreen::key(symbol, shift);
    EXPECT_TRUE(ping()) << "the app did not take a key";
  }
  /// Waits until the app's window shows its first screen, and the app has taken what was sent to
  /// the window before.
  void waitForFirstScreen() {
    ASSERT_TRUE(waitFor([&] { return showsMoreThanOneColour(); })) << "the app's window stayed empty";
    ASSERT_TRUE(ping()) << "the app did not answer";
  }
};

class ChangeInFlightWindowTest : public ChangeInFlightTest {
 protected:
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      testing_support::finishProgram(child_, work_.path());
    }
  }
  void startApp() {
    // Synthetic X events arrive as core events, which GDK reads only when told to.
    child_ = testing_support::startProgram({FENDREL_APP_BINARY}, environment({{"GDK_CORE_DEVICE_EVENTS", "1"}}),
                                           work_.path());
    ASSERT_GT(child_, 0);
  }
  /// The app started on its main screen (the tutorial was seen), its window found and given the
  /// keyboard; the table shows the cached catalogue at once.
  void openOnMainScreen(Screen& screen) {
    ASSERT_TRUE(foundation::UserDefaults(settingsPath()).setBool("tutorialShown", true).ok());
    startApp();
    ASSERT_TRUE(screen.waitForWindow()) << "the app's window never came onto the screen";
    screen.focus();
    ASSERT_NO_FATAL_FAILURE(screen.waitForFirstScreen());
  }
  testing_support::ProgramRun closeApp(Screen& screen) {
    screen.close();
    const auto ended = testing_support::finishProgram(child_, work_.path());
    child_ = -1;
    return ended;
  }
  pid_t child_ = -1;
};

TEST_F(ChangeInFlightWindowTest, AListSwitchedOnJustBeforeTheWindowClosesReachesTheBrowser) {
  FENDREL_SKIP_WITHOUT_DISPLAY(Screen().ok());
  prepareDevice();
  {
    Screen screen;
    ASSERT_NO_FATAL_FAILURE(openOnMainScreen(screen));
    // Shift-Tab brings the keyboard to the last stop of the screen, the table; Home selects its
    // first row, "small", Down the second, "big", and Space flips the row's switch.
    screen.key(XK_Tab, true);
    screen.key(XK_Home);
    screen.key(XK_Down);
    screen.key(XK_space);
    ASSERT_TRUE(waitUntil(FilesIn{{preferencesFolder()}}, [&] { return storedEnabled().contains("big"); }, 20)) << "the switch was not flipped";
    const auto ended = closeApp(screen);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_THAT(ended.err, HasSubstr("fendrel-app: finishing the compilation of the rules and the browser's reload"));
  }
  expectBrowserHasTheSwitches();

  // The next start has nothing to apply, and leaves the browser as it is.
  {
    Screen screen;
    startApp();
    ASSERT_TRUE(screen.waitForWindow()) << "the app's window never came onto the screen";
    ASSERT_NO_FATAL_FAILURE(screen.waitForFirstScreen());
    const auto ended = closeApp(screen);
    EXPECT_EQ(ended.status, 0) << ended.err;
  }
  EXPECT_EQ(storedEnabled(), (std::set<std::string>{"big", "small"}));
  expectBrowserHasTheSwitches();
}

TEST_F(ChangeInFlightWindowTest, ASwitchMadeAfterTheTerminalChangedTheListsReachesTheBrowser) {
  FENDREL_SKIP_WITHOUT_DISPLAY(Screen().ok());
  prepareDevice();
  const auto enabled = run({FENDREL_BINARY, "--timeout", "90", "enable", "big"});
  ASSERT_EQ(enabled.status, 0) << enabled.err;

  Screen screen;
  ASSERT_NO_FATAL_FAILURE(openOnMainScreen(screen));
  // In the window: "small", the first row, off. The window compiles "big" alone.
  screen.key(XK_Tab, true);
  screen.key(XK_Home);
  screen.key(XK_space);
  const std::set<std::string> big{"big"};
  ASSERT_TRUE(waitUntil(FilesIn{{preferencesFolder()}}, [&] { return storedCompiled() == big; }, 60))
      << "the window's switch was not applied";
  // On the terminal: "big" off too; the browser has no list now.
  const auto disabled = run({FENDREL_BINARY, "--timeout", "90", "disable", "big"});
  ASSERT_EQ(disabled.status, 0) << disabled.err;
  ASSERT_EQ(storedCompiled(), std::set<std::string>{});
  // In the window: "big" on again, the very set the window compiled before.
  screen.key(XK_Down);
  screen.key(XK_space);
  ASSERT_TRUE(waitUntil(FilesIn{{preferencesFolder()}}, [&] { return storedEnabled() == big; }, 20))
      << "the switch was not flipped";
  EXPECT_TRUE(waitUntil(FilesIn{{preferencesFolder()}}, [&] { return storedCompiled() == big; }, 60))
      << "the switch never reached the browser";
  const auto ended = closeApp(screen);
  EXPECT_EQ(ended.status, 0) << ended.err;
  expectBrowserHasTheSwitches();
}

TEST_F(ChangeInFlightWindowTest, AWhitelistRuleSavedJustBeforeTheWindowClosesOnItsScreenReachesTheBrowser) {
  FENDREL_SKIP_WITHOUT_DISPLAY(Screen().ok());
  prepareDevice();
  // With the large list on, the rule's compilation runs for a second or more.
  const auto enabled = run({FENDREL_BINARY, "--timeout", "90", "enable", "big"});
  ASSERT_EQ(enabled.status, 0) << enabled.err;

  Screen screen;
  ASSERT_NO_FATAL_FAILURE(openOnMainScreen(screen));
  // The table's third row leads to the whitelist; its bar's second item adds a rule, whose field
  // takes the typing at once; Tab goes through the bar's items to Save.
  screen.key(XK_Tab, true);
  screen.key(XK_Home);
  screen.key(XK_Down);
  screen.key(XK_Down);
  screen.key(XK_Return);
  screen.key(XK_Tab);
  screen.key(XK_Tab);
  screen.key(XK_space);
  for (Screen::KeySym letter : {XK_e, XK_x, XK_a, XK_m, XK_p, XK_l, XK_e, XK_period, XK_o, XK_r, XK_g}) screen.key(letter);
  screen.key(XK_Tab);
  screen.key(XK_Tab);
  screen.key(XK_space);
  ASSERT_TRUE(waitUntil(FilesIn{{preferencesFolder()}}, [&] {
    return storedWhitelist() == std::vector<std::string>{"example.org"};
  }, 20)) << "the rule was not saved";
  // Closed at once, on the whitelist's screen.
  const auto ended = closeApp(screen);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_THAT(ended.err, HasSubstr("fendrel-app: finishing the compilation of the rules and the browser's reload"));
  EXPECT_EQ(waitingToBeApplied(), std::vector<std::string>{});
  const auto rules = run({FENDREL_BROWSER_BINARY, "rules", kExtension});
  EXPECT_NE(rules.out.find(R"({"url-filter":".*","if-domain":["example.org"]},"action":{"type":"ignore-previous-rules"})"),
            std::string::npos)
      << "the browser has no rule that lets example.org be";
}

// A change `fendrel` left waiting because the browser refused it is applied by the open window,
// which keeps trying, once the browser takes reloads again.
TEST_F(ChangeInFlightWindowTest, TheOpenWindowKeepsTryingAChangeACommandLeftWaitingUntilTheBrowserTakesIt) {
  FENDREL_SKIP_WITHOUT_DISPLAY(Screen().ok());
  prepareDevice();
  Screen screen;
  ASSERT_NO_FATAL_FAILURE(openOnMainScreen(screen));
  // The browser refuses every reload: the command's own attempts fail, and it ends with the change
  // stored and waiting, by the browser's answers and not by a time limit.
  setBrowserControl(R"({"failNextReloads": 1000})");
  const auto refused = run({FENDREL_BINARY, "--timeout", "90", "enable", "big"});
  ASSERT_EQ(refused.status, 1) << refused.err;
  ASSERT_EQ(storedEnabled(), (std::set<std::string>{"big", "small"})) << refused.err;

  // The browser's record of the reloads it refused: the command's three, then the window's, past
  // the three a command makes.
  const std::string log = root_ + "/browser/reload.log";
  const auto refusals = [&] {
    const std::string text = testing_support::readText(log);
    std::size_t count = 0;
    for (auto at = text.find("failed on request"); at != std::string::npos; at = text.find("failed on request", at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(waitUntil(FilesIn{{root_ + "/browser"}}, [&] { return refusals() >= 6; }, 120))
      << testing_support::readText(log);
  std::filesystem::remove(root_ + "/browser/control.json");

  EXPECT_TRUE(waitUntil(FilesIn{{preferencesFolder()}}, [&] { return storedCompiled() == storedEnabled(); }, 120))
      << "the open window did not apply the change: " << testing_support::readText(log);
  expectBrowserHasTheSwitches();
  const auto ended = closeApp(screen);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_THAT(ended.err, Not(HasSubstr("ending with a change the browser does not have")));
}

}  // namespace
}  // namespace fendrel::change_in_flight_testing
