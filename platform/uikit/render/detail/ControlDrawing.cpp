#include "platform/uikit/render/detail/ControlDrawing.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/PageControl.h"
#include "platform/uikit/Switch.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/render/detail/CairoDrawing.h"
#include "platform/uikit/render/detail/PangoText.h"

namespace uikit::detail {

void drawLabel(cairo_t* cr, const UILabel& label, const CGRect& bounds) {
  if (label.text().empty() || bounds.isEmpty()) return;
  auto lock = pangoLock();
  auto layout = makeTextLayout(label.text(), label.font(), bounds.width());
  switch (label.textAlignment) {
    case NSTextAlignment::Left:
    case NSTextAlignment::Center:
    case NSTextAlignment::Right:
      // A fixed side stays put whatever the text's direction.
      pango_layout_set_auto_dir(layout.get(), false);
      pango_layout_set_alignment(layout.get(), label.textAlignment == NSTextAlignment::Left     ? PANGO_ALIGN_LEFT
                                               : label.textAlignment == NSTextAlignment::Center ? PANGO_ALIGN_CENTER
                                                                                                : PANGO_ALIGN_RIGHT);
      break;
    case NSTextAlignment::Justified:
      pango_layout_set_justify(layout.get(), true);
      [[fallthrough]];
    case NSTextAlignment::Natural:
      // Leading edge of the text's own direction: left for left-to-right, right for right-to-left.
      pango_layout_set_auto_dir(layout.get(), true);
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
      break;
  }
  // Lines beyond the label's limit or below its bounds are left out, cut as the measurer cuts.
  const int lines = cutToLines(layout.get(), label.numberOfLines(), bounds.height());
  CGSize size = layoutSize(layout.get(), lines);
  cairo_save(cr);
  setSourceColor(cr, label.textColor, label.traitCollection());
  // Text sits vertically centred in the label, as on the platform. The layout keeps the
  // measurer's point metrics (hinting is off, so glyphs still come out sharp at any scale), and
  // only the shown lines are drawn.
  const double top = bounds.minY() + (bounds.height() - size.height) / 2;
  PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
  for (int i = 0; i < lines; ++i) {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    const double baseline = static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
    cairo_move_to(cr, bounds.minX() + static_cast<double>(logical.x) / PANGO_SCALE, top + baseline);
    pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
    if (!pango_layout_iter_next_line(iter)) break;
  }
  pango_layout_iter_free(iter);
  cairo_restore(cr);
}

/// A page control's dots: one per page in a centred row, the current page's in its own colour.
/// Rows wider than the control close up so every dot stays inside.
void drawPageDots(cairo_t* cr, const UIPageControl& control, const CGRect& bounds, const UITraitCollection& traits) {
  const int pages = control.numberOfPages();
  if (pages <= 0 || (pages == 1 && control.hidesForSinglePage) || bounds.isEmpty()) return;
  constexpr double kDot = 7, kStep = 16;
  double step = std::min(kStep, bounds.width() / pages);
  double dot = std::min(kDot, step * 0.75);
  double x = bounds.minX() + (bounds.width() - step * (pages - 1)) / 2, y = bounds.minY() + bounds.height() / 2;
  UIColor other = control.pageIndicatorTintColor.value_or(UIColor::lightGrayColor());
  UIColor current = control.currentPageIndicatorTintColor.value_or(UIColor::darkGrayColor());
  for (int i = 0; i < pages; ++i, x += step) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y, dot / 2, 0, 2 * M_PI);
    setSourceColor(cr, i == control.currentPage() ? current : other, traits);
    cairo_fill(cr);
  }
}

