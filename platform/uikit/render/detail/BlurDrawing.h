#pragma once
#include <memory>
#include <unordered_map>
#include <vector>

#include <cairo.h>

#include "platform/uikit/Geometry.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/TraitCollection.h"
#include "platform/uikit/render/detail/CairoDrawing.h"

// The renderer's blurs: the blur of what lies under a visual-effect view, drawn whole or, into a
// kept bitmap, only around a frame's damage; and the blur of a shadow's outline. Main thread only.

namespace uikit {

class UIVisualEffectView;

/// What a kept bitmap's blurs keep between frames (see ScreenBackdrops).
struct ScreenBackdrops::State {
  /// The pixels under one blur, as the screen's bitmap had them before the blur was drawn.
  struct Backdrop {
    std::weak_ptr<const UIView> view;
    /// Where the blur lies in the screen's bitmap, in its pixels.
    int x = 0, y = 0, width = 0, height = 0;
    detail::SurfacePtr pixels;
    bool drawn = false;
  };
  std::unordered_map<const UIView*, Backdrop> backdrops;
  /// The frame being drawn: what it redraws, in pixels of the screen's bitmap.
  std::vector<cairo_rectangle_int_t> damage;
};

namespace detail {

using BackdropState = ScreenBackdrops::State;

/// A blur: what was drawn below the view on the screen's bitmap, blurred, then the style's wash.
/// `screen` is the bitmap of the whole drawing (null or not an image surface: the wash alone);
/// `backdrops`, when the frame redraws only part of a kept bitmap, what lies under its blurs.
void drawBlur(cairo_t* cr, cairo_surface_t* screen, const UIVisualEffectView& view, const CGRect& bounds,
              const UITraitCollection& traits, BackdropState* backdrops);
/// Blurs an A8 surface in place, close to a Gaussian of deviation `sigma` pixels.
void blurAlpha(cairo_surface_t* surface, double sigma);

}  // namespace detail
}  // namespace uikit
