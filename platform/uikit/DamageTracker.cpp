/*
 * Works out which screen rectangles changed between two updates by fingerprinting what each
 * visible layer would draw. Each update walks every window's layer tree at the given time through
 * presentation values, so running animations count, and records for each layer a screen rectangle,
 * a hash of its placement, look and view content, and whether it is a blur. Comparing with the
 * previous records gives the damage: new layers, changed layers (old and new rectangles), vanished
 * layers, and the part of each blur near any of these. An update with no earlier look, as after
 * reset, only records and returns nothing.
 */
#include "platform/uikit/DamageTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/View.h"
#include "platform/uikit/VisualEffectView.h"

namespace uikit {
namespace {

/// Room around every layer for what is drawn just outside its bounds: antialiased edges and
/// glyphs that overhang their line.
constexpr double kEdgePoints = 2;

/// A 64-bit fingerprint built from the values fed to it in order (FNV-1a over their bytes).
class Fingerprint {
 public:
  template <class T>
    requires std::is_trivially_copyable_v<T>
  void add(const T& value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    addBytes(bytes, sizeof(T));
  }
  void add(const std::string& text) {
    // The length goes first so that adjacent strings cannot run together: "ab" then "c" hashes
    // differently from "a" then "bc".
    add(text.size());
    addBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  void add(const UIColor& color, const UITraitCollection& traits) {
    // The colour is resolved under the given traits, so a colour that resolves differently in
    // another style changes the fingerprint.
    const UIColor c = color.resolvedColor(traits);
    add(c.red());
    add(c.green());
    add(c.blue());
    add(c.alpha());
  }
  void add(const std::optional<UIColor>& color, const UITraitCollection& traits) {
    // A presence flag goes first so that an absent colour hashes differently from a present one.
    add(color.has_value());
    if (color) add(*color, traits);
  }
  void add(const UIFont& font) {
    add(font.familyName);
    add(font.pointSize);
    add(font.bold);
  }
  void add(const UIBezierPath& path) {
    // The element count goes first, so two paths cannot hash alike just by splitting the same
    // values differently.
    add(path.elements().size());
    for (const auto& e : path.elements()) {
      add(e.kind);
      add(e.point);
      add(e.control1);
      add(e.control2);
      add(e.radius);
      add(e.startAngle);
      add(e.endAngle);
      add(e.clockwise);
    }
  }
  void add(const AnimationValue& value, const UITraitCollection& traits) {
    // The variant index goes first, so alternatives whose bytes happen to match still hash apart;
    // an empty value adds nothing more.
    add(value.index());
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, UIColor>) add(v, traits);
          else if constexpr (std::is_same_v<V, UIBezierPath>) add(v);
          else if constexpr (!std::is_same_v<V, std::monostate>) add(v);
        },
        value);
  }
  std::uint64_t value() const { return hash_; }

 private:
  void addBytes(const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // FNV-1a step: each byte is xored in, then multiplied by the 64-bit prime.
      hash_ ^= bytes[i];
      hash_ *= 1099511628211ull;
    }
  }
  std::uint64_t hash_ = 14695981039346656037ull;
};

template <class T>
T valueOr(const CALayer& layer, const char* keyPath, double time, T fallback) {
  // The presentation value at `time`; when it does not hold a T (an empty value, for example), the
  // fallback is returned.
  AnimationValue v = layer.presentationValue(keyPath, time);
  if (auto* p = std::get_if<T>(&v)) return *p;
  return fallback;
}

template <class Part>
void applyPart(const CALayer& layer, const char* keyPath, double t, const Part& model, Part& part) {
  Part now = valueOr<Part>(layer, keyPath, t, model);
  // A part key such as "bounds.size" overrides only when it differs from the model, so a part that
  // just reports the model value does not undo an animation of the whole key.
  if (!(now == model)) part = now;
}

/// The layer's presentation bounds and its placement in its superlayer at `t`, as drawn.
struct Placement {
  CGRect bounds;
  CGAffineTransform toSuperlayer;
};

