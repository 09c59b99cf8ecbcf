// The window at every size, its icons, switches and banners, and how it redraws.

#include "app/screens/tests/WindowUseTest.h"

namespace fendrel::window_use_testing {
namespace {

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
  // The row compared is the list's as it stands: a switch flipped by an earlier case shows faded,
  // with a turning spinner, until the browser has its position, which a loaded machine may give it
  // only now. That change is no part of the resize.
  ASSERT_TRUE(runUntil([&] {
    auto cell = std::dynamic_pointer_cast<ListCell>(table->cellForRowAtIndexPath(first));
    auto toggle = cell ? cell->enabledSwitch.lock() : nullptr;
    auto spinner = cell ? cell->applyingSpinner.lock() : nullptr;
    return !SharedAux::shared().compilationInFlight() && toggle && toggle->alpha() == 1.0 &&
           !(spinner && spinner->isAnimating());
  }, 60)) << "the list's position never reached the browser";
  const auto fresh = rowFrames();
  const auto freshPixels = rowTexts();
  ASSERT_FALSE(fresh.empty());
  shot("before-smallest");

  // Made narrower and lower than the minimum, the window stops there.
  XResizeWindow(app->x.display(), xid(), 100, 100);
  app->x.flush();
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

/// Whether `label` shows its whole text: wrapped at its width with no limit of lines, the text
/// fits in it, and the label lies inside the view that holds it.
::testing::AssertionResult showsWholeText(const uikit::UILabel& label) {
  const auto frame = label.frame();
  const auto window = label.superviewPointer() ? label.superviewPointer()->bounds() : uikit::CGRect{};
  const auto needed = uikit::TextMeasurer::current()->measure(label.text(), label.font(), frame.width(), 0);
  if (needed.width > frame.width() + 0.5 || needed.height > frame.height() + 0.5)
    return ::testing::AssertionFailure() << "'" << label.text() << "' needs " << needed.width << "x" << needed.height
                                         << ", has " << frame.width() << "x" << frame.height();
  if (frame.minX() < -0.5 || frame.maxX() > window.width() + 0.5)
    return ::testing::AssertionFailure() << "'" << label.text() << "' runs out of the window: " << frame.minX()
                                         << " to " << frame.maxX();
  return ::testing::AssertionSuccess();
}

TEST_F(WindowUseTests, TutorialTitleAndListsFooterAreWholeAtTheSmallestWindow) {
  resize(kSmallestAppWindow.width, std::min(kSmallestAppWindow.height, xScreen().height));
  auto table = mainTable();
  ASSERT_TRUE(framesLater(1));
  // The lists' footer, with the date of their last update.
  table->scrollRectToVisible(table->rectForFooterInSection(FirstViewController::kListsSection), false);
  ASSERT_TRUE(framesLater(1));
  auto footer = std::dynamic_pointer_cast<uikit::UITableViewHeaderFooterView>(
      table->footerViewForSection(FirstViewController::kListsSection));
  ASSERT_TRUE(footer) << "no footer under the lists";
  footer->layoutIfNeeded();
  ASSERT_FALSE(footer->textLabel()->text().empty());
  EXPECT_TRUE(showsWholeText(*footer->textLabel()));
  shot("smallest-footer");

  // Every text of the tutorial's pages, the first page's title first.
  click(centre(*barButton(app->screen->tutorialBarButton)));
  ASSERT_TRUE(runUntil([] { return shown<TutorialViewController>() != nullptr; }));
  auto tutorial = shown<TutorialViewController>();
  ASSERT_TRUE(runUntil([&] { return !transitioning() && tutorial->view()->layer()->animationKeys().empty(); }));
  ASSERT_TRUE(framesLater(1));
  ASSERT_FALSE(tutorial->controllers().empty());
  std::size_t labels = 0;
  for (const auto& page : tutorial->controllers()) {
    page->view()->layoutIfNeeded();
    for (const auto& sub : page->view()->subviews())
      if (auto label = std::dynamic_pointer_cast<uikit::UILabel>(sub); label && !label->text().empty()) {
        ++labels;
        EXPECT_TRUE(showsWholeText(*label));
      }
  }
  ASSERT_GT(labels, 0u);
  EXPECT_EQ(tutorial->controllers().front()->view()->bounds().width(), kSmallestAppWindow.width);
  shot("smallest-tutorial");
  key(XK_Escape);
  ASSERT_TRUE(runUntil([] { return !presented(); }));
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
}  // namespace fendrel::window_use_testing
