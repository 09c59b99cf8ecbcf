// `fendrel` interrupted while it compiles a change for the browser: the change still reaches the
// browser before the program ends, and nothing is left waiting for the next start. The app's main
// screen and whitelist, run in this process, follow changes `fendrel` makes on the same device
// root; and a running headless app applies a change `fendrel` left waiting once it has ended.

#include <cstdlib>

#include "app/AppLaunch.h"
#include "app/core/SharedAux.h"
#include "app/screens/AppDelegate.h"
#include "app/screens/FirstViewController.h"
#include "app/screens/ListCell.h"
#include "app/screens/WhitelistViewController.h"
#include "app/tests/ChangeInFlight.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/Window.h"

namespace fendrel::change_in_flight_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(ChangeInFlightTest, SigtermOfFendrelDuringACompileLetsTheCompileAndReloadFinish) {
  prepareDevice();
  const pid_t child =
      testing_support::startProgram({FENDREL_BINARY, "--timeout", "90", "enable", "big"}, environment(), work_.path());
  ASSERT_GT(child, 0);
  // The end is asked for once the compilation has started, while it runs.
  const bool compiling = waitUntil(FilesIn{{work_.path()}}, [&] {
    return testing_support::readText(work_.path() + "/stdout").find("\"busyOn\"") != std::string::npos;
  }, 90);
  ::kill(child, SIGTERM);
  const auto ended = testing_support::finishProgram(child, work_.path());
  ASSERT_TRUE(compiling) << ended.err;
  EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.err;
  EXPECT_THAT(ended.err, HasSubstr("fendrel: finishing the compilation of the rules and the browser's reload"));

  expectBrowserHasTheSwitches();
  EXPECT_EQ(storedEnabled(), (std::set<std::string>{"big", "small"}));
}

TEST_F(ChangeInFlightTest, AConfigurationAnswerWithoutTheCatalogueIsAFailedAnswerAndTheListsAreKept) {
  prepareDevice();
  // Each is a failed answer as an array is: the launch names it and works from the cached
  // configuration, as with a host that is down.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[]", "the answer is a JSON array, not a JSON object"},
      {"{}", "the answer has no \"lists\" array"},
      {R"({"lists":5})", "the answer's \"lists\" is a number, not an array"},
      {R"({"lists":[]})", "the answer has no \"apps\" array"},
      // A host that lost its lists must not drop the rules of every list the user enabled.
      {R"({"lists":[],"apps":[]})", "the answer's \"lists\" array is empty, which no working host answers"},
  };
  for (const auto& [answer, reason] : cases) {
    SCOPED_TRACE(answer);
    configAnswer_->set(answer);
    const auto launched = run({FENDREL_BINARY, "--timeout", "30", "launch"});
    EXPECT_EQ(launched.status, 0) << launched.err;
    EXPECT_THAT(launched.err, HasSubstr("no configuration host answered (" + server_->url("/") +
                                        "Skyvane/config1.7.json: " + reason + "); working offline"));
    // The cached catalogue is kept: the lists, enabled and applied, are as they were.
    const auto state = run({FENDREL_BINARY, "state"});
    ASSERT_EQ(state.status, 0) << state.err;
    auto parsed = foundation::JSONSerialization::JSONObjectWithData(state.out);
    ASSERT_TRUE(parsed.ok()) << state.out;
    EXPECT_EQ((*parsed)["lists"].asInt64(), 2) << state.out;
    EXPECT_EQ((*parsed)["waitsToBeApplied"], Value(foundation::Array{})) << state.out;
    EXPECT_EQ(storedEnabled(), std::set<std::string>{"small"});
  }
}

