#include <gtest/gtest.h>

#include <filesystem>

#include "MessageBanners/MessageView.h"
#include "app/screens/StyledControls.h"
#include "app/screens/WhitelistRuleCell.h"
#include "app/screens/WhitelistViewController.h"
#include "app/screens/tests/BannerSteps.h"
#include "app/core/tests/WhitelistSiteCases.h"
#include "app/screens/tests/ScreensTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/EventDriver.h"
#include "platform/uikit/SystemSheets.h"
#include "platform/uikit/Log.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/Window.h"

namespace fendrel {
namespace {

class WhitelistTests : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = screens_.instantiate<WhitelistViewController>("Main", "WhitelistViewController");
    ASSERT_TRUE(list_);
    window_ = uikit::UIWindow::create(uikit::UIScreen::main().bounds());
    navigation_ = NavigationController::create(list_);
    window_->setRootViewController(navigation_);
    window_->makeKeyAndVisible();
    settle();
    table_ = list_->tableView.lock();
    ASSERT_TRUE(table_);
  }
  /// Lets pushes and pops finish; each step also moves the wall clock on, so dates differ.
  void settle() {
    clock_->advance(1.0);
    dispatch::drainMainQueue();
  }
  std::shared_ptr<WhitelistEntryViewController> top() const {
    return std::dynamic_pointer_cast<WhitelistEntryViewController>(navigation_->topViewController());
  }
  foundation::Date date() { return Singleton::shared().whitelistDate(); }
  /// Types `text` into the entry screen's field as the keyboard does.
  void type(const std::string& text) {
    auto field = top()->websiteTextField.lock();
    for (char c : text) field->insertText(std::string(1, c));
  }
  std::vector<WhitelistElement> stored() { return Singleton::shared().whitelist(); }

  test_support::ScopedManualClock clock_;
  test_support::ScopedDeviceRoot root_;
  test_support::ScopedAppState state_;
  test_support::ScopedScreens screens_;
  std::shared_ptr<WhitelistViewController> list_;
  std::shared_ptr<NavigationController> navigation_;
  std::shared_ptr<uikit::UIWindow> window_;
  std::shared_ptr<uikit::UITableView> table_;
};

