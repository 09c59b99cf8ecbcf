#pragma once
// The kernel's announcements of power-supply changes.

#include <functional>
#include <string>
#include <string_view>

namespace foundation {

/// The kernel announces each change of a power supply (a battery's charge or status, a charger
/// plugged in or out) as a device event on its netlink socket; listening for them spares a
/// program the polling of the supplies' files.
class PowerSupplyEvents {
 public:
  PowerSupplyEvents() = delete;

  /// Starts listening on a thread of its own, once per process; `changed` runs on that thread
  /// for each announcement. False when the kernel's device events cannot be had here (no netlink
  /// socket, or it was refused): the caller then looks at the supplies on a timer. Should the
  /// socket fail later, the listener calls `stopped` with why on its thread: the caller then
  /// looks at the supplies on a timer from there on. Later calls give the first call's answer
  /// while the listener runs, false once it has stopped, and do not replace its handlers.
  static bool listen(std::function<void()> changed, std::function<void(const std::string& why)> stopped);

  /// Listens on `socket` as listen() does on the kernel's: reads its events on a thread of its own
  /// until the socket fails or closes, then closes it and calls `stopped` with why it stopped.
  static void listenOn(int socket, std::function<void()> changed, std::function<void(const std::string& why)> stopped);

  /// Reads the device events that arrive on `socket` until it fails or closes, and calls
  /// `changed` for each one about a power supply. Messages a process rather than the kernel sent
  /// to a netlink socket are ignored. Returns the error the socket failed with, 0 when it closed.
  static int readEvents(int socket, const std::function<void()>& changed);

  /// Whether one device event ("ACTION@DEVPATH" then "KEY=VALUE" fields, each ended by a zero
  /// byte) is about a power supply.
  static bool isPowerSupplyEvent(std::string_view message);
};

}  // namespace foundation
