#include "platform/foundation/SystemTimeZoneWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/detail/FolderEvents.h"

namespace foundation {
namespace {

void watchZoneFile(int inotify, int watch, std::string name, std::function<SystemTimeZoneWatch::Zone()> readZone,
           SystemTimeZoneWatch::Zone known) {
  for (;;) {
    // Lost events may have hidden a change: the zone is read again. A folder gone ends the watch.
    const auto event = detail::waitForFolderEvent(inotify, watch, name);
    if (event != detail::FolderEvent::EntryChanged && event != detail::FolderEvent::EventsLost) return;
    // A package update replaces the file and touches it more than once: only a real change counts.
    const auto now = readZone();
    if (now == known) continue;
    known = now;
    dispatch::DispatchQueue::main()->async(
        [] { NotificationCenter::defaultCenter().post(NSSystemTimeZoneDidChangeNotification); });
  }
}

/// Watches `file` and tells a change by `readZone`. False when the watch cannot be set up.
bool startZoneFileWatch(const std::string& file, std::function<SystemTimeZoneWatch::Zone()> readZone) {
  const std::filesystem::path path = file;
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  if (inotify < 0) return false;
  const int watch = ::inotify_add_watch(inotify, path.parent_path().c_str(),
                                        IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_ATTRIB);
  if (watch < 0) {
    ::close(inotify);
    return false;
  }
  // The zone as it is when the watch begins: a change right after the start is still one.
  auto known = readZone();
  dispatch::startThread("time-zone-watch", [inotify, watch, name = path.filename().string(),
                                             readZone = std::move(readZone), known = std::move(known)] {
    watchZoneFile(inotify, watch, name, readZone, known);
  })
      .detach();
  return true;
}

}  // namespace

SystemTimeZoneWatch::Zone SystemTimeZoneWatch::currentZone() {
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return {};
  return {local.tm_gmtoff, local.tm_zone ? local.tm_zone : ""};
}

bool SystemTimeZoneWatch::start() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    if (std::getenv("TZ") == nullptr) started = startZoneFileWatch("/etc/localtime", currentZone);
  });
  return started;
}

// Declared for tests in tests/SystemTimeZoneWatchTesting.h.
bool startWatchingZoneFileForTesting(const std::string& file, std::function<SystemTimeZoneWatch::Zone()> readZone);

bool startWatchingZoneFileForTesting(const std::string& file, std::function<SystemTimeZoneWatch::Zone()> readZone) {
  return startZoneFileWatch(file, std::move(readZone));
}

}  // namespace foundation