TEST_F(WhitelistTests, AddEditAndDeleteStoreTheListStampTheDateAndReloadTheSections) {
  ASSERT_TRUE(Singleton::shared().setWhitelist({{"keep.com", true, 0}}));
  table_->reloadData();
  EXPECT_EQ(table_->numberOfRowsInSection(0), 1);
  EXPECT_EQ(table_->headerTitle(0), "Enabled rules");
  EXPECT_EQ(table_->headerTitle(1), "Disabled rules");

  // Add: an empty form with the switch on and Save off until there is a site.
  list_->editBarButton->tap();
  settle();
  auto entry = top();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->mode, WhitelistEntryViewController::Mode::Add);
  EXPECT_EQ(entry->title, "Add rule");
  EXPECT_TRUE(entry->enabledSwitch.lock()->isOn());
  EXPECT_FALSE(entry->saveBarButton->enabled);
  EXPECT_TRUE(entry->websiteTextField.lock()->isEditing()) << "typing would go nowhere";
  type("Example.com");
  EXPECT_EQ(entry->websiteTextField.lock()->text(), "Example.com");
  EXPECT_TRUE(entry->saveBarButton->enabled);
  auto before = date();
  entry->saveBarButton->tap();
  settle();
  EXPECT_EQ(navigation_->topViewController(), list_);
  EXPECT_EQ(stored(), (std::vector<WhitelistElement>{{"keep.com", true, 0}, {"example.com", true, 1}}));
  EXPECT_GT(date().timeIntervalSince1970(), before.timeIntervalSince1970());
  EXPECT_EQ(table_->numberOfRowsInSection(0), 2);
  EXPECT_EQ(table_->cellForRowAtIndexPath({0, 1})->textLabel()->text(), "example.com");

  // Edit: the same entry screen, filled from the rule; switched off it moves to section 1.
  table_->selectRowAtIndexPath({0, 1}, false);
  list_->didSelectRowAtIndexPath(*table_, {0, 1});
  settle();
  ASSERT_EQ(top(), entry);
  EXPECT_EQ(entry->mode, WhitelistEntryViewController::Mode::Edit);
  EXPECT_EQ(entry->title, "Edit rule");
  EXPECT_EQ(entry->websiteTextField.lock()->text(), "example.com") << "the site as stored";
  // The text stays as typed; the path goes only when the site is made of it.
  type("/Page");
  EXPECT_EQ(entry->websiteTextField.lock()->text(), "example.com/Page");
  entry->enabledSwitch.lock()->setOn(false);
  before = date();
  entry->saveTap();
  settle();
  EXPECT_EQ(stored(), (std::vector<WhitelistElement>{{"keep.com", true, 0}, {"example.com", false, 1}}));
  EXPECT_GT(date().timeIntervalSince1970(), before.timeIntervalSince1970());
  EXPECT_EQ(table_->numberOfRowsInSection(0), 1);
  EXPECT_EQ(table_->numberOfRowsInSection(1), 1);
  EXPECT_FALSE(table_->indexPathForSelectedRow()) << "the selection goes when the list comes back";

  std::filesystem::create_directories(FENDREL_SCREENSHOT_DIR);
  ASSERT_TRUE(uikit::Renderer::renderViewToPNG(*window_, std::string(FENDREL_SCREENSHOT_DIR) + "/whitelist.png", 2.0));

  // Delete from the disabled section: row 0 there is the rule at stored position 1.
  before = date();
  list_->commitEditingStyle(*table_, WhitelistViewController::EditingStyle::Delete, {1, 0});
  EXPECT_EQ(stored(), (std::vector<WhitelistElement>{{"keep.com", true, 0}}));
  EXPECT_GT(date().timeIntervalSince1970(), before.timeIntervalSince1970());
  EXPECT_EQ(table_->numberOfRowsInSection(1), 0);
}

TEST_F(WhitelistTests, ABlankTextDisablesSaveAndLeavingWithoutSaveStoresNothing) {
  list_->addTap();
  settle();
  auto entry = top();
  ASSERT_TRUE(entry);
  type("a");
  EXPECT_TRUE(entry->saveBarButton->enabled);
  auto field = entry->websiteTextField.lock();
  field->setText(" \t ");
  field->sendActionsForControlEvents(uikit::UIControlEventEditingChanged);
  EXPECT_EQ(field->text(), " \t ");
  EXPECT_FALSE(entry->saveBarButton->enabled);
  entry->saveTap();
  settle();
  EXPECT_EQ(navigation_->topViewController(), list_);
  EXPECT_TRUE(stored().empty());

  // Once the list screen is gone, Save only goes back.
  list_->addTap();
  settle();
  ASSERT_EQ(top(), entry);
  type("example.com");
  navigation_->setViewControllers({entry}, false);
  list_.reset();
  table_.reset();
  entry->save();
  settle();
  EXPECT_TRUE(stored().empty());
}

