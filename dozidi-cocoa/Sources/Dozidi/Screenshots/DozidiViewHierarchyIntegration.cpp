/*
 * Attaches the view-hierarchy texts to events as plain-text files and, when registered, gives the
 * crash recorder a C callback that saves them. eventAttachments fetches the texts through the
 * container, moving to the main thread when needed, and wraps each one in one attachment per
 * window. Registering prepares the crash-time copy of the view-hierarchy object before it installs
 * the callback, and passing false installs null.
 */
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiViewHierarchyIntegration.h"

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiViewHierarchy.h"
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrashC.h"

void dozidi_saveViewHierarchyCallback(const char* path) {
  dozidi_saveCrashTimeAttachment<DozidiViewHierarchy, &DozidiViewHierarchy::saveViewHierarchy>(path, "view hierarchy");
}

std::vector<std::shared_ptr<DozidiAttachment>> DozidiViewHierarchyIntegration::eventAttachments() {
  std::vector<std::shared_ptr<DozidiAttachment>> result;
  const auto descriptions = DozidiDependencyContainer::sharedInstance()->viewHierarchy()->fetchViewHierarchy();
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    // Each text is copied into Data. Windows keep their list order, so three windows give
    // "view-hierarchy-0.txt" to "view-hierarchy-2.txt".
    result.push_back(DozidiAttachment::initWithData(foundation::Data(descriptions[i]), dozidi_viewHierarchyFileName(i),
                                                    "text/plain"));
  }
  return result;
}

void DozidiViewHierarchyIntegration::registerCrashTimeCallback(bool registered) {
  if (registered) {
    DozidiCrashTimeObject<DozidiViewHierarchy>::shared().prepare(DozidiDependencyContainer::sharedInstance()->viewHierarchy());
  }
  // Passing null stops the crash recorder from writing view hierarchies.
  dozidicrash_setSaveViewHierarchy(registered ? dozidi_saveViewHierarchyCallback : nullptr);
}
