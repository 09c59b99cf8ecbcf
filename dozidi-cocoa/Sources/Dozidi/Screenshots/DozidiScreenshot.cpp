/*
 * Produces PNG screenshots of the application's windows in three ways: drawn on the calling
 * thread, drawn on the main thread for an event, or written to a folder while a crash is recorded.
 * All three go through screenshotsOf, which walks the application wrapper's windows.
 * appScreenshots moves the drawing to the main queue and gives up after
 * kDozidiMainThreadCaptureBound, while saveScreenShots never waits for the main thread.
 */
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiScreenshot.h"

#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiMainThreadCapture.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiUIApplication.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/Window.h"

namespace {

// A screenshot shows the window as laid out in points, as an image context of the window's size
// does: one pixel per point keeps the files small enough to travel with every error event.
constexpr double kScreenshotScale = 1.0;

}  // namespace

// Numbering from 2 makes the suffix a one-based position, so index 1 gives "screenshot-2.png".
std::string dozidi_screenshotFileName(std::size_t index) {
  if (index == 0) return "screenshot.png";
  return "screenshot-" + std::to_string(index + 1) + ".png";
}

std::shared_ptr<DozidiScreenshot> DozidiScreenshot::create(std::shared_ptr<DozidiUIApplication> application) {
  return std::shared_ptr<DozidiScreenshot>(new DozidiScreenshot(std::move(application)));
}

DozidiScreenshot::~DozidiScreenshot() = default;

namespace {

// A window that fails to draw or to encode as PNG is skipped, so the position of an image in the
// result need not match the window's position.
std::vector<foundation::Data> screenshotsOf(const DozidiUIApplication& application) {
  std::vector<foundation::Data> result;
  for (const auto& window : application.windows()) {
    auto image = uikit::Renderer::renderView(*window, kScreenshotScale);
    if (!image) {
      DOZIDI_LOG_DEBUG("Cannot draw the window for a screenshot: " + image.error().localizedDescription());
      continue;
    }
    auto png = uikit::UIImagePNGRepresentation(**image);
    if (png) result.push_back(std::move(*png));
  }
  return result;
}

}  // namespace

std::vector<foundation::Data> DozidiScreenshot::takeScreenshots() const { return screenshotsOf(*application_); }

std::vector<foundation::Data> DozidiScreenshot::appScreenshots() const {
  // On the main thread the dispatched work could only run after the wait returned, so the wait
  // would just time out.
  if (dispatch::isMainThread()) return takeScreenshots();
  auto screenshots = dozidi_onMainThreadWithin<std::vector<foundation::Data>>(
      kDozidiMainThreadCaptureBound, [application = application_] { return screenshotsOf(*application); });
  if (!screenshots) {
    DOZIDI_LOG_WARN("The main thread did not answer in time; the event goes without screenshots.");
    return {};
  }
  return std::move(*screenshots);
}

void DozidiScreenshot::saveScreenShots(const std::string& folder) const {
  const auto screenshots = takeScreenshots();
  for (std::size_t i = 0; i < screenshots.size(); ++i) {
    const std::string path = folder + "/" + dozidi_screenshotFileName(i);
    // No flush: the kernel keeps the written pages when the process dies.
    auto written = foundation::FileManager::defaultManager().writeFileAtomically(path, screenshots[i].bytes(),
                                                                                   foundation::FlushToDisk::No);
    // A failed write only loses that file; the loop goes on with the next screenshot.
    if (!written) DOZIDI_LOG_ERROR("Cannot write the screenshot: " + written.error().localizedDescription());
  }
}