Placement placementAt(const CALayer& layer, double t) {
  CGRect bounds = valueOr<CGRect>(layer, "bounds", t, layer.bounds());
  applyPart(layer, "bounds.size", t, layer.bounds().size, bounds.size);
  applyPart(layer, "bounds.origin", t, layer.bounds().origin, bounds.origin);
  CGPoint position = valueOr<CGPoint>(layer, "position", t, layer.position());
  applyPart(layer, "position.x", t, layer.position().x, position.x);
  applyPart(layer, "position.y", t, layer.position().y, position.y);
  const CGPoint anchor = valueOr<CGPoint>(layer, "anchorPoint", t, layer.anchorPoint());
  const CATransform3D transform = valueOr<CATransform3D>(layer, "transform", t, layer.transform());
  const double ax = bounds.origin.x + anchor.x * bounds.size.width;
  const double ay = bounds.origin.y + anchor.y * bounds.size.height;
  // Maps bounds coordinates to the superlayer: the anchor point moves to the origin, the transform
  // applies, then the result moves to the position. Bounds (0,0,100,50), anchor (0.5,0.5),
  // position (200,100) and an identity transform take the bounds origin to (150,75).
  return {bounds, CGAffineTransform::makeTranslation(-ax, -ay)
                      .concat(transform.affine())
                      .concat(CGAffineTransform::makeTranslation(position.x, position.y))};
}

/// The appearance values the renderer reads from every layer, and those of shape layers.
constexpr const char* kLookKeys[] = {"opacity",     "cornerRadius",  "borderWidth",  "backgroundColor",
                                     "borderColor", "shadowColor",   "shadowOpacity", "shadowRadius",
                                     "shadowOffset", "shadowPath"};
constexpr const char* kShapeKeys[] = {"path", "fillColor", "strokeColor", "lineWidth", "strokeStart", "strokeEnd"};

/// What a view of a kind the renderer draws itself shows.
void addContent(Fingerprint& f, const UIView& view, double time, const UITraitCollection& traits) {
  // The display count is hashed too, so any change in it marks the content as changed even when
  // every other value matches.
  f.add(view.displayCount());
  f.add(traits.userInterfaceStyle);
  if (auto* label = dynamic_cast<const UILabel*>(&view)) {
    f.add(label->text());
    f.add(label->font());
    f.add(label->textColor, traits);
    f.add(label->textAlignment);
    f.add(label->numberOfLines());
  } else if (auto* image = dynamic_cast<const UIImageView*>(&view)) {
    // The image is hashed by pointer: a new image object counts as a change, but the pixels
    // themselves are never read.
    f.add(image->displayedImageAt(time).get());
    f.add(image->contentMode);
    f.add(image->tintColor(), traits);
  } else if (auto* pages = dynamic_cast<const UIPageControl*>(&view)) {
    f.add(pages->numberOfPages());
    f.add(pages->currentPage());
    f.add(pages->hidesForSinglePage);
    f.add(pages->pageIndicatorTintColor, traits);
    f.add(pages->currentPageIndicatorTintColor, traits);
  } else if (auto* toggle = dynamic_cast<const UISwitch*>(&view)) {
    f.add(toggle->isOn());
    f.add(toggle->onTintColor, traits);
  } else if (auto* field = dynamic_cast<const UITextField*>(&view)) {
    f.add(field->text());
    f.add(field->placeholder);
    f.add(field->font);
    f.add(field->textColor, traits);
    f.add(field->borderStyle);
    f.add(field->isEditing());
    f.add(field->selectedRange().location);
    f.add(field->selectedRange().length);
    f.add(field->tintColor(), traits);
  } else if (auto* spinner = dynamic_cast<const UIActivityIndicatorView*>(&view)) {
    f.add(spinner->style);
    f.add(spinner->color, traits);
  } else if (auto* scroll = dynamic_cast<const UIScrollView*>(&view)) {
    // Its indicators follow the content's size; the offset is in the bounds already.
    f.add(scroll->contentSize);
    f.add(scroll->showsVerticalScrollIndicator);
    f.add(scroll->showsHorizontalScrollIndicator);
  } else if (auto* blur = dynamic_cast<const UIVisualEffectView*>(&view)) {
    f.add(blur->effect.has_value());
    if (blur->effect) f.add(*blur->effect);
  }
}

