#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiViewHierarchyIntegration.h"

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiViewHierarchy.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiCrashTimeCapture.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashC.h"

namespace {

void saveViewHierarchyInFolder(const char* folder) {
  auto* viewHierarchy = DozidiCrashTimeObject<DozidiViewHierarchy>::shared().get();
  if (viewHierarchy != nullptr) viewHierarchy->saveViewHierarchy(folder);
}

}  // namespace

// Drawing needs locks that a thread stopped by the crash may hold: it runs in a copy of the
// process, for a bounded time, and the attachments folder says when it was left out.
void dozidi_saveViewHierarchyCallback(const char* path) {
  if (DozidiCrashTimeObject<DozidiViewHierarchy>::shared().get() == nullptr || path == nullptr) return;
  const auto result = dozidi_runCrashTimeCapture(saveViewHierarchyInFolder, path, kDozidiCrashTimeCaptureBound);
  dozidi_noteAttachmentLeftOut(path, "view hierarchy", result);
}

std::vector<std::shared_ptr<DozidiAttachment>> DozidiViewHierarchyIntegration::eventAttachments() {
  std::vector<std::shared_ptr<DozidiAttachment>> result;
  const auto descriptions = DozidiDependencyContainer::sharedInstance()->viewHierarchy()->fetchViewHierarchy();
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    result.push_back(DozidiAttachment::initWithData(foundation::Data(descriptions[i]), dozidi_viewHierarchyFileName(i),
                                                    "text/plain"));
  }
  return result;
}

void DozidiViewHierarchyIntegration::registerCrashTimeCallback(bool registered) {
  if (registered) {
    DozidiCrashTimeObject<DozidiViewHierarchy>::shared().prepare(DozidiDependencyContainer::sharedInstance()->viewHierarchy());
  }
  dozidicrash_setSaveViewHierarchy(registered ? dozidi_saveViewHierarchyCallback : nullptr);
}
