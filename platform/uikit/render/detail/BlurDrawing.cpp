#include "platform/uikit/render/detail/BlurDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/uikit/VisualEffectView.h"
#include "platform/uikit/render/detail/ScratchSurfaces.h"

namespace uikit {

ScreenBackdrops::ScreenBackdrops() : state_(std::make_unique<State>()) {}
ScreenBackdrops::~ScreenBackdrops() = default;
void ScreenBackdrops::clear() { state_->backdrops.clear(); }

namespace detail {
namespace {

/// The wash a blur style lays over the blurred background.
UIColor blurWash(UIBlurEffectStyle style, const UITraitCollection& traits) {
  const bool dark = traits.userInterfaceStyle == UIUserInterfaceStyle::Dark;
  switch (style) {
    case UIBlurEffectStyle::ExtraLight: return UIColor::white(0.97, 0.8);
    case UIBlurEffectStyle::Light: return UIColor::white(1, 0.6);
    case UIBlurEffectStyle::Dark: return UIColor::white(0.11, 0.73);
    case UIBlurEffectStyle::Prominent: return dark ? UIColor::white(0.1, 0.82) : UIColor::white(0.97, 0.82);
    case UIBlurEffectStyle::Regular:
    case UIBlurEffectStyle::SystemMaterial: break;
  }
  return dark ? UIColor::white(0.12, 0.7) : UIColor::white(0.97, 0.7);
}

/// Box-blurs the four channels of an ARGB32 surface in place, `passes` times each way.
void blurARGB(cairo_surface_t* surface, int radius, int passes) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<std::uint32_t> line(static_cast<std::size_t>(std::max(w, h)));
  auto blurLine = [&](unsigned char* start, int count, std::ptrdiff_t step) {
    auto at = [&](int i) { return reinterpret_cast<std::uint32_t*>(start + i * step); };
    for (int i = 0; i < count; ++i) line[i] = *at(i);
    const int window = 2 * radius + 1;
    for (int shift : {0, 8, 16, 24}) {
      int sum = 0;
      // The edges repeat outwards, so the border does not darken.
      for (int i = -radius; i <= radius; ++i) sum += line[std::clamp(i, 0, count - 1)] >> shift & 255;
      for (int i = 0; i < count; ++i) {
        std::uint32_t& out = *at(i);
        out = (out & ~(255u << shift)) | (static_cast<std::uint32_t>(sum / window) << shift);
        sum += static_cast<int>(line[std::min(i + radius + 1, count - 1)] >> shift & 255) -
               static_cast<int>(line[std::max(i - radius, 0)] >> shift & 255);
      }
    }
  };
  for (int round = 0; round < passes; ++round) {
    for (int y = 0; y < h; ++y) blurLine(data + static_cast<std::ptrdiff_t>(y) * stride, w, 4);
    for (int x = 0; x < w; ++x) blurLine(data + static_cast<std::ptrdiff_t>(x) * 4, h, stride);
  }
  cairo_surface_mark_dirty(surface);
}

constexpr int kDownscale = 4;
constexpr double kBlurRadiusPoints = 20;
constexpr int kBlurPasses = 2;

/// Copies the pixels of `area` (pixels of `from`) from `from` at (`fromX`, `fromY`) into `to`
/// at (`toX`, `toY`).
void copyPixels(cairo_surface_t* from, int fromX, int fromY, cairo_surface_t* to, int toX, int toY, int width,
                int height) {
  if (width <= 0 || height <= 0) return;
  cairo_surface_flush(from);
  cairo_surface_flush(to);
  const int fromStride = cairo_image_surface_get_stride(from), toStride = cairo_image_surface_get_stride(to);
  const unsigned char* src = cairo_image_surface_get_data(from);
  unsigned char* dst = cairo_image_surface_get_data(to);
  for (int row = 0; row < height; ++row)
    std::memcpy(dst + static_cast<std::ptrdiff_t>(toY + row) * toStride + toX * 4,
                src + static_cast<std::ptrdiff_t>(fromY + row) * fromStride + fromX * 4, static_cast<std::size_t>(width) * 4);
  cairo_surface_mark_dirty(to);
}

/// Averages each kDownscale × kDownscale block of `from` (cut at its right and bottom edges),
/// starting at (`x`, `y`), into one pixel of `to`.
void downscaleBlocks(cairo_surface_t* from, int x, int y, int width, int height, cairo_surface_t* to) {
  cairo_surface_flush(from);
  const int fromStride = cairo_image_surface_get_stride(from), toStride = cairo_image_surface_get_stride(to);
  const unsigned char* src = cairo_image_surface_get_data(from);
  unsigned char* dst = cairo_image_surface_get_data(to);
  const int tw = cairo_image_surface_get_width(to), th = cairo_image_surface_get_height(to);
  for (int by = 0; by < th; ++by) {
    for (int bx = 0; bx < tw; ++bx) {
      unsigned sum[4] = {0, 0, 0, 0};
      unsigned count = 0;
      for (int dy = 0; dy < kDownscale && by * kDownscale + dy < height; ++dy) {
        const unsigned char* row = src + static_cast<std::ptrdiff_t>(y + by * kDownscale + dy) * fromStride;
        for (int dx = 0; dx < kDownscale && bx * kDownscale + dx < width; ++dx) {
          const unsigned char* px = row + (x + bx * kDownscale + dx) * 4;
          for (int c = 0; c < 4; ++c) sum[c] += px[c];
          ++count;
        }
      }
      unsigned char* out = dst + static_cast<std::ptrdiff_t>(by) * toStride + bx * 4;
      for (int c = 0; c < 4; ++c) out[c] = static_cast<unsigned char>(count ? sum[c] / count : 0);
    }
  }
  cairo_surface_mark_dirty(to);
}

/// Paints a quarter-size blurred surface back at device pixel (x, y), scaled up smoothly.
void paintScaledUp(cairo_t* cr, cairo_surface_t* small, double x, double y) {
  cairo_translate(cr, x, y);
  cairo_scale(cr, kDownscale, kDownscale);
  cairo_set_source_surface(cr, small, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
}

/// A blur drawn into part of a kept bitmap: the damaged pixels under the blur are taken into
/// its backdrop (the rest of the backdrop still holds what lies there, unchanged), and only the
/// blocks around the damage, far enough out that the blur's spread and the smooth scaling see
/// whole data, are blurred and drawn, through the frame's clip. `rect` is where the blur lies
/// in `target`, in its pixels.
void blurFromBackdrop(cairo_t* cr, cairo_surface_t* target, const UIVisualEffectView& view,
                      const cairo_rectangle_int_t& rect, int radius, BackdropState& state) {
  auto& backdrop = state.backdrops[&view];
  const bool fresh = !backdrop.pixels || backdrop.view.expired() || backdrop.x != rect.x || backdrop.y != rect.y ||
                     backdrop.width != rect.width || backdrop.height != rect.height;
  if (fresh) {
    backdrop = {view.weak_from_this(), rect.x, rect.y, rect.width, rect.height,
                SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rect.width, rect.height)), false};
    if (cairo_surface_status(backdrop.pixels.get()) != CAIRO_STATUS_SUCCESS) {
      state.backdrops.erase(&view);
      return;
    }
  }
  backdrop.drawn = true;
  // The damaged part of the blur, in pixels of the backdrop; all of it for a new backdrop.
  int x0 = rect.width, y0 = rect.height, x1 = 0, y1 = 0;
  auto take = [&](int x, int y, int w, int h) {
    const int ix = std::max(x, rect.x), iy = std::max(y, rect.y);
    const int ix1 = std::min(x + w, rect.x + rect.width), iy1 = std::min(y + h, rect.y + rect.height);
    if (ix1 <= ix || iy1 <= iy) return;
    copyPixels(target, ix, iy, backdrop.pixels.get(), ix - rect.x, iy - rect.y, ix1 - ix, iy1 - iy);
    x0 = std::min(x0, ix - rect.x); y0 = std::min(y0, iy - rect.y);
    x1 = std::max(x1, ix1 - rect.x); y1 = std::max(y1, iy1 - rect.y);
  };
  if (fresh) take(rect.x, rect.y, rect.width, rect.height);
  else for (const auto& d : state.damage) take(d.x, d.y, d.width, d.height);
  if (x1 <= x0 || y1 <= y0) return;
  // Out by the blur's spread and a block for the smooth scaling, on the grid of blocks.
  const int margin = (kBlurPasses * radius + 2) * kDownscale;
  const int ax = std::max(0, (x0 - margin) / kDownscale * kDownscale);
  const int ay = std::max(0, (y0 - margin) / kDownscale * kDownscale);
  const int ax1 = std::min(rect.width, x1 + margin), ay1 = std::min(rect.height, y1 + margin);
  const int sw = (ax1 - ax + kDownscale - 1) / kDownscale, sh = (ay1 - ay + kDownscale - 1) / kDownscale;
  SurfacePtr small = scratchSurface(CAIRO_FORMAT_ARGB32, sw, sh);
  downscaleBlocks(backdrop.pixels.get(), ax, ay, ax1 - ax, ay1 - ay, small.get());
  blurARGB(small.get(), radius, kBlurPasses);
  double ds = 1, dsy = 1;
  cairo_surface_get_device_scale(target, &ds, &dsy);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_scale(cr, 1 / ds, 1 / dsy);
  cairo_rectangle(cr, rect.x + x0, rect.y + y0, x1 - x0, y1 - y0);
  cairo_clip(cr);
  paintScaledUp(cr, small.get(), rect.x + ax, rect.y + ay);
  cairo_restore(cr);
}

}  // namespace

