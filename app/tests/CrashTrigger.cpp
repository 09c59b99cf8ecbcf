// Loaded into one of our programs by a test (LD_PRELOAD), so that the shipped programs carry no
// switch of the tests' own. What it does is chosen by the environment, which it reads once at load
// and then clears, with the preload, so that the program's own children (the browser's compiler,
// the extension host) run without it:
// - FENDREL_TEST_CRASH naming a kind of CrashKinds.h and FENDREL_TEST_CRASH_FIFO a FIFO: a thread
//   of its own waits until the test opens the FIFO for writing, then crashes the program that way;
//   with FENDREL_TEST_CRASH_FILE_LIMIT=N, no file may grow past N bytes from just before the crash
//   on, as on a disk that is full (writes beyond fail with EFBIG);
// - FENDREL_TEST_HANG_ON_SIGUSR1=1: each SIGUSR1 blocks the program's main thread for 2.5 seconds,
//   in fendrel_test_block_main_thread, for the app-hang check;
// - FENDREL_TEST_ATTACHMENTS=1: the crash reporter starts with screenshots and view hierarchies
//   on, so that errors and crashes carry them.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "app/tests/CrashKinds.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/RetryOnInterrupt.h"

namespace {

char gKind[32];
char gFifo[4096];
/// The file-size limit set just before the crash; negative for none.
long long gFileLimit = -1;
bool gAttachments = false;
sem_t gHangRequests;

bool switchedOn(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

void* waitForTheTest(void*) noexcept {
  while (::open(gFifo, O_RDONLY | O_CLOEXEC) < 0 && errno == EINTR) {
  }
  if (gFileLimit >= 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(gFileLimit), static_cast<rlim_t>(gFileLimit)};
    (void)::setrlimit(RLIMIT_FSIZE, &limit);
  }
  fendrel::test_support::crashAs(gKind);
  return nullptr;
}

bool armCrash() {
  const char* kind = std::getenv("FENDREL_TEST_CRASH");
  const char* fifo = std::getenv("FENDREL_TEST_CRASH_FIFO");
  if (kind == nullptr || fifo == nullptr || std::strlen(kind) >= sizeof gKind || std::strlen(fifo) >= sizeof gFifo)
    return false;
  std::strcpy(gKind, kind);
  std::strcpy(gFifo, fifo);
  if (const char* limit = std::getenv("FENDREL_TEST_CRASH_FILE_LIMIT")) gFileLimit = std::atoll(limit);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, waitForTheTest, nullptr) == 0) pthread_detach(thread);
  return true;
}

// The sleep has a frame of its own: the system's sleep keeps no frame pointer, so a stack walk
// from inside it passes over its direct caller.
__attribute__((noinline)) void sleepTwoAndAHalfSeconds() {
  timespec rest{2, 500'000'000};
  (void)foundation::retryOnInterrupt([&] { return ::nanosleep(&rest, &rest); });
  asm volatile("" ::: "memory");
}

}  // namespace

// Named and exported, so that the hang report's main-thread stack shows where the thread stood.
extern "C" __attribute__((noinline, visibility("default"))) void fendrel_test_block_main_thread() {
  // A real sleep: the hang detector watches the real clock in the app.
  sleepTwoAndAHalfSeconds();
  asm volatile("" ::: "memory");
}

namespace {

void onHangRequest(int) noexcept { (void)sem_post(&gHangRequests); }

// The signal handler only counts the request; this thread hands the block to the main queue, so
// that the main thread blocks where the app's own work runs.
void* serveHangRequests(void*) noexcept {
  for (;;) {
    if (sem_wait(&gHangRequests) != 0) continue;
    dispatch::DispatchQueue::main()->async([] { fendrel_test_block_main_thread(); });
  }
  return nullptr;
}

bool armHangCheck() {
  if (!switchedOn("FENDREL_TEST_HANG_ON_SIGUSR1") || sem_init(&gHangRequests, 0, 0) != 0) return false;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, serveHangRequests, nullptr) != 0) return false;
  pthread_detach(thread);
  // Installed before the program starts: the crash reporter then leaves a signal the program
  // answers to its handler.
  struct sigaction hang {};
  hang.sa_handler = onHangRequest;
  sigemptyset(&hang.sa_mask);
  hang.sa_flags = SA_RESTART;
  return ::sigaction(SIGUSR1, &hang, nullptr) == 0;
}

__attribute__((constructor)) void armTestSwitches() {
  gAttachments = switchedOn("FENDREL_TEST_ATTACHMENTS");
  (void)armCrash();
  (void)armHangCheck();
  for (const char* name : {"FENDREL_TEST_CRASH", "FENDREL_TEST_CRASH_FIFO", "FENDREL_TEST_CRASH_FILE_LIMIT",
                           "FENDREL_TEST_HANG_ON_SIGUSR1", "FENDREL_TEST_ATTACHMENTS", "LD_PRELOAD"}) {
    ::unsetenv(name);
  }
}

}  // namespace

// Stands in front of the reporter's own start (the preload comes first in the lookup of every
// call from the program into the reporter's library): the program's options, then the
// attachments when asked for.
void DozidiSDK::startWithConfigureOptions(const std::function<void(DozidiOptions&)>& configure) {
  using Start = void (*)(const std::function<void(DozidiOptions&)>&);
  static const auto start = reinterpret_cast<Start>(
      ::dlsym(RTLD_NEXT, "_ZN9DozidiSDK25startWithConfigureOptionsERKSt8functionIFvR13DozidiOptionsEE"));
  if (start == nullptr) std::abort();
  start([&configure](DozidiOptions& options) {
    if (configure) configure(options);
    if (gAttachments) {
      options.attachScreenshot = true;
      options.attachViewHierarchy = true;
    }
  });
}