TEST_F(WhitelistTests, PastedEntriesAreStoredAsTheirSiteOrKeptInTheEditorWithTheReasonUnderTheField) {
  auto label = [&] { return top()->websiteErrorLabel.lock(); };
  for (const auto& c : test_support::whitelistSiteCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Singleton::shared().setWhitelist({}));
    list_->addTap();
    settle();
    auto entry = top();
    ASSERT_TRUE(entry);
    ASSERT_TRUE(label());
    EXPECT_TRUE(label()->isHidden());
    // Pasted, as the window pastes: the whole text at once, its line breaks and tabs as spaces.
    std::string pasted = c.typed;
    for (char& ch : pasted) {
      if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    }
    entry->websiteTextField.lock()->insertText(pasted);
    EXPECT_EQ(entry->websiteTextField.lock()->text(), pasted) << "the text stays as pasted";
    if (!entry->saveBarButton->enabled) {
      // Blank text: there is nothing to save.
      EXPECT_FALSE(c.site);
      navigation_->popViewControllerAnimated(false);
      settle();
      continue;
    }
    entry->saveTap();
    settle();
    if (c.site) {
      EXPECT_EQ(navigation_->topViewController(), list_);
      EXPECT_EQ(stored(), (std::vector<WhitelistElement>{{*c.site, true, 0}}));
      continue;
    }
    // Refused: the editor stays with the text, says why under the field, and nothing is stored.
    ASSERT_EQ(top(), entry);
    EXPECT_EQ(entry->websiteTextField.lock()->text(), pasted);
    EXPECT_FALSE(label()->isHidden());
    EXPECT_NE(label()->text().find(c.because), std::string::npos) << label()->text();
    EXPECT_TRUE(stored().empty());
    if (c.typed.starts_with("mailto:")) {
      std::filesystem::create_directories(FENDREL_SCREENSHOT_DIR);
      ASSERT_TRUE(uikit::Renderer::renderViewToPNG(
          *window_, std::string(FENDREL_SCREENSHOT_DIR) + "/whitelist-entry-refused.png", 2.0));
      // Mending the text takes the reason away; the site then saves.
      entry->websiteTextField.lock()->setText("a.site");
      entry->websiteTextField.lock()->sendActionsForControlEvents(uikit::UIControlEventEditingChanged);
      EXPECT_TRUE(label()->isHidden());
      entry->saveTap();
      settle();
      EXPECT_EQ(stored(), (std::vector<WhitelistElement>{{"a.site", true, 0}}));
      continue;
    }
    navigation_->popViewControllerAnimated(false);
    settle();
  }
}

TEST_F(WhitelistTests, StoredEntriesThatStandForNoSiteAreMarkedWithTheReason) {
  // As earlier versions stored them: working rules beside texts that whitelist nothing.
  ASSERT_TRUE(Singleton::shared().setWhitelist({{"keep.com", true, 0},
                                                {"https", true, 1},
                                                {"com", true, 2},
                                                {"off.example", false, 3},
                                                {"not a site", false, 4}}));
  table_->reloadData();
  table_->layoutIfNeeded();
  struct Row {
    uikit::NSIndexPath path;
    std::string url;
    std::string reason;  // empty for a working rule
  };
  const Row rows[] = {
      {{0, 0}, "keep.com", ""},
      {{0, 1}, "https", "Whitelists nothing: 'https' is a scheme, not a site"},
      {{0, 2}, "com", "Whitelists nothing: 'com' is a public suffix"},
      {{1, 0}, "off.example", ""},
      {{1, 1}, "not a site", "Whitelists nothing: a site name has no spaces."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto cell = std::dynamic_pointer_cast<WhitelistRuleCell>(table_->cellForRowAtIndexPath(row.path));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), row.url);
    EXPECT_EQ(cell->reasonLabel()->isHidden(), row.reason.empty());
    const auto rect = table_->rectForRowAtIndexPath(row.path);
    if (row.reason.empty()) {
      EXPECT_EQ(rect.size.height, table_->rowHeight);
      continue;
    }
    EXPECT_EQ(cell->reasonLabel()->text().rfind(row.reason, 0), 0u) << cell->reasonLabel()->text();
    // The reason is seen whole, under the site, inside its row.
    const auto reason = cell->reasonLabel()->frame();
    EXPECT_GT(rect.size.height, table_->rowHeight);
    constexpr double kRounding = 0.01;
    EXPECT_GE(reason.origin.y + kRounding, cell->textLabel()->frame().origin.y + cell->textLabel()->frame().size.height);
    EXPECT_LE(reason.origin.y + reason.size.height, cell->bounds().size.height + kRounding);
    EXPECT_GE(reason.size.height + kRounding, cell->reasonLabel()->sizeThatFits({reason.size.width, 10000}).height);
  }
  std::filesystem::create_directories(FENDREL_SCREENSHOT_DIR);
  ASSERT_TRUE(uikit::Renderer::renderViewToPNG(
      *window_, std::string(FENDREL_SCREENSHOT_DIR) + "/whitelist-unusable-entries.png", 2.0));

  // Mended in the editor, the entry is a working rule, and its reused row shows no reason.
  list_->didSelectRowAtIndexPath(*table_, {0, 2});
  settle();
  auto entry = top();
  ASSERT_TRUE(entry);
  entry->websiteTextField.lock()->setText("example.com");
  entry->saveTap();
  settle();
  table_->layoutIfNeeded();
  auto mended = std::dynamic_pointer_cast<WhitelistRuleCell>(table_->cellForRowAtIndexPath({0, 2}));
  ASSERT_TRUE(mended);
  EXPECT_EQ(mended->textLabel()->text(), "example.com");
  EXPECT_TRUE(mended->reasonLabel()->isHidden());
  EXPECT_EQ(table_->rectForRowAtIndexPath({0, 2}).size.height, table_->rowHeight);
}

