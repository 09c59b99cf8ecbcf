// Text as the renderer draws it: labels' colour, alignment, lines and emoji, the font measurer,
// and a navigation screen of bars, headers and dots.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "platform/foundation/FileManager.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/EventDriver.h"
#include "platform/uikit/render/FontTextMeasurer.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/render/tests/RendererTesting.h"

namespace uikit {
namespace {

using namespace renderer_testing;

TEST_F(RendererTests, LabelsDrawTheirTextInTheirColour) {
  auto root = box({0, 0, 200, 40}, UIColor::whiteColor());
  auto label = std::make_shared<UILabel>();
  label->setFrame({10, 5, 180, 30});
  label->setText("Hello, world");
  label->textColor = UIColor(0, 0, 1);
  root->addSubview(label);
  auto image = Renderer::renderView(*root, 1);
  ASSERT_TRUE(image.ok());
  int inked = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      RGBA p = pixelAt(**image, x, y);
      bool ink = p.r < 128;
      if (!ink) continue;
      EXPECT_GT(p.b, 200);
      if (x >= 10 && y >= 5 && y < 35) ++inked;
      else ++outside;
    }
  EXPECT_GT(inked, 30);
  EXPECT_EQ(outside, 0);
}

/// The first and last columns with ink (red below half) in the image, or {-1, -1}.
std::pair<int, int> inkColumns(const UIImage& image) {
  int first = -1, last = -1;
  for (int x = 0; x < image.cgImage()->width; ++x)
    for (int y = 0; y < image.cgImage()->height; ++y)
      if (pixelAt(image, x, y).r < 128) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

TEST_F(RendererTests, LabelsPlaceTheirLinesByAlignment) {
  struct Case {
    const char* name;
    std::string text;
    NSTextAlignment alignment;
    int minFirst, maxFirst, minLast, maxLast;
  };
  // A 300-point label holding about 40 points of text.
  const Case cases[] = {
      {"left", "Word", NSTextAlignment::Left, 0, 4, 0, 80},
      {"natural left-to-right", "Word", NSTextAlignment::Natural, 0, 4, 0, 80},
      {"justified single line stays at the leading edge", "Word", NSTextAlignment::Justified, 0, 4, 0, 80},
      {"center", "Word", NSTextAlignment::Center, 110, 150, 150, 190},
      {"right", "Word", NSTextAlignment::Right, 220, 299, 294, 299},
      {"natural right-to-left", "\u05e9\u05dc\u05d5\u05dd", NSTextAlignment::Natural, 220, 299, 294, 299},
      {"left stays left for right-to-left text", "\u05e9\u05dc\u05d5\u05dd", NSTextAlignment::Left, 0, 4, 0, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = box({0, 0, 300, 30}, UIColor::whiteColor());
    auto label = std::make_shared<UILabel>();
    label->setFrame({0, 0, 300, 30});
    label->setText(c.text);
    label->textColor = UIColor(0, 0, 0);
    label->textAlignment = c.alignment;
    root->addSubview(label);
    auto image = Renderer::renderView(*root, 1);
    ASSERT_TRUE(image.ok());
    auto [first, last] = inkColumns(**image);
    EXPECT_GE(first, c.minFirst);
    EXPECT_LE(first, c.maxFirst);
    EXPECT_GE(last, c.minLast);
    EXPECT_LE(last, c.maxLast);
  }
}

struct RuleRows : UITableViewDataSource {
  long numberOfRowsInSection(UITableView&, long) override { return 2; }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& t, const NSIndexPath& p) override {
    auto cell = t.dequeueReusableCell("Rule", p);
    cell->textLabel()->setText(p.row == 0 ? "example.com" : "news.example.org");
    return cell;
  }
  std::optional<std::string> titleForHeaderInSection(UITableView&, long) override { return "Enabled rules"; }
};

/// The pixels in `area` for which `matches` holds: how many, and their centre.
std::pair<int, CGPoint> pixelsWhere(const UIImage& image, CGRect area, const std::function<bool(RGBA)>& matches) {
  int count = 0;
  double sx = 0, sy = 0;
  for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y)
    for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x)
      if (matches(pixelAt(image, x, y))) {
        ++count;
        sx += x;
        sy += y;
      }
  return {count, count ? CGPoint{sx / count, sy / count} : CGPoint{}};
}

