/*
 * Tests ListCell, the list row of the main screen, against real ListElement objects: the controls
 * and spoken label for each state, a download held at 42 of 100 bytes, toggling, cell reuse, the
 * app row's icon and spinner, and icon caching. Cells come from the FirstViewController table in
 * the "Main" storyboard, which is created once per fixture on first use. Downloads go to a
 * loopback server. In serveSlowly, the body provider blocks on a condition variable that
 * releaseBody opens, and the fixture's destructor opens it too. A file in the caches folder makes
 * an element start as downloaded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/screens/CatalogueIcon.h"
#include "app/screens/FirstViewController.h"
#include "app/screens/ListCell.h"
#include "app/screens/tests/ScreensTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringArray.h"
#include "platform/uikit/Accessibility.h"
#include "platform/uikit/render/Renderer.h"

namespace fendrel {
namespace {

using Case = ListElementState::Case;
using Kind = ActivityIndicatorButtonProgressBarStyle::Kind;

TEST(ListStateAccessibilityTextTests, EveryStateAndTheDownloadPercentage) {
  struct Row {
    ListElementState state;
    const char* text;
  };
  const Row rows[] = {
      {ListElementState::NotDownloaded(), "(not downloaded yet)"},
      {ListElementState::PreparingForDownload(), "(preparing for download)"},
      {ListElementState::DownloadedDisabled(), "(disabled, double tap to toggle)"},
      {ListElementState::DownloadedEnabled(), "(enabled, double tap to toggle)"},
      // The fraction is spoken as a rounded whole percentage, never outside 0 to 100.
      {ListElementState::Downloading(0.42f), "(downloading 42%)"},
      {ListElementState::Downloading(0.0f), "(downloading 0%)"},
      {ListElementState::Downloading(0.996f), "(downloading 100%)"},
      {ListElementState::Downloading(1.7f), "(downloading 100%)"},
      {ListElementState::Downloading(-0.3f), "(downloading 0%)"},
      {ListElementState::Downloading(std::numeric_limits<float>::quiet_NaN()), "(downloading 0%)"},
  };
  // The download rows check rounding (0.996 gives 100), clamping to the range (1.7 gives 100 and
  // -0.3 gives 0), and that NaN is spoken as 0.
  for (const auto& row : rows) EXPECT_EQ(listStateAccessibilityText(row.state), row.text);
}

class ListCellTests : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so a server thread still blocked in serveSlowly's
  // provider can finish before the server and the mutex go away.
  ~ListCellTests() override { releaseBody(); }

  CloudObject entry(const std::string& id = "l1") {
    // The result of make is dereferenced without a check. listDictionary points the list's
    // download at "/<id>.json" on this fixture's server.
    return *CloudObject::make(CloudObject::Kind::List,
                              test_support::listDictionary(id, server_.url("/" + id + ".json")), std::nullopt);
  }
  void cache(const std::string& id) {
    std::filesystem::create_directories(root_.cachesPath());
    // The file name is a fixed number followed by the id. For the "on" and "off" rows, this file
    // alone makes the element start as downloaded, holding an empty rule array.
    std::ofstream(root_.cachesPath() + "/1600000000" + id + ".json") << "[]";
  }
  /// A cell from the main storyboard's prototype, showing `element`.
  std::shared_ptr<ListCell> cellFor(const std::shared_ptr<ListElement>& element) {
    if (!lists_) {
      // The controller and its table are kept in lists_ and table_, so later calls only dequeue
      // another prototype cell. If the storyboard gives nothing, nullptr goes back and the
      // caller's ASSERT stops the test.
      lists_ = screens_.instantiate<FirstViewController>("Main", "FirstViewController");
      if (!lists_) return nullptr;
      // Loading the view connects the tableView outlet before it is locked on the next line.
      lists_->view();
      table_ = lists_->tableView.lock();
    }
    auto cell = std::dynamic_pointer_cast<ListCell>(table_->dequeueReusableCell("ListCell", {0, 0}));
    if (!cell) return nullptr;
    // list must be set before configure, which reads it. The cell also becomes the element's
    // delegate, as the first test checks through cellDelegate.
    cell->list = element;
    cell->configure();
    return cell;
  }
  /// Serves a 100-byte rule list whose first 42 bytes come at once and the rest only after
  /// releaseBody().
  void serveSlowly() {
    server_.setHandler([this](const httplib::Request&, httplib::Response& response) {
      std::string body = R"([{"trigger":{"url-filter":"x"},"action":{"type":"block"}}])";
      // The body is padded with spaces to exactly 100 bytes, so sending the first 42 bytes reads
      // as 0.42 progress.
      body.resize(100, ' ');
      response.set_content_provider(body.size(), "application/json",
                                    [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The first call sends 42 bytes. The next call comes at
                                      // offset 42 and blocks until release_ is set, then sends the
                                      // remaining 58 bytes.
                                      if (offset == 0) return sink.write(body.data(), 42);
                                      std::unique_lock lock(mutex_);
                                      // The predicate covers spurious wakeups, and it also covers
                                      // a release that happened before the wait began.
                                      released_.wait(lock, [this] { return release_; });
                                      return sink.write(body.data() + offset, body.size() - offset);
                                    });
    });
  }
  void releaseBody() {
    std::lock_guard lock(mutex_);
    // The flag is set under the mutex before notifying, so a provider that has not reached its
    // wait yet still sees it and does not block.
    release_ = true;
    released_.notify_all();
  }
  static std::string spoken(ListCell& cell) { return cell.titleLabel.lock()->accessibilityLabel; }

  test_support::ScopedManualClock clock_;
  /// Stores the enabled set as the one the browser last applied, as a successful reload does.
  static void markEnabledSetApplied() {
    // The cell compares these stored ids with the enabled set. While they differ, the cell adds
    // "not applied yet" and fades the switch.
    const auto ids = Singleton::shared().extConfigIDs();
    ASSERT_TRUE(Singleton::shared().userDefs()->set(
        "extConfigCompiledIDs", foundation::Value(foundation::arrayOfStrings(ids))));
  }

  test_support::ScopedDeviceRoot root_;
  test_support::ScopedAppState state_;
  test_support::ScopedScreens screens_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  test_support::LoopbackServer server_;
  std::shared_ptr<FirstViewController> lists_;
  std::shared_ptr<uikit::UITableView> table_;
};

TEST_F(ListCellTests, DownloadedAndPreparingStatesDrawTheirControls) {
  cache("on");
  cache("off");
  // After this step, "on" is enabled and applied, "off" is cached but not enabled, and "new" has
  // no file.
  ASSERT_TRUE(state_.compileService->enableList(entry("on")));
  markEnabledSetApplied();
  struct Row {
    const char* id;
    Case state;
    bool switchOn;
    double switchAlpha;
    Kind ring;
    bool buttonInteractive;
    const char* spokenState;
  };
  const Row rows[] = {
      {"on", Case::DownloadedEnabled, true, 1.0, Kind::inactive, true, "(enabled, double tap to toggle)"},
      {"off", Case::DownloadedDisabled, false, 1.0, Kind::inactive, true, "(disabled, double tap to toggle)"},
      // No cached file: the element asks for its download and the button spins until it starts.
      {"new", Case::PreparingForDownload, false, 0.0, Kind::spinning, false, "(preparing for download)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    auto element = ListElement::make(entry(row.id));
    ASSERT_EQ(element->state().kind(), row.state);
    auto cell = cellFor(element);
    ASSERT_TRUE(cell);
    auto toggle = cell->enabledSwitch.lock();
    auto button = cell->downloadButton.lock();
    EXPECT_EQ(cell->titleLabel.lock()->text(), "List " + std::string(row.id));
    EXPECT_EQ(cell->countLabel.lock()->text(), "12 entries");
    EXPECT_EQ(cell->descLabel.lock()->text(), "About " + std::string(row.id));
    EXPECT_EQ(element->cellDelegate(), cell);
    EXPECT_EQ(toggle->isOn(), row.switchOn);
    // The switch and the button always have complementary alpha, so only one of them is visible in
    // a row.
    EXPECT_EQ(toggle->alpha(), row.switchAlpha);
    EXPECT_EQ(button->alpha(), 1.0 - row.switchAlpha);
    EXPECT_EQ(button->activityState().progressBarStyle.kind(), row.ring);
    EXPECT_EQ(button->isUserInteractionEnabled(), row.buttonInteractive);
    EXPECT_EQ(button->style(), ActivityIndicatorButtonStyle::outline);
    EXPECT_TRUE(cell->isAccessibilityElement);
    EXPECT_EQ(cell->accessibilityTraits, uikit::UIAccessibilityTraitButton);
    // The spoken label is the title, then a space, then the text from listStateAccessibilityText
    // for the state.
    EXPECT_EQ(spoken(*cell), "List " + std::string(row.id) + " " + row.spokenState);
  }
}

TEST_F(ListCellTests, DownloadAt42PercentShowsTheRingAndTheSpokenPercentage) {
  serveSlowly();
  auto element = ListElement::make(entry("slow"));
  auto cell = cellFor(element);
  ASSERT_TRUE(cell);
  ASSERT_TRUE(test_support::pumpUntil(
      [&] { return element->state().kind() == Case::Downloading && element->state().percent() > 0.4f; }));
  auto button = cell->downloadButton.lock();
  ASSERT_TRUE(button->activityState().progressBarStyle.percentageValue());
  EXPECT_FLOAT_EQ(*button->activityState().progressBarStyle.percentageValue(), 0.42f);
  EXPECT_EQ(button->activityState().image, nullptr);
  EXPECT_FALSE(button->isUserInteractionEnabled());
  EXPECT_EQ(button->alpha(), 1.0);
  EXPECT_EQ(cell->enabledSwitch.lock()->alpha(), 0.0);
  // The spoken state follows the download, without any switch flip.
  EXPECT_EQ(spoken(*cell), "List slow (downloading 42%)");

  // The picture of the cell as the download stands, once the ring has drawn its progress.
  cell->setFrame({0, 0, 390, 76});
  cell->layoutIfNeeded();
  // Advancing the manual clock one second lets the ring's drawing reach the current progress
  // before the snapshot is taken.
  clock_->advance(1.0);
  const std::string shot = std::string(FENDREL_SCREENSHOT_DIR) + "/list-cell-downloading.png";
  std::filesystem::create_directories(FENDREL_SCREENSHOT_DIR);
  ASSERT_TRUE(uikit::Renderer::renderViewToPNG(*cell, shot, 2.0));

  // The remaining 58 bytes finish the download. The list was never switched on, so the element
  // lands in DownloadedDisabled and the switch reappears.
  releaseBody();
  ASSERT_TRUE(test_support::pumpUntil([&] { return element->state().kind() == Case::DownloadedDisabled; }));
  EXPECT_EQ(cell->enabledSwitch.lock()->alpha(), 1.0);
  EXPECT_EQ(button->activityState().progressBarStyle.kind(), Kind::inactive);
  EXPECT_TRUE(button->isUserInteractionEnabled());
  EXPECT_EQ(spoken(*cell), "List slow (disabled, double tap to toggle)");
}

TEST_F(ListCellTests, SwitchingADownloadedListOnEnablesItOnceAndCompiles) {
  cache("l1");
  auto element = ListElement::make(entry("l1"));
  auto cell = cellFor(element);
  ASSERT_TRUE(cell);
  auto toggle = cell->enabledSwitch.lock();
  toggle->setOn(true);
  // setOn alone does not run the cell's handler; the ValueChanged event does, as a user's tap
  // would.
  toggle->sendActionsForControlEvents(uikit::UIControlEventValueChanged);
  EXPECT_EQ(element->state().kind(), Case::DownloadedEnabled);
  EXPECT_EQ(Singleton::shared().extConfigIDs(), std::set<std::string>{"l1"});
  // compilations holds one entry per compilation request, so this single entry shows the switch
  // caused exactly one.
  EXPECT_EQ(state_.compileService->compilations, std::vector<bool>{false});
  // Until the browser has the new set, the switch says so and is drawn faded.
  EXPECT_EQ(spoken(*cell), "List l1 (enabled, not applied yet, double tap to toggle)");
  EXPECT_LT(toggle->alpha(), 1.0);
  markEnabledSetApplied();
  // "busyOff" makes the cell check the applied set again. Once that matches the enabled set, the
  // state text drops "not applied yet" and alpha returns to 1.
  foundation::NotificationCenter::defaultCenter().post("busyOff");
  EXPECT_EQ(spoken(*cell), "List l1 (enabled, double tap to toggle)");
  EXPECT_EQ(toggle->alpha(), 1.0);

  // The spoken double tap flips switch and list together.
  cell->toggleSwitch();
  EXPECT_FALSE(toggle->isOn());
  EXPECT_EQ(element->state().kind(), Case::DownloadedDisabled);
  EXPECT_TRUE(Singleton::shared().extConfigIDs().empty());
  EXPECT_EQ(state_.compileService->compilations, (std::vector<bool>{false, false}));
}

TEST_F(ListCellTests, ToggleWaitsForTheDownloadAndGoneElementsAreIgnored) {
  auto element = ListElement::make(entry("new"));
  ASSERT_EQ(element->state().kind(), Case::PreparingForDownload);
  auto cell = cellFor(element);
  ASSERT_TRUE(cell);
  // A list still preparing for download cannot be switched on: the switch stays off and no
  // compilation starts.
  cell->toggleSwitch();
  EXPECT_FALSE(cell->enabledSwitch.lock()->isOn());
  EXPECT_TRUE(state_.compileService->compilations.empty());

  // A reused cell waits for its new icon with the spinner running.
  cell->prepareForReuse();
  EXPECT_EQ(cell->iconImageView.lock()->image(), nullptr);
  EXPECT_TRUE(cell->iconSpinner.lock()->isAnimating());

  // Once the element is gone the cell keeps what it showed.
  const std::string before = spoken(*cell);
  // After the element is released, neither a progress notification nor configure changes what the
  // cell shows.
  element.reset();
  foundation::NotificationCenter::defaultCenter().post(ListCell::kProgressUpdateNotification);
  cell->configure();
  EXPECT_EQ(spoken(*cell), before);
}

TEST_F(ListCellTests, AppCellRoundsItsIconAndShowsItsSpinnerAtTheTrailingEdge) {
  // cellFor(nullptr) creates the controller and table if needed. The assertion only needs table_
  // to exist for the AppCell dequeue below.
  ASSERT_TRUE(cellFor(nullptr) || table_);
  auto cell = std::dynamic_pointer_cast<AppCell>(table_->dequeueReusableCell("AppCell", {2, 0}));
  ASSERT_TRUE(cell);
  auto icon = cell->appImageView.lock();
  EXPECT_EQ(icon->layer()->cornerRadius(), 12.0);
  EXPECT_TRUE(icon->clipsToBounds());
  EXPECT_EQ(icon->layer()->borderWidth(), 0.1);
  EXPECT_EQ(cell->spinner->style, uikit::UIActivityIndicatorViewStyle::Gray);

  cell->setFrame({0, 0, 390, 76});
  cell->startSpinner();
  cell->layoutIfNeeded();
  EXPECT_TRUE(cell->spinner->isAnimating());
  EXPECT_TRUE(cell->spinner->backgroundColor());
  EXPECT_EQ(cell->spinner->style, uikit::UIActivityIndicatorViewStyle::Gray);
  const auto frame = cell->spinner->frame();
  // The spinner's trailing edge sits 15 points in from the content view's right edge, and the
  // spinner is centered vertically.
  EXPECT_DOUBLE_EQ(frame.origin.x + frame.size.width, cell->contentView()->bounds().size.width - 15.0);
  EXPECT_DOUBLE_EQ(frame.origin.y + frame.size.height / 2, cell->contentView()->bounds().size.height / 2);

  // Before system version 13 the spinner is the medium style on white.
  uikit::UIDevice::current().systemVersion = "12.4";
  auto older = std::dynamic_pointer_cast<AppCell>(table_->dequeueReusableCell("AppCell", {2, 1}));
  older->startSpinner();
  uikit::UIDevice::current().systemVersion = "17.0";
  EXPECT_EQ(older->spinner->style, uikit::UIActivityIndicatorViewStyle::Medium);
  EXPECT_EQ(older->spinner->backgroundColor(), uikit::UIColor::whiteColor());
}

/// One table row showing `cell`.
struct OneRow : uikit::UITableViewDataSource {
  // Keeping the cell here makes the table return this same instance for row {0, 0}, which is where
  // showCatalogueIcon looks for its slot.
  std::shared_ptr<uikit::UITableViewCell> cell;
  long numberOfRowsInSection(uikit::UITableView&, long) override { return 1; }
  std::shared_ptr<uikit::UITableViewCell> cellForRowAtIndexPath(uikit::UITableView&, const uikit::NSIndexPath&) override {
    return cell;
  }
};

TEST_F(ListCellTests, IconsAreFetchedOnceThenReadFromTheCacheFolder) {
  auto swatch = uikit::UIView::create({0, 0, 8, 8});
  swatch->setBackgroundColor(uikit::UIColor::redColor());
  // An 8 by 8 red square, rendered at scale 1 and encoded as PNG, is the icon the server answers
  // with.
  auto png = uikit::UIImagePNGRepresentation(**uikit::Renderer::renderView(*swatch, 1.0));
  ASSERT_TRUE(png);
  std::atomic<int> iconRequests = 0;
  server_.setHandler([&png, &iconRequests](const httplib::Request& request, httplib::Response& response) {
    // Only icon requests are counted and answered. The list's own download of /l1.json gets an
    // empty response.
    if (request.path != "/img/a.png") return;  // the list's own download gets nothing
    ++iconRequests;
    response.set_content(std::string(png->view()), "image/png");
  });
  auto icon = *CloudObject::make(
      CloudObject::Kind::App,
      foundation::Dictionary{{"name", "A"}, {"modifiedAt", 1}, {"iconUrl", server_.url("/img/a.png")},
                             {"objectId", "a"}, {"iTunesId", "1"}},
      std::nullopt);
  auto element = ListElement::make(entry("l1"));
  auto cell = cellFor(element);
  ASSERT_TRUE(cell);
  auto rows = std::make_shared<OneRow>();
  rows->cell = cell;
  table_->dataSource = rows;
  table_->reloadData();
  table_->layoutIfNeeded();
  ASSERT_EQ(table_->cellForRowAtIndexPath({0, 0}), rows->cell);
  // Turns whatever cell the table shows at the index path into the image view and spinner that
  // showCatalogueIcon fills.
  auto slot = [](uikit::UITableViewCell& cell) {
    auto& list = dynamic_cast<ListCell&>(cell);
    return CatalogueIconSlot{list.iconImageView.lock(), list.iconSpinner.lock()};
  };

  // Two loads: the first fetches from the server and writes the file, and the second reads the
  // file, so the request count stays at 1 both times.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    cell->prepareForReuse();
    showCatalogueIcon(icon, table_, {0, 0}, {50, 50}, slot);
    ASSERT_TRUE(test_support::pumpUntil([&] { return cell->iconImageView.lock()->image() != nullptr; }));
    EXPECT_FALSE(cell->iconSpinner.lock()->isAnimating());
    // The file name comes from the URL's path without its root, inside the caches folder.
    EXPECT_TRUE(std::filesystem::exists(root_.cachesPath() + "/img_a.png"));
    EXPECT_EQ(iconRequests.load(), 1);
  }
}

}  // namespace
}  // namespace fendrel
