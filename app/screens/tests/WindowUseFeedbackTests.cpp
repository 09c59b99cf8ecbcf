// What the window tells a person as they work it: where the typing goes, how long a list is and
// where it stands, and that a page is on its way.

#include "app/screens/tests/WindowUseTest.h"

namespace fendrel::window_use_testing {
namespace {

TEST_F(WindowUseTests, EditingARuleStartsInItsField) {
  auto list = openWhitelist();
  ASSERT_TRUE(list);
  auto table = list->tableView.lock();
  auto row = table->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(row);
  const std::string site = row->textLabel()->text();
  click(centre(*row));
  ASSERT_TRUE(runUntil([] {
    return std::dynamic_pointer_cast<WhitelistEntryViewController>(app->navigation->topViewController()) &&
           !transitioning();
  }));
  auto entry = std::dynamic_pointer_cast<WhitelistEntryViewController>(app->navigation->topViewController());
  ASSERT_EQ(entry->title, "Edit rule");
  auto field = entry->websiteTextField.lock();
  EXPECT_EQ(uikit::UITextField::editingField(), field) << "the site field is not being edited";
  // Typing goes on at the end of the site, with no click first.
  type("x");
  EXPECT_TRUE(runUntil([&] { return field->text() == site + "x"; })) << field->text();
  shot("edit-rule-focused");
}

TEST_F(WindowUseTests, LongListShowsWhereItStandsAndPageKeysScrollIt) {
  auto list = openWhitelist();
  ASSERT_TRUE(list);
  auto table = list->tableView.lock();
  ASSERT_GT(table->maximumContentOffset().y, 0) << "the whitelist is not long here";
  ASSERT_TRUE(framesLater(1));
  // The indicator: at the top, as much shorter than the list as the list is than its rules, and
  // drawn darker than the rows it lies on.
  auto indicator = [&] { return table->scrollIndicatorsAt(table->bounds()).vertical; };
  auto drawnDark = [&] {
    const auto bar = *indicator();
    const auto onScreen = table->convertRectToView(bar, nullptr);
    const auto pixels = pixelsIn({onScreen.midX() - 0.5, onScreen.midY() - 0.5, 1, 1});
    return !pixels.empty() && (pixels[0] & 0xff) < 0xd0;
  };
  ASSERT_TRUE(indicator()) << "no indicator on a list longer than the window";
  EXPECT_NEAR(indicator()->height(), (table->bounds().height() - 5) * table->bounds().height() / table->contentSize.height, 1);
  EXPECT_TRUE(drawnDark()) << "the indicator is not drawn";
  shot("whitelist-indicator-top");

  // Page Down with nothing focused: the list goes down by a page, less a strip kept in view.
  const double page = table->bounds().height();
  const double top = indicator()->minY() - table->contentOffset().y;
  key(XK_Page_Down);
  ASSERT_TRUE(runUntil([&] { return table->contentOffset().y > 0; })) << "Page Down did not scroll";
  EXPECT_GE(table->contentOffset().y, std::min(page / 2, table->maximumContentOffset().y));
  EXPECT_LT(table->contentOffset().y, page);
  EXPECT_GT(indicator()->minY() - table->contentOffset().y, top) << "the indicator stayed at the top";
  ASSERT_TRUE(framesLater(1));
  EXPECT_TRUE(drawnDark()) << "the indicator was not drawn where it went";
  shot("whitelist-indicator-paged");
  // To the end, then back to the top.
  for (int i = 0; i < 20 && table->contentOffset().y < table->maximumContentOffset().y; ++i) {
    const double before = table->contentOffset().y;
    key(XK_Page_Down);
    ASSERT_TRUE(runUntil([&] { return table->contentOffset().y > before; }));
  }
  EXPECT_EQ(table->contentOffset().y, table->maximumContentOffset().y);
  EXPECT_NEAR(indicator()->maxY() - table->contentOffset().y, table->bounds().height() - 2.5, 0.5);
  for (int i = 0; i < 20 && table->contentOffset().y > 0; ++i) {
    const double before = table->contentOffset().y;
    key(XK_Page_Up);
    ASSERT_TRUE(runUntil([&] { return table->contentOffset().y < before; }));
  }
  EXPECT_EQ(table->contentOffset().y, 0);

  // With the list focused, its selection goes along with the page and stays in view.
  ASSERT_TRUE(tabTo(table));
  const auto first = table->indexPathForSelectedRow();
  ASSERT_TRUE(first);
  key(XK_Page_Down);
  ASSERT_TRUE(runUntil([&] { return table->indexPathForSelectedRow() != first; }));
  const auto selected = *table->indexPathForSelectedRow();
  const auto rect = table->rectForRowAtIndexPath(selected);
  EXPECT_GE(rect.minY(), table->contentOffset().y);
  EXPECT_LE(rect.maxY(), table->contentOffset().y + table->bounds().height());
  EXPECT_GT(table->contentOffset().y, 0);
}

TEST_F(WindowUseTests, SlowPageShowsItIsLoadingUntilItsContentComes) {
  bool closed = false;
  auto window = browser::WebPageWindow::open(app->server.url("/slow-page"), foundation::DeviceRoot::browserPath(),
                                             [&] { closed = true; }, {});
  ASSERT_TRUE(window.ok()) << window.error().localizedDescription();
  GtkWidget* page = pageWindow(app->server.url("/slow-page"));
  ASSERT_TRUE(page);
  ASSERT_TRUE(runUntil([] { return wasAsked("/slow-page"); }));
  // The page is asked for and has not answered: the bar says it is on its way.
  EXPECT_TRUE((*window)->showsLoading());
  auto* spinner = descendant(page, GTK_TYPE_SPINNER);
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(gtk_widget_get_visible(spinner) && gtk_widget_get_mapped(spinner));
  gboolean active = FALSE;
  g_object_get(spinner, "active", &active, nullptr);
  EXPECT_TRUE(active);
  pause(0.2);
  shotOf(page, "slow-page-loading");
  releaseSlowPage();
  ASSERT_TRUE(runUntil([&] { return !(*window)->showsLoading(); })) << "the spinner kept turning";
  EXPECT_NE((*window)->pageState(), browser::WebPageWindow::PageState::Failed);
  EXPECT_FALSE(gtk_widget_get_visible(spinner));
  window->reset();
  EXPECT_FALSE(closed);
}

}  // namespace
}  // namespace fendrel::window_use_testing
