#include "platform/uikit/render/Renderer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include <cairo.h>

#include "platform/dispatch/CallbackGuard.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/UIKitError.h"
#include "platform/uikit/View.h"
#include "platform/uikit/VisualEffectView.h"
#include "platform/uikit/render/detail/BlurDrawing.h"
#include "platform/uikit/render/detail/CairoDrawing.h"
#include "platform/uikit/render/detail/ControlDrawing.h"
#include "platform/uikit/render/detail/ScratchSurfaces.h"

namespace uikit {


namespace {

using detail::ContextPtr;
using detail::SurfacePtr;

struct PatternDeleter {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

/// What one drawing pass knows: the moment, and which view each layer backs.
struct Pass {
  cairo_t* cr;
  double time;
  std::unordered_map<const CALayer*, const UIView*> views;
  /// The bitmap of the whole drawing, what a blur blurs; groups draw into bitmaps of their own.
  cairo_surface_t* screen = nullptr;
  /// When the frame redraws only part of a kept bitmap: what lies under its blurs.
  ScreenBackdrops::State* backdrops = nullptr;
};

void indexViews(const UIView& view, Pass& pass) {
  pass.views[view.layer().get()] = &view;
  for (const auto& s : view.subviews()) indexViews(*s, pass);
}

/// The layer's presentation values needed to draw it.
struct Look {
  CGRect bounds;
  CGPoint position, anchor;
  CATransform3D transform;
  double opacity = 1, cornerRadius = 0, borderWidth = 0;
  std::optional<UIColor> background, border, shadowColor;
  double shadowOpacity = 0, shadowRadius = 0;
  CGSize shadowOffset;
  std::optional<UIBezierPath> shadowPath;
};

template <class T>
T valueOr(const CALayer& layer, const char* keyPath, double time, T fallback) {
  AnimationValue v = layer.presentationValue(keyPath, time);
  if (auto* p = std::get_if<T>(&v)) return *p;
  return fallback;
}

std::optional<UIColor> colorAt(const CALayer& layer, const char* keyPath, double time) {
  AnimationValue v = layer.presentationValue(keyPath, time);
  if (auto* c = std::get_if<UIColor>(&v)) return *c;
  return std::nullopt;
}

std::optional<UIBezierPath> pathAt(const CALayer& layer, const char* keyPath, double time) {
  AnimationValue v = layer.presentationValue(keyPath, time);
  if (auto* p = std::get_if<UIBezierPath>(&v)) return *p;
  return std::nullopt;
}

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

/// Animations may move a whole value or one of its parts ("bounds.size", "position.x"); a part
/// that an animation moves replaces that part of the whole.
template <class Part>
void applyPart(const CALayer& layer, const char* keyPath, double t, const Part& model, Part& part) {
  Part now = valueOr<Part>(layer, keyPath, t, model);
  if (!(now == model)) part = now;
}

Look lookAt(const CALayer& layer, double t) {
  Look k;
  k.bounds = valueOr<CGRect>(layer, "bounds", t, layer.bounds());
  applyPart(layer, "bounds.size", t, layer.bounds().size, k.bounds.size);
  applyPart(layer, "bounds.origin", t, layer.bounds().origin, k.bounds.origin);
  k.position = valueOr<CGPoint>(layer, "position", t, layer.position());
  applyPart(layer, "position.x", t, layer.position().x, k.position.x);
  applyPart(layer, "position.y", t, layer.position().y, k.position.y);
  k.anchor = valueOr<CGPoint>(layer, "anchorPoint", t, layer.anchorPoint());
  k.transform = valueOr<CATransform3D>(layer, "transform", t, layer.transform());
  k.opacity = std::clamp(finiteOr(valueOr<double>(layer, "opacity", t, layer.opacity()), 1.0), 0.0, 1.0);
  // Negative radii and widths draw as none.
  k.cornerRadius = std::max(0.0, finiteOr(valueOr<double>(layer, "cornerRadius", t, 0), 0));
  k.borderWidth = std::max(0.0, finiteOr(valueOr<double>(layer, "borderWidth", t, 0), 0));
  k.background = colorAt(layer, "backgroundColor", t);
  k.border = colorAt(layer, "borderColor", t);
  k.shadowColor = colorAt(layer, "shadowColor", t);
  k.shadowOpacity = std::clamp(finiteOr(valueOr<double>(layer, "shadowOpacity", t, 0), 0), 0.0, 1.0);
  k.shadowRadius = std::max(0.0, finiteOr(valueOr<double>(layer, "shadowRadius", t, 0), 0));
  k.shadowOffset = valueOr<CGSize>(layer, "shadowOffset", t, {});
  k.shadowPath = pathAt(layer, "shadowPath", t);
  return k;
}

/// From the layer's bounds coordinates to its superlayer's: the anchor point of the bounds sits
/// at the position, with the transform applied around it.
cairo_matrix_t placement(const Look& k) {
  CGFloat ax = k.bounds.origin.x + k.anchor.x * k.bounds.size.width;
  CGFloat ay = k.bounds.origin.y + k.anchor.y * k.bounds.size.height;
  CGAffineTransform t = CGAffineTransform::makeTranslation(-ax, -ay)
                            .concat(k.transform.affine())
                            .concat(CGAffineTransform::makeTranslation(k.position.x, k.position.y));
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  return m;
}

bool invertible(const cairo_matrix_t& m) {
  double det = m.xx * m.yy - m.xy * m.yx;
  return std::isfinite(det) && std::fabs(det) > 1e-12 && std::isfinite(m.x0) && std::isfinite(m.y0);
}

UIBezierPath boundsPath(const CGRect& bounds, double radius) {
  return radius > 0 ? UIBezierPath::roundedRect(bounds, radius) : UIBezierPath::rect(bounds);
}

/// Strokes the part of the current path between the fractions `from` and `to` of its length.
void strokeRange(cairo_t* cr, double from, double to) {
  cairo_path_t* flat = cairo_copy_path_flat(cr);
  // Each segment of the flattened path, with where it starts along the whole length.
  struct Segment { double x0, y0, x1, y1; bool starts; };
  std::vector<Segment> segments;
  double sx = 0, sy = 0, cx = 0, cy = 0, total = 0;
  bool fresh = true;
  for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
    const cairo_path_data_t* d = &flat->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        sx = cx = d[1].point.x; sy = cy = d[1].point.y; fresh = true; break;
      case CAIRO_PATH_LINE_TO:
        segments.push_back({cx, cy, d[1].point.x, d[1].point.y, fresh});
        total += std::hypot(d[1].point.x - cx, d[1].point.y - cy);
        cx = d[1].point.x; cy = d[1].point.y; fresh = false; break;
      case CAIRO_PATH_CLOSE_PATH:
        segments.push_back({cx, cy, sx, sy, fresh});
        total += std::hypot(sx - cx, sy - cy);
        cx = sx; cy = sy; fresh = false; break;
      case CAIRO_PATH_CURVE_TO: break;  // not present in a flattened path
    }
  }
  cairo_path_destroy(flat);
  cairo_new_path(cr);
  double a = from * total, b = to * total, at = 0;
  bool open = false;
  for (const auto& s : segments) {
    double len = std::hypot(s.x1 - s.x0, s.y1 - s.y0);
    double s0 = at, s1 = at + len;
    at = s1;
    if (s.starts) open = false;
    if (s1 < a || s0 > b || len <= 0) {
      if (len > 0) open = false;
      continue;
    }
    double u0 = std::max(0.0, (a - s0) / len), u1 = std::min(1.0, (b - s0) / len);
    double x0 = s.x0 + (s.x1 - s.x0) * u0, y0 = s.y0 + (s.y1 - s.y0) * u0;
    if (!open) cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, s.x0 + (s.x1 - s.x0) * u1, s.y0 + (s.y1 - s.y0) * u1);
    open = u1 >= 1.0;
  }
  cairo_stroke(cr);
}

