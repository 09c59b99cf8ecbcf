#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/uikit/Geometry.h"

namespace uikit {

class CALayer;
class UIView;

/// Tells which parts of a screen of windows changed between two frames, so that a frame redraws
/// only those. Each look walks the windows' layer trees as they show at one media time and keeps,
/// for every layer that shows, where it lands on the screen and a fingerprint of everything that
/// decides its picture: its presentation geometry and appearance on the way to the screen, its
/// content (text, image, switch state, field text and caret, page dots, spinner and blur style),
/// its place among its siblings, its view's traits and setNeedsDisplay() marks. A layer whose
/// fingerprint or place changed, or that came or went, damages where it was and where it is;
/// damage under a blur spreads by the blur's reach. Running animations show up as changed values
/// from one frame to the next, so a turning spinner damages its own rectangle only. Main thread
/// only, like the trees.
class DamageTracker {
 public:
  /// Looks at `views` (windows, bottom first, each at its frame, as Renderer::drawScreen draws
  /// them) at media time `time`, after their layout, and returns the screen rectangles, in
  /// points, whose picture differs from the previous look. The first look, and the first after
  /// reset(), reports nothing: the caller draws the whole screen then.
  std::vector<CGRect> update(const std::vector<std::shared_ptr<UIView>>& views, double time);
  /// Forgets the previous look.
  void reset();
  /// Whether there was a look to compare with.
  bool hasLook() const { return looked_; }

  /// What one layer showed at the last look.
  struct Record {
    CGRect rect;
    std::uint64_t fingerprint = 0;
    bool blur = false;
  };

 private:
  std::unordered_map<const CALayer*, Record> records_;
  bool looked_ = false;
};

}  // namespace uikit
