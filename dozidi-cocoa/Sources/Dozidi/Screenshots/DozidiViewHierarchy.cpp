/*
 * Builds one text description of the view tree for each window of the application wrapper, and
 * either returns the texts or writes them to files. On the main thread, or when moving is
 * prevented, the texts are built right away on the calling thread. Otherwise the work goes to the
 * main queue, bounded by kDozidiMainThreadCaptureBound, and a timeout yields no texts and a
 * warning. saveViewHierarchy always reads on the calling thread, then writes each text to its own
 * file.
 */
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiViewHierarchy.h"

#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiMainThreadCapture.h"
#include "dozidi-cocoa/Sources/Dozidi/Screenshots/UIViewDozidi.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiUIApplication.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/Window.h"

namespace {

std::vector<std::string> describeWindows(const DozidiUIApplication& application) {
  std::vector<std::string> result;
  for (const auto& window : application.windows()) {
    result.push_back(dozidi_recursiveViewHierarchyDescription(*window));
  }
  return result;
}

}  // namespace

std::string dozidi_viewHierarchyFileName(std::size_t index) {
  // Numbering starts at 0 with no gap, so index 2 gives "view-hierarchy-2.txt". Screenshots
  // differ: their second file is "screenshot-2.png".
  return "view-hierarchy-" + std::to_string(index) + ".txt";
}

std::shared_ptr<DozidiViewHierarchy> DozidiViewHierarchy::create(std::shared_ptr<DozidiUIApplication> application) {
  return std::shared_ptr<DozidiViewHierarchy>(new DozidiViewHierarchy(std::move(application)));
}

DozidiViewHierarchy::~DozidiViewHierarchy() = default;

std::vector<std::string> DozidiViewHierarchy::fetchViewHierarchy() const {
  return fetchViewHierarchyPreventMoveToMainThread(false);
}

std::vector<std::string> DozidiViewHierarchy::fetchViewHierarchyPreventMoveToMainThread(
    bool preventMoveToMainThread) const {
  // Reading on the calling thread here also covers the crash-time path, where the main thread may
  // be stopped and waiting on it could only time out.
  if (preventMoveToMainThread || dispatch::isMainThread()) return describeWindows(*application_);
  auto descriptions = dozidi_onMainThreadWithin<std::vector<std::string>>(
      kDozidiMainThreadCaptureBound, [application = application_] { return describeWindows(*application); });
  if (!descriptions) {
    DOZIDI_LOG_WARN("The main thread did not answer in time; the event goes without the view hierarchy.");
    return {};
  }
  return std::move(*descriptions);
}

void DozidiViewHierarchy::saveViewHierarchy(const std::string& folder) const {
  // Passing true means this never waits on the main queue, which may not run while a crash is
  // recorded.
  const auto descriptions = fetchViewHierarchyPreventMoveToMainThread(true);
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const std::string path = folder + "/" + dozidi_viewHierarchyFileName(i);
    // No flush: the kernel keeps the written pages when the process dies.
    auto written = foundation::FileManager::defaultManager().writeFileAtomically(path, descriptions[i],
                                                                                   foundation::FlushToDisk::No);
    // A failed write is logged, and the loop goes on to the next index, so the later files are
    // still written.
    if (!written) DOZIDI_LOG_ERROR("Cannot write the view hierarchy: " + written.error().localizedDescription());
  }
}
