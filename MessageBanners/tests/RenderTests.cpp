/*
 * Draws each message layout with a theme, in both light and dark interface styles, to PNG files
 * under FENDREL_RENDER_OUTPUT. For each drawing it checks one pixel of the card against the
 * theme's background colour resolved for that style. Before building views it installs a
 * process-wide archive image loader and a font-based text measurer, then sets both back to null at
 * the end. The helpers turn a sampled pixel and a UIColor into comparable 0–255 channel triples.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>

#include "MessageBanners/MessageView.h"
#include "platform/uikit/Archive.h"
#include "platform/uikit/render/FontTextMeasurer.h"
#include "platform/uikit/render/ImageDecoding.h"
#include "platform/uikit/render/Renderer.h"

namespace MessageBanners {
namespace {

using uikit::UIColor;
using uikit::UIUserInterfaceStyle;

// The red, green, blue of a premultiplied pixel of an opaque image.
std::array<int, 3> rgbAt(const uikit::UIImage& image, double x, double y) {
  const auto& bitmap = *image.cgImage();
  auto scale = image.scale();
  // Points become pixels by multiplying by the image scale and truncating: at scale 2, point
  // (10.5, 3.25) reads pixel (21, 6).
  auto p = bitmap.pixel(static_cast<int>(x * scale), static_cast<int>(y * scale));
  // Red sits in bits 16–23, green in 8–15 and blue in 0–7; for an opaque pixel premultiplication
  // leaves these unchanged.
  return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

std::array<int, 3> rgb255(const UIColor& color) {
  // Each 0–1 component is rounded to the nearest integer, half away from zero: 0.5 gives 127.5,
  // which rounds to 128.
  return {static_cast<int>(std::lround(color.red() * 255)), static_cast<int>(std::lround(color.green() * 255)),
          static_cast<int>(std::lround(color.blue() * 255))};
}

// Draws each layout, themed, on a backdrop of its style, to FENDREL_RENDER_OUTPUT/<layout>-<style>.png,
// and checks that the card shows the theme's colour for that style.
TEST(MessageBannersRender, LayoutsInLightAndDark) {
  // Looks up "<name>.png" in the given bundle and yields a null image when there is no bundle, no
  // such file or the file fails to decode.
  uikit::setArchiveImageLoader([](const std::string& name, const std::shared_ptr<const foundation::Bundle>& bundle) {
    auto path = bundle ? bundle->path(name, "png") : std::nullopt;
    if (!path) return std::shared_ptr<uikit::UIImage>();
    auto image = uikit::readImageFile(*path);
    return image ? *image : nullptr;
  });
  // Laid-out text sizes must match the drawn text.
  uikit::TextMeasurer::setCurrent(std::make_shared<uikit::FontTextMeasurer>());
  // The output folder must exist before renderViewToPNG can write into it.
  std::filesystem::create_directories(FENDREL_RENDER_OUTPUT);
  struct Case {
    MessageView::Layout layout;
    Theme theme;
    IconStyle icon;
    const char* title;
    const char* body;
  };
  // Five layouts, each paired with a theme and icon style; the status line case has an empty
  // title.
  const Case cases[] = {
      {MessageView::Layout::MessageView, Theme::Info, IconStyle::Default, "Rules updated", "12 340 rules are active."},
      {MessageView::Layout::CardView, Theme::Success, IconStyle::Default, "Blocker enabled",
       "Reload the page to see the difference."},
      {MessageView::Layout::TabView, Theme::Warning, IconStyle::Light, "Update pending", "Open the app to finish."},
      {MessageView::Layout::StatusLine, Theme::Error, IconStyle::None, "", "No network connection"},
      {MessageView::Layout::CenteredView, Theme::Info, IconStyle::Subtle, "Site allowed",
       "example.com is on your list of allowed sites."},
  };
  for (auto style : {UIUserInterfaceStyle::Light, UIUserInterfaceStyle::Dark}) {
    bool dark = style == UIUserInterfaceStyle::Dark;
    for (const auto& c : cases) {
      // For example, "<raw layout name>-dark".
      auto name = MessageView::rawValue(c.layout) + (dark ? "-dark" : "-light");
      SCOPED_TRACE(name);
      auto view = MessageView::viewFromNib(c.layout);
      auto size = view->bounds().size;
      // The backdrop takes the size the nib gives the view, so the image covers exactly the view.
      auto backdrop = uikit::UIView::create({0, 0, size.width, size.height});
      // Overriding the style on the backdrop makes dynamic colours in the view resolve for that
      // style.
      backdrop->setOverrideUserInterfaceStyle(style);
      backdrop->setBackgroundColor(dark ? UIColor::white(0.08) : UIColor::white(0.97));
      backdrop->addSubview(view);
      view->configureTheme(c.theme, c.icon);
      view->configureContent(c.title, c.body);
      backdrop->layoutIfNeeded();

      auto path = std::string(FENDREL_RENDER_OUTPUT) + "/" + name + ".png";
      // Rendered at scale 2, the same scale rgbAt uses through image.scale().
      auto written = uikit::Renderer::renderViewToPNG(*backdrop, path, 2);
      ASSERT_TRUE(written) << written.error().localizedDescription();
      // A second render in memory provides the pixels sampled below.
      auto image = uikit::Renderer::renderView(*backdrop, 2);
      ASSERT_TRUE(image);
      // The card's rectangle converted into backdrop coordinates, where the sample is taken.
      auto card = view->backgroundView()->convertRectToView(view->backgroundView()->bounds(), backdrop.get());
      auto expected = themeColors(c.theme).background.resolvedColor({style});
      // Samples the card's horizontal centre, 2 points above its bottom edge.
      EXPECT_EQ(rgbAt(**image, card.origin.x + card.size.width / 2, card.origin.y + card.size.height - 2),
                rgb255(expected));
    }
  }
  // Restores the global loader and measurer so later tests do not inherit them.
  uikit::setArchiveImageLoader(nullptr);
  uikit::TextMeasurer::setCurrent(nullptr);
}

}  // namespace
}  // namespace MessageBanners