void drawShape(Pass& pass, const CAShapeLayer& shape, const UITraitCollection& traits) {
  cairo_t* cr = pass.cr;
  auto path = pathAt(shape, "path", pass.time);
  if (!path || path->isEmpty()) return;
  if (auto fill = colorAt(shape, "fillColor", pass.time)) {
    detail::setPath(cr, *path);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    detail::setSourceColor(cr, *fill, traits);
    cairo_fill(cr);
  }
  auto stroke = colorAt(shape, "strokeColor", pass.time);
  double width = finiteOr(valueOr<double>(shape, "lineWidth", pass.time, 1), 0);
  if (!stroke || width <= 0) return;
  // The stroke range is cut to 0…1; an empty range draws nothing.
  double from = std::clamp(finiteOr(valueOr<double>(shape, "strokeStart", pass.time, 0), 0), 0.0, 1.0);
  double to = std::clamp(finiteOr(valueOr<double>(shape, "strokeEnd", pass.time, 1), 1), 0.0, 1.0);
  if (to <= from) return;
  detail::setPath(cr, *path);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  detail::setSourceColor(cr, *stroke, traits);
  if (from <= 0 && to >= 1) cairo_stroke(cr);
  else strokeRange(cr, from, to);
}

/// The layer's own content: a shape layer's path, a label's text, an image view's image, a
/// control's own drawing.
void drawContent(Pass& pass, const CALayer& layer, const Look& look, const UITraitCollection& traits) {
  if (auto* shape = dynamic_cast<const CAShapeLayer*>(&layer)) drawShape(pass, *shape, traits);
  auto it = pass.views.find(&layer);
  if (it == pass.views.end()) return;
  if (auto* label = dynamic_cast<const UILabel*>(it->second)) {
    detail::drawLabel(pass.cr, *label, look.bounds);
  } else if (auto* imageView = dynamic_cast<const UIImageView*>(it->second)) {
    // A running frame animation shows its frame of the moment drawn.
    auto image = imageView->displayedImageAt(pass.time);
    if (!image) return;
    UIColor tint = imageView->tintColor();
    detail::drawImage(pass.cr, *image, detail::imageRect(image->size(), look.bounds, imageView->contentMode), &tint, traits);
  } else if (auto* pages = dynamic_cast<const UIPageControl*>(it->second)) {
    detail::drawPageDots(pass.cr, *pages, look.bounds, traits);
  } else if (auto* toggle = dynamic_cast<const UISwitch*>(it->second)) {
    detail::drawSwitch(pass.cr, *toggle, look.bounds, traits);
  } else if (auto* field = dynamic_cast<const UITextField*>(it->second)) {
    detail::drawTextField(pass.cr, *field, look.bounds, traits);
  } else if (auto* spinner = dynamic_cast<const UIActivityIndicatorView*>(it->second)) {
    detail::drawSpinner(pass.cr, *spinner, look.bounds, traits);
  } else if (auto* blur = dynamic_cast<const UIVisualEffectView*>(it->second)) {
    detail::drawBlur(pass.cr, pass.screen, *blur, look.bounds, traits, pass.backdrops);
  }
}

