#pragma once
// What the renderer's tests share: reading a pixel back, comparing colours with a tolerance, a
// coloured box, and the fixture that runs on a manual clock with the main queue drained.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/View.h"
#include "testing/ScopedManualClock.h"

namespace uikit::renderer_testing {

/// An unpremultiplied colour in 0…255.
struct RGBA {
  int r, g, b, a;
};

inline RGBA pixelAt(const UIImage& image, int x, int y) {
  std::uint32_t p = image.cgImage()->pixel(x, y);
  int a = p >> 24;
  auto un = [a](std::uint32_t c) { return a == 0 ? 0 : static_cast<int>((c * 255 + a / 2) / a); };
  return {un(p >> 16 & 255), un(p >> 8 & 255), un(p & 255), a};
}

inline ::testing::AssertionResult near(RGBA got, RGBA want, int tolerance = 8) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                       << "), want (" << want.r << ", " << want.g << ", " << want.b << ", "
                                       << want.a << ")";
}

inline constexpr RGBA kWhite{255, 255, 255, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255};

inline std::shared_ptr<UIView> box(CGRect frame, UIColor color) {
  auto v = UIView::create(frame);
  v->setBackgroundColor(color);
  return v;
}

class RendererTests : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::drainMainQueue(); }
  testing_support::ScopedManualClock clock_;
};

struct Probe {
  CGPoint point;
  RGBA color;
};

}  // namespace uikit::renderer_testing