// A small screen as the app shows one: a navigation bar with a title and an Add item, a table
// with a titled section, and page dots. Drawn, tapped where the item was drawn, and kept as a
// PNG in the build folder for a look.
TEST_F(RendererTests, NavigationScreenDrawsItsBarHeadersAndDots) {
  UIApplication::shared().reset();
  TextMeasurer::setCurrent(std::make_shared<FontTextMeasurer>());
  auto window = UIWindow::create({0, 0, 320, 300});
  window->setWindowSafeAreaInsets({20, 0, 0, 0});
  auto list = std::make_shared<UIViewController>();
  list->title = "Rules";
  int adds = 0;
  auto add = std::make_shared<UIBarButtonItem>();
  add->title = "Add";
  add->action = [&](UIBarButtonItem&) { ++adds; };
  list->navigationItem.rightBarButtonItems = {add};
  list->view()->setBackgroundColor(UIColor::whiteColor());
  auto table = std::make_shared<UITableView>();
  // The bar is opaque: the controller's view starts below it, at 64 points in the window.
  table->setFrame({0, 0, 320, 180});
  auto rows = std::make_shared<RuleRows>();
  table->dataSource = rows;
  table->registerCell("Rule", [] { return std::make_shared<UITableViewCell>(); });
  list->view()->addSubview(table);
  table->reloadData();
  auto dots = std::make_shared<UIPageControl>();
  dots->setFrame({0, 186, 320, 30});
  dots->setNumberOfPages(3);
  list->view()->addSubview(dots);
  auto nav = UINavigationController::create(list);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();

  auto image = Renderer::renderView(*window, 2);
  ASSERT_TRUE(image.ok());
  std::string folder = std::string(FENDREL_TEST_OUTPUT_DIR);
  ASSERT_TRUE(foundation::FileManager::defaultManager()
                  .createDirectory(folder, foundation::Intermediates::Yes)
                  .ok());
  ASSERT_TRUE(writePNG(**image, folder + "/navigation-screen.png").ok());

  // Probes in points; the image is at two pixels a point.
  auto in = [&](CGRect points) { return CGRect{points.minX() * 2, points.minY() * 2, points.width() * 2, points.height() * 2}; };
  auto dark = [](RGBA p) { return p.r < 100 && p.g < 100 && p.b < 100; };
  auto tinted = [](RGBA p) { return p.b > 200 && p.r < 100; };
  EXPECT_GT(pixelsWhere(**image, in({120, 24, 80, 36}), dark).first, 40) << "the title, centred in the bar";
  EXPECT_EQ(pixelsWhere(**image, in({0, 24, 110, 36}), dark).first, 0) << "no back button on the root";
  auto [addInk, addAt] = pixelsWhere(**image, in({240, 24, 80, 36}), tinted);
  EXPECT_GT(addInk, 20) << "the Add item in the tint colour at the right";
  EXPECT_TRUE(near(pixelAt(**image, 4, 2 * 70), {242, 242, 242, 255})) << "the section header's band";
  EXPECT_GT(pixelsWhere(**image, in({16, 64, 200, 28}), dark).first, 40) << "the header's title";
  EXPECT_GT(pixelsWhere(**image, in({16, 92, 200, 44}), dark).first, 40) << "the first row below it";
  // Three dots centred at 144, 160 and 176 points; the first page is current.
  EXPECT_TRUE(near(pixelAt(**image, 2 * 144, 2 * 265), {85, 85, 85, 255}));
  EXPECT_TRUE(near(pixelAt(**image, 2 * 160, 2 * 265), {170, 170, 170, 255}));
  EXPECT_TRUE(near(pixelAt(**image, 2 * 152, 2 * 265), kWhite));

  UIEventDriver::shared().tap({addAt.x / 2, addAt.y / 2});
  EXPECT_EQ(adds, 1) << "a tap where the item is drawn reaches it";
  TextMeasurer::setCurrent(nullptr);
  UIApplication::shared().reset();
}

TEST_F(RendererTests, FontMeasurerWrapsAndLimitsLines) {
  FontTextMeasurer measurer;
  UIFont font = UIFont::systemFont(17);
  CGSize one = measurer.measure("word", font, INFINITY, 1);
  CGSize two = measurer.measure("word word word word word word", font, one.width * 3, 0);
  CGSize cut = measurer.measure("word word word word word word", font, one.width * 3, 1);
  EXPECT_GT(one.width, 0);
  EXPECT_GT(one.height, 0);
  EXPECT_LE(two.width, one.width * 3);
  EXPECT_GE(two.height, 2 * one.height);
  EXPECT_EQ(cut.height, one.height);
  EXPECT_EQ(measurer.measure("", font, INFINITY, 0), (CGSize{0, 0}));
  // Installed, it sizes labels.
  TextMeasurer::setCurrent(std::make_shared<FontTextMeasurer>());
  UILabel label;
  label.setText("word");
  EXPECT_EQ(label.intrinsicContentSize(), one);
  TextMeasurer::setCurrent(nullptr);
}

/// The bands of rows that hold ink (anything clearly darker than white) inside `area` (pixels):
/// one band per text line drawn, for text whose letters do not reach below the baseline.
std::vector<std::pair<int, int>> inkBands(const UIImage& image, CGRect area) {
  std::vector<std::pair<int, int>> bands;
  for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y) {
    bool ink = false;
    for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()) && !ink; ++x) {
      RGBA p = pixelAt(image, x, y);
      ink = std::min({p.r, p.g, p.b}) < 160;
    }
    if (!ink) continue;
    if (!bands.empty() && bands.back().second == y - 1) {
      bands.back().second = y;
    } else {
      bands.push_back({y, y});
    }
  }
  return bands;
}