void drawLayerTree(Pass& pass, const CALayer& layer, UITraitCollection traits);

/// A scroll view's indicators, over its content: dark bars on light content, light ones in the
/// dark appearance.
void drawScrollIndicators(Pass& pass, const CALayer& layer, const Look& look, const UITraitCollection& traits) {
  auto it = pass.views.find(&layer);
  if (it == pass.views.end()) return;
  auto* scroll = dynamic_cast<const UIScrollView*>(it->second);
  if (!scroll) return;
  const auto indicators = scroll->scrollIndicatorsAt(look.bounds);
  const UIColor color = traits.userInterfaceStyle == UIUserInterfaceStyle::Dark ? UIColor(1, 1, 1, 0.5)
                                                                                : UIColor(0, 0, 0, 0.4);
  for (const auto& bar : {indicators.vertical, indicators.horizontal}) {
    if (!bar) continue;
    detail::setPath(pass.cr, UIBezierPath::roundedRect(*bar, std::min(bar->width(), bar->height()) / 2));
    detail::setSourceColor(pass.cr, color, traits);
    cairo_fill(pass.cr);
  }
}

/// Background, content, sublayers (clipped when the layer masks to its bounds), then the border
/// on top: the order in which the platform composes a layer.
void drawBody(Pass& pass, const CALayer& layer, const Look& look, const UITraitCollection& traits) {
  cairo_t* cr = pass.cr;
  if (look.background) {
    detail::setPath(cr, boundsPath(look.bounds, look.cornerRadius));
    detail::setSourceColor(cr, *look.background, traits);
    cairo_fill(cr);
  }
  cairo_save(cr);
  if (layer.masksToBounds()) {
    detail::setPath(cr, boundsPath(look.bounds, look.cornerRadius));
    cairo_clip(cr);
  }
  drawContent(pass, layer, look, traits);
  for (const auto& sub : layer.sublayers()) drawLayerTree(pass, *sub, traits);
  drawScrollIndicators(pass, layer, look, traits);
  cairo_restore(cr);
  if (look.border && look.borderWidth > 0) {
    // The border lies inside the bounds.
    double w = std::min(look.borderWidth, std::min(look.bounds.width(), look.bounds.height()) / 2);
    CGRect inner = look.bounds.insetBy(w / 2, w / 2);
    detail::setPath(cr, boundsPath(inner, std::max(0.0, look.cornerRadius - w / 2)));
    cairo_set_line_width(cr, w);
    detail::setSourceColor(cr, *look.border, traits);
    cairo_stroke(cr);
  }
}

