/*
 * Decodes image data into thumbnails bounded by a pixel size, off the main thread, and pins views
 * to containers with layout constraints. downsample reads the main screen's scale on the calling
 * thread and turns the point size into a pixel bound. It then decodes and shrinks the image on the
 * common queue and hands the result to the completion on the main queue. The add and insert
 * helpers first place the view in the container's hierarchy and then pin all four of its edges to
 * the container.
 */
#include "TovelCommon/ImageUtilities.h"

#include <algorithm>
#include <cmath>

#include "TovelCommon/CommonQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/render/ImageDecoding.h"
#include "platform/uikit/render/ImageRenderer.h"
#include "platform/uikit/View.h"

namespace tovel {

// The longer side in pixels: a 100×60 point size at scale 2 gives 200.
double thumbnailMaxPixelSize(uikit::CGSize size, double scale) {
  return std::max(size.width, size.height) * scale;
}

std::shared_ptr<uikit::UIImage> decodeThumbnail(const foundation::Data& data, double maxPixelSize) {
  // The negated comparison refuses zero, negative and NaN bounds alike.
  if (!(maxPixelSize > 0)) return nullptr;
  auto decoded = uikit::decodeImage(data.view(), 1.0);
  if (!decoded) return nullptr;
  std::shared_ptr<uikit::UIImage> image = std::move(*decoded);
  const uikit::CGSize pixels = image->size();
  const double longer = std::max(pixels.width, pixels.height);
  // An image already within the bound is returned as decoded and is never enlarged.
  if (longer <= maxPixelSize) return image;
  const double factor = maxPixelSize / longer;
  // Both sides scale by one factor, are rounded, and keep at least one pixel: 4000×30 with a bound
  // of 100 gives factor 0.025 and a 100×1 target.
  const uikit::CGSize target{std::max(1.0, std::round(pixels.width * factor)),
                             std::max(1.0, std::round(pixels.height * factor))};
  // Renders at scale 1, so the target's points are its pixels.
  return uikit::UIGraphicsImageRenderer(target, 1.0).image([&](uikit::UIGraphicsImageRendererContext& context) {
    context.drawImage(*image, {{0, 0}, target});
  });
}

void downsample(foundation::Data data, uikit::CGSize size,
                std::function<void(std::shared_ptr<uikit::UIImage>)> completion) {
  const double maxPixelSize = thumbnailMaxPixelSize(size, uikit::UIScreen::main().scale());
  commonQueue()->async([data = std::move(data), maxPixelSize, completion = std::move(completion)] {
    auto image = decodeThumbnail(data, maxPixelSize);
    // A failed decode or a missing completion ends here, so the completion is not called at all in
    // that case.
    if (!image || !completion) return;
    dispatch::DispatchQueue::main()->async([image = std::move(image), completion] { completion(image); });
  });
}

void pin(uikit::UIView& view, uikit::UIView& other, const uikit::UIEdgeInsets& insets) {
  view.setTranslatesAutoresizingMaskIntoConstraints(false);
  view.leadingAnchor().constraintEqualTo(other.leadingAnchor(), insets.left)->setActive(true);
  // Trailing and bottom constants are negated so that a positive inset moves the view's edge
  // inward from the container's edge.
  view.trailingAnchor().constraintEqualTo(other.trailingAnchor(), -insets.right)->setActive(true);
  view.topAnchor().constraintEqualTo(other.topAnchor(), insets.top)->setActive(true);
  view.bottomAnchor().constraintEqualTo(other.bottomAnchor(), -insets.bottom)->setActive(true);
}

void add(const std::shared_ptr<uikit::UIView>& view, uikit::UIView& container, const uikit::UIEdgeInsets& insets) {
  container.addSubview(view);
  pin(*view, container, insets);
}

void insertAbove(const std::shared_ptr<uikit::UIView>& view, uikit::UIView& container, const uikit::UIView& sibling,
                 const uikit::UIEdgeInsets& insets) {
  container.insertSubviewAbove(view, &sibling);
  pin(*view, container, insets);
}

void insertBelow(const std::shared_ptr<uikit::UIView>& view, uikit::UIView& container, const uikit::UIView& sibling,
                 const uikit::UIEdgeInsets& insets) {
  container.insertSubviewBelow(view, &sibling);
  pin(*view, container, insets);
}

}  // namespace tovel
