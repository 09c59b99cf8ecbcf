// Controls the renderer draws itself: switches, text fields, spinners and blurs.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/VisualEffectView.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/render/tests/RendererTesting.h"

namespace uikit {
namespace {

using namespace renderer_testing;

// A switch draws a rounded track in its on or off colour with a white thumb at the matching
// end, at its own size centred in bounds of any size.
TEST_F(RendererTests, SwitchesDrawTheirTrackAndThumbByState) {
  struct Case {
    const char* name;
    bool on;
    std::optional<UIColor> onTint;
    UIUserInterfaceStyle style;
    CGRect frame;
    RGBA track;
  };
  const CGRect natural{10, 10, 51, 31};
  const Case cases[] = {
      {"off", false, std::nullopt, UIUserInterfaceStyle::Light, natural, {233, 233, 234, 255}},
      {"off in dark", false, std::nullopt, UIUserInterfaceStyle::Dark, natural, {57, 57, 61, 255}},
      {"on", true, std::nullopt, UIUserInterfaceStyle::Light, natural, {52, 199, 89, 255}},
      {"on with its tint", true, UIColor(0, 0, 1), UIUserInterfaceStyle::Light, natural, kBlue},
      {"larger bounds", true, std::nullopt, UIUserInterfaceStyle::Light, {10, 10, 91, 51}, {52, 199, 89, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = box({0, 0, 120, 80}, UIColor::redColor());
    root->setOverrideUserInterfaceStyle(c.style);
    auto toggle = std::make_shared<UISwitch>();
    toggle->setFrame(c.frame);
    toggle->onTintColor = c.onTint;
    toggle->setOn(c.on);
    root->addSubview(toggle);
    auto image = Renderer::renderView(*root, 2);
    ASSERT_TRUE(image.ok());
    // The track's ends, where the thumb sits off and on; probes in pixels.
    const double x = c.frame.minX() + (c.frame.width() - 51) / 2, y = c.frame.minY() + (c.frame.height() - 31) / 2;
    const int left = static_cast<int>(2 * (x + 15.5)), right = static_cast<int>(2 * (x + 51 - 15.5));
    const int middle = static_cast<int>(2 * (y + 15.5));
    EXPECT_TRUE(near(pixelAt(**image, c.on ? right : left, middle), kWhite)) << "the thumb";
    EXPECT_TRUE(near(pixelAt(**image, c.on ? left : right, middle), c.track)) << "the track at the other end";
    EXPECT_TRUE(near(pixelAt(**image, static_cast<int>(2 * x) + 1, static_cast<int>(2 * y) + 1), kRed))
        << "the rounded corner leaves the background";
  }
}

// A field shows its placeholder in grey and its text in the label colour, with the selection
// behind it and a caret only while editing; a turning spinner is drawn where its rotation has
// turned it; a blur mixes what lies below it under its wash.
TEST_F(RendererTests, FieldsSpinnersAndBlursAreDrawn) {
  UIApplication::shared().reset();
  auto window = UIWindow::create({0, 0, 200, 200});
  window->setBackgroundColor(UIColor::whiteColor());
  window->makeKeyAndVisible();
  auto field = std::make_shared<UITextField>();
  field->setFrame({0, 0, 200, 40});
  field->placeholder = "example.com";
  window->addSubview(field);
  auto darkest = [](const UIImage& image, CGRect rect) {
    int least = 255 * 3;
    for (int y = static_cast<int>(rect.minY()); y < static_cast<int>(rect.maxY()); ++y)
      for (int x = static_cast<int>(rect.minX()); x < static_cast<int>(rect.maxX()); ++x) {
        RGBA p = pixelAt(image, x, y);
        least = std::min(least, p.r + p.g + p.b);
      }
    return least;
  };
  auto draw = [&] { return *Renderer::renderView(*window, 1); };
  const int placeholder = darkest(*draw(), {0, 0, 200, 40});
  EXPECT_LT(placeholder, 3 * 230);
  EXPECT_GT(placeholder, 3 * 120) << "a placeholder is grey, not black";
  field->setText("example.org");
  EXPECT_LT(darkest(*draw(), {0, 0, 200, 40}), 3 * 60);
  // The caret sits after the text while editing, in the tint.
  field->becomeFirstResponder();
  auto editing = draw();
  bool caret = false;
  for (int x = 60; x < 200 && !caret; ++x) caret = near(pixelAt(*editing, x, 20), {0, 122, 255, 255}, 40);
  EXPECT_TRUE(caret);
  field->selectAll();
  EXPECT_TRUE(near(pixelAt(*draw(), 5, 11), {178, 215, 255, 255}, 30)) << "the selection's wash above the letters";
  field->resignFirstResponder();
  field->removeFromSuperview();

  auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Large);
  spinner->setFrame({80, 80, 37, 37});
  window->addSubview(spinner);
  spinner->startAnimating();
  auto before = draw();
  clock_->advance(0.25);
  auto after = draw();
  int changed = 0;
  for (int y = 80; y < 117; ++y)
    for (int x = 80; x < 117; ++x) changed += !near(pixelAt(*before, x, y), pixelAt(*after, x, y), 30);
  EXPECT_LT(darkest(*before, {80, 80, 37, 37}), 3 * 160);
  EXPECT_GT(changed, 20) << "the spokes turned";
  spinner->stopAnimating();
  EXPECT_TRUE(spinner->layer()->animationKeys().empty());

  // Red and blue halves under a light blur: the seam turns purple, the far sides keep their hue.
  window->addSubview(box({0, 0, 100, 200}, UIColor::redColor()));
  window->addSubview(box({100, 0, 100, 200}, UIColor(0, 0, 1)));
  auto blur = std::make_shared<UIVisualEffectView>(UIBlurEffectStyle::Light);
  blur->setFrame({0, 0, 200, 200});
  window->addSubview(blur);
  auto blurred = draw();
  RGBA seam = pixelAt(*blurred, 100, 100), red = pixelAt(*blurred, 10, 100);
  EXPECT_GT(seam.r, 130);
  EXPECT_GT(seam.b, 130);
  EXPECT_GT(red.r, 230);
  EXPECT_LT(red.b, 180);
  UIApplication::shared().reset();
}

}  // namespace
}  // namespace uikit
