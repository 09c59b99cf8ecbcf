/*
 * Attaches pictures of the application's windows to events and lets the crash recorder write them
 * to a folder at crash time. eventAttachments turns each PNG from the container's screenshot
 * object into one attachment, named by its index. registerCrashTimeCallback prepares the
 * crash-time copy of that object before it installs the C callback, and passing false installs
 * null instead.
 */
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiScreenshotIntegration.h"

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiScreenshot.h"
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrashC.h"

void dozidi_saveScreenShotsCallback(const char* path) {
  dozidi_saveCrashTimeAttachment<DozidiScreenshot, &DozidiScreenshot::saveScreenShots>(path, "screenshot");
}

std::vector<std::shared_ptr<DozidiAttachment>> DozidiScreenshotIntegration::eventAttachments() {
  std::vector<std::shared_ptr<DozidiAttachment>> result;
  auto screenshots = DozidiDependencyContainer::sharedInstance()->screenshot()->appScreenshots();
  for (std::size_t i = 0; i < screenshots.size(); ++i) {
    // The data is moved out of the local copy. Index 0 gives "screenshot.png" and index 1 gives
    // "screenshot-2.png", which are the names the tests expect.
    result.push_back(DozidiAttachment::initWithData(std::move(screenshots[i]), dozidi_screenshotFileName(i), "image/png"));
  }
  return result;
}

void DozidiScreenshotIntegration::registerCrashTimeCallback(bool registered) {
  if (registered) {
    // Preparing comes before the callback is set, so a crash right after registration finds the
    // object already chosen and never has to reach the container.
    DozidiCrashTimeObject<DozidiScreenshot>::shared().prepare(DozidiDependencyContainer::sharedInstance()->screenshot());
  }
  dozidicrash_setSaveScreenshots(registered ? dozidi_saveScreenShotsCallback : nullptr);
}
