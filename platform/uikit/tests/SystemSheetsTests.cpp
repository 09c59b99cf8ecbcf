/*
 * Tests the system sheets: alerts and action sheets, the share sheet with its services and Mail
 * opener, the store sheet and review counter, the browser sheet, and the content-blocker state
 * query. Fixture tests start from a reset shared application, with a 390x844 key window whose root
 * view controller presents each sheet, and run on a manual clock that settle() advances before
 * draining the main queue. Choices are made through the test seam, the shared event driver's taps
 * and keys, or the sheets' own calls. Process-wide hooks (services, page shower, loader, query)
 * are swapped in and then restored within the test. The Mail test needs no window and instead
 * points PATH at a scripted opener.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/EventDriver.h"
#include "platform/uikit/KeyboardFocus.h"
#include "platform/uikit/SystemSheets.h"
#include "platform/uikit/tests/SystemSheetsTesting.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Window.h"
#include "platform/foundation/URL.h"
#include "testing/ProgramRun.h"
#include "testing/ScopedManualClock.h"
#include "testing/TemporaryFolder.h"

namespace uikit {
namespace {

// The members are built before SetUp runs, so the window and root controller already exist when
// SetUp installs one in the other.
class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UIApplication::shared().reset();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  // Restores the Phone idiom because one test switches the process-wide device to Pad, and later
  // tests expect action sheets without a popover.
  void TearDown() override {
    UIApplication::shared().reset();
    UIDevice::current().userInterfaceIdiom = UIUserInterfaceIdiom::Phone;
  }
  // One second of manual time makes pending timed work due, and draining the main queue then runs
  // it; a test whose handler starts a second animated presentation settles twice.
  void settle() {
    clock->advance(1);
    dispatch::drainMainQueue();
  }
  // Declared first, so by the language's member order it is constructed before the window and
  // controllers and destroyed after them.
  testing_support::ScopedManualClock clock;
  std::shared_ptr<UIWindow> window = UIWindow::create({0, 0, 390, 844});
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
};

/// The button titled `title` in `view`'s tree.
std::shared_ptr<UIButton> findButton(const std::shared_ptr<UIView>& view, const std::string& title) {
  // Depth-first, pre-order search that returns the first button whose Normal-state title matches,
  // or nullptr when the tree has none.
  if (auto button = std::dynamic_pointer_cast<UIButton>(view); button && button->titleForState(UIControlStateNormal) == title)
    return button;
  for (const auto& sub : view->subviews())
    if (auto found = findButton(sub, title)) return found;
  return nullptr;
}

/// Whether a label in `view`'s tree shows `text`.
bool findLabel(const std::shared_ptr<UIView>& view, const std::string& text) {
  // Same walk as findButton, for labels; stops at the first match.
  if (auto label = std::dynamic_pointer_cast<UILabel>(view); label && label->text() == text) return true;
  for (const auto& sub : view->subviews())
    if (findLabel(sub, text)) return true;
  return false;
}

TEST_F(SheetTest, AlertRecordsActionsAndRunsTheChosenOne) {
  // No title, so alertTitle is expected to stay empty once it is presented.
  auto alert = UIAlertController::create(std::nullopt, "Remove?", UIAlertControllerStyle::ActionSheet);
  std::vector<std::string> chosen;
  alert->addAction({"Remove", UIAlertActionStyle::Destructive, [&](const UIAlertAction& a) { chosen.push_back(a.title); }});
  alert->addAction({"Cancel", UIAlertActionStyle::Cancel, nullptr});
  // The device idiom is Phone here, as left by TearDown or the default.
  EXPECT_FALSE(alert->popoverPresentationController()) << "phones have no popover";
  root->presentViewController(alert, true);
  settle();
  ASSERT_EQ(root->presentedViewController(), alert);
  EXPECT_FALSE(alert->alertTitle);
  // An unknown title is refused and leaves the alert up, so Remove can still be chosen next.
  EXPECT_FALSE(chooseAlertActionForTesting(*alert, "Nope"));
  EXPECT_TRUE(chooseAlertActionForTesting(*alert, "Remove"));
  // The handler runs only after the dismissal, so the check waits for a settle.
  settle();
  EXPECT_EQ(chosen, std::vector<std::string>{"Remove"});
  EXPECT_EQ(root->presentedViewController(), nullptr);

  // Pad gives an action sheet a popover controller; TearDown puts Phone back for the next test.
  UIDevice::current().userInterfaceIdiom = UIUserInterfaceIdiom::Pad;
  auto padAlert = UIAlertController::create("t", std::nullopt, UIAlertControllerStyle::ActionSheet);
  EXPECT_TRUE(padAlert->popoverPresentationController());
}

// A choice runs its handler once the alert is gone, whenever during the alert's animations it
// was made, so the sheet the handler presents comes up; Escape before then takes the choice back.
TEST_F(SheetTest, AlertHandlerRunsOnceTheAlertIsGoneAndEscapeTakesTheChoiceBack) {
  struct Case {
    const char* name;
    // The case names mark 0.05 as falling while the alert is coming up and 0.5 as falling after it
    // is up.
    double chooseAfter;  // seconds after the alert began to come up
    bool escapeWhileLeaving;
    const char* expected;
  };
  const Case cases[] = {
      {"while coming up", 0.05, false, "Share"},
      {"once up", 0.5, false, "Share"},
      {"escape while coming up", 0.05, true, "Cancel"},
      {"escape once up", 0.5, true, "Cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    auto sheet = std::make_shared<UIViewController>();
    auto alert = UIAlertController::create(std::nullopt, std::nullopt, UIAlertControllerStyle::ActionSheet);
    alert->addAction({"Share", UIAlertActionStyle::Default, [&](const UIAlertAction& a) {
                        ran.push_back(a.title);
                        // Presenting from root in the handler only works once the alert no longer
                        // occupies it, which is what this case checks.
                        root->presentViewController(sheet, true);
                      }});
    alert->addAction({"Cancel", UIAlertActionStyle::Cancel, [&](const UIAlertAction& a) { ran.push_back(a.title); }});
    root->presentViewController(alert, true);
    clock->advance(c.chooseAfter);
    dispatch::drainMainQueue();
    ASSERT_TRUE(chooseAlertActionForTesting(*alert, "Share"));
    // The choice is only recorded; its handler is deferred until the alert has gone.
    EXPECT_TRUE(ran.empty()) << "the handler ran with the alert still on the screen";
    // Escape during the dismissal replaces the recorded Share choice with the Cancel action, so
    // only Cancel runs and no sheet is presented.
    if (c.escapeWhileLeaving) EXPECT_TRUE(UIEventDriver::shared().pressKey(UIKey::Escape));
    // Two settles: one to finish the alert leaving and run the handler, whose animated
    // presentation of the sheet then needs another.
    settle();
    settle();
    EXPECT_EQ(ran, std::vector<std::string>{c.expected});
    EXPECT_EQ(root->presentedViewController(), c.escapeWhileLeaving ? nullptr : sheet);
    // Dismisses without animation so the next case starts with root presenting nothing.
    if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
    settle();
  }
}

// Counts how often the sheet asks for the real item; the base is built with a placeholder, while
// item() returns "real".
struct CountingProvider : UIActivityItemProvider {
  using UIActivityItemProvider::UIActivityItemProvider;
  int asked = 0;
  std::any item() override {
    asked++;
    return std::string("real");
  }
};

TEST_F(SheetTest, ShareSheetCompletesWithTheScriptedActivity) {
  auto provider = std::make_shared<CountingProvider>(std::string("placeholder"));
  auto sheet = std::make_shared<UIActivityViewController>(
      std::vector<std::any>{std::string("text"), std::shared_ptr<UIActivityItemProvider>(provider)});
  sheet->excludedActivityTypes = {UIActivityTypePrint};
  std::optional<std::string> type;
  bool completed = false;
  sheet->completionWithItemsHandler = [&](auto t, bool c, auto, auto) {
    type = t;
    completed = c;
  };
  root->presentViewController(sheet, false);
  settle();
  // The refused completion leaves the sheet up, so Mail can still complete it.
  EXPECT_FALSE(sheet->complete(UIActivityTypePrint, true)) << "an excluded activity cannot be chosen";
  EXPECT_TRUE(sheet->complete(UIActivityTypeMail, true));
  settle();
  EXPECT_EQ(type, UIActivityTypeMail);
  EXPECT_TRUE(completed);
  // The provider is asked once, for the chosen activity, and its activityType records that choice.
  EXPECT_EQ(provider->asked, 1);
  EXPECT_EQ(provider->activityType, UIActivityTypeMail);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// The sheet offers what a service here does, less the exclusions; a choice runs the service with
// the items' text, and the completion says completed only when the service did the share.
TEST_F(SheetTest, ShareSheetChoicesDoTheServicesWorkAndReportItsOutcome) {
  struct Outcome {
    std::optional<std::string> type;
    bool completed = false;
    std::optional<foundation::Error> error;
  };
  std::vector<std::string> shared;
  std::optional<foundation::Error> serviceError;
  auto makeSheet = [&](Outcome& outcome) {
    // Items are a provider whose placeholder is the text, a URL and the integer 42; the shared
    // text expected below is the provider text, a newline, then the URL, with 42 left out.
    auto sheet = std::make_shared<UIActivityViewController>(std::vector<std::any>{
        std::shared_ptr<UIActivityItemProvider>(std::make_shared<UIActivityItemProvider>(std::string("Try it!\n\nApp"))),
        foundation::URL::parse("https://example.org/app?a=1&b=2").value(), 42});
    // Writes into the caller's Outcome by reference, so that Outcome must outlive the sheet's
    // completion.
    sheet->completionWithItemsHandler = [&outcome](auto type, bool completed, auto, auto error) {
      outcome = {type, completed, error};
    };
    return sheet;
  };

  // By default only Mail; Message has no service here and is never offered.
  Outcome unused;
  // With the default services only Mail is offered.
  EXPECT_EQ(makeSheet(unused)->offeredActivityTypes(), std::vector<std::string>{UIActivityTypeMail});
  // The argument list is built before setServices runs, so front() still reads the default Mail
  // service; the result is Copy then Mail.
  UIActivityViewController::setServices(
      {{UIActivityTypeCopyToPasteboard, "Copy",
        [&](const std::string& text, UIActivityService::Done done) {
          shared.push_back(text);
          // The error handed to done decides whether the sheet reports the share as completed.
          done(serviceError);
        }},
       UIActivityViewController::services().front()});
  struct Case {
    const char* name;
    std::optional<foundation::Error> error;
  };
  const Case cases[] = {{"done", std::nullopt},
                        {"failed", foundation::Error::withDescription("test", 5, "no clipboard")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    serviceError = c.error;
    auto sheet = makeSheet(outcome);
    root->presentViewController(sheet, false);
    settle();
    sheet->view()->layoutIfNeeded();
    EXPECT_TRUE(findButton(sheet->view(), "Copy"));
    EXPECT_TRUE(findButton(sheet->view(), "Mail"));
    EXPECT_FALSE(findButton(sheet->view(), "Message"));
    // Refused with no service behind it, leaving the sheet up for the tap on Copy.
    EXPECT_FALSE(sheet->perform(UIActivityTypeMessage)) << "an activity without a service was done";
    UIEventDriver::shared().tap(*findButton(sheet->view(), "Copy"));
    settle();
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(outcome.type, UIActivityTypeCopyToPasteboard);
    // Completed exactly when the service reported no error.
    EXPECT_EQ(outcome.completed, !c.error);
    EXPECT_EQ(outcome.error.has_value(), c.error.has_value());
    // An ended sheet refuses any further activity.
    EXPECT_FALSE(sheet->perform(UIActivityTypeCopyToPasteboard)) << "an ended sheet shared again";
  }
  // One share per case, so two entries of the same joined text.
  EXPECT_EQ(shared, std::vector<std::string>(2, "Try it!\n\nApp\nhttps://example.org/app?a=1&b=2"));

  // An excluded activity is neither offered nor done.
  Outcome outcome;
  auto sheet = makeSheet(outcome);
  sheet->excludedActivityTypes = {UIActivityTypeCopyToPasteboard};
  EXPECT_EQ(sheet->offeredActivityTypes(), std::vector<std::string>{UIActivityTypeMail});
  EXPECT_FALSE(sheet->perform(UIActivityTypeCopyToPasteboard));
  // The refused perform ran no service, so nothing was added.
  EXPECT_EQ(shared.size(), 2u);
  // Restores the default services so later tests offer Mail only.
  UIActivityViewController::resetServices();

  // The mail address carries the text as one encoded body: nothing in it splits the address.
  EXPECT_EQ(mailtoAddressWithBody("Hi & bye?\nhttps://a.example/x?y=1#z"),
            "mailto:?body=Hi%20%26%20bye%3F%0Ahttps%3A%2F%2Fa.example%2Fx%3Fy%3D1%23z");
}

// Counts the finish calls the store sheet makes.
struct StoreDelegate : SKStoreProductViewControllerDelegate {
  int finished = 0;
  void productViewControllerDidFinish(SKStoreProductViewController&) override { finished++; }
};

TEST_F(SheetTest, StoreSheetReviewAndBrowserRecord) {
  auto store = std::make_shared<SKStoreProductViewController>();
  auto delegate = std::make_shared<StoreDelegate>();
  store->delegate = delegate;
  std::optional<bool> loaded;
  // The request is recorded and the completion waits until answerLoad is called.
  store->loadProductWithParameters({{SKStoreProductParameterITunesItemIdentifier, "123"}},
                                   [&](bool ok, auto) { loaded = ok; });
  ASSERT_EQ(store->loadRequests().size(), 1u);
  EXPECT_EQ(store->loadRequests()[0][SKStoreProductParameterITunesItemIdentifier].asString(), "123");
  EXPECT_FALSE(loaded);
  // Returns true because a load was waiting; the completion receives ok = false with the error.
  EXPECT_TRUE(store->answerLoad(false, foundation::Error("SKErrorDomain", 0)));
  EXPECT_EQ(loaded, false);
  EXPECT_FALSE(store->answerLoad(true)) << "nothing waits any more";
  // finish reports to the delegate, counted once.
  store->finish();
  EXPECT_EQ(delegate->finished, 1);

  // The count is process-wide, so it is reset before expecting exactly two.
  SKStoreReviewController::resetCount();
  SKStoreReviewController::requestReview();
  SKStoreReviewController::requestReview();
  EXPECT_EQ(SKStoreReviewController::requestCount(), 2);

  auto browser = std::make_shared<SFSafariViewController>("https://example.org/help");
  EXPECT_EQ(browser->URL(), "https://example.org/help");
}

// The page comes once the sheet is up and goes with it, however the sheet is closed: by Escape
// or by the page's own Done. A page that cannot be shown is said so on the sheet.
TEST_F(SheetTest, BrowserSheetShowsItsPageWhileUp) {
  std::vector<std::string> shown;
  int takenAway = 0;
  std::function<void()> closeFromPage;
  std::optional<foundation::Error> refusal;
  // The shower gets the page's URL and a close callback, and returns either an error or a function
  // that takes the page away.
  SFSafariViewController::setPageShower(
      [&](const std::string& url, std::function<void()> close) -> foundation::Result<std::function<void()>> {
        // Set only after the loop, for the refusal case.
        if (refusal) return *refusal;
        shown.push_back(url);
        closeFromPage = std::move(close);
        // The take-away is counted so each close path can be shown to remove the page once.
        return std::function<void()>([&] { ++takenAway; });
      });
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"Escape", [] { EXPECT_TRUE(UIEventDriver::shared().pressKey(UIKey::Escape)); }},
      {"the page's Done", [&] { closeFromPage(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    takenAway = 0;
    auto sheet = std::make_shared<SFSafariViewController>("https://example.org/help");
    root->presentViewController(sheet, true);
    // Animated presentation: the page is shown only after the sheet has come up.
    EXPECT_TRUE(shown.empty()) << "the page came before the sheet was up";
    settle();
    EXPECT_EQ(shown, std::vector<std::string>{"https://example.org/help"});
    EXPECT_TRUE(sheet->isShowingPage());
    c.close();
    settle();
    // Whichever way the sheet closed, the page was taken away exactly once.
    EXPECT_EQ(takenAway, 1);
    EXPECT_FALSE(root->presentedViewController());
  }

  // The refusal's description ends the sheet's message: "Cannot show the page: " followed by "no
  // display".
  refusal = foundation::Error::withDescription("test", 21, "no display");
  auto sheet = std::make_shared<SFSafariViewController>("https://example.org/help");
  root->presentViewController(sheet, false);
  settle();
  EXPECT_FALSE(sheet->isShowingPage());
  EXPECT_TRUE(findLabel(sheet->view(), "Cannot show the page: no display"));
  // Clears the shower so later tests do not call into this test's locals.
  SFSafariViewController::setPageShower({});
}

TEST_F(SheetTest, ExtensionStateIsAnsweredOffTheMainThread) {
  ContentBlockerState::reset();
  // The promise lets the test block until the completion fires on another thread.
  std::promise<std::pair<std::optional<bool>, bool>> answered;
  auto mainThread = std::this_thread::get_id();
  ContentBlockerState::getStateOfContentBlocker("org.example.blocker", [&](auto enabled, auto) {
    // Records whether the completion ran on a thread other than the test's main thread.
    answered.set_value({enabled, std::this_thread::get_id() != mainThread});
  });
  EXPECT_EQ(ContentBlockerState::requests(), std::vector<std::string>{"org.example.blocker"});
  // True because a request was pending; get() below then waits for the off-main-thread completion.
  ASSERT_TRUE(ContentBlockerState::answer(true));
  auto result = answered.get_future().get();
  EXPECT_EQ(result.first, true);
  EXPECT_TRUE(result.second);
  // The one pending request was answered, so there is nothing left to answer.
  EXPECT_FALSE(ContentBlockerState::answer(false));

  // An injected query takes over.
  ContentBlockerState::setQuery([](const std::string&, ContentBlockerState::Completion done) {
    // The injected query fails at once with no state.
    done(std::nullopt, foundation::Error("SFErrorDomain", 1));
  });
  std::optional<foundation::Error> error;
  ContentBlockerState::getStateOfContentBlocker("x", [&](auto, auto e) { error = e; });
  // Checked right after the call, so with this query the completion is expected to have run before
  // getStateOfContentBlocker returns.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 1);
  // Drops the injected query and recorded requests for later tests.
  ContentBlockerState::reset();
}

// A presented alert covers the window and answers the user: a click on an action's button runs
// it once (a second click during the dismissal runs nothing), Escape and a click outside an
// action sheet choose the cancel action, and an alert without one stays for Escape.
TEST_F(SheetTest, AlertsAnswerClicksOnTheirButtonsEscapeAndTheBackdrop) {
  auto& driver = UIEventDriver::shared();
  std::vector<std::string> chosen;
  // Presents without animation, settles and lays out, then checks the alert's view spans the whole
  // window.
  auto make = [&](UIAlertControllerStyle style, bool cancel) {
    auto alert = UIAlertController::create("Title", "Message", style);
    alert->addAction({"Go", UIAlertActionStyle::Default, [&](const UIAlertAction& a) { chosen.push_back(a.title); }});
    if (cancel) alert->addAction({"Cancel", UIAlertActionStyle::Cancel, [&](const UIAlertAction& a) { chosen.push_back(a.title); }});
    root->presentViewController(alert, false);
    settle();
    window->layoutIfNeeded();
    EXPECT_EQ(alert->view()->frame(), window->bounds());
    return alert;
  };

  auto alert = make(UIAlertControllerStyle::Alert, true);
  auto go = findButton(alert->view(), "Go");
  ASSERT_TRUE(go);
  // The button is wide enough to be a real tap target, not a collapsed view.
  EXPECT_GT(go->bounds().width(), 100);
  driver.tap(*go);
  // The second tap lands during the dismissal and must run nothing.
  driver.tap(*go);
  settle();
  EXPECT_EQ(chosen, std::vector<std::string>{"Go"});
  EXPECT_FALSE(root->presentedViewController());

  make(UIAlertControllerStyle::ActionSheet, true);
  // True because the sheet has a cancel action to choose.
  EXPECT_TRUE(driver.pressKey(UIKey::Escape));
  settle();
  make(UIAlertControllerStyle::ActionSheet, true);
  // A point near the top of the 390-wide window, away from the action sheet's buttons, so it hits
  // the backdrop.
  driver.tap(CGPoint{195, 40});
  settle();
  // Go from the tap, then Cancel from Escape and Cancel from the backdrop.
  EXPECT_EQ(chosen, (std::vector<std::string>{"Go", "Cancel", "Cancel"}));
  EXPECT_FALSE(root->presentedViewController());

  alert = make(UIAlertControllerStyle::Alert, false);
  // Without a cancel action Escape is not handled, and the backdrop tap does nothing either.
  EXPECT_FALSE(driver.pressKey(UIKey::Escape));
  driver.tap(CGPoint{195, 40});
  settle();
  EXPECT_EQ(root->presentedViewController(), alert) << "only a choice leaves an alert without cancel";
  EXPECT_EQ(chosen.size(), 3u);
}

// A menu (an action sheet) and the share sheet are columns of choices: Down starts at the first,
// Up at the last, the arrows stop at the ends, and Return works the choice they are on.
TEST_F(SheetTest, UpAndDownGoThroughTheChoicesOfAMenuAndTheShareSheet) {
  auto& driver = UIEventDriver::shared();
  auto& focus = UIKeyboardFocus::shared();
  std::vector<std::string> chosen;
  auto menu = UIAlertController::create(std::nullopt, std::nullopt, UIAlertControllerStyle::ActionSheet);
  for (const char* title : {"Rate", "Share", "Learn more"})
    menu->addAction({title, UIAlertActionStyle::Default, [&](const UIAlertAction& a) { chosen.push_back(a.title); }});
  menu->addAction({"Cancel", UIAlertActionStyle::Cancel, [&](const UIAlertAction& a) { chosen.push_back(a.title); }});
  // A service that finishes at once with no error.
  auto done = [](const std::string&, UIActivityService::Done finished) { finished(std::nullopt); };
  UIActivityViewController::setServices({{"mail", "Mail", done}, {"copy", "Copy", done}});
  // Restores the default services when the test leaves, even through a failed ASSERT.
  struct Reset {
    ~Reset() { UIActivityViewController::resetServices(); }
  } reset;
  auto share = std::make_shared<UIActivityViewController>(std::vector<std::any>{std::string("text")});
  std::optional<std::string> shareEnd;
  // A cancelled share has no type, recorded as "cancelled".
  share->completionWithItemsHandler = [&](auto type, bool, auto, auto) { shareEnd = type.value_or("cancelled"); };

  struct Case {
    std::shared_ptr<UIViewController> sheet;
    std::vector<std::string> titles;  // top to bottom
  };
  // The share sheet lists its two services and then its own Cancel.
  const Case cases[] = {{menu, {"Rate", "Share", "Learn more", "Cancel"}}, {share, {"Mail", "Copy", "Cancel"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet->className());
    root->presentViewController(c.sheet, false);
    settle();
    window->layoutIfNeeded();
    auto on = [&](const std::string& title) { return focus.focusedView() == findButton(c.sheet->view(), title); };
    // With nothing focused, the first Down lands on the top choice.
    EXPECT_TRUE(driver.pressKey(UIKey::Down));
    EXPECT_TRUE(on(c.titles.front()));
    for (std::size_t i = 1; i < c.titles.size(); ++i) {
      EXPECT_TRUE(driver.pressKey(UIKey::Down));
      EXPECT_TRUE(on(c.titles[i])) << c.titles[i];
    }
    EXPECT_TRUE(driver.pressKey(UIKey::Down));
    EXPECT_TRUE(on(c.titles.back())) << "the last choice holds";
    // From the last choice, Up twice then Return: the menu goes Cancel, Learn more, Share and
    // picks Share; the share sheet goes Cancel, Copy, Mail and picks Mail.
    EXPECT_TRUE(driver.pressKey(UIKey::Up));
    EXPECT_TRUE(on(c.titles[c.titles.size() - 2]));
    EXPECT_TRUE(driver.pressKey(UIKey::Up));
    EXPECT_TRUE(driver.pressKey(UIKey::Return));
    settle();
    EXPECT_FALSE(root->presentedViewController());
  }
  // Only the menu records choices, and it chose Share.
  EXPECT_EQ(chosen, std::vector<std::string>{"Share"});
  EXPECT_EQ(shareEnd, "mail");

  // Up on a menu nothing is focused in starts at the bottom.
  auto again = UIAlertController::create(std::nullopt, std::nullopt, UIAlertControllerStyle::ActionSheet);
  again->addAction({"Go", UIAlertActionStyle::Default, nullptr});
  again->addAction({"Cancel", UIAlertActionStyle::Cancel, nullptr});
  root->presentViewController(again, false);
  settle();
  window->layoutIfNeeded();
  // With nothing focused, Up starts at the bottom choice, Cancel.
  EXPECT_TRUE(driver.pressKey(UIKey::Up));
  EXPECT_EQ(focus.focusedView(), findButton(again->view(), "Cancel"));
  // Clears the shared focus so it does not keep this test's button.
  focus.focus(nullptr);
}

// The store sheet loads through the process's loader, shows the product's name, and Done or
// Escape ends it: through the delegate, or by itself when it has none.
TEST_F(SheetTest, StoreSheetShowsItsProductAndCanAlwaysBeLeft) {
  int loads = 0;
  // The loader runs inside loadProductWithParameters and answers the load at once.
  SKStoreProductViewController::setLoader([&](SKStoreProductViewController& sheet) {
    ++loads;
    EXPECT_TRUE(sheet.answerLoad(true));
  });
  auto store = std::make_shared<SKStoreProductViewController>();
  store->title = "Other App";
  bool loaded = false;
  store->loadProductWithParameters({{SKStoreProductParameterITunesItemIdentifier, "42"}},
                                   [&](bool ok, std::optional<foundation::Error>) { loaded = ok; });
  // Cleared straight away so later sheets use no loader.
  SKStoreProductViewController::setLoader({});
  // Already true because the loader answered during the load call.
  EXPECT_TRUE(loaded);
  EXPECT_EQ(loads, 1);
  root->presentViewController(store, false);
  settle();
  auto done = findButton(store->view(), "Done");
  ASSERT_TRUE(done);
  // No delegate is set, so Done dismisses the sheet itself.
  UIEventDriver::shared().tap(*done);
  settle();
  EXPECT_FALSE(root->presentedViewController());

  // A fresh sheet with no load, left by Escape.
  store = std::make_shared<SKStoreProductViewController>();
  root->presentViewController(store, false);
  settle();
  EXPECT_TRUE(UIEventDriver::shared().pressKey(UIKey::Escape));
  settle();
  EXPECT_FALSE(root->presentedViewController());
}

// Mail hands its address to the desktop's opener, the "xdg-open" on the PATH: a share is completed
// only when the opener exits with success, and an opener that cannot start fails it too.
TEST(ShareSheetMailTest, CompletesOnlyWhenTheOpenerHandedTheAddressOn) {
  testing_support::TemporaryFolder folder{"uikit-opener"};
  {
    // The script writes its first argument to the address file and exits with the number in the
    // status file.
    std::ofstream script(folder.file("xdg-open"));
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << folder.file("address") << "'\nexit $(cat '"
           << folder.file("status") << "')\n";
  }
  // owner_all makes the script executable so the PATH search can run it.
  std::filesystem::permissions(folder.file("xdg-open"), std::filesystem::perms::owner_all);
  // Falls back to a plain system PATH when none is set.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  struct Case {
    const char* name;
    std::string searchPath;
    int status;
    bool completed;
  };
  const Case cases[] = {
      {"handed on", folder.path() + ":" + path, 0, true},
      {"nothing opens it", folder.path() + ":" + path, 3, false},
      {"no opener", folder.file("nowhere"), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten each case so the script exits with this case's status.
    std::ofstream(folder.file("status")) << c.status;
    ::setenv("PATH", c.searchPath.c_str(), 1);
    std::optional<bool> completed;
    std::optional<foundation::Error> error;
    auto sheet = std::make_shared<UIActivityViewController>(std::vector<std::any>{std::string("Hi & bye")});
    sheet->completionWithItemsHandler = [&](auto, bool done, auto, auto e) {
      completed = done;
      error = e;
    };
    // True because the opener is started; the completion arrives later through the main loop.
    ASSERT_TRUE(sheet->perform(UIActivityTypeMail));
    // Runs the main loop until the completion fires, giving up after the limit.
    EXPECT_TRUE(dispatch::runMainLoopUntil([&] { return completed.has_value(); }, 10));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(completed, c.completed);
    EXPECT_EQ(error.has_value(), !c.completed);
    // Skipped when no opener ran, since the file would still hold the previous case's address; "Hi
    // & bye" encodes to Hi%20%26%20bye.
    if (c.searchPath != folder.file("nowhere"))
      EXPECT_EQ(testing_support::readText(folder.file("address")), "mailto:?body=Hi%20%26%20bye");
  }
}

}  // namespace
}  // namespace uikit