/// A blur: what was drawn below the view on the screen's bitmap, blurred, then the style's wash.
/// The blur works on a quarter-size copy and is scaled back up smoothly, which keeps a
/// full-screen blur well within a frame at 60 Hz and looks the same as a full-size blur of that
/// radius.
void drawBlur(cairo_t* cr, cairo_surface_t* screen, const UIVisualEffectView& view, const CGRect& bounds,
              const UITraitCollection& traits, BackdropState* backdrops) {
  if (!view.effect || bounds.isEmpty()) return;
  cairo_surface_t* target = screen;
  if (target && cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE) {
    // Device space is in points; the bitmap's pixels are `ds` times finer.
    double ds = 1, dsy = 1;
    cairo_surface_get_device_scale(target, &ds, &dsy);
    double x0 = bounds.minX(), y0 = bounds.minY(), x1 = bounds.maxX(), y1 = bounds.maxY();
    double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i = 0; i < 4; ++i) {
      cairo_user_to_device(cr, &xs[i], &ys[i]);
      xs[i] *= ds;
      ys[i] *= dsy;
      minX = std::min(minX, xs[i]); maxX = std::max(maxX, xs[i]);
      minY = std::min(minY, ys[i]); maxY = std::max(maxY, ys[i]);
    }
    const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
    const int px = std::clamp(static_cast<int>(std::floor(minX)), 0, tw), py = std::clamp(static_cast<int>(std::floor(minY)), 0, th);
    const int pw = std::clamp(static_cast<int>(std::ceil(maxX)), 0, tw) - px;
    const int ph = std::clamp(static_cast<int>(std::ceil(maxY)), 0, th) - py;
    const double scale = std::sqrt(std::fabs((xs[1] - xs[0]) * (ys[2] - ys[0])) / (bounds.width() * bounds.height()));
    const int radius = std::max(1, static_cast<int>(std::lround(kBlurRadiusPoints * scale / kDownscale / 2)));
    if (pw > 0 && ph > 0 && backdrops) {
      blurFromBackdrop(cr, target, view, {px, py, pw, ph}, radius, *backdrops);
    } else if (pw > 0 && ph > 0) {
      const int sw = (pw + kDownscale - 1) / kDownscale, sh = (ph + kDownscale - 1) / kDownscale;
      SurfacePtr small = scratchSurface(CAIRO_FORMAT_ARGB32, sw, sh);
      {
        ContextPtr s(cairo_create(small.get()));
        cairo_scale(s.get(), 1.0 / kDownscale, 1.0 / kDownscale);
        cairo_surface_flush(target);
        // The target is read pixel for pixel: its device scale must not apply here.
        cairo_surface_set_device_scale(target, 1, 1);
        cairo_set_source_surface(s.get(), target, -px, -py);
        cairo_pattern_set_filter(cairo_get_source(s.get()), CAIRO_FILTER_GOOD);
        cairo_paint(s.get());
        cairo_set_source_rgb(s.get(), 0, 0, 0);
        cairo_surface_set_device_scale(target, ds, dsy);
        blurARGB(small.get(), radius, kBlurPasses);
      }
      cairo_save(cr);
      setPath(cr, UIBezierPath::rect(bounds));
      cairo_clip(cr);
      cairo_identity_matrix(cr);
      cairo_scale(cr, 1 / ds, 1 / dsy);
      paintScaledUp(cr, small.get(), px, py);
      cairo_restore(cr);
    }
  }
  setPath(cr, UIBezierPath::rect(bounds));
  setSourceColor(cr, blurWash(*view.effect, traits), traits);
  cairo_fill(cr);
}

