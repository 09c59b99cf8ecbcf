// The menu in the window: how it opens and closes, and the sheets and pages its choices show.

#include "app/screens/tests/WindowUseTest.h"

namespace fendrel::window_use_testing {
namespace {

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
    const char* banner;  // the title of the banner that says why; none for a share that went
  };
  const Case cases[] = {{"handed on", 0, true, nullptr}, {"no mail program", 3, false, "Cannot share the app"}};
  auto& banners = *MessageBanners::MessageBanners::sharedInstance();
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
    if (c.banner) {
      ASSERT_TRUE(runUntil([&] { return banners.current<MessageBanners::MessageView>() != nullptr; }))
          << "the failed share ended without a word";
      auto message = banners.current<MessageBanners::MessageView>();
      EXPECT_EQ(message->titleLabel()->text(), c.banner);
      EXPECT_NE(message->bodyLabel()->text().find("mail program"), std::string::npos) << message->bodyLabel()->text();
      shot("share-mail-failed");
      banners.hideAll();
      ASSERT_TRUE(runUntil([&] { return banners.current<MessageBanners::MessageView>() == nullptr; }));
    } else {
      pause(0.2);
      EXPECT_FALSE(banners.current<MessageBanners::MessageView>()) << "a banner after a share that went";
    }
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

}  // namespace
}  // namespace fendrel::window_use_testing