/// One look at a screen: the records of every layer that shows.
class Look {
 public:
  Look(double time, std::unordered_map<const CALayer*, DamageTracker::Record>& records)
      : time_(time), records_(records) {}

  void window(const UIView& view) {
    // Views are indexed first so that `visit` can find the view behind each layer.
    indexViews(view);
    const CGRect frame = view.frame(), bounds = view.bounds();
    // As the renderer draws a window: its bounds at its frame, its own placement left out.
    const auto toScreen = CGAffineTransform::makeTranslation(frame.origin.x - bounds.origin.x,
                                                             frame.origin.y - bounds.origin.y);
    const CALayer& layer = *view.layer();
    const Placement own = placementAt(layer, time_);
    // The root is drawn with its placement undone, so its bounds coordinates are the screen's.
    visit(layer, own.bounds, toScreen, 1.0, view.traitCollection(), std::nullopt, previousWindow_);
    // Windows are stacked in call order: each window's root takes the one before it as the layer
    // below.
    previousWindow_ = &layer;
  }

 private:
  void indexViews(const UIView& view) {
    views_[view.layer().get()] = &view;
    for (const auto& sub : view.subviews()) indexViews(*sub);
  }

  /// Records `layer` (bounds `bounds`, drawn through `toScreen` from its bounds coordinates),
  /// then its mask and its sublayers. `clip` is the screen area ancestors clip it to; `below`
  /// the sibling drawn just before it, which places it in the drawing order: a layer that comes
  /// or goes changes the place of the one above it only.
  void visit(const CALayer& layer, const CGRect& bounds, const CGAffineTransform& toScreen, double opacity,
             UITraitCollection traits, std::optional<CGRect> clip, const CALayer* below) {
    const double own = valueOr<double>(layer, "opacity", time_, layer.opacity());
    // A hidden layer, or one whose opacity is not above zero (NaN included), is skipped along with
    // its whole subtree, so its records vanish and count as damage.
    if (layer.isHidden() || !(own > 0)) return;
    // Opacity compounds down the tree, clamped at 1 per layer: 0.5 on a parent and 0.4 on a child
    // draw at 0.2.
    opacity *= std::min(own, 1.0);
    auto view = views_.find(&layer);
    // Traits come from the nearest view, so plain sublayers use their parent's.
    if (view != views_.end()) traits = view->second->traitCollection();

    Fingerprint f;
    f.add(toScreen);
    f.add(bounds);
    f.add(opacity);
    // The sibling below is hashed by address, so a layer coming or going changes only the
    // fingerprint of the layer just above it.
    f.add(below);
    f.add(layer.masksToBounds());
    f.add(layer.mask() != nullptr);
    for (const char* key : kLookKeys) f.add(layer.presentationValue(key, time_), traits);
    if (dynamic_cast<const CAShapeLayer*>(&layer))
      for (const char* key : kShapeKeys) f.add(layer.presentationValue(key, time_), traits);
    if (view != views_.end()) addContent(f, *view->second, time_, traits);

    CGRect rect = toScreen.apply(bounds);
    // A shape's path and a shadow reach beyond the bounds.
    if (dynamic_cast<const CAShapeLayer*>(&layer)) {
      AnimationValue path = layer.presentationValue("path", time_);
      if (auto* p = std::get_if<UIBezierPath>(&path); p && !p->isEmpty()) {
        // A missing line width counts as 1; the path's bounds grow by the whole width on each
        // side.
        const double line = std::max(0.0, valueOr<double>(layer, "lineWidth", time_, 1.0));
        rect = rect.unionWith(toScreen.apply(p->bounds().insetBy(-line, -line)));
      }
    }
    const double shadowOpacity = valueOr<double>(layer, "shadowOpacity", time_, 0);
    if (shadowOpacity > 0 && !layer.masksToBounds()) {
      const double radius = std::max(0.0, valueOr<double>(layer, "shadowRadius", time_, 0));
      const CGSize offset = valueOr<CGSize>(layer, "shadowOffset", time_, {});
      // With radius 4 and offset (0,3), the rectangle grows by 2×4 + 3 = 11 points on each side.
      const double spread = 2 * radius + std::max(std::fabs(offset.width), std::fabs(offset.height));
      rect = rect.insetBy(-spread, -spread);
    }
    rect = rect.insetBy(-kEdgePoints, -kEdgePoints);
    if (clip) rect = rect.intersection(*clip);
    const bool blur = view != views_.end() && dynamic_cast<const UIVisualEffectView*>(view->second);
    // An empty or non-finite rectangle is not recorded, so that layer shows up as removed, though
    // its sublayers are still visited.
    if (!rect.isEmpty() && std::isfinite(rect.origin.x) && std::isfinite(rect.size.width))
      records_[&layer] = {rect, f.value(), blur};

    // The layer's own rectangle is recorded before its clip is narrowed, so only the mask and
    // sublayers are clipped to the screen rectangle of its bounds.
    if (layer.masksToBounds()) {
      const CGRect inside = toScreen.apply(bounds);
      clip = clip ? clip->intersection(inside) : inside;
    }
    if (auto mask = layer.mask()) {
      const Placement p = placementAt(*mask, time_);
      // The mask takes its own layer as the one below, placing it right after the layer in the
      // drawing order.
      visit(*mask, p.bounds, p.toSuperlayer.concat(toScreen), opacity, traits, clip, &layer);
    }
    // Each sibling list starts with no layer below, so the first sublayer hashes a null address.
    const CALayer* previous = nullptr;
    for (const auto& sub : layer.sublayers()) {
      const Placement p = placementAt(*sub, time_);
      visit(*sub, p.bounds, p.toSuperlayer.concat(toScreen), opacity, traits, clip, previous);
      previous = sub.get();
    }
  }

