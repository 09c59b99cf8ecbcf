#include "platform/foundation/detail/FolderEvents.h"

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/foundation/RetryOnInterrupt.h"

namespace foundation::detail {

bool waitForEntryEvent(int inotify, const std::string& name) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t length = retryOnInterrupt([&] { return ::read(inotify, buffer, sizeof buffer); });
    if (length <= 0) return false;
    bool touched = false;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name) touched = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (touched) return true;
  }
}

}  // namespace foundation::detail