/// Blurs an A8 surface in place with three box passes each way, close to a Gaussian of
/// deviation `sigma` pixels. Only the area around the covered pixels is blurred, so a small
/// shadow on a large screen costs little.
void blurAlpha(cairo_surface_t* surface, double sigma) {
  if (sigma < 0.5) return;
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      if (!row[x]) continue;
      x0 = std::min(x0, x); x1 = std::max(x1, x);
      y0 = std::min(y0, y); y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return;
  const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  // Three passes of radius r spread the coverage by 3r on each side.
  x0 = std::max(0, x0 - 3 * r); y0 = std::max(0, y0 - 3 * r);
  x1 = std::min(w - 1, x1 + 3 * r); y1 = std::min(h - 1, y1 + 3 * r);
  std::vector<unsigned char> line(static_cast<std::size_t>(std::max(w, h)));
  auto pass = [&](unsigned char* start, int count, int step) {
    for (int i = 0; i < count; ++i) line[i] = start[static_cast<std::ptrdiff_t>(i) * step];
    int sum = 0;
    for (int i = 0; i <= r && i < count; ++i) sum += line[i];
    for (int i = 0; i < count; ++i) {
      start[static_cast<std::ptrdiff_t>(i) * step] = static_cast<unsigned char>(sum / (2 * r + 1));
      int out = i - r, in = i + r + 1;
      if (out >= 0) sum -= line[out];
      if (in < count) sum += line[in];
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (int y = y0; y <= y1; ++y) pass(data + static_cast<std::ptrdiff_t>(y) * stride + x0, x1 - x0 + 1, 1);
    for (int x = x0; x <= x1; ++x) pass(data + static_cast<std::ptrdiff_t>(y0) * stride + x, y1 - y0 + 1, stride);
  }
  cairo_surface_mark_dirty(surface);
}

}  // namespace detail
}  // namespace uikit