TEST_F(ChangeInFlightTest, TheMainScreenAndTheWhitelistFollowChangesMadeByTheCommandLine) {
  prepareDevice();
  // As in the running app, a change the browser refused is tried until it takes it.
  SharedAux::shared().setRetryPolicy(SharedAux::RetryPolicy::UntilApplied);
  struct RestorePolicy {
    ~RestorePolicy() { SharedAux::shared().setRetryPolicy(SharedAux::RetryPolicy::Bounded); }
  } restore;
  ASSERT_TRUE(foundation::UserDefaults(settingsPath()).setBool("tutorialShown", true).ok());
  for (const auto& [name, value] : environment()) ::setenv(name.c_str(), value.c_str(), 1);
  foundation::DeviceRoot::setPath(root_);
  AppDelegate delegate;
  ASSERT_TRUE(launchApp(delegate).ok());
  auto navigation = std::dynamic_pointer_cast<uikit::UINavigationController>(delegate.window->rootViewController());
  ASSERT_TRUE(navigation);
  auto screen = std::dynamic_pointer_cast<FirstViewController>(navigation->topViewController());
  ASSERT_TRUE(screen);
  auto table = screen->tableView.lock();
  ASSERT_TRUE(table);
  // The switch of "small", the first row, as drawn now.
  auto smallSwitch = [&]() -> std::shared_ptr<uikit::UISwitch> {
    if (!screen->gotData || table->numberOfRowsInSection(FirstViewController::kListsSection) < 2) return nullptr;
    table->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<ListCell>(table->cellForRowAtIndexPath({FirstViewController::kListsSection, 0}));
    return cell ? cell->enabledSwitch.lock() : nullptr;
  };
  auto drawn = [&](bool on) {
    auto toggle = smallSwitch();
    return toggle && toggle->isOn() == on && toggle->alpha() == 1.0;
  };
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return drawn(true); }, 60)) << "the applied list is not drawn on";
  auto subtitle = screen->subtitleLabel.lock();
  ASSERT_TRUE(subtitle);
  auto says = [&](const std::string& text) {
    return dispatch::runMainLoopUntil([&] { return subtitle->text() == text; }, 30);
  };
  EXPECT_TRUE(says("Blocking with 1 list")) << subtitle->text();

  const auto disabled = run({FENDREL_BINARY, "--timeout", "90", "disable", "small"});
  ASSERT_EQ(disabled.status, 0) << disabled.err;
  // Applied by the other program: drawn off, not faded, and the subtitle says what the browser has.
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return drawn(false); }, 30)) << "the window kept the list on";
  EXPECT_TRUE(says("Not blocking: every list is off")) << subtitle->text();
  const auto enabled = run({FENDREL_BINARY, "--timeout", "90", "enable", "big"});
  ASSERT_EQ(enabled.status, 0) << enabled.err;
  EXPECT_TRUE(says("Blocking with 1 list")) << subtitle->text();
  // The extension switched off in the browser, and on again.
  ASSERT_EQ(run({FENDREL_BROWSER_BINARY, "set-enabled", kExtension, "off"}).status, 0);
  EXPECT_TRUE(says("Not blocking: the extension is off")) << subtitle->text();
  ASSERT_EQ(run({FENDREL_BROWSER_BINARY, "set-enabled", kExtension, "on"}).status, 0);
  EXPECT_TRUE(says("Blocking with 1 list")) << subtitle->text();

  // The whitelist screen, open, shows a rule the command line adds and drops one it removes.
  screen->didSelectRowAtIndexPath(*table, {FirstViewController::kWhitelistSection, 0});
  std::shared_ptr<WhitelistViewController> whitelist;
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] {
    whitelist = std::dynamic_pointer_cast<WhitelistViewController>(navigation->topViewController());
    return whitelist && whitelist->tableView.lock() && !navigation->isTransitioning();
  }, 10)) << "the whitelist screen did not open";
  auto rules = whitelist->tableView.lock();
  // The rows as the table holds them, not as stored.
  auto shownRules = [&] {
    rules->layoutIfNeeded();
    std::vector<std::string> shown;
    for (long row = 0; row < rules->numberOfRowsInSection(0); ++row) {
      auto cell = rules->cellForRowAtIndexPath({0, row});
      shown.push_back(cell ? cell->textLabel()->text() : "?");
    }
    return shown;
  };
  ASSERT_EQ(shownRules(), std::vector<std::string>{});
  const auto added = run({FENDREL_BINARY, "--timeout", "90", "whitelist", "add", "example.org"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return shownRules() == std::vector<std::string>{"example.org"}; }, 30))
      << "the whitelist screen did not show the added rule";
  const auto removed = run({FENDREL_BINARY, "--timeout", "90", "whitelist", "remove", "0"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return shownRules().empty(); }, 30))
      << "the whitelist screen kept the removed rule";

  // The browser refuses every reload: the subtitle says that the change the command left waits,
  // and why, until the app's next attempt after the browser takes reloads again.
  setBrowserControl(R"({"failNextReloads": 1000})");
  const auto refused = run({FENDREL_BINARY, "--timeout", "90", "disable", "big"});
  ASSERT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(says("Blocking with 1 list · change waits: browser refused it")) << subtitle->text();
  std::filesystem::remove(root_ + "/browser/control.json");
  EXPECT_TRUE(says("Not blocking: every list is off")) << subtitle->text();
}

TEST_F(ChangeInFlightTest, ARunningHeadlessAppKeepsTryingAChangeACommandLeftWaitingUntilTheBrowserTakesIt) {
  prepareDevice();
  HeadlessApp app;
  ASSERT_NO_FATAL_FAILURE(startHeadlessApp(app));
  const std::string appWork = app.work;
  const auto appSaid = [&] { return app.said(); };

  // The browser refuses every reload: the command's own attempts fail, and it ends with the change
  // stored and waiting, by the browser's answers and not by a time limit.
  setBrowserControl(R"({"failNextReloads": 1000})");
  const auto refused = run({FENDREL_BINARY, "--timeout", "90", "enable", "big"});
  ASSERT_EQ(refused.status, 1) << refused.err;
  ASSERT_EQ(storedEnabled(), (std::set<std::string>{"big", "small"})) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("the change is kept and waits to be applied: it is stored, but the browser does not "
                                     "have it yet; a running `fendrel-app` applies it as soon as the browser takes it"));

  // The app tries once the command has ended, and goes on past the three attempts a command makes,
  // each after a longer delay.
  const std::string refusal = "fendrel-app: the browser did not take the rules: ";
  const auto refusals = [&] {
    const std::string said = appSaid();
    std::size_t count = 0;
    for (auto at = said.find(refusal); at != std::string::npos; at = said.find(refusal, at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(waitUntil(FilesIn{{appWork}}, [&] { return refusals() >= 3; }, 120)) << appSaid();
  EXPECT_THAT(appSaid(), HasSubstr("; the change waits, and the app tries again in 8 s")) << appSaid();
  std::filesystem::remove(root_ + "/browser/control.json");

  EXPECT_TRUE(waitUntil(FilesIn{{preferencesFolder()}}, [&] { return storedCompiled() == storedEnabled(); }, 120))
      << "the running app did not apply the change: " << appSaid();
  expectBrowserHasTheSwitches();
  const auto ended = app.end(SIGTERM);
  EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.err;
  EXPECT_THAT(ended.err, HasSubstr("fendrel-app: finished applying the rules: the browser has them"));
  EXPECT_THAT(ended.err, Not(HasSubstr("ending with a change the browser does not have")));
}

}  // namespace
}  // namespace fendrel::change_in_flight_testing