/// A switch: a rounded track, filled with its on tint when on and a light grey when off, with a
/// white round thumb at the right end when on and at the left end when off. The switch keeps
/// its own size whatever its bounds, centred in them, as the platform's does.
void drawSwitch(cairo_t* cr, const UISwitch& toggle, const CGRect& bounds, const UITraitCollection& traits) {
  const CGSize size = toggle.intrinsicContentSize();
  const double x = bounds.minX() + (bounds.width() - size.width) / 2;
  const double y = bounds.minY() + (bounds.height() - size.height) / 2;
  const double radius = size.height / 2;
  const bool dark = traits.userInterfaceStyle == UIUserInterfaceStyle::Dark;
  const UIColor off = dark ? UIColor(57 / 255.0, 57 / 255.0, 61 / 255.0) : UIColor(233 / 255.0, 233 / 255.0, 234 / 255.0);
  const UIColor on = toggle.onTintColor.value_or(UIColor(52 / 255.0, 199 / 255.0, 89 / 255.0));
  setPath(cr, UIBezierPath::roundedRect({x, y, size.width, size.height}, radius));
  setSourceColor(cr, toggle.isOn() ? on : off, traits);
  cairo_fill(cr);
  constexpr double kInset = 2;
  const double thumb = radius - kInset;
  const double cx = toggle.isOn() ? x + size.width - radius : x + radius;
  cairo_new_path(cr);
  cairo_arc(cr, cx, y + radius, thumb, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  // A faint edge keeps the white thumb apart from a light track.
  cairo_set_source_rgba(cr, 0, 0, 0, 0.08);
  cairo_set_line_width(cr, 0.5);
  cairo_stroke(cr);
}

/// A text field: its edge, then its text (or its placeholder in grey) on one line, scrolled so
/// the caret stays in view, with the selection behind the text and the caret while editing.
void drawTextField(cairo_t* cr, const UITextField& field, const CGRect& bounds, const UITraitCollection& traits) {
  if (bounds.isEmpty()) return;
  const bool dark = traits.userInterfaceStyle == UIUserInterfaceStyle::Dark;
  switch (field.borderStyle) {
    case UITextBorderStyle::None: break;
    case UITextBorderStyle::RoundedRect:
      setPath(cr, UIBezierPath::roundedRect(bounds.insetBy(0.5, 0.5), 5));
      setSourceColor(cr, dark ? UIColor::white(0.11) : UIColor::whiteColor(), traits);
      cairo_fill_preserve(cr);
      setSourceColor(cr, dark ? UIColor::white(0.3) : UIColor::white(0.8), traits);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      break;
    case UITextBorderStyle::Line:
    case UITextBorderStyle::Bezel:
      setPath(cr, UIBezierPath::rect(bounds.insetBy(0.5, 0.5)));
      setSourceColor(cr, field.borderStyle == UITextBorderStyle::Line ? UIColor::labelColor() : UIColor::grayColor(),
                             traits);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      break;
  }
  // Bordered fields keep their text off the edge.
  const double inset = field.borderStyle == UITextBorderStyle::None ? 0 : 7;
  const CGRect inner = bounds.insetBy(inset, 0);
  if (inner.isEmpty()) return;
  const bool placeholder = field.text().empty();
  const bool editing = field.isEditing();
  auto lock = pangoLock();
  auto layout = makeTextLayout(placeholder ? field.placeholder : field.text(), field.font, 0);
  pango_layout_set_auto_dir(layout.get(), false);
  const UITextRange selection = placeholder ? UITextRange{} : field.selectedRange();
  auto xAt = [&](std::size_t index) {
    PangoRectangle pos;
    pango_layout_index_to_pos(layout.get(), static_cast<int>(std::min(index, field.text().size())), &pos);
    return static_cast<double>(pos.x) / PANGO_SCALE;
  };
  const double caret = xAt(selection.location + selection.length);
  constexpr double kCaretWidth = 2;
  // The text slides left when the caret would leave the field.
  const double scroll = std::max(0.0, caret + kCaretWidth - inner.width());
  const double lineHeight = std::max(field.font.pointSize * 1.2, layoutSize(layout.get(), 1).height);
  const double top = inner.minY() + (inner.height() - lineHeight) / 2;
  const double left = inner.minX() - scroll;
  cairo_save(cr);
  cairo_rectangle(cr, inner.minX(), inner.minY(), inner.width(), inner.height());
  cairo_clip(cr);
  const UIColor tint = field.tintColor();
  if (selection.length > 0) {
    const double from = xAt(selection.location), to = xAt(selection.end());
    cairo_rectangle(cr, left + std::min(from, to), top, std::fabs(to - from), lineHeight);
    setSourceColor(cr, tint, traits, 0.3);
    cairo_fill(cr);
  }
  if (placeholder) setSourceColor(cr, dark ? UIColor::white(0.92, 0.3) : UIColor(0.24, 0.24, 0.26, 0.3), traits);
  else setSourceColor(cr, field.textColor.value_or(UIColor::labelColor()), traits);
  const double layoutHeight = layoutSize(layout.get(), 1).height;
  cairo_move_to(cr, left, top + (lineHeight - layoutHeight) / 2);
  pango_cairo_show_layout(cr, layout.get());
  if (editing && selection.length == 0) {
    cairo_rectangle(cr, left + (placeholder ? 0 : caret), top, kCaretWidth, lineHeight);
    setSourceColor(cr, tint, traits);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

/// A spinner's spokes, darkest at the top and fading round the circle. The turning comes from
/// the rotation animation the spinner runs on its layer.
void drawSpinner(cairo_t* cr, const UIActivityIndicatorView& spinner, const CGRect& bounds,
                 const UITraitCollection& traits) {
  constexpr int kSpokes = 8;
  const CGSize size = spinner.intrinsicContentSize();
  const double radius = std::min({size.width, size.height, bounds.width(), bounds.height()}) / 2;
  if (radius <= 0) return;
  const bool light = spinner.style == UIActivityIndicatorViewStyle::White ||
                     spinner.style == UIActivityIndicatorViewStyle::WhiteLarge;
  const UIColor defaultColor = light || traits.userInterfaceStyle == UIUserInterfaceStyle::Dark ? UIColor::white(0.92)
                                                                                                : UIColor::white(0.45);
  const UIColor color = spinner.color.value_or(defaultColor);
  const double cx = bounds.minX() + bounds.width() / 2, cy = bounds.minY() + bounds.height() / 2;
  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, radius * 0.22);
  for (int i = 0; i < kSpokes; ++i) {
    // Spoke 0 leads; the ones behind it fade, so the turning reads as motion.
    const double angle = -M_PI / 2 - i * 2 * M_PI / kSpokes;
    const double c = std::cos(angle), sn = std::sin(angle);
    cairo_new_path(cr);
    cairo_move_to(cr, cx + c * radius * 0.5, cy + sn * radius * 0.5);
    cairo_line_to(cr, cx + c * radius * 0.9, cy + sn * radius * 0.9);
    setSourceColor(cr, color, traits, 1.0 - 0.8 * i / kSpokes);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

/// Where an image of `image` points goes in `bounds` for the view's content mode.
CGRect imageRect(CGSize image, const CGRect& bounds, UIViewContentMode mode) {
  double bw = bounds.width(), bh = bounds.height(), iw = image.width, ih = image.height;
  if (iw <= 0 || ih <= 0) return {};
  double x = bounds.minX(), y = bounds.minY();
  switch (mode) {
    case UIViewContentMode::ScaleToFill:
    case UIViewContentMode::Redraw: return bounds;
    case UIViewContentMode::ScaleAspectFit:
    case UIViewContentMode::ScaleAspectFill: {
      double s = mode == UIViewContentMode::ScaleAspectFit ? std::min(bw / iw, bh / ih) : std::max(bw / iw, bh / ih);
      return {x + (bw - iw * s) / 2, y + (bh - ih * s) / 2, iw * s, ih * s};
    }
    default: break;
  }
  double left = x, midX = x + (bw - iw) / 2, right = x + bw - iw;
  double top = y, midY = y + (bh - ih) / 2, bottom = y + bh - ih;
  switch (mode) {
    case UIViewContentMode::Top: return {midX, top, iw, ih};
    case UIViewContentMode::Bottom: return {midX, bottom, iw, ih};
    case UIViewContentMode::Left: return {left, midY, iw, ih};
    case UIViewContentMode::Right: return {right, midY, iw, ih};
    case UIViewContentMode::TopLeft: return {left, top, iw, ih};
    case UIViewContentMode::TopRight: return {right, top, iw, ih};
    case UIViewContentMode::BottomLeft: return {left, bottom, iw, ih};
    case UIViewContentMode::BottomRight: return {right, bottom, iw, ih};
    default: return {midX, midY, iw, ih};
  }
}

}  // namespace uikit::detail