TEST_F(WhitelistTests, ChangesThatCannotBeStoredKeepTheEntryAndSayWhy) {
  ASSERT_TRUE(Singleton::shared().setWhitelist({{"keep.com", true, 0}}));
  table_->reloadData();
  // A folder in place of the settings' lock file fails every write, even for root.
  const std::string lock = Singleton::shared().userDefs()->filePath() + ".lock";
  std::filesystem::remove(lock);
  ASSERT_TRUE(std::filesystem::create_directory(lock));
  auto banners = MessageBanners::MessageBanners::sharedInstance();
  std::vector<std::string> logged;
  struct Sink {
    uikit::UIKitLog::Sink previous;
    ~Sink() { uikit::UIKitLog::setSink(previous); }
  } sink{uikit::UIKitLog::setSink([&](const std::string& line) { logged.push_back(line); })};
  auto bannerSays = [&](const std::string& title) {
    test_support::runBannersUntil(*clock_, clock_->uptime() + 1.0);
    auto card = banners->current<MessageBanners::MessageView>();
    EXPECT_TRUE(card);
    if (!card) return;
    // What failed and what to do, in the app's words; the path of the lock is for the log.
    EXPECT_EQ(card->titleLabel()->text(), title);
    EXPECT_EQ(card->bodyLabel()->text(), "Nothing was changed: " + appName() +
                                             " could not write its settings. Check that the disk has free space, "
                                             "then try again.");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), title + ": the settings cannot be stored: cannot lock " + lock + ": Is a directory");
    banners->hideAll();
    test_support::runBannersUntil(*clock_, clock_->uptime() + 1.0);
  };

  // Add and edit: the editor stays with what was typed.
  for (bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "edit" : "add");
    if (edit) {
      list_->didSelectRowAtIndexPath(*table_, {0, 0});
    } else {
      list_->addTap();
    }
    settle();
    auto entry = top();
    ASSERT_TRUE(entry);
    type("x");
    const std::string typed = entry->websiteTextField.lock()->text();
    entry->saveTap();
    settle();
    EXPECT_EQ(top(), entry);
    EXPECT_EQ(entry->websiteTextField.lock()->text(), typed);
    bannerSays("Cannot save the rule");
    navigation_->popViewControllerAnimated(false);
    settle();
  }
  // Delete: the rule is still stored, so its row stays.
  list_->commitEditingStyle(*table_, WhitelistViewController::EditingStyle::Delete, {0, 0});
  EXPECT_EQ(table_->numberOfRowsInSection(0), 1);
  bannerSays("Cannot remove the rule");
  EXPECT_EQ(stored(), (std::vector<WhitelistElement>{{"keep.com", true, 0}}));
}

