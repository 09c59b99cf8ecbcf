#pragma once
#include <cairo.h>

#include "platform/uikit/Geometry.h"
#include "platform/uikit/TraitCollection.h"
#include "platform/uikit/ImageView.h"

// The renderer's drawing of what views draw themselves: labels' text, page dots, switches, text
// fields and spinners, each into the view's bounds coordinates. Main thread only, like the tree.

namespace uikit {
class UILabel;
class UIPageControl;
class UISwitch;
class UITextField;
class UIActivityIndicatorView;
}  // namespace uikit

namespace uikit::detail {

/// A label's text in its colour, placed by its alignment, vertically centred, and cut to the
/// lines its limit and its bounds allow.
void drawLabel(cairo_t* cr, const UILabel& label, const CGRect& bounds);
/// A page control's dots: one per page in a centred row, the current page's in its own colour.
void drawPageDots(cairo_t* cr, const UIPageControl& control, const CGRect& bounds, const UITraitCollection& traits);
/// A switch: its track and thumb, at the switch's own size centred in `bounds`.
void drawSwitch(cairo_t* cr, const UISwitch& toggle, const CGRect& bounds, const UITraitCollection& traits);
/// A text field: its edge, its text or placeholder, the selection and the caret while editing.
void drawTextField(cairo_t* cr, const UITextField& field, const CGRect& bounds, const UITraitCollection& traits);
/// A spinner's spokes, darkest at the top and fading round the circle.
void drawSpinner(cairo_t* cr, const UIActivityIndicatorView& spinner, const CGRect& bounds,
                 const UITraitCollection& traits);
/// Where an image of `image` points goes in `bounds` for the view's content mode.
CGRect imageRect(CGSize image, const CGRect& bounds, UIViewContentMode mode);

}  // namespace uikit::detail