/// Paints the layer's shadow: the shadow path, or else the outline of what the layer draws
/// (`content`), offset, blurred and coloured. `parent` is the transform above the layer's own.
void drawShadow(Pass& pass, const Look& look, cairo_pattern_t* content, const cairo_matrix_t& parent,
                const UITraitCollection& traits) {
  cairo_t* cr = pass.cr;
  cairo_surface_t* target = cairo_get_group_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return;
  double ox = 0, oy = 0;
  cairo_surface_get_device_offset(target, &ox, &oy);
  int w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
  if (w <= 0 || h <= 0) return;
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(target, &sx, &sy);
  // The alpha surface covers the same pixels as the target, so both share one device space.
  SurfacePtr alpha = detail::scratchSurface(CAIRO_FORMAT_A8, w, h);
  cairo_surface_set_device_offset(alpha.get(), ox, oy);
  cairo_surface_set_device_scale(alpha.get(), sx, sy);
  {
    ContextPtr m(cairo_create(alpha.get()));
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    cairo_set_matrix(m.get(), &ctm);
    if (look.shadowPath) {
      detail::setPath(m.get(), *look.shadowPath);
      cairo_fill(m.get());
    } else {
      cairo_set_source(m.get(), content);
      cairo_paint(m.get());
    }
  }
  double scale = std::sqrt(std::fabs(parent.xx * parent.yy - parent.xy * parent.yx)) * sx;
  detail::blurAlpha(alpha.get(), look.shadowRadius / 2 * scale);
  // The offset is measured in the superlayer's space.
  double dx = look.shadowOffset.width, dy = look.shadowOffset.height;
  cairo_matrix_transform_distance(&parent, &dx, &dy);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  detail::setSourceColor(cr, *look.shadowColor, traits, look.shadowOpacity * look.opacity);
  cairo_mask_surface(cr, alpha.get(), dx, dy);
  cairo_restore(cr);
}

