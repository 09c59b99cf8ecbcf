#pragma once
// The system time zone's changes while the program runs.

#include <string>

namespace foundation {

/// The notification posted on the main queue after the system's time zone changed.
inline constexpr const char* NSSystemTimeZoneDidChangeNotification = "NSSystemTimeZoneDidChangeNotification";

/// Watches "/etc/localtime", the file the process's local time comes from while TZ is unset (a
/// TZ that is set fixes the zone for the life of the process: the C library never reads its file
/// again, so nothing is watched). The file's folder is watched, as the file is replaced rather
/// than written. After a change the zone is read again (tzset), and when its offset from GMT or
/// its name changed, NSSystemTimeZoneDidChangeNotification is posted on the main queue. A thread
/// of its own waits for the changes.
class SystemTimeZoneWatch {
 public:
  /// What tells one zone from another for the app: its offset from GMT now, and its name.
  struct Zone {
    long offset = 0;
    std::string name;
    bool operator==(const Zone&) const = default;
  };
  /// The process's zone, read again from the system.
  static Zone currentZone();

  /// Starts the watch of the system's zone, once per process; later calls do nothing. False when
  /// TZ is set or the watch cannot be set up.
  static bool start();
};

}  // namespace foundation