TEST_F(WhitelistTests, InternationalNamesAreListedInTheirOwnLettersAndStoredInTheirASCIIForm) {
  // Added as a person types it: stored as the browser matches it, listed as it was typed.
  list_->addTap();
  settle();
  type("Bücher.de");
  top()->saveTap();
  settle();
  ASSERT_EQ(stored(), (std::vector<WhitelistElement>{{"xn--bcher-kva.de", true, 0}}));
  const std::pair<std::string, std::string> rows[] = {
      {"xn--bcher-kva.de", "bücher.de"},
      {"*xn--bcher-kva.de", "*bücher.de"},
      {"www.xn--fa-hia.de", "www.faß.de"},
      {"example.com", "example.com"},
      // Not the ASCII form of any name: shown as stored, beside the reason.
      {"xn--zz.com", "xn--zz.com"},
  };
  std::vector<WhitelistElement> rules;
  for (const auto& [url, shown] : rows) rules.push_back({url, true, static_cast<std::int64_t>(rules.size())});
  ASSERT_TRUE(Singleton::shared().setWhitelist(rules));
  table_->reloadData();
  table_->layoutIfNeeded();
  for (long row = 0; row < static_cast<long>(std::size(rows)); ++row) {
    SCOPED_TRACE(rows[row].first);
    auto cell = table_->cellForRowAtIndexPath({0, row});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), rows[row].second);
  }
  // Edited, the rule shows in its own letters too; saved unchanged, it is stored as it was.
  list_->didSelectRowAtIndexPath(*table_, {0, 0});
  settle();
  ASSERT_TRUE(top());
  EXPECT_EQ(top()->websiteTextField.lock()->text(), "bücher.de");
  top()->saveTap();
  settle();
  EXPECT_EQ(stored(), rules);
}

TEST_F(WhitelistTests, ReturnSavesAndEscapeNeverDropsWhatWasTyped) {
  auto& driver = uikit::UIEventDriver::shared();
  auto press = [&](uikit::UIKey key) {
    const bool taken = driver.pressKey(key);
    settle();
    return taken;
  };
  auto alert = [&] { return std::dynamic_pointer_cast<uikit::UIAlertController>(navigation_->presentedViewController()); };

  // Return saves, as Save does.
  list_->addTap();
  settle();
  type("example.com");
  press(uikit::UIKey::Return);
  EXPECT_EQ(navigation_->topViewController(), list_);
  EXPECT_EQ(stored(), (std::vector<WhitelistElement>{{"example.com", true, 0}}));

  // Return on text the whitelist refuses: the editor stays, editing, with the reason.
  list_->addTap();
  settle();
  auto entry = top();
  ASSERT_TRUE(entry);
  type("not a site");
  press(uikit::UIKey::Return);
  ASSERT_EQ(top(), entry);
  EXPECT_TRUE(entry->websiteTextField.lock()->isEditing());
  EXPECT_FALSE(entry->websiteErrorLabel.lock()->isHidden());

  // Escape ends the editing, then asks before the typed text goes; Escape there keeps it.
  EXPECT_TRUE(press(uikit::UIKey::Escape));
  EXPECT_FALSE(entry->websiteTextField.lock()->isEditing());
  EXPECT_TRUE(press(uikit::UIKey::Escape));
  ASSERT_EQ(top(), entry) << "the typed text was dropped";
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->alertTitle, "Discard this rule?");
  EXPECT_TRUE(press(uikit::UIKey::Escape));
  EXPECT_FALSE(alert());
  ASSERT_EQ(top(), entry);
  EXPECT_EQ(entry->websiteTextField.lock()->text(), "not a site");
  EXPECT_TRUE(entry->websiteTextField.lock()->isEditing()) << "typing goes on where it was";
  // Asked again, Discard goes back with nothing stored.
  press(uikit::UIKey::Escape);
  press(uikit::UIKey::Escape);
  ASSERT_TRUE(alert());
  ASSERT_EQ(alert()->actions().size(), 2u);
  EXPECT_EQ(alert()->actions()[1].title, "Discard");
  alert()->chooseActionAtIndex(1);
  settle();
  EXPECT_EQ(navigation_->topViewController(), list_);
  EXPECT_EQ(stored(), (std::vector<WhitelistElement>{{"example.com", true, 0}}));

  // An entry without changes goes back at once; a changed switch counts as a change.
  list_->didSelectRowAtIndexPath(*table_, {0, 0});
  settle();
  ASSERT_EQ(top(), entry);
  press(uikit::UIKey::Escape);
  press(uikit::UIKey::Escape);
  EXPECT_FALSE(alert());
  EXPECT_EQ(navigation_->topViewController(), list_);
  list_->didSelectRowAtIndexPath(*table_, {0, 0});
  settle();
  entry->enabledSwitch.lock()->setOn(false);
  press(uikit::UIKey::Escape);
  press(uikit::UIKey::Escape);
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->alertTitle, "Discard your changes?");
  press(uikit::UIKey::Escape);
  EXPECT_EQ(top(), entry);
  EXPECT_FALSE(entry->enabledSwitch.lock()->isOn());
}