/// Drawing that is composed as one picture (for opacity, a mask or a shadow). Into an image
/// surface it draws into a kept bitmap covering the clip, with the same device space as the
/// surface below, so a frame allocates no bitmap; into any other surface, into a Cairo group.
class Group {
 public:
  /// `reach`: how far out of the clip, in user units, drawing must still be kept (a shadow is
  /// blurred from what lies beyond the part of the screen being redrawn).
  explicit Group(Pass& pass, double reach = 0) : pass_(pass), outer_(pass.cr) {
    cairo_get_matrix(outer_, &ctm_);
    cairo_surface_t* below = cairo_get_group_target(outer_);
    if (cairo_surface_get_type(below) != CAIRO_SURFACE_TYPE_IMAGE) {
      cairo_push_group(outer_);
      return;
    }
    double ox = 0, oy = 0, sx = 1, sy = 1;
    cairo_surface_get_device_offset(below, &ox, &oy);
    cairo_surface_get_device_scale(below, &sx, &sy);
    // The clip's extents in the pixels of the surface below, cut to it.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(outer_, &x0, &y0, &x1, &y1);
    double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i = 0; i < 4; ++i) {
      cairo_user_to_device(outer_, &xs[i], &ys[i]);
      minX = std::min(minX, xs[i] * sx + ox); maxX = std::max(maxX, xs[i] * sx + ox);
      minY = std::min(minY, ys[i] * sy + oy); maxY = std::max(maxY, ys[i] * sy + oy);
    }
    const double out = reach * std::sqrt(std::fabs(ctm_.xx * ctm_.yy - ctm_.xy * ctm_.yx)) * std::max(sx, sy);
    if (std::isfinite(out) && out > 0) {
      minX -= out; minY -= out;
      maxX += out; maxY += out;
    }
    const int w = cairo_image_surface_get_width(below), h = cairo_image_surface_get_height(below);
    const int px = std::clamp(static_cast<int>(std::floor(minX)), 0, w);
    const int py = std::clamp(static_cast<int>(std::floor(minY)), 0, h);
    const int pw = std::clamp(static_cast<int>(std::ceil(maxX)), 0, w) - px;
    const int ph = std::clamp(static_cast<int>(std::ceil(maxY)), 0, h) - py;
    surface_ = detail::scratchSurface(CAIRO_FORMAT_ARGB32, std::max(pw, 1), std::max(ph, 1));
    cairo_surface_set_device_scale(surface_.get(), sx, sy);
    cairo_surface_set_device_offset(surface_.get(), ox - px, oy - py);
    inner_.reset(cairo_create(surface_.get()));
    cairo_set_matrix(inner_.get(), &ctm_);
    pass_.cr = inner_.get();
  }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  /// What was drawn, as a source for the context drawn into before the group began, under the
  /// same transform.
  PatternPtr end() {
    pass_.cr = outer_;
    if (!inner_) return PatternPtr(cairo_pop_group(outer_));
    inner_.reset();
    PatternPtr pattern(cairo_pattern_create_for_surface(surface_.get()));
    cairo_pattern_set_matrix(pattern.get(), &ctm_);
    return pattern;
  }

 private:
  Pass& pass_;
  cairo_t* outer_;
  cairo_matrix_t ctm_;
  SurfacePtr surface_;
  ContextPtr inner_;
};

