#include "platform/foundation/PowerSupplyEvents.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/dispatch/Thread.h"
#include "platform/foundation/RetryOnInterrupt.h"

namespace foundation {
namespace {

// The multicast group on which the kernel itself sends its device events (the device manager
// sends its own on another).
constexpr unsigned kKernelEventGroup = 1;
// Larger than any device event the kernel sends (its environment buffer is 2 KiB).
constexpr std::size_t kMaxEventSize = 8192;

// The kernel's device-event socket, bound to its events; -1 when it cannot be had.
int openKernelEvents() {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelEventGroup;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool PowerSupplyEvents::isPowerSupplyEvent(std::string_view message) {
  // The first field is "ACTION@DEVPATH"; the subsystem is one of the "KEY=VALUE" fields after it.
  std::size_t at = message.find('\0');
  while (at != std::string_view::npos && at + 1 < message.size()) {
    const std::size_t start = at + 1;
    at = message.find('\0', start);
    if (message.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start) ==
        "SUBSYSTEM=power_supply") {
      return true;
    }
  }
  return false;
}

int PowerSupplyEvents::readEvents(int socket, const std::function<void()>& changed) {
  char buffer[kMaxEventSize];
  for (;;) {
    sockaddr_storage sender{};
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t length = foundation::retryOnInterrupt([&] { return ::recvmsg(socket, &message, 0); });
    if (length < 0 && errno == ENOBUFS) {
      // Events came faster than they were read and some were dropped: any may have been one.
      changed();
      continue;
    }
    if (length < 0) return errno;
    if (length == 0) return 0;
    // Any process may send to a netlink socket: only the kernel's own messages (sender 0) count.
    if (message.msg_namelen >= sizeof(sockaddr_nl) && sender.ss_family == AF_NETLINK &&
        reinterpret_cast<const sockaddr_nl*>(&sender)->nl_pid != 0) {
      continue;
    }
    if ((message.msg_flags & MSG_TRUNC) != 0) continue;
    if (isPowerSupplyEvent(std::string_view(buffer, static_cast<std::size_t>(length)))) changed();
  }
}

void PowerSupplyEvents::listenOn(int socket, std::function<void()> changed,
                                 std::function<void(const std::string& why)> stopped) {
  dispatch::startThread("power-supply-events", [socket, changed = std::move(changed), stopped = std::move(stopped)] {
    const int error = readEvents(socket, changed);
    ::close(socket);
    if (stopped) stopped(error != 0 ? std::string("cannot receive: ") + std::strerror(error) : "the socket closed");
  }).detach();
}

bool PowerSupplyEvents::listen(std::function<void()> changed, std::function<void(const std::string& why)> stopped) {
  static std::once_flag once;
  static std::atomic<bool> listening{false};
  std::call_once(once, [&] {
    const int socket = openKernelEvents();
    if (socket < 0) return;
    listening = true;
    listenOn(socket, std::move(changed), [stopped = std::move(stopped)](const std::string& why) {
      listening = false;
      if (stopped) stopped(why);
    });
  });
  return listening;
}

}  // namespace foundation
