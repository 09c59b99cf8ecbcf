// Loaded into one of our programs by a crash test (LD_PRELOAD): with FENDREL_TEST_CRASH naming a
// kind of CrashKinds.h and FENDREL_TEST_CRASH_FIFO a FIFO, a thread of its own waits until the
// test opens the FIFO for writing, then crashes the program that way. The variables and the
// preload are taken out of the environment at once, so that the program's own children (the
// browser's compiler, the extension host) run without them.

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/tests/CrashKinds.h"

namespace {

char gKind[32];
char gFifo[4096];

void* waitForTheTest(void*) {
  while (::open(gFifo, O_RDONLY | O_CLOEXEC) < 0 && errno == EINTR) {
  }
  fendrel::test_support::crashAs(gKind);
  return nullptr;
}

__attribute__((constructor)) void armCrashTrigger() {
  const char* kind = std::getenv("FENDREL_TEST_CRASH");
  const char* fifo = std::getenv("FENDREL_TEST_CRASH_FIFO");
  if (kind == nullptr || fifo == nullptr || std::strlen(kind) >= sizeof gKind || std::strlen(fifo) >= sizeof gFifo) return;
  std::strcpy(gKind, kind);
  std::strcpy(gFifo, fifo);
  ::unsetenv("FENDREL_TEST_CRASH");
  ::unsetenv("FENDREL_TEST_CRASH_FIFO");
  ::unsetenv("LD_PRELOAD");
  pthread_t thread;
  if (pthread_create(&thread, nullptr, waitForTheTest, nullptr) == 0) pthread_detach(thread);
}

}  // namespace