void drawLayerTree(Pass& pass, const CALayer& layer, UITraitCollection traits) {
  if (layer.isHidden()) return;
  Look look = lookAt(layer, pass.time);
  if (look.opacity <= 0) return;
  cairo_matrix_t m = placement(look);
  if (!invertible(m)) return;
  cairo_t* cr = pass.cr;
  auto view = pass.views.find(&layer);
  if (view != pass.views.end()) traits = view->second->traitCollection();
  // A layer that clips to its bounds clips its own shadow away, as on the platform.
  const bool shadow = look.shadowOpacity > 0 && look.shadowColor && !layer.masksToBounds();
  const bool grouped = shadow || look.opacity < 1 || layer.mask();
  cairo_matrix_t parent;
  cairo_get_matrix(cr, &parent);
  cairo_save(cr);
  cairo_transform(cr, &m);
  if (!grouped) {
    drawBody(pass, layer, look, traits);
    cairo_restore(cr);
    return;
  }
  PatternPtr content;
  {
    // A shadow is blurred from the whole outline, also where it lies outside the clip.
    const double reach = shadow ? 2 * look.shadowRadius + std::max(std::fabs(look.shadowOffset.width),
                                                                   std::fabs(look.shadowOffset.height)) + 2
                                : 0;
    Group body(pass, reach);
    drawBody(pass, layer, look, traits);
    content = body.end();
  }
  if (auto mask = layer.mask()) {
    // The mask is placed in this layer's bounds coordinates; only its alpha counts.
    PatternPtr alpha;
    {
      Group masking(pass);
      drawLayerTree(pass, *mask, traits);
      alpha = masking.end();
    }
    Group masked(pass);
    cairo_set_source(pass.cr, content.get());
    cairo_mask(pass.cr, alpha.get());
    content = masked.end();
  }
  if (shadow) drawShadow(pass, look, content.get(), parent, traits);
  cairo_set_source(cr, content.get());
  cairo_paint_with_alpha(cr, look.opacity);
  cairo_restore(cr);
}

void drawLayerWith(cairo_t* cr, const CALayer& layer, double time, const UIView* root,
                   ScreenBackdrops::State* backdrops) {
  Pass pass{cr, time, {}, cairo_get_target(cr), backdrops};
  if (root) indexViews(*root, pass);
  drawLayerTree(pass, layer, root ? root->traitCollection() : UITraitCollection{});
}

void drawViewWith(cairo_t* cr, const UIView& view, double time, ScreenBackdrops::State* backdrops) {
  const CALayer& layer = *view.layer();
  Look look = lookAt(layer, time);
  // Undo the view's own placement so that its bounds coordinates are the user space.
  cairo_save(cr);
  cairo_matrix_t m = placement(look);
  if (invertible(m)) {
    cairo_matrix_invert(&m);
    cairo_transform(cr, &m);
    drawLayerWith(cr, layer, time, &view, backdrops);
  }
  cairo_restore(cr);
}

void drawScreenWith(cairo_t* cr, const std::vector<std::shared_ptr<UIView>>& views, double time,
                    ScreenBackdrops::State* backdrops) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  for (const auto& view : views) {
    if (!view) continue;
    const CGRect frame = view->frame(), bounds = view->bounds();
    cairo_save(cr);
    cairo_translate(cr, frame.origin.x - bounds.origin.x, frame.origin.y - bounds.origin.y);
    drawViewWith(cr, *view, time, backdrops);
    cairo_restore(cr);
  }
}

}  // namespace

void Renderer::drawLayer(cairo_t* cr, const CALayer& layer, double time, const UIView* root) {
  drawLayerWith(cr, layer, time, root, nullptr);
}

void Renderer::drawView(cairo_t* cr, const UIView& view, double time) { drawViewWith(cr, view, time, nullptr); }

foundation::Result<std::shared_ptr<UIImage>> Renderer::renderView(const UIView& view, double scale,
                                                                  std::optional<double> time) {
  if (!(scale > 0)) scale = view.traitCollection().displayScale > 0 ? view.traitCollection().displayScale : 1.0;
  CGRect bounds = view.bounds();
  auto surface = detail::makeSurface(bounds.size, scale);
  if (!surface) return surface.error();
  {
    ContextPtr cr(cairo_create(surface->get()));
    cairo_translate(cr.get(), -bounds.origin.x, -bounds.origin.y);
    drawView(cr.get(), view, time.value_or(CACurrentMediaTime()));
  }
  return UIImage::createWithCGImage(detail::imageFromSurface(surface->get()), scale);
}

void Renderer::drawScreen(cairo_t* cr, const std::vector<std::shared_ptr<UIView>>& views, double time) {
  drawScreenWith(cr, views, time, nullptr);
}

