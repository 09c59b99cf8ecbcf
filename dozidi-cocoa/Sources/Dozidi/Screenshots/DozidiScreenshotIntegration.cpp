#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiScreenshotIntegration.h"

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiScreenshot.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiCrashTimeCapture.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashC.h"

namespace {

void saveScreenshotsInFolder(const char* folder) {
  auto* screenshot = DozidiCrashTimeObject<DozidiScreenshot>::shared().get();
  if (screenshot != nullptr) screenshot->saveScreenShots(folder);
}

}  // namespace

// Drawing needs locks that a thread stopped by the crash may hold: it runs in a copy of the
// process, for a bounded time, and the attachments folder says when it was left out.
void dozidi_saveScreenShotsCallback(const char* path) {
  if (DozidiCrashTimeObject<DozidiScreenshot>::shared().get() == nullptr || path == nullptr) return;
  const auto result = dozidi_runCrashTimeCapture(saveScreenshotsInFolder, path, kDozidiCrashTimeCaptureBound);
  dozidi_noteAttachmentLeftOut(path, "screenshot", result);
}

std::vector<std::shared_ptr<DozidiAttachment>> DozidiScreenshotIntegration::eventAttachments() {
  std::vector<std::shared_ptr<DozidiAttachment>> result;
  auto screenshots = DozidiDependencyContainer::sharedInstance()->screenshot()->appScreenshots();
  for (std::size_t i = 0; i < screenshots.size(); ++i) {
    result.push_back(DozidiAttachment::initWithData(std::move(screenshots[i]), dozidi_screenshotFileName(i), "image/png"));
  }
  return result;
}

void DozidiScreenshotIntegration::registerCrashTimeCallback(bool registered) {
  if (registered) {
    DozidiCrashTimeObject<DozidiScreenshot>::shared().prepare(DozidiDependencyContainer::sharedInstance()->screenshot());
  }
  dozidicrash_setSaveScreenshots(registered ? dozidi_saveScreenShotsCallback : nullptr);
}
