// The whitelist in the window, by mouse, wheel and keys; the tutorial; the keyboard's focus.

#include "app/screens/tests/WindowUseTest.h"

namespace fendrel::window_use_testing {
namespace {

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

  // A drag to the left on the row shows its Delete button; Escape puts it back and stays on the
  // whitelist.
  const auto row = centre(*first);
  drag({row.x + 130, row.y}, {row.x - 20, row.y});
  ASSERT_TRUE(runUntil([&] { return table->swipeDeleteButton() != nullptr; })) << "the swipe showed no Delete";
  shot("whitelist-swiped");
  key(XK_Escape);
  ASSERT_TRUE(runUntil([&] { return !table->swipedRow(); })) << "Escape left the Delete button";
  ASSERT_TRUE(settled());
  EXPECT_EQ(whitelist(), list) << "Escape left the whitelist";
  EXPECT_EQ(Singleton::shared().whitelist().size(), rulesBefore);

  // Swiped again, a click on Delete deletes the rule.
  drag({row.x + 130, row.y}, {row.x - 20, row.y});
  ASSERT_TRUE(runUntil([&] { return table->swipeDeleteButton() != nullptr; })) << "the swipe showed no Delete";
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

}  // namespace
}  // namespace fendrel::window_use_testing
