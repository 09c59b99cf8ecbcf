// The renderer's composition of layers: each layer feature where it belongs, shape strokes,
// device pixels, animations' presentation values, and a screen redrawn by its damage.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include <cairo.h>

#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/DamageTracker.h"
#include "platform/uikit/render/FontTextMeasurer.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/VisualEffectView.h"
#include "platform/uikit/render/detail/CairoDrawing.h"
#include "platform/uikit/render/tests/RendererTesting.h"

namespace uikit {
namespace {

using namespace renderer_testing;

// Each case builds into its own white 100-point root, drawn at scale 1. Every probe is then
// checked against the expected colour with a tolerance of 40.
struct LayerCase {
  const char* name;
  std::function<void(UIView& root)> build;
  std::vector<Probe> probes;
};

/// A shape layer stroking `path` in blue, without fill, over the whole 100-point root.
std::shared_ptr<CAShapeLayer> ring(const UIBezierPath& path, double width, double start, double end) {
  auto shape = CAShapeLayer::create();
  shape->setFrame({0, 0, 100, 100});
  shape->setPath(path);
  shape->setFillColor(std::nullopt);
  shape->setStrokeColor(UIColor(0, 0, 1));
  shape->setLineWidth(width);
  shape->setStrokeStart(start);
  shape->setStrokeEnd(end);
  return shape;
}

TEST_F(RendererTests, DrawsEachLayerFeatureWhereItBelongs) {
  const UIColor red = UIColor::redColor(), blue = UIColor(0, 0, 1);
  const LayerCase cases[] = {
      {"background and frame", [&](UIView& r) { r.addSubview(box({10, 10, 20, 20}, red)); },
       {{{15, 15}, kRed}, {{5, 5}, kWhite}, {{31, 15}, kWhite}}},
      {"corner radius cuts the corners",
       [&](UIView& r) {
         auto v = box({10, 10, 40, 40}, red);
         v->layer()->setCornerRadius(20);
         r.addSubview(v);
       },
       {{{11, 11}, kWhite}, {{30, 30}, kRed}, {{30, 11}, kRed}}},
      {"border lies inside the bounds",
       [&](UIView& r) {
         auto v = UIView::create({10, 10, 40, 40});
         v->layer()->setBorderWidth(4);
         v->layer()->setBorderColor(blue);
         r.addSubview(v);
       },
       {{{11.5, 30}, kBlue}, {{8.5, 30}, kWhite}, {{16, 30}, kWhite}}},
      {"transform scales around the centre",
       [&](UIView& r) {
         auto v = box({40, 40, 20, 20}, red);
         v->setTransform(CGAffineTransform::makeScale(2, 2));
         r.addSubview(v);
       },
       {{{32, 50}, kRed}, {{28, 50}, kWhite}}},
      {"rotation turns the square", [&](UIView& r) {
         auto v = box({30, 30, 40, 40}, red);
         v->setTransform(CGAffineTransform::makeRotation(kPi / 4));
         r.addSubview(v);
       },
       {{{25, 50}, kRed}, {{33, 33}, kWhite}}},
      {"half opacity blends with what is below",
       [&](UIView& r) {
         auto v = box({10, 10, 20, 20}, red);
         v->setAlpha(0.5);
         r.addSubview(v);
       },
       {{{15, 15}, {255, 128, 128, 255}}}},
      {"hidden views are not drawn",
       [&](UIView& r) {
         auto v = box({10, 10, 20, 20}, red);
         v->setHidden(true);
         r.addSubview(v);
       },
       {{{15, 15}, kWhite}}},
      {"clipping keeps subviews inside",
       [&](UIView& r) {
         auto clip = UIView::create({10, 10, 20, 20});
         clip->setClipsToBounds(true);
         clip->addSubview(box({0, 0, 60, 60}, red));
         r.addSubview(clip);
       },
       {{{15, 15}, kRed}, {{40, 40}, kWhite}}},
      {"mask keeps what its alpha covers",
       [&](UIView& r) {
         auto v = box({0, 0, 100, 100}, red);
         auto mask = CALayer::create();
         mask->setFrame({0, 0, 50, 100});
         mask->setBackgroundColor(UIColor::blackColor());
         v->layer()->setMask(mask);
         r.addSubview(v);
       },
       {{{25, 50}, kRed}, {{75, 50}, kWhite}}},
      {"shadow path is offset and drawn below",
       [&](UIView& r) {
         auto v = box({10, 10, 30, 30}, red);
         auto* l = v->layer().get();
         l->setShadowOpacity(1);
         l->setShadowRadius(0);
         l->setShadowOffset({20, 20});
         l->setShadowPath(UIBezierPath::rect({0, 0, 30, 30}));
         r.addSubview(v);
       },
       {{{45, 45}, {0, 0, 0, 255}}, {{20, 20}, kRed}, {{5, 45}, kWhite}}},
      {"shadow without a path follows the content",
       [&](UIView& r) {
         auto v = box({10, 10, 30, 30}, red);
         v->layer()->setShadowOpacity(0.5);
         v->layer()->setShadowRadius(0);
         v->layer()->setShadowOffset({0, 40});
         r.addSubview(v);
       },
       {{{20, 60}, {128, 128, 128, 255}}, {{20, 85}, kWhite}}},
      {"a clipping layer clips its shadow away",
       [&](UIView& r) {
         auto v = box({10, 10, 30, 30}, red);
         v->setClipsToBounds(true);
         v->layer()->setShadowOpacity(1);
         v->layer()->setShadowRadius(0);
         v->layer()->setShadowOffset({0, 40});
         r.addSubview(v);
       },
       {{{20, 60}, kWhite}}},
      {"blurred shadow fades out from its edge",
       [&](UIView& r) {
         auto v = box({20, 20, 40, 40}, red);
         v->layer()->setShadowOpacity(1);
         v->layer()->setShadowRadius(8);
         v->layer()->setShadowOffset({0, 0});
         r.addSubview(v);
       },
       {{{62, 40}, {176, 176, 176, 255}}, {{90, 40}, kWhite}}},
      {"a faded shadowed view inside a clip keeps its place",
       [&](UIView& r) {
         auto clip = UIView::create({30, 30, 40, 40});
         clip->setClipsToBounds(true);
         auto v = box({10, 10, 20, 20}, red);
         v->setAlpha(0.5);
         v->layer()->setShadowOpacity(1);
         v->layer()->setShadowRadius(0);
         v->layer()->setShadowOffset({5, 5});
         clip->addSubview(v);
         r.addSubview(clip);
       },
       {{{42, 42}, {255, 128, 128, 255}}, {{62, 62}, {128, 128, 128, 255}}, {{67, 67}, kWhite}, {{28, 42}, kWhite}}},
      {"dynamic colours follow the interface style",
       [&](UIView& r) {
         auto dark = box({0, 0, 50, 50}, UIColor::blackColor());
         dark->setOverrideUserInterfaceStyle(UIUserInterfaceStyle::Dark);
         auto shape = CAShapeLayer::create();
         shape->setFrame({0, 0, 50, 50});
         shape->setPath(UIBezierPath::rect({10, 10, 30, 30}));
         shape->setFillColor(UIColor::labelColor());
         dark->layer()->addSublayer(shape);
         r.addSubview(dark);
       },
       {{{25, 25}, kWhite}, {{5, 5}, {0, 0, 0, 255}}}},
      // A progress ring over a grey track, as an outline button draws them.
      {"thick stroke spans its width around the path",
       [&](UIView& r) { r.layer()->addSublayer(ring(UIBezierPath::ovalInRect({10, 10, 80, 80}), 12, 0, 1)); },
       {{{95, 50}, kBlue}, {{85, 50}, kBlue}, {{98, 50}, kWhite}, {{82, 50}, kWhite}, {{50, 50}, kWhite}}},
      {"oval stroke runs clockwise from its right-hand point",
       [&](UIView& r) { r.layer()->addSublayer(ring(UIBezierPath::ovalInRect({10, 10, 80, 80}), 6, 0, 0.25)); },
       {{{78, 78}, kBlue}, {{78, 22}, kWhite}, {{22, 78}, kWhite}}},
      {"track ring under a partial progress ring",
       [&](UIView& r) {
         auto track = ring(UIBezierPath::ovalInRect({10, 10, 80, 80}), 6, 0, 1);
         track->setStrokeColor(UIColor::lightGrayColor());
         r.layer()->addSublayer(track);
         r.layer()->addSublayer(ring(UIBezierPath::ovalInRect({10, 10, 80, 80}), 6, 0, 0.25));
       },
       {{{78, 78}, kBlue}, {{78, 22}, {170, 170, 170, 255}}, {{10, 50}, {170, 170, 170, 255}}, {{50, 50}, kWhite}}},
      {"round border draws a ring inside the bounds",
       [&](UIView& r) {
         auto v = UIView::create({10, 10, 80, 80});
         v->layer()->setCornerRadius(40);
         v->layer()->setBorderWidth(6);
         v->layer()->setBorderColor(UIColor(0, 0, 1));
         r.addSubview(v);
       },
       {{{12, 50}, kBlue}, {{50, 12}, kBlue}, {{50, 50}, kWhite}, {{13, 13}, kWhite}}},
      {"page dots: the current one dark, the others light, centred",
       [&](UIView& r) {
         auto dots = std::make_shared<UIPageControl>();
         dots->setFrame({0, 40, 100, 20});
         dots->setNumberOfPages(3);
         dots->setCurrentPage(1);
         dots->pageIndicatorTintColor = UIColor(0, 0, 1);
         dots->currentPageIndicatorTintColor = UIColor::redColor();
         r.addSubview(dots);
       },
       {{{34, 50}, kBlue}, {{50, 50}, kRed}, {{66, 50}, kBlue}, {{42, 50}, kWhite}, {{50, 45}, kWhite}}},
      {"page dots hidden for a single page",
       [&](UIView& r) {
         auto dots = std::make_shared<UIPageControl>();
         dots->setFrame({0, 40, 100, 20});
         dots->hidesForSinglePage = true;
         dots->setNumberOfPages(1);
         r.addSubview(dots);
       },
       {{{50, 50}, kWhite}}},
  };
  // Each case gets a new root, so no views carry over from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = box({0, 0, 100, 100}, UIColor::whiteColor());
    c.build(*root);
    auto image = Renderer::renderView(*root, 1);
    ASSERT_TRUE(image.ok());
    for (const auto& p : c.probes) {
      SCOPED_TRACE(::testing::Message() << "at " << p.point.x << ", " << p.point.y);
      // Point coordinates are cut down to whole pixels; at scale 1 a point is a pixel.
      EXPECT_TRUE(near(pixelAt(**image, static_cast<int>(p.point.x), static_cast<int>(p.point.y)), p.color, 40));
    }
  }
}

struct StrokeCase {
  const char* name;
  double start, end;
  std::vector<Probe> probes;
};

TEST_F(RendererTests, ShapeLayerStrokesOnlyItsRange) {
  // A ring starting at the top and running clockwise: the right side is the first half.
  const StrokeCase cases[] = {
      {"whole ring", 0, 1, {{{90, 50}, kBlue}, {{10, 50}, kBlue}}},
      {"first half", 0, 0.5, {{{90, 50}, kBlue}, {{10, 50}, kWhite}}},
      {"second half", 0.5, 1, {{{90, 50}, kWhite}, {{10, 50}, kBlue}}},
      {"end beyond one is cut to one", 0, 7, {{{90, 50}, kBlue}, {{10, 50}, kBlue}}},
      {"empty range draws nothing", 0.6, 0.4, {{{90, 50}, kWhite}, {{10, 50}, kWhite}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = box({0, 0, 100, 100}, UIColor::whiteColor());
    auto ring = CAShapeLayer::create();
    ring->setFrame({0, 0, 100, 100});
    // The arc starts at the top and runs clockwise through a full turn, which puts (90, 50) in the
    // first half and (10, 50) in the second.
    ring->setPath(UIBezierPath::arc({50, 50}, 40, -kPi / 2, 3 * kPi / 2, true));
    ring->setFillColor(std::nullopt);
    ring->setStrokeColor(UIColor(0, 0, 1));
    ring->setLineWidth(6);
    ring->setStrokeStart(c.start);
    ring->setStrokeEnd(c.end);
    root->layer()->addSublayer(ring);
    auto image = Renderer::renderView(*root, 1);
    ASSERT_TRUE(image.ok());
    for (const auto& p : c.probes)
      EXPECT_TRUE(near(pixelAt(**image, static_cast<int>(p.point.x), static_cast<int>(p.point.y)), p.color, 40));
  }
}

TEST_F(RendererTests, FilledShapeAndScaleGiveDevicePixels) {
  auto root = box({0, 0, 20, 10}, UIColor::whiteColor());
  auto shape = CAShapeLayer::create();
  shape->setFrame({0, 0, 20, 10});
  shape->setPath(UIBezierPath::rect({10, 0, 10, 10}));
  shape->setFillColor(UIColor::redColor());
  root->layer()->addSublayer(shape);
  // At scale 3 the 20 × 10 point view is 60 × 30 pixels, while its size stays in points. The fill
  // at x 10–20 points covers pixels 30–60, so pixel 31 is red and 28 is white.
  auto image = Renderer::renderView(*root, 3);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ((*image)->cgImage()->width, 60);
  EXPECT_EQ((*image)->cgImage()->height, 30);
  EXPECT_DOUBLE_EQ((*image)->size().width, 20);
  EXPECT_TRUE(near(pixelAt(**image, 31, 15), kRed));
  EXPECT_TRUE(near(pixelAt(**image, 28, 15), kWhite));
}

TEST_F(RendererTests, RunningAnimationsDrawTheirPresentationValues) {
  auto root = box({0, 0, 100, 100}, UIColor::whiteColor());
  auto v = box({0, 0, 20, 20}, UIColor::redColor());
  root->addSubview(v);
  auto grower = box({0, 80, 20, 20}, UIColor::redColor());
  root->addSubview(grower);
  double start = CACurrentMediaTime();
  // The curve is linear, so at 0.5 s every animated value is exactly half way.
  UIView::animate(1.0, 0, UIViewAnimationOptionCurveLinear, [&] {
    v->setCenter({90, 10});
    v->setBackgroundColor(UIColor(0, 0, 1));
    grower->setFrame({0, 80, 100, 20});
  });
  // Drawing at a given time shows the animations' values at that moment, not their model values.
  auto middle = Renderer::renderView(*root, 1, start + 0.5);
  auto end = Renderer::renderView(*root, 1, start + 1.0);
  ASSERT_TRUE(middle.ok() && end.ok());
  // Half way the square is centred at x = 50 and half red, half blue.
  EXPECT_TRUE(near(pixelAt(**middle, 50, 10), {128, 0, 128, 255}, 12));
  EXPECT_TRUE(near(pixelAt(**middle, 10, 10), kWhite));
  // The growing view is 60 points wide half way.
  EXPECT_TRUE(near(pixelAt(**middle, 58, 90), kRed));
  EXPECT_TRUE(near(pixelAt(**middle, 62, 90), kWhite));
  EXPECT_TRUE(near(pixelAt(**end, 90, 10), kBlue));
}

TEST_F(RendererTests, ScreenRedrawnByItsDamageShowsWhatAWholeRedrawShows) {
  // A real font measurer gives the label actual text to draw. It is reset to null at the end so
  // later tests start without it.
  TextMeasurer::setCurrent(std::make_shared<FontTextMeasurer>());
  constexpr double kScale = 2;
  const CGRect screen{0, 0, 200, 300};
  auto app = box(screen, UIColor(0.95, 0.95, 0.97));
  auto title = std::make_shared<UILabel>();
  title->setFrame({10, 120, 180, 24});
  title->setText("Filter list");
  app->addSubview(title);
  auto moving = box({10, 160, 40, 40}, UIColor::redColor());
  app->addSubview(moving);
  auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Large);
  spinner->setFrame({80, 240, 37, 37});
  app->addSubview(spinner);
  spinner->startAnimating();
  // A window above: a dimmed blur of everything and a card with a shadow.
  auto over = UIView::create(screen);
  auto blur = std::make_shared<UIVisualEffectView>(UIBlurEffectStyle::Dark);
  blur->setFrame(screen);
  blur->setAlpha(0.9);
  over->addSubview(blur);
  auto card = box({10, 20, 180, 60}, UIColor(0.96, 0.77, 0.17));
  card->layer()->setCornerRadius(12);
  card->layer()->setShadowOpacity(0.3);
  card->layer()->setShadowRadius(6);
  over->addSubview(card);
  const std::vector<std::shared_ptr<UIView>> windows{app, over};

  auto bitmap = [&] {
    // 400 × 600 pixels at device scale 2 cover the 200 × 300 point screen.
    detail::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 600));
    cairo_surface_set_device_scale(surface.get(), kScale, kScale);
    return surface;
  };
  auto draw = [&](cairo_surface_t* surface, const std::vector<CGRect>& damage, ScreenBackdrops& backdrops) {
    detail::ContextPtr cr(cairo_create(surface));
    Renderer::drawScreen(cr.get(), windows, CACurrentMediaTime(), damage, backdrops);
    cairo_surface_flush(surface);
  };
  // The kept bitmap and its backdrops last across every step, as on a screen, and each step
  // redraws only the damage into them.
  auto kept = bitmap();
  ScreenBackdrops keptBackdrops;
  DamageTracker tracker;
  EXPECT_TRUE(tracker.update(windows, CACurrentMediaTime()).empty()) << "the first look compares with nothing";
  draw(kept.get(), {screen}, keptBackdrops);
  EXPECT_TRUE(tracker.update(windows, CACurrentMediaTime()).empty()) << "nothing changed, nothing to draw";

