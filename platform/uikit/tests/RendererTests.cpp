/*
 * Renders view and layer trees to bitmaps with the renderer and checks the result by sampling
 * chosen pixels against expected colours within a tolerance. Small helpers read a pixel back as
 * unpremultiplied RGBA, compare two colours per channel, and find inked columns, ink bands or the
 * pixels matching a predicate, so each test can state where content should land in points. Most
 * tests build a fresh white root, add the views under test, render at scale 1, 2 or 3 and probe.
 * Tests that install a font measurer or touch the shared application reset them again at the end.
 * Later tests cover image decoding and encoding, corrupt input, and drawing a screen only within
 * its damaged rectangles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/DamageTracker.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/EventDriver.h"
#include "platform/uikit/FontTextMeasurer.h"
#include "platform/uikit/ImageDecoding.h"
#include "platform/uikit/ImageRenderer.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/Renderer.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/UIKitError.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/VisualEffectView.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/detail/CairoDrawing.h"
#include "testing/ScopedManualClock.h"
#include "testing/TemporaryFolder.h"

namespace uikit {
namespace {

/// An unpremultiplied colour in 0…255.
struct RGBA {
  // Channels are plain ints so that differences in near() can go negative before std::abs.
  int r, g, b, a;
};

// Reads the stored pixel as premultiplied, with alpha in the top byte and red, green and blue
// below it, and divides each colour channel back out by alpha.
RGBA pixelAt(const UIImage& image, int x, int y) {
  std::uint32_t p = image.cgImage()->pixel(x, y);
  int a = p >> 24;
  // Rounds to nearest by adding a/2 before dividing: a stored 64 at alpha 128 gives (64 * 255 +
  // 64) / 128 = 128. Fully transparent pixels read as black with alpha 0.
  auto un = [a](std::uint32_t c) { return a == 0 ? 0 : static_cast<int>((c * 255 + a / 2) / a); };
  return {un(p >> 16 & 255), un(p >> 8 & 255), un(p & 255), a};
}

::testing::AssertionResult near(RGBA got, RGBA want, int tolerance = 8) {
  // Every channel, alpha included, must lie within the tolerance, inclusive at both ends; the
  // default of 8 suits exact fills, while antialiased or blended probes pass a wider one.
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
    return ::testing::AssertionSuccess();
  // The failure message lists both colours so a failing probe shows how far off it was.
  return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                       << "), want (" << want.r << ", " << want.g << ", " << want.b << ", "
                                       << want.a << ")";
}

// Opaque reference colours used by the probes.
constexpr RGBA kWhite{255, 255, 255, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255};

// A plain view of the given frame filled with one colour, used both for roots and for the shapes
// drawn on them.
std::shared_ptr<UIView> box(CGRect frame, UIColor color) {
  auto v = UIView::create(frame);
  v->setBackgroundColor(color);
  return v;
}

// SetUp drains the main queue so work queued by an earlier test cannot run in the middle of this
// one.
class RendererTests : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::drainMainQueue(); }
  // Each test gets its own manual clock; tests that need time to pass for spinners or damage call
  // advance on it.
  testing_support::ScopedManualClock clock_;
};

// A point in the root's coordinates and the colour expected there.
struct Probe {
  CGPoint point;
  RGBA color;
};

// One table-driven drawing case: a name for the trace, a builder that adds content to the root,
// and the probes to check afterwards.
struct LayerCase {
  const char* name;
  // Receives the 100 × 100 white root and adds whatever the case draws.
  std::function<void(UIView& root)> build;
  std::vector<Probe> probes;
};

/// A shape layer stroking `path` in blue, without fill, over the whole 100-point root.
std::shared_ptr<CAShapeLayer> ring(const UIBezierPath& path, double width, double start, double end) {
  auto shape = CAShapeLayer::create();
  shape->setFrame({0, 0, 100, 100});
  shape->setPath(path);
  // No fill, so only the stroke colours pixels and the middle of a ring stays white.
  shape->setFillColor(std::nullopt);
  shape->setStrokeColor(UIColor(0, 0, 1));
  shape->setLineWidth(width);
  shape->setStrokeStart(start);
  shape->setStrokeEnd(end);
  return shape;
}

// Each case builds on a fresh 100-point white root rendered at scale 1, so probe coordinates are
// both points and pixels.
TEST_F(RendererTests, DrawsEachLayerFeatureWhereItBelongs) {
  const UIColor red = UIColor::redColor(), blue = UIColor(0, 0, 1);
  // The first case fills 10…30 in red: (31, 15) lies one point past its right edge and (5, 5)
  // above and left of it, both still white.
  const LayerCase cases[] = {
      {"background and frame", [&](UIView& r) { r.addSubview(box({10, 10, 20, 20}, red)); },
       {{{15, 15}, kRed}, {{5, 5}, kWhite}, {{31, 15}, kWhite}}},
      {"corner radius cuts the corners",
       [&](UIView& r) {
         // A radius of half the 40-point side makes the square a circle, so (11, 11) near the
         // corner falls outside it while (30, 11) near the top middle stays inside.
         auto v = box({10, 10, 40, 40}, red);
         v->layer()->setCornerRadius(20);
         r.addSubview(v);
       },
       {{{11, 11}, kWhite}, {{30, 30}, kRed}, {{30, 11}, kRed}}},
      {"border lies inside the bounds",
       [&](UIView& r) {
         // No background, so only the border colours pixels: a 4-point border spans x 10…14,
         // putting 11.5 on it, 8.5 outside the view and 16 in its empty interior.
         auto v = UIView::create({10, 10, 40, 40});
         v->layer()->setBorderWidth(4);
         v->layer()->setBorderColor(blue);
         r.addSubview(v);
       },
       {{{11.5, 30}, kBlue}, {{8.5, 30}, kWhite}, {{16, 30}, kWhite}}},
      {"transform scales around the centre",
       [&](UIView& r) {
         // The 20-point square centred at 50 scaled by 2 about its centre covers 30…70, so x = 32
         // is red and x = 28 white.
         auto v = box({40, 40, 20, 20}, red);
         v->setTransform(CGAffineTransform::makeScale(2, 2));
         r.addSubview(v);
       },
       {{{32, 50}, kRed}, {{28, 50}, kWhite}}},
      {"rotation turns the square", [&](UIView& r) {
         // Turned 45° about its centre at 50, the 40-point square becomes a diamond whose left
         // corner reaches about 50 - 28.3 = 21.7, covering (25, 50); (33, 33), inside the
         // unrotated square, is now outside.
         auto v = box({30, 30, 40, 40}, red);
         v->setTransform(CGAffineTransform::makeRotation(kPi / 4));
         r.addSubview(v);
       },
       {{{25, 50}, kRed}, {{33, 33}, kWhite}}},
      {"half opacity blends with what is below",
       [&](UIView& r) {
         // Red at half alpha over white gives 255 red and about 128 green and blue.
         auto v = box({10, 10, 20, 20}, red);
         v->setAlpha(0.5);
         r.addSubview(v);
       },
       {{{15, 15}, {255, 128, 128, 255}}}},
      {"hidden views are not drawn",
       [&](UIView& r) {
         // A hidden view draws nothing at all, so its area shows the root's white.
         auto v = box({10, 10, 20, 20}, red);
         v->setHidden(true);
         r.addSubview(v);
       },
       {{{15, 15}, kWhite}}},
      {"clipping keeps subviews inside",
       [&](UIView& r) {
         // The child is 60 points wide but the clipping parent is only 20, so nothing of it shows
         // at (40, 40).
         auto clip = UIView::create({10, 10, 20, 20});
         clip->setClipsToBounds(true);
         clip->addSubview(box({0, 0, 60, 60}, red));
         r.addSubview(clip);
       },
       {{{15, 15}, kRed}, {{40, 40}, kWhite}}},
      {"mask keeps what its alpha covers",
       [&](UIView& r) {
         // The mask's opaque black covers only the left 50 points; the view keeps only that half,
         // and the right half shows the root.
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
         // The shadow path is the view's own 30-point rectangle moved by 20, covering 30…60 in the
         // root with hard edges; the view is drawn over it, so (20, 20) stays red and (45, 45)
         // shows only the black shadow.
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
         // Without a path the shadow takes the view's shape, moved 40 down to 50…80; at opacity
         // 0.5 black over white reads as about 128 grey at (20, 60).
         auto v = box({10, 10, 30, 30}, red);
         v->layer()->setShadowOpacity(0.5);
         v->layer()->setShadowRadius(0);
         v->layer()->setShadowOffset({0, 40});
         r.addSubview(v);
       },
       {{{20, 60}, {128, 128, 128, 255}}, {{20, 85}, kWhite}}},
      {"a clipping layer clips its shadow away",
       [&](UIView& r) {
         // The same offset shadow as the case before, but clipsToBounds on the view itself clips
         // its shadow away too.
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
         // With radius 8 the shadow fades out past the view's 60-point right edge: 2 points out it
         // is still part grey, and 30 points out it is gone.
         auto v = box({20, 20, 40, 40}, red);
         v->layer()->setShadowOpacity(1);
         v->layer()->setShadowRadius(8);
         v->layer()->setShadowOffset({0, 0});
         r.addSubview(v);
       },
       {{{62, 40}, {176, 176, 176, 255}}, {{90, 40}, kWhite}}},
      {"a faded shadowed view inside a clip keeps its place",
       [&](UIView& r) {
         // The clip covers 30…70; the view inside it sits at 40…60 with its shadow 5 further at
         // 45…65, and the view's half alpha also halves the shadow, so (62, 62) reads about 128
         // grey while (67, 67) is past the shadow and (28, 42) outside the clip.
         auto clip = UIView::create({30, 30, 40, 40});
         clip->setClipsToBounds(true);
         // The view's frame is in the clip's coordinates, so (10, 10) here is (40, 40) in the
         // root.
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
         // The dark override on the parent reaches the sublayer: the label colour fills the middle
         // rectangle white on the black background.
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
         // The grey full track is added first, so the blue quarter ring is drawn over it where
         // they overlap.
         auto track = ring(UIBezierPath::ovalInRect({10, 10, 80, 80}), 6, 0, 1);
         track->setStrokeColor(UIColor::lightGrayColor());
         r.layer()->addSublayer(track);
         r.layer()->addSublayer(ring(UIBezierPath::ovalInRect({10, 10, 80, 80}), 6, 0, 0.25));
       },
       {{{78, 78}, kBlue}, {{78, 22}, {170, 170, 170, 255}}, {{10, 50}, {170, 170, 170, 255}}, {{50, 50}, kWhite}}},
      {"round border draws a ring inside the bounds",
       [&](UIView& r) {
         // A radius of half the side makes the border a ring from 34 to 40 points from the centre:
         // (12, 50) is 38 out and blue, while (13, 13) lies outside the circle.
         auto v = UIView::create({10, 10, 80, 80});
         v->layer()->setCornerRadius(40);
         v->layer()->setBorderWidth(6);
         v->layer()->setBorderColor(UIColor(0, 0, 1));
         r.addSubview(v);
       },
       {{{12, 50}, kBlue}, {{50, 12}, kBlue}, {{50, 50}, kWhite}, {{13, 13}, kWhite}}},
      {"page dots: the current one dark, the others light, centred",
       [&](UIView& r) {
         // Three dots centred in the 100-point width, 16 points apart at 34, 50 and 66 and centred
         // vertically at 50; page 1 is the middle one and takes the current colour.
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
         // With one page and hidesForSinglePage set, the control draws no dot at all.
         dots->hidesForSinglePage = true;
         dots->setNumberOfPages(1);
         r.addSubview(dots);
       },
       {{{50, 50}, kWhite}}},
  };
  // Each case gets its own root, so no case sees what another drew.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = box({0, 0, 100, 100}, UIColor::whiteColor());
    c.build(*root);
    // Scale 1: one pixel per point.
    auto image = Renderer::renderView(*root, 1);
    ASSERT_TRUE(image.ok());
    for (const auto& p : c.probes) {
      SCOPED_TRACE(::testing::Message() << "at " << p.point.x << ", " << p.point.y);
      // Probe points are truncated to whole pixels; the tolerance of 40 allows for antialiased
      // edges.
      EXPECT_TRUE(near(pixelAt(**image, static_cast<int>(p.point.x), static_cast<int>(p.point.y)), p.color, 40));
    }
  }
}

// A stroke range for the ring, and the probes on its right and left sides.
struct StrokeCase {
  const char* name;
  double start, end;
  std::vector<Probe> probes;
};

// A clockwise arc from the top with radius 40 about (50, 50): (90, 50) lies a quarter of the way
// round and (10, 50) three quarters.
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
    // Running from -π/2 to 3π/2 clockwise makes the arc one full turn starting at the top.
    ring->setPath(UIBezierPath::arc({50, 50}, 40, -kPi / 2, 3 * kPi / 2, true));
    ring->setFillColor(std::nullopt);
    ring->setStrokeColor(UIColor(0, 0, 1));
    ring->setLineWidth(6);
    // An end beyond one is clamped to one, and a start after the end draws no stroke, as the cases
    // show.
    ring->setStrokeStart(c.start);
    ring->setStrokeEnd(c.end);
    root->layer()->addSublayer(ring);
    auto image = Renderer::renderView(*root, 1);
    ASSERT_TRUE(image.ok());
    for (const auto& p : c.probes)
      EXPECT_TRUE(near(pixelAt(**image, static_cast<int>(p.point.x), static_cast<int>(p.point.y)), p.color, 40));
  }
}

// Renders at scale 3 to check that sizes and drawing are turned into device pixels.
TEST_F(RendererTests, FilledShapeAndScaleGiveDevicePixels) {
  auto root = box({0, 0, 20, 10}, UIColor::whiteColor());
  auto shape = CAShapeLayer::create();
  shape->setFrame({0, 0, 20, 10});
  shape->setPath(UIBezierPath::rect({10, 0, 10, 10}));
  shape->setFillColor(UIColor::redColor());
  root->layer()->addSublayer(shape);
  // A 20 × 10-point view at scale 3 gives a 60 × 30-pixel bitmap, while size() stays in points.
  auto image = Renderer::renderView(*root, 3);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ((*image)->cgImage()->width, 60);
  EXPECT_EQ((*image)->cgImage()->height, 30);
  EXPECT_DOUBLE_EQ((*image)->size().width, 20);
  // The red half starts at point 10, pixel 30, so pixel 31 is red and pixel 28 still white.
  EXPECT_TRUE(near(pixelAt(**image, 31, 15), kRed));
  EXPECT_TRUE(near(pixelAt(**image, 28, 15), kWhite));
}

// Renders at chosen media times to check that drawing takes the animations' in-flight values, not
// their model values.
TEST_F(RendererTests, RunningAnimationsDrawTheirPresentationValues) {
  auto root = box({0, 0, 100, 100}, UIColor::whiteColor());
  auto v = box({0, 0, 20, 20}, UIColor::redColor());
  root->addSubview(v);
  auto grower = box({0, 80, 20, 20}, UIColor::redColor());
  root->addSubview(grower);
  double start = CACurrentMediaTime();
  // A linear one-second animation: at any time t the values are the straight mix of start and end.
  UIView::animate(1.0, 0, UIViewAnimationOptionCurveLinear, [&] {
    v->setCenter({90, 10});
    v->setBackgroundColor(UIColor(0, 0, 1));
    grower->setFrame({0, 80, 100, 20});
  });
  // The third argument picks the media time to draw at, half way through and at the end.
  auto middle = Renderer::renderView(*root, 1, start + 0.5);
  auto end = Renderer::renderView(*root, 1, start + 1.0);
  ASSERT_TRUE(middle.ok() && end.ok());
  // Half way the square is centred at x = 50 and half red, half blue.
  EXPECT_TRUE(near(pixelAt(**middle, 50, 10), {128, 0, 128, 255}, 12));
  // The square has left 0…20 for 40…60, so its first place is now white.
  EXPECT_TRUE(near(pixelAt(**middle, 10, 10), kWhite));
  // The growing view is 60 points wide half way.
  EXPECT_TRUE(near(pixelAt(**middle, 58, 90), kRed));
  EXPECT_TRUE(near(pixelAt(**middle, 62, 90), kWhite));
  // At the end the square is centred at x = 90 and fully blue.
  EXPECT_TRUE(near(pixelAt(**end, 90, 10), kBlue));
}

// Checks that label text draws in its text colour and only inside the label's frame.
TEST_F(RendererTests, LabelsDrawTheirTextInTheirColour) {
  auto root = box({0, 0, 200, 40}, UIColor::whiteColor());
  auto label = std::make_shared<UILabel>();
  label->setFrame({10, 5, 180, 30});
  label->setText("Hello, world");
  label->textColor = UIColor(0, 0, 1);
  root->addSubview(label);
  auto image = Renderer::renderView(*root, 1);
  ASSERT_TRUE(image.ok());
  // Counts inked pixels inside the label's rows and from its left edge, and separately those
  // anywhere else.
  int inked = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      RGBA p = pixelAt(**image, x, y);
      // Blue over white keeps blue near 255, so a red channel below 128 marks at least
      // half-covered text.
      bool ink = p.r < 128;
      if (!ink) continue;
      // Any ink must be blue, so text drawn in another colour fails here.
      EXPECT_GT(p.b, 200);
      if (x >= 10 && y >= 5 && y < 35) ++inked;
      else ++outside;
    }
  // More than 30 inked pixels means text was drawn at all, and none outside means it kept to the
  // frame.
  EXPECT_GT(inked, 30);
  EXPECT_EQ(outside, 0);
}

/// The first and last columns with ink (red below half) in the image, or {-1, -1}.
std::pair<int, int> inkColumns(const UIImage& image) {
  // Columns are scanned left to right; each column stops at its first inked pixel, and the last
  // such column wins.
  int first = -1, last = -1;
  // Returns {-1, -1} when nothing is inked.
  for (int x = 0; x < image.cgImage()->width; ++x)
    for (int y = 0; y < image.cgImage()->height; ++y)
      if (pixelAt(image, x, y).r < 128) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

// Checks where a single line lands across the 300-point width for each alignment and writing
// direction.
TEST_F(RendererTests, LabelsPlaceTheirLinesByAlignment) {
  struct Case {
    const char* name;
    std::string text;
    NSTextAlignment alignment;
    // Bounds, inclusive, for the first and last inked columns.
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
  // Black text, so the red channel below 128 in inkColumns picks out the glyphs.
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
    // Centred text should start between 110 and 150 and end between 150 and 190; right-aligned
    // text should end at column 294 or later.
    auto [first, last] = inkColumns(**image);
    EXPECT_GE(first, c.minFirst);
    EXPECT_LE(first, c.maxFirst);
    EXPECT_GE(last, c.minLast);
    EXPECT_LE(last, c.maxLast);
  }
}

// A data source for two rows under a single titled section header.
struct RuleRows : UITableViewDataSource {
  long numberOfRowsInSection(UITableView&, long) override { return 2; }
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& t, const NSIndexPath& p) override {
    // Cells come from the reuse identifier registered on the table before reloadData.
    auto cell = t.dequeueReusableCell("Rule", p);
    cell->textLabel()->setText(p.row == 0 ? "example.com" : "news.example.org");
    return cell;
  }
  // The header title is drawn as its own band above the rows.
  std::optional<std::string> titleForHeaderInSection(UITableView&, long) override { return "Enabled rules"; }
};

/// The pixels in `area` for which `matches` holds: how many, and their centre.
std::pair<int, CGPoint> pixelsWhere(const UIImage& image, CGRect area, const std::function<bool(RGBA)>& matches) {
  // Sums the coordinates of matching pixels to find their mean position as well as their count.
  int count = 0;
  double sx = 0, sy = 0;
  // The area's edges are truncated to whole pixels; the loops cover minX up to but not including
  // maxX, and likewise for y.
  for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y)
    for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x)
      if (matches(pixelAt(image, x, y))) {
        ++count;
        sx += x;
        sy += y;
      }
  // An empty match returns a zero point rather than dividing by zero.
  return {count, count ? CGPoint{sx / count, sy / count} : CGPoint{}};
}

// A small screen as the app shows one: a navigation bar with a title and an Add item, a table
// with a titled section, and page dots. Drawn, tapped where the item was drawn, and kept as a
// PNG in the build folder for a look.
TEST_F(RendererTests, NavigationScreenDrawsItsBarHeadersAndDots) {
  // Resets the shared application so windows and responders left by other tests cannot affect this
  // screen.
  UIApplication::shared().reset();
  // A real font measurer, so the bar title, the Add item and the rows get text sizes.
  TextMeasurer::setCurrent(std::make_shared<FontTextMeasurer>());
  auto window = UIWindow::create({0, 0, 320, 300});
  // A 20-point top inset; the comment below places the controller's view at 64 points, below the
  // opaque bar.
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
  // Registers the cell factory before reloadData asks the data source for cells.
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
  // Lays out the bar, the table and its cells before drawing, so the image shows their final
  // frames.
  window->layoutIfNeeded();

  // Scale 2: probes in points are doubled to pixels.
  auto image = Renderer::renderView(*window, 2);
  ASSERT_TRUE(image.ok());
  // The output folder comes from a build-time macro, and is created with its intermediate folders
  // before the PNG is written.
  std::string folder = std::string(FENDREL_TEST_OUTPUT_DIR);
  ASSERT_TRUE(foundation::FileManager::defaultManager()
                  .createDirectory(folder, foundation::Intermediates::Yes)
                  .ok());
  ASSERT_TRUE(writePNG(**image, folder + "/navigation-screen.png").ok());

  // Probes in points; the image is at two pixels a point.
  auto in = [&](CGRect points) { return CGRect{points.minX() * 2, points.minY() * 2, points.width() * 2, points.height() * 2}; };
  // Dark ink for black text; tinted ink is strongly blue with little red, as the Add item is
  // drawn.
  auto dark = [](RGBA p) { return p.r < 100 && p.g < 100 && p.b < 100; };
  auto tinted = [](RGBA p) { return p.b > 200 && p.r < 100; };
  // The bar occupies points 20 to 64 in the window; title ink must fall in its middle and none in
  // the left part where a back button would be.
  EXPECT_GT(pixelsWhere(**image, in({120, 24, 80, 36}), dark).first, 40) << "the title, centred in the bar";
  EXPECT_EQ(pixelsWhere(**image, in({0, 24, 110, 36}), dark).first, 0) << "no back button on the root";
  // The centre of the tinted pixels is kept as the point to tap later.
  auto [addInk, addAt] = pixelsWhere(**image, in({240, 24, 80, 36}), tinted);
  EXPECT_GT(addInk, 20) << "the Add item in the tint colour at the right";
  // Pixel (4, 140) is point (2, 70), just below the bar where the section header's band lies.
  EXPECT_TRUE(near(pixelAt(**image, 4, 2 * 70), {242, 242, 242, 255})) << "the section header's band";
  EXPECT_GT(pixelsWhere(**image, in({16, 64, 200, 28}), dark).first, 40) << "the header's title";
  EXPECT_GT(pixelsWhere(**image, in({16, 92, 200, 44}), dark).first, 40) << "the first row below it";
  // Three dots centred at 144, 160 and 176 points; the first page is current.
  EXPECT_TRUE(near(pixelAt(**image, 2 * 144, 2 * 265), {85, 85, 85, 255}));
  // The dots sit at 186 + 15 = 201 points in the view and 64 + 201 = 265 in the window; the
  // current first dot is darker than the second, and the gap between them is white.
  EXPECT_TRUE(near(pixelAt(**image, 2 * 160, 2 * 265), {170, 170, 170, 255}));
  EXPECT_TRUE(near(pixelAt(**image, 2 * 152, 2 * 265), kWhite));

  // The tap takes points, so the Add item's pixel centre is halved back before tapping.
  UIEventDriver::shared().tap({addAt.x / 2, addAt.y / 2});
  EXPECT_EQ(adds, 1) << "a tap where the item is drawn reaches it";
  // Uninstalls the measurer and resets the application so later tests start without them.
  TextMeasurer::setCurrent(nullptr);
  UIApplication::shared().reset();
}

// Checks the font measurer's wrapping and line limits, then that an installed measurer sizes
// labels.
TEST_F(RendererTests, FontMeasurerWrapsAndLimitsLines) {
  FontTextMeasurer measurer;
  UIFont font = UIFont::systemFont(17);
  // An infinite width and a limit of one line measure a single unwrapped line.
  CGSize one = measurer.measure("word", font, INFINITY, 1);
  // Six words in the width of three single words must wrap to at least two lines; a limit of 0
  // allows any number of lines.
  CGSize two = measurer.measure("word word word word word word", font, one.width * 3, 0);
  // The same text under a one-line limit keeps only one line's height.
  CGSize cut = measurer.measure("word word word word word word", font, one.width * 3, 1);
  EXPECT_GT(one.width, 0);
  EXPECT_GT(one.height, 0);
  EXPECT_LE(two.width, one.width * 3);
  EXPECT_GE(two.height, 2 * one.height);
  EXPECT_EQ(cut.height, one.height);
  // Empty text measures as zero by zero.
  EXPECT_EQ(measurer.measure("", font, INFINITY, 0), (CGSize{0, 0}));
  // Installed, it sizes labels.
  TextMeasurer::setCurrent(std::make_shared<FontTextMeasurer>());
  UILabel label;
  label.setText("word");
  // The label's intrinsic size equals the 17-point system font's one-line measurement, so its
  // default font and line limit measure the same way.
  EXPECT_EQ(label.intrinsicContentSize(), one);
  TextMeasurer::setCurrent(nullptr);
}

/// The bands of rows that hold ink (anything clearly darker than white) inside `area` (pixels):
/// one band per text line drawn, for text whose letters do not reach below the baseline.
std::vector<std::pair<int, int>> inkBands(const UIImage& image, CGRect area) {
  // Each band is a first and last row, both inclusive.
  std::vector<std::pair<int, int>> bands;
  // Rows are scanned top to bottom; a row with ink either extends the band ending just above it or
  // starts a new one.
  for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y) {
    bool ink = false;
    for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()) && !ink; ++x) {
      RGBA p = pixelAt(image, x, y);
      // A row counts as inked once any pixel's darkest channel is below 160; the inner loop then
      // stops early.
      ink = std::min({p.r, p.g, p.b}) < 160;
    }
    if (!ink) continue;
    // A single ink-free row between two rows with ink splits them into two bands.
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
  // The labels measure themselves with this measurer while the cases run.
  TextMeasurer::setCurrent(std::make_shared<FontTextMeasurer>());
  // Two words' width at 14 points: a wrap width of wordsWide + 4 holds two words per line, so six
  // words give three lines.
  const double wordsWide = FontTextMeasurer().measure("word word", UIFont::systemFont(14), INFINITY, 1).width;
  struct Case {
    const char* name;
    std::string text;
    UIFont font;
    int numberOfLines;
    // Passed to setPreferredMaxLayoutWidth; 0 there leaves the label unwrapped.
    double wrapWidth;  // preferredMaxLayoutWidth; 0: none
    int lines;         // lines drawn
    double height = 0;  // frame height instead of the measured one; 0: measured
  };
  // Text without descenders, so every drawn line forms one unbroken band.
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
  // Each case measures the label, places it at its measured size or at the forced height, renders
  // at scale 2 and counts the bands of ink.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto label = std::make_shared<UILabel>();
    label->setText(c.text);
    label->setFont(c.font);
    label->setNumberOfLines(c.numberOfLines);
    label->setPreferredMaxLayoutWidth(c.wrapWidth);
    label->textColor = UIColor(0, 0, 0);
    // The intrinsic size follows the text, font, line limit and wrap width set just above.
    CGSize size = label->intrinsicContentSize();
    // With a wrap width the measured width must not exceed it; without one any width passes.
    EXPECT_LE(size.width, c.wrapWidth > 0 ? c.wrapWidth : INFINITY);
    // A forced height replaces the measured one, to check that lines that do not fit are left out.
    if (c.height > 0) size.height = c.height;
    // The label in the middle of a white root, so text drawn past its bounds would show.
    auto root = box({0, 0, size.width + 40, size.height + 80}, UIColor::whiteColor());
    // The label sits 20 points in and 40 down, so at scale 2 its top is pixel row 80.
    label->setFrame({20, 40, size.width, size.height});
    root->addSubview(label);
    auto image = Renderer::renderView(*root, 2);
    ASSERT_TRUE(image.ok());
    // The whole root in pixels, twice its size in points.
    const CGRect all{0, 0, 2 * root->bounds().width(), 2 * root->bounds().height()};
    auto bands = inkBands(**image, all);
    // One band per line drawn, as long as no glyph reaches below the baseline.
    EXPECT_EQ(static_cast<int>(bands.size()), c.lines);
    ASSERT_FALSE(bands.empty());
    // An 8-point label is lower than its one line, and the case expects that line to spill past
    // it, so the bounds checks are skipped.
    if (c.height == 0 || c.height >= 10) {  // a label lower than its one line lets it overflow
      EXPECT_GE(bands.front().first, 80) << "nothing above the label";
      // The label's bottom is at 2 × (40 + height) = 80 + 2 × height pixels.
      EXPECT_LT(bands.back().second, 80 + 2 * size.height) << "nothing below it";
    }
  }
  TextMeasurer::setCurrent(nullptr);
}

// A switch draws a rounded track in its on or off colour with a white thumb at the matching
// end, at its own size centred in bounds of any size.
TEST_F(RendererTests, SwitchesDrawTheirTrackAndThumbByState) {
  // One switch state: on or off, an optional on tint, the interface style, the frame, and the
  // expected track colour.
  struct Case {
    const char* name;
    bool on;
    std::optional<UIColor> onTint;
    UIUserInterfaceStyle style;
    CGRect frame;
    RGBA track;
  };
  // The switch's own 51 × 31 size, at 10 points in.
  const CGRect natural{10, 10, 51, 31};
  const Case cases[] = {
      {"off", false, std::nullopt, UIUserInterfaceStyle::Light, natural, {233, 233, 234, 255}},
      {"off in dark", false, std::nullopt, UIUserInterfaceStyle::Dark, natural, {57, 57, 61, 255}},
      {"on", true, std::nullopt, UIUserInterfaceStyle::Light, natural, {52, 199, 89, 255}},
      {"on with its tint", true, UIColor(0, 0, 1), UIUserInterfaceStyle::Light, natural, kBlue},
      {"larger bounds", true, std::nullopt, UIUserInterfaceStyle::Light, {10, 10, 91, 51}, {52, 199, 89, 255}},
  };
  // A red root, so any part of the track's bounds that is not drawn reads as red.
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
    // The thumb sits at a track end, 15.5 points (half the 31-point height) in from that end; at
    // the natural frame x = 10, so left is pixel 51 and right pixel 91.
    const int left = static_cast<int>(2 * (x + 15.5)), right = static_cast<int>(2 * (x + 51 - 15.5));
    // x and y are the top left of the 51 × 31 track centred in the frame: the 91 × 51 frame puts
    // it 20 points in and 10 down.
    const int middle = static_cast<int>(2 * (y + 15.5));
    // The thumb is white at the end for its state, on at the right and off at the left.
    EXPECT_TRUE(near(pixelAt(**image, c.on ? right : left, middle), kWhite)) << "the thumb";
    // The opposite end shows the track colour for the case's state, style and tint.
    EXPECT_TRUE(near(pixelAt(**image, c.on ? left : right, middle), c.track)) << "the track at the other end";
    // One pixel in from the track's top left corner the rounding leaves the red background.
    EXPECT_TRUE(near(pixelAt(**image, static_cast<int>(2 * x) + 1, static_cast<int>(2 * y) + 1), kRed))
        << "the rounded corner leaves the background";
  }
}

/// Whether fontconfig offers a colour emoji font to Pango.
bool hasColourEmojiFont() {
  // Lists the families of Pango's default cairo font map and looks for the colour emoji family by
  // its exact name.
  PangoFontFamily** families = nullptr;
  int count = 0;
  pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
  bool found = false;
  // Stops at the first match.
  for (int i = 0; i < count && !found; ++i) found = std::string(pango_font_family_get_name(families[i])) == "Noto Color Emoji";
  // Frees the array Pango returned; the family objects themselves belong to the font map.
  g_free(families);
  return found;
}

// Emoji come out in their own colours, whatever the label's text colour.
TEST_F(RendererTests, LabelsDrawEmojiInColour) {
  // Skipped where the colour emoji font is not installed, since the glyph could not come out in
  // colour.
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
  // A pixel counts as coloured when its brightest and darkest channels differ by more than 80,
  // which neither black text nor grey antialiasing does.
  auto coloured = [](RGBA p) { return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 80; };
  // The 120 × 80-pixel area is the whole 60 × 40-point root at scale 2.
  EXPECT_GT(pixelsWhere(**image, {0, 0, 120, 80}, coloured).first, 100);
}

/// A 4 × 2 bitmap: left half red, right half blue, opaque.
std::shared_ptr<UIImage> halvesImage() {
  // Drawn at the renderer's default scale; the decoding test below relies on it having 4 × 2
  // pixels.
  return UIGraphicsImageRenderer({4, 2}).image([](UIGraphicsImageRendererContext& c) {
    c.setFillColor(UIColor::redColor());
    c.fillRect({0, 0, 2, 2});
    c.setFillColor(UIColor(0, 0, 1));
    c.fillRect({2, 0, 2, 2});
  });
}

// Draws the image plainly in the left view and as a template tinted green in the right one.
TEST_F(RendererTests, ImageViewsDrawImagesAndTintTemplates) {
  auto root = box({0, 0, 40, 20}, UIColor::whiteColor());
  auto plain = std::make_shared<UIImageView>();
  plain->setFrame({0, 0, 20, 20});
  plain->setImage(halvesImage());
  auto tinted = std::make_shared<UIImageView>();
  tinted->setFrame({20, 0, 20, 20});
  // A template image keeps only its alpha, so both opaque halves take the tint.
  tinted->setImage(halvesImage()->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate));
  tinted->setTintColor(UIColor(0, 1, 0));
  root->addSubview(plain);
  root->addSubview(tinted);
  auto image = Renderer::renderView(*root, 1);
  ASSERT_TRUE(image.ok());
  // Probes near each end of each view's middle row: the plain view shows the red and blue halves,
  // the template view green at both.
  EXPECT_TRUE(near(pixelAt(**image, 3, 10), kRed));
  EXPECT_TRUE(near(pixelAt(**image, 17, 10), kBlue));
  EXPECT_TRUE(near(pixelAt(**image, 23, 10), kGreen));
  EXPECT_TRUE(near(pixelAt(**image, 37, 10), kGreen));
}

// Checks that an image view shows the animation frame for the time drawn, and its plain image once
// the animation has run its repeats.
TEST_F(RendererTests, ImageViewsDrawTheFrameOfTheMomentDrawn) {
  // A 2 × 2 image filled with one colour.
  auto filled = [](UIColor color) {
    return UIGraphicsImageRenderer({2, 2}).image([&](UIGraphicsImageRendererContext& c) {
      c.setFillColor(color);
      c.fillRect({0, 0, 2, 2});
    });
  };
  auto root = box({0, 0, 10, 10}, UIColor::whiteColor());
  auto view = std::make_shared<UIImageView>();
  view->setFrame({0, 0, 10, 10});
  view->setImage(filled(UIColor(0, 1, 0)));
  // Two frames over a one-second duration: red for the first half second, blue for the second.
  view->animationImages = {filled(UIColor::redColor()), filled(UIColor(0, 0, 1))};
  // A single repeat, so the animation ends after one second.
  view->animationDuration = 1;
  view->animationRepeatCount = 1;
  root->addSubview(view);
  double start = CACurrentMediaTime();
  view->startAnimating();
  // Times after start: 0.25 falls in the red frame, 0.75 in the blue, and 1.5 after the one
  // repeat, when the plain green image shows again.
  const std::pair<double, RGBA> cases[] = {{0.25, kRed}, {0.75, kBlue}, {1.5, kGreen}};
  for (const auto& [at, color] : cases) {
    SCOPED_TRACE(at);
    auto image = Renderer::renderView(*root, 1, start + at);
    ASSERT_TRUE(image.ok());
    EXPECT_TRUE(near(pixelAt(**image, 5, 5), color)) << "the image once the last repeat ends";
  }
}

// Draws a tile, tiles it over a strip, crops the strip by pixels, and checks the renderer's
// refusals.
TEST_F(RendererTests, ImageRendererFillsBandsAndTilesPatterns) {
  // A slanted band on a transparent tile, then tiled over a strip and cropped by pixels.
  UIGraphicsImageRenderer tileRenderer({12, 2}, 2);
  // The tile is 12 × 2 points at scale 2, 24 × 4 pixels, filled with a slanted band between (0,
  // 2), (4, 0), (10, 0) and (6, 2).
  auto tile = tileRenderer.image([](UIGraphicsImageRendererContext& c) {
    UIBezierPath band;
    band.moveTo({0, 2});
    band.addLineTo({4, 0});
    band.addLineTo({10, 0});
    band.addLineTo({6, 2});
    band.addLineTo({0, 2});
    c.setFillColor(UIColor::redColor());
    c.fillPath(band);
  });
  ASSERT_TRUE(tile);
  // 12 points at scale 2 is 24 pixels wide.
  EXPECT_EQ(tile->cgImage()->width, 24);
  // Pixel (23, 1) is point (11.5, 0.5), right of the band's right edge, which is at x = 10 - 2 ×
  // 0.5 = 9 there, so it stays transparent.
  EXPECT_EQ(pixelAt(*tile, 23, 1).a, 0);
  // Pixel (14, 1) is point (7, 0.5), between the band's left edge at 3 and its right edge at 9 on
  // that row.
  EXPECT_TRUE(near(pixelAt(*tile, 14, 1), kRed));

  // A 36-point strip holds three 12-point tiles, 24 pixels each.
  auto strip = UIGraphicsImageRenderer({36, 2}, 2).image(
      [&](UIGraphicsImageRendererContext& c) { c.drawImageAsPattern(*tile, {0, 0, 36, 2}); });
  ASSERT_TRUE(strip);
  // The same tile pixel repeats every 24 pixels across the strip.
  for (int k : {0, 1, 2}) EXPECT_EQ(strip->cgImage()->pixel(14 + 24 * k, 1), tile->cgImage()->pixel(14, 1));

  // The crop rectangle is in pixels of the strip's bitmap.
  auto crop = CGImageCreateWithImageInRect(strip->cgImage(), {5, 0, 24, 4});
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->width, 24);
  // Column 9 of a crop starting at column 5 is strip column 14.
  EXPECT_EQ(crop->pixel(9, 1), strip->cgImage()->pixel(14, 1));
  // A rectangle that lies outside the bitmap, or has a NaN coordinate, gives no image.
  EXPECT_EQ(CGImageCreateWithImageInRect(strip->cgImage(), {100, 0, 4, 4}), nullptr);
  EXPECT_EQ(CGImageCreateWithImageInRect(strip->cgImage(), {NAN, 0, 4, 4}), nullptr);
  // A zero-width renderer and one far too large both give no image, whatever they are asked to
  // draw.
  EXPECT_EQ(UIGraphicsImageRenderer({0, 2}).image({}), nullptr);
  EXPECT_EQ(UIGraphicsImageRenderer({1e6, 1e6}).image({}), nullptr);
}

/// A JPEG of `image` with an EXIF segment carrying `orientation`, right after the start marker.
std::string jpegWithOrientation(const UIImage& image, int orientation) {
  // Copies the bitmap's colour channels into an RGB pixbuf without alpha; the source is opaque, so
  // its premultiplied channels are the colours themselves.
  const auto& bitmap = *image.cgImage();
  // Rows are addressed through the pixbuf's rowstride, which may be wider than three bytes per
  // pixel.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, bitmap.width, bitmap.height);
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x) {
      guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * 3;
      std::uint32_t v = bitmap.pixel(x, y);
      // The pixel layout is the one pixelAt reads: red, green and blue from high to low bytes
      // below alpha.
      p[0] = v >> 16 & 255; p[1] = v >> 8 & 255; p[2] = v & 255;
    }
  gchar* buffer = nullptr;
  gsize size = 0;
  // Saved at the highest quality to keep JPEG loss small for the later probes.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "100", nullptr));
  g_object_unref(pixbuf);
  // The buffer is copied into the string before it is freed.
  std::string jpeg(buffer, size);
  g_free(buffer);
  // APP1 "Exif", big-endian TIFF header, one IFD with the orientation entry (tag 0x0112, SHORT).
  const unsigned char exif[] = {
      0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
      'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,
      0x00, 0x01,
      0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, static_cast<unsigned char>(orientation), 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00};
  // Inserted at offset 2, right after the two-byte start-of-image marker, so the segment comes
  // before the encoder's own segments.
  jpeg.insert(2, reinterpret_cast<const char*>(exif), sizeof exif);
  return jpeg;
}

// Checks that decoded PNG and JPEG images come out upright at the expected sizes, and that a
// written file reads back unchanged.
TEST_F(RendererTests, DecodesPNGAndJPEGFilesUpright) {
  auto source = halvesImage();
  auto png = UIImagePNGRepresentation(*source);
  ASSERT_TRUE(png.ok());
  // Decoded at scale 2, the 4 × 2-pixel image keeps its pixels and measures 2 × 1 points.
  auto fromPNG = decodeImage(png->view(), 2);
  ASSERT_TRUE(fromPNG.ok());
  EXPECT_EQ((*fromPNG)->cgImage()->pixels, source->cgImage()->pixels);
  EXPECT_EQ((*fromPNG)->size(), (CGSize{2, 1}));

  // Orientation 6: the stored image is turned a quarter clockwise to be shown, so its left
  // (red) half becomes the top.
  auto turned = decodeImage(jpegWithOrientation(*source, 6));
  ASSERT_TRUE(turned.ok());
  // Turning the 4 × 2 stored image a quarter gives 2 pixels wide and 4 high.
  EXPECT_EQ((*turned)->cgImage()->width, 2);
  EXPECT_EQ((*turned)->cgImage()->height, 4);
  // The red half becomes the top and the blue the bottom; the tolerance of 60 allows for JPEG loss
  // at the colour edge.
  EXPECT_TRUE(near(pixelAt(**turned, 0, 0), kRed, 60));
  EXPECT_TRUE(near(pixelAt(**turned, 1, 3), kBlue, 60));
  auto plain = decodeImage(jpegWithOrientation(*source, 1));
  ASSERT_TRUE(plain.ok());
  // Orientation 1 leaves the image as stored, 4 pixels wide.
  EXPECT_EQ((*plain)->cgImage()->width, 4);

  // The temporary folder supplies a path for the PNG round trip through a file.
  testing_support::TemporaryFolder folder;
  ASSERT_TRUE(writePNG(*source, folder.file("halves.png")).ok());
  auto read = readImageFile(folder.file("halves.png"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ((*read)->cgImage()->pixels, source->cgImage()->pixels);
}

// A bitwise CRC-32 over a string, started at all ones and inverted at the end, the checksum that
// PNG chunks carry over their type and data.
std::uint32_t crc32Of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for odd values without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

/// The signature and a valid header chunk of a PNG of the given size, then the start of an image
/// data chunk (which is where a decoder learns the size), and the end chunk when `ended`.
std::string pngHeader(std::uint32_t width, std::uint32_t height, bool ended) {
  // Writes a 32-bit value most significant byte first, as PNG stores lengths and sizes.
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The header chunk's 13 data bytes: width, height and five more header bytes.
  std::string chunk = "IHDR" + be(width) + be(height) + std::string("\x08\x06\x00\x00\x00", 5);
  // An image data chunk of 4 bytes, too short to hold a whole image.
  std::string data = "IDAT" + std::string("\x78\x9c\x63\x00", 4);
  // Each chunk is its length, then type and data, then the CRC over type and data; the end chunk
  // has length 0.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + chunk + be(crc32Of(chunk)) + be(4) + data +
         be(crc32Of(data)) + (ended ? be(0) + "IEND" + be(crc32Of("IEND")) : "");
}

/// `jpeg` with its frame header declaring 60000 × 60000 pixels.
std::string hugeJPEG(std::string jpeg) {
  // Looks for the baseline frame header; when none is found it returns an empty string.
  std::size_t frame = jpeg.find("\xff\xc0");
  if (frame == std::string::npos) return {};
  // After the marker come a two-byte length and a one-byte precision, so the height sits at frame
  // + 5 and the width at frame + 7, each two bytes most significant first.
  for (std::size_t at : {frame + 5, frame + 7}) {
    jpeg[at] = static_cast<char>(60000 >> 8);
    jpeg[at + 1] = static_cast<char>(60000 & 255);
  }
  return jpeg;
}

// Checks that each kind of bad image file fails with its own error code in the UIKit domain, and
// that bitmaps with missing pixels are refused without reading past their end.
TEST_F(RendererTests, RefusesBadImageFilesWithClearErrors) {
  auto png = UIImagePNGRepresentation(*halvesImage());
  ASSERT_TRUE(png.ok());
  std::string jpeg = jpegWithOrientation(*halvesImage(), 1);
  // An APP2 segment of length 4 whose two payload bytes are an end marker goes right after the
  // start marker; the real image follows it.
  std::string withMarkerInHeader = std::string("\xff\xd8\xff\xe2\x00\x04\xff\xd9", 8) + jpeg.substr(2);
  // The whole file still decodes, so the decoder skips segments by their length rather than
  // stopping at the first end marker.
  ASSERT_TRUE(decodeImage(withMarkerInHeader).ok());
  // The bytes to decode and the error code expected for them.
  struct Case {
    const char* name;
    std::string bytes;
    UIKitError code;
  } cases[] = {
      {"empty", "", UIKitError::ImageUnsupportedFormat},
      {"another format", "GIF89a\x01\x00\x01\x00", UIKitError::ImageUnsupportedFormat},
      {"truncated PNG", png->bytes().substr(0, png->size() / 2), UIKitError::ImageDecoding},
      {"PNG without data", pngHeader(4, 4, false), UIKitError::ImageDecoding},
      {"huge PNG", pngHeader(100000, 100000, true), UIKitError::ImageTooLarge},
      {"JPEG start only", std::string("\xff\xd8\xff\xe0\x00\x10", 6), UIKitError::ImageDecoding},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() - 40), UIKitError::ImageDecoding},
      {"truncated JPEG with an end marker in a header segment", withMarkerInHeader.substr(0, jpeg.size() - 40),
       UIKitError::ImageDecoding},
      {"huge JPEG", hugeJPEG(jpeg), UIKitError::ImageTooLarge},
  };
  // Every case must fail, in the UIKit domain, with its own code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decodeImage(c.bytes);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().domain(), kUIKitErrorDomain);
    EXPECT_EQ(image.error().code(), static_cast<std::int64_t>(c.code));
  }
  // A 4 × 4 image made by UIImage::create is expected to have no PNG representation.
  EXPECT_FALSE(UIImagePNGRepresentation(*UIImage::create({4, 4})).ok());
  // A hand-made bitmap with fewer pixels than its size says is never read past its end.
  auto broken = std::make_shared<CGImage>();
  // A 4 × 4 bitmap needs 16 pixels but holds only 3.
  broken->width = broken->height = 4;
  broken->pixels.resize(3);
  // Encoding it to PNG fails and so does cropping it.
  EXPECT_FALSE(UIImagePNGRepresentation(*UIImage::createWithCGImage(broken)).ok());
  EXPECT_EQ(CGImageCreateWithImageInRect(broken, {0, 0, 2, 2}), nullptr);
  auto view = std::make_shared<UIImageView>();
  view->setFrame({0, 0, 4, 4});
  view->setImage(UIImage::createWithCGImage(broken));
  // An image view holding the broken bitmap still renders.
  EXPECT_TRUE(Renderer::renderView(*view, 1).ok());
  // A zero-width view gives no image to render into.
  EXPECT_FALSE(Renderer::renderView(*UIView::create({0, 0, 0, 10})).ok());
  testing_support::TemporaryFolder folder;
  // Reading a file that does not exist fails.
  EXPECT_FALSE(readImageFile(folder.file("missing.png")).ok());
}

// A field shows its placeholder in grey and its text in the label colour, with the selection
// behind it and a caret only while editing; a turning spinner is drawn where its rotation has
// turned it; a blur mixes what lies below it under its wash.
TEST_F(RendererTests, FieldsSpinnersAndBlursAreDrawn) {
  // Starts from a reset application so first-responder state from other tests does not carry over.
  UIApplication::shared().reset();
  auto window = UIWindow::create({0, 0, 200, 200});
  window->setBackgroundColor(UIColor::whiteColor());
  window->makeKeyAndVisible();
  auto field = std::make_shared<UITextField>();
  field->setFrame({0, 0, 200, 40});
  field->placeholder = "example.com";
  window->addSubview(field);
  // The lowest sum of red, green and blue over a rectangle: 0 for pure black, 765 for white.
  auto darkest = [](const UIImage& image, CGRect rect) {
    int least = 255 * 3;
    for (int y = static_cast<int>(rect.minY()); y < static_cast<int>(rect.maxY()); ++y)
      for (int x = static_cast<int>(rect.minX()); x < static_cast<int>(rect.maxX()); ++x) {
        RGBA p = pixelAt(image, x, y);
        least = std::min(least, p.r + p.g + p.b);
      }
    return least;
  };
  // Renders the window at scale 1, dereferencing the result; the test expects every draw to
  // succeed.
  auto draw = [&] { return *Renderer::renderView(*window, 1); };
  // A grey placeholder leaves the darkest pixel between 3 × 120 and 3 × 230.
  const int placeholder = darkest(*draw(), {0, 0, 200, 40});
  EXPECT_LT(placeholder, 3 * 230);
  EXPECT_GT(placeholder, 3 * 120) << "a placeholder is grey, not black";
  field->setText("example.org");
  // Text in the label colour comes out near black.
  EXPECT_LT(darkest(*draw(), {0, 0, 200, 40}), 3 * 60);
  // The caret sits after the text while editing, in the tint.
  field->becomeFirstResponder();
  // Scans row 20 from x = 60, past the start of the text, for a pixel in the tint the caret is
  // expected in.
  auto editing = draw();
  bool caret = false;
  for (int x = 60; x < 200 && !caret; ++x) caret = near(pixelAt(*editing, x, 20), {0, 122, 255, 255}, 40);
  EXPECT_TRUE(caret);
  // Selecting all draws the selection's wash behind the letters; (5, 11) lies above them.
  field->selectAll();
  EXPECT_TRUE(near(pixelAt(*draw(), 5, 11), {178, 215, 255, 255}, 30)) << "the selection's wash above the letters";
  // Ends editing and removes the field so the spinner and blur checks see only their own views.
  field->resignFirstResponder();
  field->removeFromSuperview();

  // The large spinner is 37 points square.
  auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Large);
  spinner->setFrame({80, 80, 37, 37});
  window->addSubview(spinner);
  // Drawn, then drawn again after a quarter second on the manual clock: more than 20 changed
  // pixels means the spokes turned.
  spinner->startAnimating();
  auto before = draw();
  clock_->advance(0.25);
  auto after = draw();
  int changed = 0;
  for (int y = 80; y < 117; ++y)
    for (int x = 80; x < 117; ++x) changed += !near(pixelAt(*before, x, y), pixelAt(*after, x, y), 30);
  // The spokes must be dark enough to see, so the check is not satisfied by an empty square.
  EXPECT_LT(darkest(*before, {80, 80, 37, 37}), 3 * 160);
  EXPECT_GT(changed, 20) << "the spokes turned";
  spinner->stopAnimating();
  // Stopping the spinner removes every animation from its layer.
  EXPECT_TRUE(spinner->layer()->animationKeys().empty());

  // Red and blue halves under a light blur: the seam turns purple, the far sides keep their hue.
  window->addSubview(box({0, 0, 100, 200}, UIColor::redColor()));
  // Red fills the left half and blue the right, with the blur over the whole window.
  window->addSubview(box({100, 0, 100, 200}, UIColor(0, 0, 1)));
  auto blur = std::make_shared<UIVisualEffectView>(UIBlurEffectStyle::Light);
  blur->setFrame({0, 0, 200, 200});
  window->addSubview(blur);
  auto blurred = draw();
  // At the seam at x = 100 the blur mixes both colours, giving red and blue both above 130; near
  // the left edge red stays high and blue lower.
  RGBA seam = pixelAt(*blurred, 100, 100), red = pixelAt(*blurred, 10, 100);
  EXPECT_GT(seam.r, 130);
  EXPECT_GT(seam.b, 130);
  EXPECT_GT(red.r, 230);
  EXPECT_LT(red.b, 180);
  // Resets the application again so this window does not stay for later tests.
  UIApplication::shared().reset();
}

// Checks that a screen redrawn only inside the tracker's damaged rectangles matches a full redraw
// pixel for pixel after each change, and that the damage stays near what changed.
TEST_F(RendererTests, ScreenRedrawnByItsDamageShowsWhatAWholeRedrawShows) {
  TextMeasurer::setCurrent(std::make_shared<FontTextMeasurer>());
  constexpr double kScale = 2;
  const CGRect screen{0, 0, 200, 300};
  // The lower window holds a label, a view to move and a spinning spinner.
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
  // The upper window's dark blur at 0.9 alpha draws over all of the lower window, so changes below
  // reach it within the blur's reach.
  auto blur = std::make_shared<UIVisualEffectView>(UIBlurEffectStyle::Dark);
  blur->setFrame(screen);
  blur->setAlpha(0.9);
  over->addSubview(blur);
  auto card = box({10, 20, 180, 60}, UIColor(0.96, 0.77, 0.17));
  card->layer()->setCornerRadius(12);
  card->layer()->setShadowOpacity(0.3);
  card->layer()->setShadowRadius(6);
  over->addSubview(card);
  // Windows are drawn in this order, the first at the bottom.
  const std::vector<std::shared_ptr<UIView>> windows{app, over};

  // A 400 × 600-pixel surface at device scale 2 holds the 200 × 300-point screen.
  auto bitmap = [&] {
    detail::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 600));
    cairo_surface_set_device_scale(surface.get(), kScale, kScale);
    return surface;
  };
  // Draws the windows at the current media time into the given damage only, using and updating the
  // backdrops kept for that surface.
  auto draw = [&](cairo_surface_t* surface, const std::vector<CGRect>& damage, ScreenBackdrops& backdrops) {
    detail::ContextPtr cr(cairo_create(surface));
    // The kept surface and its backdrops carry over from one step to the next; the whole redraw
    // uses fresh ones each time.
    Renderer::drawScreen(cr.get(), windows, CACurrentMediaTime(), damage, backdrops);
    cairo_surface_flush(surface);
  };
  // The surface redrawn step by step by its damage, drawn in full once at the start.
  auto kept = bitmap();
  ScreenBackdrops keptBackdrops;
  DamageTracker tracker;
  // The tracker's first update only records the screen, so it reports no damage.
  EXPECT_TRUE(tracker.update(windows, CACurrentMediaTime()).empty()) << "the first look compares with nothing";
  draw(kept.get(), {screen}, keptBackdrops);
  // A second update with nothing changed reports no damage either.
  EXPECT_TRUE(tracker.update(windows, CACurrentMediaTime()).empty()) << "nothing changed, nothing to draw";

  // One change to the screen and the area its damage must stay inside.
  struct Step {
    const char* name;
    std::function<void()> change;
    // Checked with 3 points of slack on every side for antialiased edges.
    CGRect within;  // where every damaged rectangle must lie
  };
  // Changes whose damage may reach anywhere on the screen, and a little past its edges.
  const CGRect anywhere = screen.insetBy(-20, -20);
  // The spinner's damage may reach as far as the blur above it spreads, plus 10 points.
  const CGRect nearSpinner = spinner->frame().insetBy(-kBlurReachPoints - 10, -kBlurReachPoints - 10);
  // The steps run in order on one screen, each starting from the state the step before left.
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
    // Damage is what changed since the tracker's previous update.
    const auto damage = tracker.update(windows, CACurrentMediaTime());
    ASSERT_FALSE(damage.empty());
    // Within the area, give or take the edges kept for antialiasing.
    for (const auto& rect : damage)
      EXPECT_EQ(step.within.insetBy(-3, -3).unionWith(rect), step.within.insetBy(-3, -3))
          << rect.origin.x << ", " << rect.origin.y << ", " << rect.size.width << " x " << rect.size.height;
    // Redraws only the damage on the kept surface; pixels outside it keep what earlier draws left.
    draw(kept.get(), damage, keptBackdrops);
    // A fresh surface drawn whole at the same time, to compare with.
    auto whole = bitmap();
    ScreenBackdrops fresh;
    // Fresh backdrops, so nothing from earlier draws can reach this one.
    draw(whole.get(), {screen}, fresh);
    const auto* a = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(kept.get()));
    const auto* b = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(whole.get()));
    int differ = 0;
    // Compares all 400 × 600 pixels; any difference means the damage missed something that
    // changed.
    for (int i = 0; i < 400 * 600; ++i) differ += a[i] != b[i];
    EXPECT_EQ(differ, 0) << "pixels that a whole redraw draws otherwise";
  }
  // Uninstalls the measurer so later tests start without it.
  TextMeasurer::setCurrent(nullptr);
}

}  // namespace
}  // namespace uikit
