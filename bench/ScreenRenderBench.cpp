// Drawing the app's main screen as the desktop window does, one frame at a time: a navigation
// bar, section headers, list rows with icons, three lines of text and a switch, a turning spinner,
// and a warning card over a blurred, dimmed backdrop in a window of its own. "Screen" is a frame
// as the window draws it: the damage tracker finds what changed since the last frame (the spinner
// turned, and the blur over it), and only that is redrawn into the kept picture. The reference,
// in the same run and alternating with it, draws the whole screen into the kept picture, as the
// window drew every frame before. "Idle" is the window's look at a screen where nothing changed:
// it draws nothing. The goal is one frame at 60 Hz with room to spare: under 8 ms. Each prints the
// min, median and max of its frames.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/DamageTracker.h"
#include "platform/uikit/render/FontTextMeasurer.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TextMeasurer.h"
#include "platform/uikit/VisualEffectView.h"
#include "platform/uikit/render/detail/ScratchSurfaces.h"

namespace {

using namespace uikit;

constexpr CGSize kScreen{390, 844};
const UIColor kRed(1, 56 / 255.0, 36 / 255.0, 1);

std::shared_ptr<UILabel> label(const std::shared_ptr<UIView>& parent, CGRect frame, std::string text, double size,
                               UIColor color = UIColor::labelColor()) {
  auto l = std::make_shared<UILabel>();
  l->setFrame(frame);
  l->setText(std::move(text));
  l->setFont(UIFont::systemFont(size));
  l->textColor = color;
  parent->addSubview(l);
  return l;
}

std::shared_ptr<UIView> box(const std::shared_ptr<UIView>& parent, CGRect frame, UIColor color, double radius = 0) {
  auto v = UIView::create(frame);
  v->setBackgroundColor(color);
  v->layer()->setCornerRadius(radius);
  parent->addSubview(v);
  return v;
}

struct Screen {
  std::vector<std::shared_ptr<UIView>> windows;
};

Screen buildScreen() {
  Screen s;
  auto app = UIView::create({0, 0, kScreen.width, kScreen.height});
  app->setBackgroundColor(UIColor(0.95, 0.95, 0.97, 1));
  auto bar = box(app, {0, 0, 390, 88}, kRed);
  label(bar, {140, 50, 110, 24}, "Sky Vane", 17, UIColor::whiteColor());
  label(bar, {12, 50, 20, 24}, "?", 17, UIColor::whiteColor());
  label(bar, {350, 50, 30, 24}, "•••", 17, UIColor::whiteColor());
  double y = 96;
  for (int section = 0; section < 3; ++section) {
    label(app, {16, y, 300, 22}, "Section " + std::to_string(section), 15, UIColor::grayColor());
    y += 28;
    for (int row = 0; row < (section == 0 ? 6 : 1); ++row, y += 76) {
      auto cell = box(app, {0, y, 390, 76}, UIColor::whiteColor());
      box(cell, {15, 14, 48, 48}, UIColor(0.8, 0.8, 0.82, 1), 10);
      label(cell, {77, 8, 220, 22}, "Filter list " + std::to_string(row), 17);
      label(cell, {77, 30, 220, 16}, std::to_string(row * 1234) + " entries", 12, UIColor::grayColor());
      label(cell, {77, 48, 220, 18}, "The rules of this list, in a line", 13);
      auto toggle = std::make_shared<UISwitch>();
      toggle->setFrame({324, 22, 51, 31});
      toggle->setOn(row % 2 == 0);
      cell->addSubview(toggle);
      box(cell, {77, 75.5, 313, 0.5}, UIColor(0.78, 0.78, 0.8, 1));
    }
  }
  auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Large);
  spinner->setFrame({176, 700, 37, 37});
  app->addSubview(spinner);
  spinner->startAnimating();

  auto banner = UIView::create({0, 0, kScreen.width, kScreen.height});
  auto blur = std::make_shared<UIVisualEffectView>(UIBlurEffectStyle::Dark);
  blur->setFrame(banner->bounds());
  blur->setAlpha(0.9);
  banner->addSubview(blur);
  auto card = box(banner, {10, 54, 370, 110}, UIColor(0.96, 0.77, 0.17, 1), 15);
  card->layer()->setShadowColor(UIColor::blackColor());
  card->layer()->setShadowOpacity(0.25);
  card->layer()->setShadowRadius(6);
  label(card, {60, 18, 206, 22}, "😰 Not activated...", 17);
  auto body = label(card, {60, 42, 206, 40}, "Switch the blocker on in the browser's settings.", 14);
  body->setNumberOfLines(0);
  s.windows = {app, banner};
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class Draw>
double timed(const Draw& draw) {
  const auto start = std::chrono::steady_clock::now();
  draw();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& times) {
  state.counters[name + "_min_ms"] = *std::min_element(times.begin(), times.end());
  state.counters[name + "_median_ms"] = median(times);
  state.counters[name + "_max_ms"] = *std::max_element(times.begin(), times.end());
}

void BM_MainScreenFrame(benchmark::State& state) {
  TextMeasurer::setCurrent(std::make_shared<FontTextMeasurer>());
  Screen s = buildScreen();
  for (auto& w : s.windows) w->layoutIfNeeded();
  const CGRect whole{0, 0, kScreen.width, kScreen.height};
  // Each way of drawing keeps a picture of its own, as a window keeps one.
  detail::SurfacePtr kept(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 390, 844));
  detail::SurfacePtr keptWhole(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 390, 844));
  ScreenBackdrops backdrops, backdropsWhole;
  DamageTracker damage;
  // Frames from now on: the spinner's turning started when it was made.
  double time = CACurrentMediaTime();
  {
    (void)damage.update(s.windows, time);
    detail::ContextPtr cr(cairo_create(kept.get()));
    Renderer::drawScreen(cr.get(), s.windows, time, {whole}, backdrops);
  }
  std::vector<double> screen, reference, idle;
  for (auto _ : state) {
    time += 1.0 / 60;
    screen.push_back(timed([&] {
      auto changed = damage.update(s.windows, time);
      detail::ContextPtr cr(cairo_create(kept.get()));
      Renderer::drawScreen(cr.get(), s.windows, time, changed, backdrops);
      benchmark::DoNotOptimize(kept.get());
    }));
    idle.push_back(timed([&] { benchmark::DoNotOptimize(damage.update(s.windows, time)); }));
    reference.push_back(timed([&] {
      detail::ContextPtr cr(cairo_create(keptWhole.get()));
      Renderer::drawScreen(cr.get(), s.windows, time, {whole}, backdropsWhole);
      benchmark::DoNotOptimize(keptWhole.get());
    }));
  }
  report(state, "screen", screen);
  report(state, "idle", idle);
  report(state, "reference", reference);
}
BENCHMARK(BM_MainScreenFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