  struct Step {
    const char* name;
    std::function<void()> change;
    CGRect within;  // where every damaged rectangle must lie
  };
  const CGRect anywhere = screen.insetBy(-20, -20);
  // The blur covers the whole screen, so a change under it can damage as far as the blur reaches.
  // The allowed area is the spinner grown by that reach plus 10 points.
  const CGRect nearSpinner = spinner->frame().insetBy(-kBlurReachPoints - 10, -kBlurReachPoints - 10);
  // Steps run in order, each on the state the earlier ones left behind.
  const Step steps[] = {
      {"the spinner turns", [&] { clock_->advance(0.1); }, nearSpinner},
      {"a label's text changes", [&] { title->setText("Another list"); }, anywhere},
      {"a view moves", [&] { moving->setFrame({120, 170, 40, 40}); }, screen},
      {"the card under the blur's reach goes", [&] { card->setHidden(true); }, anywhere},
      {"a view's own drawing is marked", [&] { moving->setNeedsDisplay(); }, anywhere},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const auto damage = tracker.update(windows, CACurrentMediaTime());
    ASSERT_FALSE(damage.empty());
    // Within the area, give or take the edges kept for antialiasing.
    for (const auto& rect : damage)
      EXPECT_EQ(step.within.insetBy(-3, -3).unionWith(rect), step.within.insetBy(-3, -3))
          << rect.origin.x << ", " << rect.origin.y << ", " << rect.size.width << " x " << rect.size.height;
    draw(kept.get(), damage, keptBackdrops);
    // The reference is a full redraw into a new bitmap with new backdrops, so it shares no state
    // with the partial redraws.
    auto whole = bitmap();
    ScreenBackdrops fresh;
    draw(whole.get(), {screen}, fresh);
    const auto* a = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(kept.get()));
    const auto* b = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(whole.get()));
    int differ = 0;
    // Every 32-bit pixel of the 400 × 600 surfaces is compared, and the partial redraw must match
    // the full one exactly.
    for (int i = 0; i < 400 * 600; ++i) differ += a[i] != b[i];
    EXPECT_EQ(differ, 0) << "pixels that a whole redraw draws otherwise";
  }
  TextMeasurer::setCurrent(nullptr);
}

}  // namespace
}  // namespace uikit