TEST_F(WhitelistTests, ClosingTheWindowOnAnUnsavedRuleAsksAsEscapeDoes) {
  auto& driver = uikit::UIEventDriver::shared();
  auto alert = [&] { return std::dynamic_pointer_cast<uikit::UIAlertController>(navigation_->presentedViewController()); };
  int closes = 0;
  auto close = [&] { ++closes; };
  list_->addTap();
  settle();
  auto entry = top();
  ASSERT_TRUE(entry);
  auto field = entry->websiteTextField.lock();
  EXPECT_TRUE(whitelistEntryLetsTheWindowClose(close)) << "nothing typed, nothing to lose";

  // Typed: Escape's question, with the keys taken from the field under it. Keep Editing keeps
  // the window, the text and the editing.
  type("kept.example");
  EXPECT_FALSE(whitelistEntryLetsTheWindowClose(close));
  settle();
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->alertTitle, "Discard this rule?");
  EXPECT_FALSE(field->isEditing());
  driver.pressKey(uikit::UIKey::Escape);
  settle();
  EXPECT_FALSE(alert());
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(field->text(), "kept.example");
  EXPECT_TRUE(field->isEditing());

  // A close while the question leaves after Keep Editing is asked anew once it has gone.
  EXPECT_FALSE(whitelistEntryLetsTheWindowClose(close));
  settle();
  auto answered = alert();
  ASSERT_TRUE(answered);
  answered->chooseActionAtIndex(0);
  EXPECT_FALSE(whitelistEntryLetsTheWindowClose(close));
  // The new question comes up once the first has gone.
  settle();
  settle();
  ASSERT_TRUE(alert());
  EXPECT_NE(alert(), answered);
  EXPECT_FALSE(field->isEditing()) << "the first question's answer gave the field the keys under the second";
  // Discard closes, with nothing stored.
  alert()->chooseActionAtIndex(1);
  settle();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(stored().empty());

  // Escape's question is up: a close leaves it as the one question, and its Discard now closes
  // the window instead of going back.
  driver.pressKey(uikit::UIKey::Escape);
  settle();
  auto escapes = alert();
  ASSERT_TRUE(escapes);
  EXPECT_FALSE(whitelistEntryLetsTheWindowClose(close));
  settle();
  EXPECT_EQ(alert(), escapes);
  escapes->chooseActionAtIndex(1);
  settle();
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(top(), entry);
}

}  // namespace
}  // namespace fendrel
