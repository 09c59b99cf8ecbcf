/*
 * Sends each log line to a replaceable sink, or to standard error when none is set; setSink swaps
 * the sink under a mutex and returns the old one.
 */
#include "platform/uikit/Log.h"

#include <unistd.h>

#include <mutex>

#include "platform/foundation/Console.h"
#include "platform/foundation/NeverDestroyed.h"

namespace uikit {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
UIKitLog::Sink& sink() {
  static foundation::NeverDestroyed<UIKitLog::Sink> s;
  return *s;
}

}  // namespace

void UIKitLog::write(const std::string& line) {
  Sink current;
  {
    std::lock_guard lock(sinkMutex());
    current = sink();
  }
  // Called on a copy, outside the lock, so a sink that logs or swaps sinks does not block on the
  // mutex.
  if (current) current(line);
  else (void)foundation::Console::writeLine(STDERR_FILENO, line);
}

UIKitLog::Sink UIKitLog::setSink(Sink s) {
  std::lock_guard lock(sinkMutex());
  auto previous = std::move(sink());
  sink() = std::move(s);
  return previous;
}

}  // namespace uikit
