/*
 * Drives synthetic input through UIEventDriver and checks what controls, gesture recognizers,
 * scroll, table and collection views, text fields and the keyboard focus make of it. Events
 * records control events in the order they are sent, and small data sources give tables exact row,
 * header and footer layouts whose positions the tests check point by point. Each test starts from
 * a reset shared application and a key 390 by 844 window on a manual clock, so velocities and
 * animation frames depend only on the durations and advances the test gives. EditableTableTest
 * adds a 30-row table whose rows can be deleted by swipe or by keys.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Accessibility.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/CollectionView.h"
#include "platform/uikit/Event.h"
#include "platform/uikit/EventDriver.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/KeyboardFocus.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/tests/GestureRecognizerTesting.h"
#include "testing/ScopedManualClock.h"

namespace uikit {
namespace {

// Collects the single-bit control events it was registered for, in the order they were sent.
struct Events {
  std::vector<unsigned> seen;
  void listen(UIControl& control, const std::shared_ptr<Events>& self, unsigned events) {
    // Each set bit of the mask gets its own target, named "e" followed by the bit, whose action
    // appends that bit, so a combined mask still records which event came. `bit <= events` stops
    // after the highest set bit, and `bit &&` stops the loop if the shift runs past the top bit
    // and gives zero.
    for (unsigned bit = 1; bit && bit <= events; bit <<= 1)
      if (events & bit)
        control.addTarget<Events>(self, "e" + std::to_string(bit), bit,
                                  [bit](Events& e, UIControl&) { e.seen.push_back(bit); });
  }
};

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting here and in TearDown keeps shared application state from passing between tests.
    UIApplication::shared().reset();
    window->makeKeyAndVisible();
  }
  void TearDown() override { UIApplication::shared().reset(); }
  // Time moves only through explicit advances and the durations given to drags, which fixes
  // velocities and animation frames exactly.
  testing_support::ScopedManualClock clock;
  std::shared_ptr<UIWindow> window = UIWindow::create({0, 0, 390, 844});
  std::shared_ptr<Events> events = std::make_shared<Events>();
  UIEventDriver& driver = UIEventDriver::shared();
};

TEST_F(InputTest, SettersSendNothingAndInputSendsUserEvents) {
  auto toggle = std::make_shared<UISwitch>();
  toggle->setFrame({10, 10, 51, 31});
  auto field = std::make_shared<UITextField>();
  field->setFrame({10, 60, 200, 30});
  auto pages = std::make_shared<UIPageControl>();
  pages->setFrame({10, 100, 200, 30});
  // With 3 pages the valid pages are 0 to 2.
  pages->setNumberOfPages(3);
  for (auto v : std::vector<std::shared_ptr<UIView>>{toggle, field, pages}) window->addSubview(v);
  events->listen(*toggle, events, UIControlEventValueChanged);
  events->listen(*field, events, UIControlEventEditingChanged | UIControlEventEditingDidBegin);
  events->listen(*pages, events, UIControlEventValueChanged);

  // Changes made by code send nothing, so `seen` must still be empty after these three.
  toggle->setOn(true, true);
  field->setText("typed by code");
  pages->setCurrentPage(2);
  EXPECT_TRUE(events->seen.empty());
  EXPECT_EQ(pages->currentPage(), 2);
  // Asking for page 7 with only 3 pages leaves it at the last page, 2.
  pages->setCurrentPage(7);
  EXPECT_EQ(pages->currentPage(), 2) << "clamped to the last page";

  // The switch was on from code, so the tap turns it off and sends the first ValueChanged.
  driver.tap(*toggle);
  EXPECT_FALSE(toggle->isOn());
  // The control spans x 10 to 210, so x 20 is in its left half and the page goes from 2 to 1,
  // sending the second ValueChanged.
  driver.tap({20, 115});  // the left half: one page back
  EXPECT_EQ(pages->currentPage(), 1);
  driver.tap(*field);
  EXPECT_TRUE(field->isEditing());
  // Clearing the text by code sends nothing, so the only edit event comes from typing.
  field->setText("");
  // Typing "ab" in one call yields a single EditingChanged, as the expected list shows.
  driver.typeText("ab");
  EXPECT_EQ(field->text(), "ab");
  EXPECT_EQ(events->seen, (std::vector<unsigned>{UIControlEventValueChanged, UIControlEventValueChanged,
                                                  UIControlEventEditingDidBegin, UIControlEventEditingChanged}));
}

struct PanLog {
  std::vector<UIGestureRecognizerState> states;
  CGPoint translation, velocity;
};

// The card puts the button at window x 20 to 120 and y 220 to 264, so the touch at (50,240) starts
// on the button. The pan begins only once the touch has moved more than 9 points, and then takes
// the touch, which cancels the button's.
TEST_F(InputTest, PanBeginsAfterTenPointsAndTakesTheTouchFromTheControl) {
  auto card = UIView::create({0, 200, 390, 200});
  auto button = UIButton::create({20, 20, 100, 44});
  card->addSubview(button);
  window->addSubview(card);
  events->listen(*button, events, UIControlEventTouchUpInside | UIControlEventTouchCancel);
  auto pan = std::make_shared<UIPanGestureRecognizer>();
  auto log = std::make_shared<PanLog>();
  pan->addTarget<PanLog>(log, "panned:", [card](PanLog& l, UIGestureRecognizer& r) {
    auto& p = static_cast<UIPanGestureRecognizer&>(r);
    l.states.push_back(p.state());
    l.translation = p.translationInView(card.get());
    l.velocity = p.velocityInView(card.get());
  });
  card->addGestureRecognizer(pan);

  driver.touchDown({50, 240});
  clock->advance(0.1);
  driver.touchMove({50, 249});
  EXPECT_TRUE(log->states.empty()) << "9 points is not yet a pan";
  clock->advance(0.1);
  // 20 points from the start: the pan begins here, so the log's first state is Began.
  driver.touchMove({50, 260});
  clock->advance(0.1);
  // The translation is 290 - 240 = 50 points, and the velocity comes from the last step: 30 points
  // in 0.1 s is 300 points a second.
  driver.touchUp({50, 290});
  EXPECT_EQ(log->states, (std::vector<UIGestureRecognizerState>{UIGestureRecognizerState::Began,
                                                                UIGestureRecognizerState::Ended}));
  EXPECT_EQ(log->translation, (CGPoint{0, 50}));
  EXPECT_NEAR(log->velocity.y, 300, 1e-6) << "30 points in the last 0.1 s";
  EXPECT_EQ(events->seen, std::vector<unsigned>{UIControlEventTouchCancel});

  // The driver sets exact values for threshold tests.
  log->states.clear();
  // The test driver fires the actions once, with exactly the state, translation and velocity
  // given.
  drivePanForTesting(*pan, UIGestureRecognizerState::Ended, {0, 120}, {0, 751}, {50, 360});
  EXPECT_EQ(log->states, std::vector<UIGestureRecognizerState>{UIGestureRecognizerState::Ended});
  EXPECT_EQ(log->velocity, (CGPoint{0, 751}));
  EXPECT_EQ(log->translation, (CGPoint{0, 120}));
}

// Actions sent while a touch is delivered carry its event: the one touch, the view it began on
// and its phase at that moment. An action sent by code carries none.
TEST_F(InputTest, ActionsSentDuringATouchCarryItsEvent) {
  // Each Seen entry records which action came and the phase and view of the event's single touch
  // while the action runs, or no phase and no view when there is no such event.
  auto card = UIView::create({0, 200, 390, 200});
  auto button = UIButton::create({20, 20, 100, 44});
  button->setTitle("Buy", UIControlStateNormal);
  card->addSubview(button);
  window->addSubview(card);
  struct Seen {
    unsigned event;
    std::optional<UITouchPhase> phase;
    const UIView* view = nullptr;
    bool operator==(const Seen&) const = default;
  };
  auto seen = std::make_shared<std::vector<Seen>>();
  for (unsigned e : {UIControlEventTouchDown, UIControlEventTouchUpInside, UIControlEventTouchCancel})
    button->addTarget<std::vector<Seen>>(seen, "e" + std::to_string(e), e, [e](std::vector<Seen>& s, UIControl&) {
      UIEvent* event = UIEventDelivery::current();
      // No current event, or more than one touch, records just the event bit, as an action sent by
      // code does.
      if (!event || event->allTouches().size() != 1) return s.push_back({e, std::nullopt});
      const auto& touch = event->allTouches().front();
      s.push_back({e, touch->phase(), touch->view().get()});
    });
  auto pan = std::make_shared<UIPanGestureRecognizer>();
  card->addGestureRecognizer(pan);

  // The tap gives TouchDown while the touch is in Began and TouchUpInside while it is in Ended.
  driver.tap(*button);  // on the title, which takes no touches: the touch's view is the button
  driver.touchDown({50, 240});
  // A 60-point move passes the pan's threshold, so the button's action sees the touch Cancelled
  // and the following touchUp sends it nothing.
  driver.touchMove({50, 300});  // the pan takes the touch: the button sees it cancelled
  driver.touchUp({50, 300});
  // Sent by code, outside any delivery, so UIEventDelivery::current() gives no event.
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  const std::vector<Seen> expected = {
      {UIControlEventTouchDown, UITouchPhase::Began, button.get()},
      {UIControlEventTouchUpInside, UITouchPhase::Ended, button.get()},
      {UIControlEventTouchDown, UITouchPhase::Began, button.get()},
      {UIControlEventTouchCancel, UITouchPhase::Cancelled, button.get()},
      {UIControlEventTouchUpInside, std::nullopt},
  };
  EXPECT_EQ(*seen, expected);
  // Once delivery is over no event stays current.
  EXPECT_EQ(UIEventDelivery::current(), nullptr);
}

// A tap on empty space fires the tap recognizer; a tap that lands on a control, or a touch that
// travels, does not.
TEST_F(InputTest, TapRecogniserFiresUnlessAControlTookTheTouch) {
  auto view = UIView::create({0, 0, 390, 400});
  auto button = UIButton::create({0, 0, 100, 44});
  view->addSubview(button);
  window->addSubview(view);
  auto tap = std::make_shared<UITapGestureRecognizer>();
  auto count = std::make_shared<int>(0);
  tap->addTarget<int>(count, "tapped:", [](int& n, UIGestureRecognizer&) { n++; });
  view->addGestureRecognizer(tap);
  driver.tap({200, 200});
  EXPECT_EQ(*count, 1);
  // (50,20) lies on the button at {0,0,100,44}, so the button takes the touch and the count stays
  // at 1.
  driver.tap({50, 20});
  EXPECT_EQ(*count, 1);
  // A 60-point move over 0.1 s.
  driver.drag({{200, 200}, {200, 260}}, 0.1);
  EXPECT_EQ(*count, 1) << "a touch that travels is no tap";
}

struct ScrollLog : UIScrollViewDelegate {
  std::vector<std::string> calls;
  void scrollViewWillBeginDragging(UIScrollView&) override { calls.push_back("willBeginDragging"); }
  void scrollViewDidEndDecelerating(UIScrollView&) override { calls.push_back("didEndDecelerating"); }
};

// Three pages of 390 points each. A drag settles on the next page in the direction it went, and
// never beyond the first or the last page.
TEST_F(InputTest, PagingScrollViewSettlesOnThePageTheDragWentTowards) {
  auto scroll = std::make_shared<UIScrollView>();
  scroll->setFrame({0, 0, 390, 600});
  scroll->contentSize = {390 * 3, 600};
  scroll->pagingEnabled = true;
  auto delegate = std::make_shared<ScrollLog>();
  scroll->delegate = delegate;
  window->addSubview(scroll);
  // 100 points leftwards moves the content forward one page, to offset 390.
  driver.drag({{300, 300}, {250, 300}, {200, 300}}, 0.2);
  EXPECT_EQ(scroll->contentOffset(), (CGPoint{390, 0}));
  // A 400-point drag rightwards from page 1 ends on page 0, one page back.
  driver.drag({{100, 300}, {300, 300}, {500, 300}}, 0.2);
  EXPECT_EQ(scroll->contentOffset(), (CGPoint{0, 0}));
  driver.drag({{100, 300}, {300, 300}}, 0.2);
  EXPECT_EQ(scroll->contentOffset(), (CGPoint{0, 0})) << "no page before the first";
  EXPECT_EQ(delegate->calls.front(), "willBeginDragging");
  EXPECT_EQ(delegate->calls.back(), "didEndDecelerating");
  scroll->flashScrollIndicators();
  EXPECT_EQ(scroll->indicatorFlashes, 1);
}

// Two sections of 2 and 3 rows. Section 0's rows are 60 points high; section 1 asks for -1, which
// leaves its rows at the table's default, 44 points in the expectations below. Only section 1 has
// a header title.
struct Rows : UITableViewDataSource, UITableViewDelegate {
  std::vector<NSIndexPath> selected;
  long numberOfSectionsInTableView(UITableView&) override { return 2; }
  long numberOfRowsInSection(UITableView&, long section) override { return section == 0 ? 2 : 3; }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& t, const NSIndexPath& p) override {
    return t.dequeueReusableCell("Cell", p);
  }
  std::optional<std::string> titleForHeaderInSection(UITableView&, long s) override {
    return s == 1 ? std::optional<std::string>("Second") : std::nullopt;
  }
  double heightForRowAtIndexPath(UITableView&, const NSIndexPath& p) override { return p.section == 0 ? 60 : -1; }
  void didSelectRowAtIndexPath(UITableView&, const NSIndexPath& p) override { selected.push_back(p); }
};

// Layout: section 0's rows fill y 0 to 120, section 1's 28-point header fills 120 to 148, and its
// rows start at 148, 192 and 236. The table sits at the window's origin, so window and content
// coordinates agree.
TEST_F(InputTest, TableSectionsHeightsAndSelectionByTap) {
  auto table = std::make_shared<UITableView>();
  table->setFrame({0, 0, 390, 844});
  auto rows = std::make_shared<Rows>();
  table->dataSource = rows;
  table->tableDelegate = rows;
  // A cell identifier that was never registered gives no cell.
  EXPECT_EQ(table->dequeueReusableCell("Cell", {0, 0}), nullptr) << "unregistered identifiers give nothing";
  table->registerCell("Cell", [] { return std::make_shared<UITableViewCell>(); });
  window->addSubview(table);
  table->reloadData();
  EXPECT_EQ(table->numberOfSections(), 2);
  EXPECT_EQ(table->headerTitle(1), "Second");
  EXPECT_EQ(table->headerTitle(0), std::nullopt);
  // The titled section has a 28-point header view above its rows; the untitled one has none.
  EXPECT_EQ(table->headerViewForSection(0), nullptr);
  auto header = std::dynamic_pointer_cast<UITableViewHeaderFooterView>(table->headerViewForSection(1));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->superview(), table);
  EXPECT_EQ(header->frame(), (CGRect{0, 120, 390, 28}));
  EXPECT_EQ(header->textLabel()->text(), "Second");
  // Row {1,1} is the second 44-point row after the header: 60 + 60 + 28 + 44 = 192.
  EXPECT_EQ(table->rectForRowAtIndexPath({1, 1}), (CGRect{0, 60 + 60 + 28 + 44, 390, 44}));
  EXPECT_EQ(table->contentSize.height, 60 + 60 + 28 + 3 * 44);
  // y 130 falls inside the header's 120 to 148.
  driver.tap({100, 130});
  EXPECT_TRUE(rows->selected.empty()) << "a header is not a row";
  // y 202 is 10 points into row {1,1}, which spans 192 to 236.
  driver.tap({100, 60 + 60 + 28 + 44 + 10});
  EXPECT_EQ(rows->selected, (std::vector<NSIndexPath>{NSIndexPath{1, 1}}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({1, 1})->isSelected());
  table->deselectRowAtIndexPath({1, 1}, true);
  EXPECT_FALSE(table->indexPathForSelectedRow());
}

// Section 0 heads with the delegate's own 40-point view, section 1 has its title suppressed by
// a zero height, section 2 keeps its titled header.
struct HeadedRows : UITableViewDataSource, UITableViewDelegate {
  // Made with a zero frame; the table gives it its place and size.
  std::shared_ptr<UIView> banner = UIView::create({});
  long numberOfSectionsInTableView(UITableView&) override { return 3; }
  long numberOfRowsInSection(UITableView&, long) override { return 4; }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& t, const NSIndexPath& p) override {
    return t.dequeueReusableCell("Cell", p);
  }
  std::optional<std::string> titleForHeaderInSection(UITableView&, long s) override { return "Section " + std::to_string(s); }
  std::shared_ptr<UIView> viewForHeaderInSection(UITableView&, long s) override { return s == 0 ? banner : nullptr; }
  // A positive height is used as given, zero suppresses the header even though it has a title, and
  // -1 leaves the titled default of 28 points.
  double heightForHeaderInSection(UITableView&, long s) override { return s == 0 ? 40 : s == 1 ? 0 : -1; }
};

// A 300-point-high table. The banner fills 0 to 40, sections 0 and 1 have 176 points of rows each,
// and section 2's header falls at 392 to 420, outside the first screenful.
TEST_F(InputTest, TableHeaderViewsTakeTheirHeightsAndLeaveWhenScrolledAway) {
  auto table = std::make_shared<UITableView>();
  table->setFrame({0, 0, 390, 300});
  auto rows = std::make_shared<HeadedRows>();
  table->dataSource = rows;
  table->tableDelegate = rows;
  table->registerCell("Cell", [] { return std::make_shared<UITableViewCell>(); });
  window->addSubview(table);
  table->reloadData();
  EXPECT_EQ(table->headerViewForSection(0), rows->banner);
  EXPECT_EQ(rows->banner->frame(), (CGRect{0, 0, 390, 40}));
  EXPECT_EQ(table->headerViewForSection(1), nullptr) << "a zero height shows no header";
  EXPECT_EQ(table->rectForHeaderInSection(2), (CGRect{0, 40 + 4 * 44 + 4 * 44, 390, 28}));
  EXPECT_EQ(table->rectForRowAtIndexPath({2, 0}), (CGRect{0, 40 + 8 * 44 + 28, 390, 44}));
  EXPECT_EQ(table->headerViewForSection(2)->superview(), nullptr) << "below the visible rows";

  // Showing y 300 to 600 puts the banner (0 to 40) out of view and section 2's header (392 to 420)
  // into it.
  table->setContentOffset({0, 300});
  table->layoutIfNeeded();
  EXPECT_EQ(rows->banner->superview(), nullptr) << "scrolled away";
  EXPECT_EQ(table->headerViewForSection(2)->superview(), table);
  EXPECT_EQ(table->headerViewForSection(2)->frame(), table->rectForHeaderInSection(2));
}

// Section 0 has a footer title below its rows; the others have none.
struct FootedRows : UITableViewDataSource {
  long numberOfSectionsInTableView(UITableView&) override { return 2; }
  long numberOfRowsInSection(UITableView&, long) override { return 2; }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& t, const NSIndexPath& p) override {
    return t.dequeueReusableCell("Cell", p);
  }
  std::optional<std::string> titleForHeaderInSection(UITableView&, long s) override { return "Section " + std::to_string(s); }
  std::optional<std::string> titleForFooterInSection(UITableView&, long s) override {
    return s == 0 ? std::optional<std::string>("Updated today") : std::nullopt;
  }
};

// Section 0: header 0 to 28, rows 28 to 116, footer 116 to 144. Section 1: header 144 to 172, rows
// 172 to 260, with no footer, so the content is 260 points high.
TEST_F(InputTest, TableFooterTitlesShowBelowTheirSectionsRows) {
  auto table = std::make_shared<UITableView>();
  table->setFrame({0, 0, 390, 844});
  auto rows = std::make_shared<FootedRows>();
  table->dataSource = rows;
  table->registerCell("Cell", [] { return std::make_shared<UITableViewCell>(); });
  window->addSubview(table);
  table->reloadData();
  auto footer = std::dynamic_pointer_cast<UITableViewHeaderFooterView>(table->footerViewForSection(0));
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(footer->textLabel()->text(), "Updated today");
  EXPECT_EQ(footer->superview(), table);
  EXPECT_EQ(footer->frame(), (CGRect{0, 28 + 2 * 44, 390, 28}));
  EXPECT_EQ(table->footerViewForSection(1), nullptr);
  EXPECT_EQ(table->footerTitle(1), std::nullopt);
  // The next section starts below the footer, and the content holds it.
  EXPECT_EQ(table->rectForHeaderInSection(1), (CGRect{0, 28 + 2 * 44 + 28, 390, 28}));
  EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}), (CGRect{0, 28 + 2 * 44 + 28 + 28, 390, 44}));
  EXPECT_EQ(table->contentSize.height, 2 * 28 + 4 * 44 + 28);
}

// Counts how often the collection view prepared this cell for reuse.
class CountingItem : public UICollectionViewCell {
 public:
  int prepared = 0;
  void prepareForReuse() override { prepared++; }
};

struct Items : UICollectionViewDataSource {
  long numberOfItemsInSection(UICollectionView&, long) override { return 40; }
  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(UICollectionView& v, const NSIndexPath& p) override {
    return v.dequeueReusableCell("Item", p);
  }
};

// frameForItem({0,4}) = {60,60,50,50} shows items on a 60-point pitch: three columns fit in 170
// points and two rows in 120, giving six visible items.
TEST_F(InputTest, CollectionViewReusesItemsThatScrollAway) {
  auto grid = std::make_shared<UICollectionView>();
  grid->setFrame({0, 0, 170, 120});  // three 50-point items per row, two rows in view
  auto items = std::make_shared<Items>();
  grid->dataSource = items;
  grid->registerCell("Item", [] { return std::make_shared<CountingItem>(); });
  grid->reloadData();
  EXPECT_EQ(grid->indexPathsForVisibleItems().size(), 6u);
  EXPECT_EQ(grid->frameForItem({0, 4}), (CGRect{60, 60, 50, 50}));
  // An offset of 120 shows rows 2 and 3 (items 6 to 11) instead of rows 0 and 1. Each new item
  // reuses one of the six cells that left and is prepared once, for a total of 6.
  grid->setContentOffset({0, 120});
  grid->layoutIfNeeded();
  int prepared = 0;
  for (auto& p : grid->indexPathsForVisibleItems())
    prepared += std::static_pointer_cast<CountingItem>(grid->cellForItemAtIndexPath(p))->prepared;
  EXPECT_EQ(prepared, 6);
}

// A table or collection given a data source shows its rows at its first layout without a
// reload; later changes still wait for one.
TEST_F(InputTest, TablesAndCollectionsLoadTheirDataAtTheFirstLayout) {
  auto table = std::make_shared<UITableView>();
  table->setFrame({0, 0, 390, 844});
  auto rows = std::make_shared<Rows>();
  table->dataSource = rows;
  table->registerCell("Cell", [] { return std::make_shared<UITableViewCell>(); });
  window->addSubview(table);
  // No reloadData was called; the first layout loads the rows, including the last row {1,2} at y
  // 236 to 280.
  table->layoutIfNeeded();
  EXPECT_EQ(table->numberOfSections(), 2);
  EXPECT_NE(table->cellForRowAtIndexPath({1, 2}), nullptr);

  auto grid = std::make_shared<UICollectionView>();
  grid->setFrame({0, 0, 170, 120});
  auto items = std::make_shared<Items>();
  grid->dataSource = items;
  grid->registerCell("Item", [] { return std::make_shared<CountingItem>(); });
  window->addSubview(grid);
  grid->layoutIfNeeded();
  EXPECT_EQ(grid->indexPathsForVisibleItems().size(), 6u);
}

// The keyboard's user info holds a rectangle under the end-frame key and a number under the
// duration key. Reading the number as a rectangle gives nothing rather than a wrong value.
TEST_F(InputTest, KeyboardNotificationsCarryTheirUserInfo) {
  std::optional<CGRect> end;
  std::optional<double> duration;
  bool mistyped = false;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      UIKeyboardWillShowNotification, nullptr, [&](const foundation::Notification& n) {
        end = unboxRect(n.userInfo[UIKeyboardFrameEndUserInfoKey]);
        duration = n.userInfo[UIKeyboardAnimationDurationUserInfoKey].asDouble();
        mistyped = !unboxRect(n.userInfo[UIKeyboardAnimationDurationUserInfoKey]);
      });
  driver.postKeyboardNotification(UIKeyboardWillShowNotification,
                                  UIEventDriver::keyboardUserInfo({0, 500, 390, 344}, 0.25, 7));
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(end, (CGRect{0, 500, 390, 344}));
  EXPECT_EQ(duration, 0.25);
  EXPECT_TRUE(mistyped) << "a number is not a rectangle";
}

// Editing a field posts the will/did show pair, and ending it posts the will/did hide pair. Moving
// between fields posts nothing.
TEST_F(InputTest, EditingAFieldShowsTheKeyboardAndEndingItHidesIt) {
  // What those who follow the keyboard see: the notifications' names and end frames.
  std::vector<std::string> seen;
  std::vector<std::optional<CGRect>> frames;
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::vector<foundation::NotificationCenter::ObserverToken> tokens;
  for (const char* name : {UIKeyboardWillShowNotification, UIKeyboardDidShowNotification,
                           UIKeyboardWillHideNotification, UIKeyboardDidHideNotification})
    tokens.push_back(center.addObserver(name, nullptr, [&](const foundation::Notification& n) {
      seen.push_back(n.name);
      frames.push_back(unboxRect(n.userInfo[UIKeyboardFrameEndUserInfoKey]));
    }));
  const std::vector<std::string> shown{UIKeyboardWillShowNotification, UIKeyboardDidShowNotification};
  const std::vector<std::string> hidden{UIKeyboardWillHideNotification, UIKeyboardDidHideNotification};
  auto a = std::make_shared<UITextField>();
  a->setFrame({10, 60, 200, 30});
  auto b = std::make_shared<UITextField>();
  b->setFrame({10, 100, 200, 30});
  window->addSubview(a);
  window->addSubview(b);

  // A click in a field: the keyboard shows, covering nothing of the screen (its bottom edge).
  driver.tap(*a);
  EXPECT_EQ(seen, shown);
  const CGRect screen = UIScreen::main().bounds();
  // Every end frame seen has zero height and lies along the bottom edge of the main screen.
  for (const auto& frame : frames) EXPECT_EQ(frame, (CGRect{0, screen.size.height, screen.size.width, 0}));
  // From one field to the next the keyboard stays; Escape ends editing and hides it.
  seen.clear();
  driver.tap(*b);
  EXPECT_TRUE(b->isEditing());
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(driver.pressKey(UIKey::Escape));
  EXPECT_EQ(seen, hidden);
  // An edited field taken off the screen, or gone, takes the keyboard with it.
  seen.clear();
  driver.tap(*a);
  // Removing the field being edited ends its editing, so the show pair from the tap is followed
  // straight away by the hide pair.
  a->removeFromSuperview();
  EXPECT_FALSE(a->isEditing());
  EXPECT_EQ(seen, (std::vector<std::string>{shown[0], shown[1], hidden[0], hidden[1]}));
  seen.clear();
  auto loose = std::make_shared<UITextField>();
  // A field in no window still becomes first responder and posts the show pair; destroying it
  // posts the hide pair.
  loose->becomeFirstResponder();
  loose.reset();
  EXPECT_EQ(seen, (std::vector<std::string>{shown[0], shown[1], hidden[0], hidden[1]}));
  for (const auto& token : tokens) center.removeObserver(token);
}

// The accessibility log keeps posts in order, with their arguments. An image view with two images
// over 0.2 s shows each for 0.1 s, and after two cycles (0.4 s) it stops and shows its still image
// again. A window given a scene takes the scene's bounds, and the scene does not keep that window
// alive.
TEST_F(InputTest, AccessibilityLogFrameAnimationAndScenes) {
  UIAccessibility::log().clear();
  UIAccessibility::post(UIAccessibilityNotification::Announcement, "Downloaded");
  UIAccessibility::post(UIAccessibilityNotification::LayoutChanged);
  ASSERT_EQ(UIAccessibility::log().size(), 2u);
  EXPECT_EQ(UIAccessibility::log()[0].argument, "Downloaded");
  UIAccessibility::setVoiceOverRunning(true);
  EXPECT_TRUE(UIAccessibility::isVoiceOverRunning());
  UIAccessibility::setVoiceOverRunning(false);

  auto imageView = std::make_shared<UIImageView>();
  auto a = UIImage::create({10, 10}), b = UIImage::create({10, 10}), still = UIImage::create({10, 10});
  imageView->setImage(still);
  imageView->animationImages = {a, b};
  imageView->animationDuration = 0.2;
  imageView->animationRepeatCount = 2;
  imageView->startAnimating();
  EXPECT_EQ(imageView->displayedImage(), a);
  clock->advance(0.1);
  EXPECT_EQ(imageView->displayedImage(), b);
  clock->advance(0.1);
  EXPECT_EQ(imageView->displayedImage(), a);
  clock->advance(0.2);
  EXPECT_FALSE(imageView->isAnimating()) << "two cycles ran";
  EXPECT_EQ(imageView->displayedImage(), still);

  auto scene = UIWindowScene::create(UISceneActivationState::ForegroundInactive);
  UIApplication::shared().connectScene(scene);
  auto sceneWindow = UIWindow::create();
  sceneWindow->setWindowScene(scene);
  EXPECT_EQ(sceneWindow->frame(), scene->coordinateSpaceBounds);
  EXPECT_EQ(scene->windows(), std::vector<std::shared_ptr<UIWindow>>{sceneWindow});
  sceneWindow.reset();
  // Releasing the only reference to the window empties the scene's list.
  EXPECT_TRUE(scene->windows().empty()) << "a scene does not keep its windows";
}

// Editing a field: each step is a key or typed text, with the text and the selection after it
// (bytes; "é" is two, the emoji four).
TEST_F(InputTest, TextFieldEditsAtTheCaretAndTheSelection) {
  struct Step {
    const char* name;
    std::optional<UIKey> key;
    std::string typed;
    std::string text;
    UITextRange selection;
  };
  const Step steps[] = {
      {"typing", std::nullopt, "cafe", "cafe", {4, 0}},
      {"backspace", UIKey::Backspace, "", "caf", {3, 0}},
      {"two-byte letter", std::nullopt, "é🙂", "café🙂", {9, 0}},
      {"backspace takes a whole emoji", UIKey::Backspace, "", "café", {5, 0}},
      {"left over a two-byte letter", UIKey::Left, "", "café", {3, 0}},
      {"typing inside", std::nullopt, "X", "cafXé", {4, 0}},
      {"delete forward", UIKey::Delete, "", "cafX", {4, 0}},
      {"home", UIKey::Home, "", "cafX", {0, 0}},
      {"backspace at the start", UIKey::Backspace, "", "cafX", {0, 0}},
      {"select all", UIKey::SelectAll, "", "cafX", {0, 4}},
      {"typing replaces the selection", std::nullopt, "new", "new", {3, 0}},
      {"select all, right collapses to the end", UIKey::SelectAll, "", "new", {0, 3}},
  };
  auto field = std::make_shared<UITextField>();
  field->setFrame({10, 60, 200, 30});
  window->addSubview(field);
  events->listen(*field, events, UIControlEventEditingChanged);
  driver.tap(*field);
  ASSERT_TRUE(field->isEditing());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.key) EXPECT_TRUE(driver.pressKey(*step.key));
    else driver.typeText(step.typed);
    EXPECT_EQ(field->text(), step.text);
    EXPECT_EQ(field->selectedRange(), step.selection);
  }
  // Right with everything selected collapses the selection to its end, 3.
  driver.pressKey(UIKey::Right);
  EXPECT_EQ(field->selectedRange(), (UITextRange{3, 0}));
  // Only changes of the text are sent: 7 of the steps changed it.
  EXPECT_EQ(events->seen.size(), 7u);

  // A selection set by code never splits a character.
  field->setText("é🙂");
  // In "é🙂", "é" takes bytes 0 to 2 and the emoji bytes 2 to 6, so the range from 1 to 4 widens to
  // the whole of both, {0,6}.
  field->setSelectedRange({1, 3});
  EXPECT_EQ(field->selectedRange(), (UITextRange{0, 6}));
  // A location past the end clamps to the end, 6, with an empty selection.
  field->setSelectedRange({100, 5});
  EXPECT_EQ(field->selectedRange(), (UITextRange{6, 0}));

  // Return submits; Escape ends editing; with no field editing, keys are not taken.
  events->listen(*field, events, UIControlEventEditingDidEndOnExit);
  EXPECT_TRUE(driver.pressKey(UIKey::Return));
  EXPECT_EQ(events->seen.back(), UIControlEventEditingDidEndOnExit);
  EXPECT_TRUE(driver.pressKey(UIKey::Escape));
  EXPECT_FALSE(field->isEditing());
  // With no field editing the key is reported as not taken and the text stays as it was.
  EXPECT_FALSE(driver.pressKey(UIKey::Backspace));
  EXPECT_EQ(field->text(), "é🙂");
}

// In a vertically scrolling view, a sideways drag on the switch works the switch, and a drag up
// and down scrolls the content instead.
TEST_F(InputTest, SwitchInAScrollViewKeepsSidewaysDragsAndLeavesUpAndDownToTheScroll) {
  auto scroll = std::make_shared<UIScrollView>();
  scroll->setFrame({0, 0, 390, 600});
  scroll->contentSize = {390, 1800};
  auto delegate = std::make_shared<ScrollLog>();
  scroll->delegate = delegate;
  window->addSubview(scroll);
  auto toggle = std::make_shared<UISwitch>();
  toggle->setFrame({300, 200, 51, 31});
  scroll->addSubview(toggle);
  // A 50-point sideways drag along the switch: it turns on while the scroll view neither moves nor
  // tells its delegate anything.
  driver.drag({{310, 215}, {325, 216}, {340, 214}, {360, 215}}, 0.2);
  EXPECT_TRUE(toggle->isOn()) << "the scroll view took the thumb's drag";
  EXPECT_EQ(scroll->contentOffset(), (CGPoint{0, 0}));
  EXPECT_TRUE(delegate->calls.empty());
  // Up from the switch: the content scrolls and the switch stays as it was.
  driver.drag({{325, 215}, {326, 180}, {325, 120}}, 0.2);
  EXPECT_TRUE(toggle->isOn());
  EXPECT_GT(scroll->contentOffset().y, 0);
}

}  // namespace
}  // namespace uikit

namespace uikit {
namespace {

// Thirty rows; every row but the first can be deleted, and a delete takes the row out.
struct EditableRows : UITableViewDataSource {
  // Rows are named "row 0" to "row 29"; after a delete the names move up to follow the remaining
  // rows.
  std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < 30; ++i) n.push_back("row " + std::to_string(i));
    return n;
  }();
  std::vector<NSIndexPath> deleted;
  long numberOfRowsInSection(UITableView&, long) override { return static_cast<long>(names.size()); }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& t, const NSIndexPath& p) override {
    auto cell = t.dequeueReusableCell("Cell", p);
    cell->textLabel()->setText(names[static_cast<std::size_t>(p.row)]);
    return cell;
  }
  bool canEditRowAtIndexPath(UITableView&, const NSIndexPath& p) override { return p.row != 0; }
  void commitEditingStyle(UITableView& t, UITableViewCellEditingStyle style, const NSIndexPath& p) override {
    // Styles other than Delete are ignored, so nothing is recorded or removed for them.
    if (style != UITableViewCellEditingStyle::Delete) return;
    deleted.push_back(p);
    names.erase(names.begin() + p.row);
    // Reloading makes the table show the shortened list; cell text is taken from `names` by row.
    t.reloadData();
  }
};

// The table sits at window y 100 and is 300 points high, showing about seven 44-point rows at a
// time.
class EditableTableTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    table->setFrame({0, 100, 390, 300});
    table->dataSource = rows;
    table->registerCell("Cell", [] { return std::make_shared<UITableViewCell>(); });
    window->addSubview(table);
    table->reloadData();
  }
  // Counts the cells among the table's subviews, to show whether scrolling creates cells or reuses
  // them.
  std::size_t cellViews() const {
    std::size_t n = 0;
    for (const auto& sub : table->subviews()) n += std::dynamic_pointer_cast<UITableViewCell>(sub) != nullptr;
    return n;
  }
  /// A drag in eight equal steps.
  void swipe(CGPoint from, CGPoint to) {
    std::vector<CGPoint> path;
    // Nine points from `from` to `to` inclusive, so the driver sees the touch move in steady steps
    // over 0.2 s.
    for (int i = 0; i <= 8; ++i) path.push_back({from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8});
    driver.drag(path, 0.2);
  }
  CGPoint rowCentre(long row) const {
    const CGRect r = table->rectForRowAtIndexPath({0, row});
    // Turns the row's content rectangle into window coordinates: the table's 100-point top, plus
    // the row's y, minus the scroll offset, plus half the row's height. x 195 is the middle of the
    // 390-point table.
    return {195, 100 + r.origin.y - table->contentOffset().y + r.size.height / 2};
  }
  std::shared_ptr<UITableView> table = std::make_shared<UITableView>();
  std::shared_ptr<EditableRows> rows = std::make_shared<EditableRows>();
};

TEST_F(EditableTableTest, RowsScrolledIntoViewByWheelOrOffsetGetReusedCellsAtOnce) {
  const std::size_t firstCells = cellViews();
  ASSERT_FALSE(table->cellForRowAtIndexPath({0, 29}));
  // Each wheel event scrolls 48 points; the loop runs until the driver reports that the wheel
  // moved nothing.
  while (driver.scrollWheel({195, 250}, {0, 48})) {
  }
  EXPECT_EQ(table->contentOffset().y, table->maximumContentOffset().y);
  auto last = table->cellForRowAtIndexPath({0, 29});
  ASSERT_TRUE(last) << "the row scrolled to has no cell";
  EXPECT_EQ(last->textLabel()->text(), "row 29");
  // The cells seen at the start plus at most one, because a scrolled-by-one row can show one extra
  // partly visible row.
  EXPECT_LE(cellViews(), firstCells + 1) << "cells are made instead of reused";
  EXPECT_FALSE(driver.scrollWheel({195, 250}, {0, 48})) << "scrolled past the content";
  // Set directly, without a layout call, yet row 0's cell is there at once.
  table->setContentOffset({0, 0});
  ASSERT_TRUE(table->cellForRowAtIndexPath({0, 0}));
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel()->text(), "row 0");
  // A table that becomes shorter than its offset allows is brought back inside its content.
  table->setContentOffset(table->maximumContentOffset());
  // Three rows take 132 points, less than the 300-point height, so the only valid offset is 0.
  rows->names.resize(3);
  table->reloadData();
  table->layoutIfNeeded();
  EXPECT_EQ(table->contentOffset().y, 0);
}

TEST_F(EditableTableTest, TabIntoAScrolledTableKeepsItsPlaceAndShowsTheSelectedRow) {
  auto& focus = UIKeyboardFocus::shared();
  auto other = UIButton::create({20, 500, 100, 44});
  window->addSubview(other);
  // Scrolled down by the wheel, nothing selected: the focus takes the first row wholly in view.
  table->setContentOffset({0, 10 * 44 + 20});
  table->layoutIfNeeded();
  const double offset = table->contentOffset().y;
  ASSERT_TRUE(driver.pressKey(UIKey::Tab));
  ASSERT_EQ(focus.focusedView(), table);
  EXPECT_EQ(table->contentOffset().y, offset) << "the list jumped";
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 11}));
  EXPECT_TRUE(driver.pressKey(UIKey::Down));
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 12}));
  // Scrolled away from the selected row and back with Tab: the row comes into view.
  ASSERT_TRUE(driver.pressKey(UIKey::Tab));
  ASSERT_EQ(focus.focusedView(), other);
  // Scrolls the selected row 12 (528 to 572) out of the visible 0 to 300.
  table->setContentOffset({0, 0});
  ASSERT_TRUE(driver.pressKey(UIKey::BackTab));
  ASSERT_EQ(focus.focusedView(), table);
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 12}));
  const CGRect row = table->rectForRowAtIndexPath({0, 12});
  EXPECT_GE(row.minY(), table->contentOffset().y);
  EXPECT_LE(row.maxY(), table->contentOffset().y + table->bounds().height());
  // Home and End still reach the ends from a fresh start.
  table->deselectRowAtIndexPath({0, 12}, false);
  // The move clamps to the last row, 29.
  EXPECT_TRUE(table->moveSelection(1000000));
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 29}));
  // Clears the shared focus so the test leaves it unset.
  focus.focus(nullptr);
}

TEST_F(EditableTableTest, SwipeAndDeleteKeyDeleteOnlyEditableRows) {
  // A short swipe shows the row's Delete button, whose tap deletes the row.
  swipe({rowCentre(2).x + 100, rowCentre(2).y}, {rowCentre(2).x - 30, rowCentre(2).y});
  ASSERT_EQ(table->swipedRow(), (NSIndexPath{0, 2}));
  ASSERT_TRUE(table->swipeDeleteButton());
  EXPECT_TRUE(rows->deleted.empty());
  driver.tap(*table->swipeDeleteButton());
  EXPECT_EQ(rows->deleted, (std::vector<NSIndexPath>{{0, 2}}));
  EXPECT_FALSE(table->swipedRow());
  // A swipe across most of the row deletes at once; the first row cannot be deleted and does
  // not move.
  swipe({380, rowCentre(3).y}, {20, rowCentre(3).y});
  EXPECT_EQ(rows->deleted.size(), 2u);
  // Row 0 cannot be edited, so the full swipe neither shows a button nor deletes it.
  swipe({380, rowCentre(0).y}, {20, rowCentre(0).y});
  EXPECT_FALSE(table->swipedRow());
  EXPECT_EQ(rows->deleted.size(), 2u);

  // The keyboard: Tab to the table, Down to a row, Delete.
  auto& focus = UIKeyboardFocus::shared();
  ASSERT_TRUE(driver.pressKey(UIKey::Tab));
  ASSERT_EQ(focus.focusedView(), table);
  // The focus ring is a border on the table's layer.
  EXPECT_GT(table->layer()->borderWidth(), 0) << "no focus ring";
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 0}));
  EXPECT_FALSE(driver.pressKey(UIKey::Delete)) << "the first row is not editable";
  EXPECT_FALSE(table->swipedRow());
  EXPECT_TRUE(driver.pressKey(UIKey::Down));
  // Delete asks as the swipe does: the Delete button shows, pressed again it stays; Escape puts
  // it back; Return (or Space) on it deletes the row.
  for (UIKey k : {UIKey::Delete, UIKey::Delete, UIKey::Backspace}) EXPECT_TRUE(driver.pressKey(k));
  EXPECT_EQ(table->swipedRow(), (NSIndexPath{0, 1}));
  EXPECT_EQ(rows->deleted.size(), 2u) << "deleted without being asked";
  EXPECT_TRUE(driver.pressKey(UIKey::Escape));
  EXPECT_FALSE(table->swipedRow());
  EXPECT_TRUE(driver.pressKey(UIKey::Delete));
  EXPECT_TRUE(driver.pressKey(UIKey::Down));
  EXPECT_FALSE(table->swipedRow()) << "the arrows put the button back";
  EXPECT_TRUE(driver.pressKey(UIKey::Up));
  EXPECT_TRUE(driver.pressKey(UIKey::Delete));
  // Return with the button showing deletes row 1; the row after it then sits at index 1 and keeps
  // the selection.
  EXPECT_TRUE(driver.pressKey(UIKey::Return));
  EXPECT_EQ(rows->deleted.size(), 3u);
  EXPECT_EQ(rows->deleted.back(), (NSIndexPath{0, 1}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 1})) << "the next row takes the selection";
  EXPECT_FALSE(table->swipedRow());
  // A click ends the keyboard's focus and its ring.
  driver.tap({195, 600});
  EXPECT_FALSE(focus.focusedView());
  EXPECT_EQ(table->layer()->borderWidth(), 0);
}

// The hidden button is left out, and the others are ordered from the top down: first (y 40),
// toggle (y 200), later (y 300), dots (y 400), whatever their order among the window's subviews.
TEST_F(InputTest, KeyboardFocusGoesThroughControlsInReadingOrderAndWorksThem) {
  auto later = UIButton::create({200, 300, 100, 44});
  auto first = UIButton::create({20, 40, 100, 44});
  auto hidden = UIButton::create({20, 100, 100, 44});
  hidden->setHidden(true);
  auto toggle = std::make_shared<UISwitch>();
  toggle->setFrame({20, 200, 51, 31});
  auto dots = std::make_shared<UIPageControl>();
  dots->setFrame({20, 400, 200, 30});
  dots->setNumberOfPages(3);
  for (auto v : std::vector<std::shared_ptr<UIView>>{later, first, hidden, toggle, dots}) window->addSubview(v);
  events->listen(*first, events, UIControlEventTouchUpInside);
  int pageAtTouchUp = -1;
  dots->addTarget<UIPageControl>(dots, "seen:", UIControlEventTouchUpInside,
                                 [&](UIPageControl& d, UIControl&) { pageAtTouchUp = d.currentPage(); });

  auto& focus = UIKeyboardFocus::shared();
  EXPECT_EQ(UIKeyboardFocus::focusableViews(),
            (std::vector<std::shared_ptr<UIView>>{first, toggle, later, dots}));
  driver.pressKey(UIKey::Tab);
  EXPECT_EQ(focus.focusedView(), first);
  // Space on a focused button sends TouchUpInside.
  driver.typeText(" ");
  EXPECT_EQ(events->seen, (std::vector<unsigned>{UIControlEventTouchUpInside}));
  driver.pressKey(UIKey::Tab);
  EXPECT_EQ(first->layer()->borderWidth(), 0) << "the ring stayed behind";
  // Return on the focused switch flips it.
  driver.pressKey(UIKey::Return);
  EXPECT_TRUE(toggle->isOn());
  // From the toggle, one Shift-Tab goes back to the first button and the second wraps round to the
  // last view, the dots.
  driver.pressKey(UIKey::BackTab);
  driver.pressKey(UIKey::BackTab);
  EXPECT_EQ(focus.focusedView(), dots) << "Shift-Tab wraps round";
  // Right moves to the next page, and the TouchUpInside target runs only after the page has
  // changed, so it reads 1.
  driver.pressKey(UIKey::Right);
  EXPECT_EQ(dots->currentPage(), 1);
  EXPECT_EQ(pageAtTouchUp, 1);
  // A tap on the dots' right half: the touch-up target already reads the new page.
  driver.tap({200, 415});
  EXPECT_EQ(dots->currentPage(), 2);
  EXPECT_EQ(pageAtTouchUp, 2);
}

// Space or Return on a row works the row's single shown control. A control with zero alpha does
// not count, and a row with two shown controls or with none is selected instead.
TEST_F(InputTest, SpaceAndReturnOnATableRowWorkItsOneControl) {
  // Rows: a switch; a hidden switch beside a shown button; a switch and a button; nothing.
  struct Rows final : UITableViewDataSource, UITableViewDelegate {
    std::vector<std::shared_ptr<UITableViewCell>> cells;
    std::vector<NSIndexPath> selected;
    long numberOfRowsInSection(UITableView&, long) override { return static_cast<long>(cells.size()); }
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, const NSIndexPath& p) override {
      // Cells are handed out from the list, not dequeued, so each row keeps its own controls.
      return cells[static_cast<std::size_t>(p.row)];
    }
    void didSelectRowAtIndexPath(UITableView&, const NSIndexPath& p) override { selected.push_back(p); }
  };
  auto rows = std::make_shared<Rows>();
  auto addRow = [&](const std::vector<std::shared_ptr<UIControl>>& controls) {
    auto cell = std::make_shared<UITableViewCell>();
    for (const auto& c : controls) cell->contentView()->addSubview(c);
    rows->cells.push_back(cell);
  };
  auto onlySwitch = std::make_shared<UISwitch>(), hiddenSwitch = std::make_shared<UISwitch>(),
       pairSwitch = std::make_shared<UISwitch>();
  // Zero alpha makes this switch count as not shown.
  hiddenSwitch->setAlpha(0);
  auto shownButton = UIButton::create({300, 5, 36, 36}), pairButton = UIButton::create({250, 5, 36, 36});
  for (const auto& s : {onlySwitch, hiddenSwitch, pairSwitch}) s->setFrame({320, 6, 51, 31});
  addRow({onlySwitch});
  addRow({hiddenSwitch, shownButton});
  addRow({pairSwitch, pairButton});
  addRow({});
  events->listen(*onlySwitch, events, UIControlEventValueChanged);
  events->listen(*shownButton, events, UIControlEventTouchUpInside);
  auto table = std::make_shared<UITableView>();
  table->setFrame({0, 0, 390, 400});
  table->dataSource = rows;
  table->tableDelegate = rows;
  window->addSubview(table);
  table->reloadData();

  ASSERT_TRUE(driver.pressKey(UIKey::Tab));
  ASSERT_EQ(UIKeyboardFocus::shared().focusedView(), table);
  // Row 0 has only the switch, so Space turns it on and Return turns it off, sending two
  // ValueChanged and selecting no row.
  driver.typeText(" ");
  EXPECT_TRUE(onlySwitch->isOn());
  driver.pressKey(UIKey::Return);
  EXPECT_FALSE(onlySwitch->isOn());
  EXPECT_EQ(events->seen, (std::vector<unsigned>{UIControlEventValueChanged, UIControlEventValueChanged}));
  driver.pressKey(UIKey::Down);
  // Row 1's shown button is clicked, while its switch is left alone.
  driver.pressKey(UIKey::Return);
  EXPECT_FALSE(hiddenSwitch->isOn()) << "a switch nobody sees flipped";
  EXPECT_EQ(events->seen.back(), UIControlEventTouchUpInside) << "the shown button was not clicked";
  // Two controls, or none: the row itself is chosen.
  driver.pressKey(UIKey::Down);
  driver.typeText(" ");
  EXPECT_FALSE(pairSwitch->isOn());
  driver.pressKey(UIKey::Down);
  driver.pressKey(UIKey::Return);
  // Only the two rows with no single control to work were selected.
  EXPECT_EQ(rows->selected, (std::vector<NSIndexPath>{{0, 2}, {0, 3}}));
  // Two ValueChanged from row 0 and one TouchUpInside from row 1; rows 2 and 3 sent nothing.
  EXPECT_EQ(events->seen.size(), 3u);
}

TEST_F(InputTest, SwitchThumbDraggedAcrossFlipsItWhereverLetGo) {
  auto toggle = std::make_shared<UISwitch>();
  toggle->setFrame({100, 100, 51, 31});
  window->addSubview(toggle);
  events->listen(*toggle, events, UIControlEventValueChanged);
  // The switch spans x 100 to 151, so the release at x 170 is outside it; crossing it is what
  // turns it on.
  driver.drag({{110, 115}, {125, 115}, {140, 115}, {170, 120}}, 0.2);  // let go right of the switch
  EXPECT_TRUE(toggle->isOn());
  // Dragged back 20 points towards the off side, it turns off.
  driver.drag({{140, 115}, {130, 115}, {120, 115}}, 0.2);
  EXPECT_FALSE(toggle->isOn());
  // This drag ends 2 points from where it began, on the off side, so the switch does not change
  // and sends no third ValueChanged.
  driver.drag({{110, 115}, {118, 115}, {112, 115}}, 0.2);  // back to the side it started on
  EXPECT_FALSE(toggle->isOn());
  EXPECT_EQ(events->seen, (std::vector<unsigned>{UIControlEventValueChanged, UIControlEventValueChanged}));
}

}  // namespace
}  // namespace uikit
