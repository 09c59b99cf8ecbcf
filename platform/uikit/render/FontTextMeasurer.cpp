/*
 * Measures text by laying it out through Pango while holding the shared Pango lock.
 */
#include "platform/uikit/render/FontTextMeasurer.h"

#include <limits>

#include "platform/uikit/render/detail/PangoText.h"

namespace uikit {

CGSize FontTextMeasurer::measure(std::string_view text, const UIFont& font, CGFloat maxWidth,
                                 int numberOfLines) const {
  if (text.empty()) return {0, 0};
  auto lock = detail::pangoLock();
  auto layout = detail::makeTextLayout(text, font, maxWidth);
  // No height cap applies, so only numberOfLines limits how many lines the size counts.
  int lines = detail::cutToLines(layout.get(), numberOfLines, std::numeric_limits<CGFloat>::infinity());
  return detail::layoutSize(layout.get(), lines);
}

}  // namespace uikit
