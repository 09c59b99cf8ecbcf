// A content-blocker plug-in for the extension host's crash tests. FENDREL_TEST_PLUGIN_CRASH says
// what its request does: "1" reads through a null pointer, as a faulty rule compiler would; a
// kind of CrashKinds.h ("abort", "null", "wild", "assert") crashes that way; "wait" opens the
// FIFO FENDREL_TEST_CRASH_FIFO and waits there until the test ends the host from outside;
// anything else cancels the request, so that the host answers and ends normally.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/tests/CrashKinds.h"
#include "platform/browser/ExtensionContext.h"

namespace {

// Not inlined: the crashed thread's innermost frame is this function, below the entry point.
__attribute__((noinline)) int readThroughNull(volatile int* pointer) { return *pointer; }

// Opens the FIFO (which lets the test's open for writing return) and reads it until the test
// signals the process: the test writes nothing.
void waitForTheTest() {
  const char* fifo = std::getenv("FENDREL_TEST_CRASH_FIFO");
  if (fifo == nullptr) return;
  int fd = -1;
  while ((fd = ::open(fifo, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  for (char byte; fd >= 0;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void BrowserExtensionBeginRequest(
    browser::ExtensionContext* context) {
  const char* crash = std::getenv("FENDREL_TEST_PLUGIN_CRASH");
  const std::string kind = crash != nullptr ? crash : "";
  if (kind == "1") {
    volatile int* nowhere = nullptr;
    context->cancelRequest(foundation::Error::withDescription("CrashingPlugIn", readThroughNull(nowhere), "unreachable"));
    return;
  }
  if (kind == "wait") waitForTheTest();
  if (!kind.empty()) fendrel::test_support::crashAs(kind.c_str());
  context->cancelRequest(foundation::Error::withDescription("CrashingPlugIn", 1, "no rules today"));
}