// A label given the size the font measurer gives it draws every line it was measured with, and
// a label cut by its line limit or its height draws only the lines that fit, all inside its
// bounds. Text without descenders, so each drawn line is one band of inked rows.
TEST_F(RendererTests, LabelsAtTheirMeasuredSizeDrawEveryLine) {
  TextMeasurer::setCurrent(std::make_shared<FontTextMeasurer>());
  const double wordsWide = FontTextMeasurer().measure("word word", UIFont::systemFont(14), INFINITY, 1).width;
  struct Case {
    const char* name;
    std::string text;
    UIFont font;
    int numberOfLines;
    double wrapWidth;  // preferredMaxLayoutWidth; 0: none
    int lines;         // lines drawn
    double height = 0;  // frame height instead of the measured one; 0: measured
  };
  const std::string sixWords = "word word word word word word";
  const Case cases[] = {
      {"one line", "word", UIFont::systemFont(17), 1, 0, 1},
      {"explicit newlines", "word\nword\nword", UIFont::systemFont(14), 0, 0, 3},
      {"wrapped at the preferred width", sixWords, UIFont::systemFont(14), 0, wordsWide + 4, 3},
      {"wrapped, odd size", sixWords, UIFont::systemFont(13.5), 0, wordsWide + 4, 3},
      {"wrapped, bold", sixWords, UIFont::boldSystemFont(11), 0, wordsWide, 3},
      {"newline and wrapping together", "word word word\nword", UIFont::systemFont(14), 0, wordsWide + 4, 3},
      {"emoji makes one line taller", "word \U0001F600\nword\nword", UIFont::systemFont(14), 0, 0, 3},
      {"line limit across paragraphs", "word\nword\nword\nword", UIFont::systemFont(14), 2, 0, 2},
      {"line limit inside a paragraph", sixWords, UIFont::systemFont(14), 2, wordsWide + 4, 2},
      {"one line with a newline", "word\nword", UIFont::systemFont(14), 1, 0, 1},
      {"height for two of three lines", "word\nword\nword", UIFont::systemFont(14), 0, 0, 2, 40},
      {"height below one line still shows one", "word\nword", UIFont::systemFont(14), 0, 0, 1, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto label = std::make_shared<UILabel>();
    label->setText(c.text);
    label->setFont(c.font);
    label->setNumberOfLines(c.numberOfLines);
    label->setPreferredMaxLayoutWidth(c.wrapWidth);
    label->textColor = UIColor(0, 0, 0);
    CGSize size = label->intrinsicContentSize();
    EXPECT_LE(size.width, c.wrapWidth > 0 ? c.wrapWidth : INFINITY);
    if (c.height > 0) size.height = c.height;
    // The label in the middle of a white root, so text drawn past its bounds would show.
    auto root = box({0, 0, size.width + 40, size.height + 80}, UIColor::whiteColor());
    label->setFrame({20, 40, size.width, size.height});
    root->addSubview(label);
    auto image = Renderer::renderView(*root, 2);
    ASSERT_TRUE(image.ok());
    const CGRect all{0, 0, 2 * root->bounds().width(), 2 * root->bounds().height()};
    auto bands = inkBands(**image, all);
    EXPECT_EQ(static_cast<int>(bands.size()), c.lines);
    ASSERT_FALSE(bands.empty());
    if (c.height == 0 || c.height >= 10) {  // a label lower than its one line lets it overflow
      EXPECT_GE(bands.front().first, 80) << "nothing above the label";
      EXPECT_LT(bands.back().second, 80 + 2 * size.height) << "nothing below it";
    }
  }
  TextMeasurer::setCurrent(nullptr);
}

/// Whether fontconfig offers a colour emoji font to Pango.
bool hasColourEmojiFont() {
  PangoFontFamily** families = nullptr;
  int count = 0;
  pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) found = std::string(pango_font_family_get_name(families[i])) == "Noto Color Emoji";
  g_free(families);
  return found;
}

// Emoji come out in their own colours, whatever the label's text colour.
TEST_F(RendererTests, LabelsDrawEmojiInColour) {
  if (!hasColourEmojiFont()) GTEST_SKIP() << "no colour emoji font installed (Debian fonts-noto-color-emoji)";
  auto root = box({0, 0, 60, 40}, UIColor::whiteColor());
  auto label = std::make_shared<UILabel>();
  label->setFrame({10, 5, 40, 30});
  label->setText("\U0001F600");
  label->setFont(UIFont::systemFont(24));
  label->textColor = UIColor(0, 0, 0);
  root->addSubview(label);
  auto image = Renderer::renderView(*root, 2);
  ASSERT_TRUE(image.ok());
  auto coloured = [](RGBA p) { return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 80; };
  EXPECT_GT(pixelsWhere(**image, {0, 0, 120, 80}, coloured).first, 100);
}

}  // namespace
}  // namespace uikit