void Renderer::drawScreen(cairo_t* cr, const std::vector<std::shared_ptr<UIView>>& views, double time,
                          const std::vector<CGRect>& damage, ScreenBackdrops& backdrops) {
  auto& state = *backdrops.state_;
  cairo_surface_t* target = cairo_get_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return;
  double ds = 1, dsy = 1;
  cairo_surface_get_device_scale(target, &ds, &dsy);
  const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
  // The damage in whole pixels of the bitmap: the clip and what the blurs take in are the same.
  state.damage.clear();
  for (const auto& r : damage) {
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
        !std::isfinite(r.size.height))
      continue;
    const CGRect d = r.standardized();
    const int x0 = std::clamp(static_cast<int>(std::floor(d.minX() * ds)), 0, width);
    const int y0 = std::clamp(static_cast<int>(std::floor(d.minY() * dsy)), 0, height);
    const int x1 = std::clamp(static_cast<int>(std::ceil(d.maxX() * ds)), 0, width);
    const int y1 = std::clamp(static_cast<int>(std::ceil(d.maxY() * dsy)), 0, height);
    if (x1 > x0 && y1 > y0) state.damage.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  if (state.damage.empty()) return;
  cairo_save(cr);
  cairo_matrix_t user;
  cairo_get_matrix(cr, &user);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  for (const auto& d : state.damage) cairo_rectangle(cr, d.x / ds, d.y / dsy, d.width / ds, d.height / dsy);
  cairo_clip(cr);
  cairo_set_matrix(cr, &user);
  for (auto& [view, backdrop] : state.backdrops) backdrop.drawn = false;
  drawScreenWith(cr, views, time, &state);
  // Blurs no longer drawn let go of their backdrops.
  std::erase_if(state.backdrops, [](const auto& entry) { return !entry.second.drawn; });
  cairo_restore(cr);
}

foundation::Result<std::shared_ptr<UIImage>> Renderer::renderScreen(const std::vector<std::shared_ptr<UIView>>& views,
                                                                    CGSize size, double scale, double time) {
  if (!(scale > 0)) scale = 1;
  auto surface = detail::makeSurface(size, scale);
  if (!surface) return surface.error();
  {
    ContextPtr cr(cairo_create(surface->get()));
    drawScreen(cr.get(), views, time);
  }
  return UIImage::createWithCGImage(detail::imageFromSurface(surface->get()), scale);
}

foundation::Result<void> Renderer::renderViewToPNG(const UIView& view, const std::string& path, double scale,
                                                   std::optional<double> time) {
  auto image = renderView(view, scale, time);
  if (!image) return image.error();
  return writePNG(**image, path);
}

foundation::Result<foundation::Data> UIImagePNGRepresentation(const UIImage& image) {
  const auto& bitmap = image.cgImage();
  if (!bitmap || !bitmap->isValid()) return makeUIKitError(UIKitError::ImageEncoding, "the image has no pixels");
  SurfacePtr surface = detail::surfaceForImage(*bitmap);
  std::string bytes;
  // Called by cairo: running out of memory for the bytes stops the encoding with cairo's own error.
  auto write = [](void* closure, const unsigned char* data, unsigned int length) noexcept {
    return dispatch::guardCallback(
        "PNG writer",
        [&] {
          static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
          return CAIRO_STATUS_SUCCESS;
        },
        [](const char*) { return CAIRO_STATUS_NO_MEMORY; });
  };
  cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), write, &bytes);
  if (status != CAIRO_STATUS_SUCCESS) return makeUIKitError(UIKitError::ImageEncoding, cairo_status_to_string(status));
  return foundation::Data(std::move(bytes));
}

foundation::Result<void> writePNG(const UIImage& image, const std::string& path) {
  auto png = UIImagePNGRepresentation(image);
  if (!png) return png.error();
  return foundation::FileManager::defaultManager().writeFileAtomically(path, *png);
}

}  // namespace uikit