  double time_;
  std::unordered_map<const CALayer*, DamageTracker::Record>& records_;
  std::unordered_map<const CALayer*, const UIView*> views_;
  const CALayer* previousWindow_ = nullptr;
};

}  // namespace

std::vector<CGRect> DamageTracker::update(const std::vector<std::shared_ptr<UIView>>& views, double time) {
  std::unordered_map<const CALayer*, Record> now;
  {
    Look look(time, now);
    for (const auto& view : views)
      if (view) look.window(*view);
  }
  std::vector<CGRect> damage;
  if (looked_) {
    for (const auto& [layer, record] : now) {
      auto before = records_.find(layer);
      if (before == records_.end()) {
        damage.push_back(record.rect);
      } else if (before->second.fingerprint != record.fingerprint || before->second.rect != record.rect) {
        damage.push_back(before->second.rect);
        damage.push_back(record.rect);
      }
    }
    for (const auto& [layer, record] : records_)
      if (!now.count(layer)) damage.push_back(record.rect);
    // A blur shows what lies under it, spread: a change under it changes its picture around.
    const std::size_t direct = damage.size();
    for (const auto& [layer, record] : now) {
      if (!record.blur) continue;
      for (std::size_t i = 0; i < direct; ++i) {
        const CGRect spread = damage[i].insetBy(-kBlurReachPoints, -kBlurReachPoints).intersection(record.rect);
        if (!spread.isEmpty()) damage.push_back(spread);
      }
    }
  }
  // The new records become the baseline. The damage is not merged or deduplicated, so overlapping
  // rectangles may repeat.
  records_ = std::move(now);
  looked_ = true;
  return damage;
}

void DamageTracker::reset() {
  // The next update then only records, returning no damage.
  records_.clear();
  looked_ = false;
}

}  // namespace uikit
