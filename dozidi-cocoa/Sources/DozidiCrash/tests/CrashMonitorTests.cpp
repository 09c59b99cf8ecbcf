// The monitor registry, the signal monitor and the naming tables. Registry state lasts for the
// process, so each registry case runs in a child process of its own (a death test that exits
// with a bit per failed check).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrashC.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_Signal.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMach.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashSignalInfo.h"
#include "testing/TemporaryFolder.h"

namespace {

// Maps a null name to "(none)" so a missing name compares as text and prints readably in a failure
// message.
std::string text(const char* value) { return value != nullptr ? value : "(none)"; }

TEST(CrashSignalInfoTest, FatalSignalsAreThisSystemsNumbers) {
  std::vector<int> fatal(dozidicrashsignal_fatalSignals(),
                         dozidicrashsignal_fatalSignals() + dozidicrashsignal_numFatalSignals());
  // The fatal list is compared in exact order against this platform's signal numbers.
  EXPECT_EQ(fatal, (std::vector<int>{SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGSEGV, SIGSYS, SIGTRAP}));
  // The user signals are no fault: they are ending signals, named by their own numbers.
  std::vector<int> ending(dozidicrashsignal_endingSignals(),
                          dozidicrashsignal_endingSignals() + dozidicrashsignal_numEndingSignals());
  for (int userSignal : {SIGUSR1, SIGUSR2}) {
    EXPECT_EQ(std::count(fatal.begin(), fatal.end(), userSignal), 0);
    EXPECT_EQ(std::count(ending.begin(), ending.end(), userSignal), 1);
  }
  EXPECT_EQ(text(dozidicrashsignal_signalName(SIGUSR1)), "SIGUSR1");
  EXPECT_EQ(text(dozidicrashsignal_signalName(SIGUSR2)), "SIGUSR2");
  // The requests to end are the program's to answer.
  for (int request : {SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(std::count(ending.begin(), ending.end(), request), 0);
}

TEST(CrashSignalInfoTest, NamesOfSignalsAndCodes) {
  struct Case {
    int signal;
    int code;
    const char* name;
    const char* codeName;
  };
  // A null name means the call returns nullptr. SIGTERM and SIGKILL have no signal name here.
  // Codes outside a signal's own list (0, SI_TKILL, SI_USER, SI_KERNEL) have no code name even
  // when the signal is named.
  const Case cases[] = {
      {SIGSEGV, SEGV_ACCERR, "SIGSEGV", "SEGV_ACCERR"}, {SIGSEGV, SEGV_MAPERR, "SIGSEGV", "SEGV_MAPERR"},
      {SIGBUS, BUS_ADRERR, "SIGBUS", "BUS_ADRERR"},     {SIGFPE, FPE_INTDIV, "SIGFPE", "FPE_INTDIV"},
      {SIGFPE, FPE_FLTDIV, "SIGFPE", "FPE_FLTDIV"},     {SIGILL, ILL_ILLOPN, "SIGILL", "ILL_ILLOPN"},
      {SIGTRAP, TRAP_BRKPT, "SIGTRAP", "TRAP_BRKPT"},   {SIGABRT, 0, "SIGABRT", nullptr},
      {SIGSEGV, SI_TKILL, "SIGSEGV", nullptr},          {SIGTERM, 0, nullptr, nullptr},
      {SIGQUIT, SI_USER, "SIGQUIT", nullptr},           {SIGXCPU, SI_KERNEL, "SIGXCPU", nullptr},
      {SIGKILL, 1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(dozidicrashsignal_signalName(c.signal)), text(c.name)) << c.signal;
    EXPECT_EQ(text(dozidicrashsignal_signalCodeName(c.signal, c.code)), text(c.codeName)) << c.signal << "/" << c.code;
  }
}

TEST(CrashMachTest, ExceptionAndKernelReturnNames) {
  // Exceptions 0 and 11 fall outside the named range, as do kernel returns 51 and -1. The cases
  // pin both ends of each table.
  EXPECT_EQ(text(dozidicrashmach_exceptionName(0)), "(none)");
  EXPECT_EQ(text(dozidicrashmach_exceptionName(1)), "EXC_BAD_ACCESS");
  EXPECT_EQ(text(dozidicrashmach_exceptionName(10)), "EXC_CRASH");
  EXPECT_EQ(text(dozidicrashmach_exceptionName(11)), "(none)");
  EXPECT_EQ(text(dozidicrashmach_kernelReturnCodeName(0)), "KERN_SUCCESS");
  EXPECT_EQ(text(dozidicrashmach_kernelReturnCodeName(2)), "KERN_PROTECTION_FAILURE");
  EXPECT_EQ(text(dozidicrashmach_kernelReturnCodeName(50)), "KERN_CODESIGN_ERROR");
  EXPECT_EQ(text(dozidicrashmach_kernelReturnCodeName(51)), "(none)");
  EXPECT_EQ(text(dozidicrashmach_kernelReturnCodeName(-1)), "(none)");
}

TEST(CrashMachTest, MappingBetweenExceptionsAndSignals) {
  struct ToSignal {
    int exception;
    std::int64_t code;
    int signal;
  };
  // Exception 1 is split by its code, 1 giving SIGSEGV and 2 SIGBUS. Exception 5 is decided by its
  // code, 0x10000 to 0x10003 giving four different signals and 0x10004 none. Types 4 and 7 give no
  // signal.
  for (const ToSignal& c : std::initializer_list<ToSignal>{{1, 1, SIGSEGV},
                                                            {1, 2, SIGBUS},
                                                            {2, 0, SIGILL},
                                                            {3, 0, SIGFPE},
                                                            {4, 0, 0},
                                                            {5, 0x10000, SIGSYS},
                                                            {5, 0x10001, SIGPIPE},
                                                            {5, 0x10002, SIGABRT},
                                                            {5, 0x10003, SIGKILL},
                                                            {5, 0x10004, 0},
                                                            {6, 0, SIGTRAP},
                                                            {7, 0, 0}}) {
    EXPECT_EQ(dozidicrashmach_signalForMachException(c.exception, c.code), c.signal) << c.exception << "/" << c.code;
  }
  struct ToException {
    int signal;
    int exception;
  };
  // The reverse mapping is many-to-one: SIGBUS and SIGSEGV both give exception 1, and the user
  // signals give 0.
  for (const ToException& c : std::initializer_list<ToException>{{SIGILL, 2},
                                                                  {SIGTRAP, 6},
                                                                  {SIGABRT, 10},
                                                                  {SIGFPE, 3},
                                                                  {SIGKILL, 0x10003},
                                                                  {SIGBUS, 1},
                                                                  {SIGSEGV, 1},
                                                                  {SIGSYS, 0x10000},
                                                                  {SIGPIPE, 0x10001},
                                                                  {SIGUSR1, 0},
                                                                  {SIGUSR2, 0}}) {
    EXPECT_EQ(dozidicrashmach_machExceptionForSignal(c.signal), c.exception) << c.signal;
  }
}

// A handler with a known address, so the tests can tell an action the program set from the
// monitor's.
void otherHandler(int) noexcept {}

// Reads the current action without changing it and compares only its handler field; flags are not
// looked at.
bool isHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler == handler;
}

TEST(CrashSignalMonitorTest, KeepsIgnoredSignalsAndPutsPreviousActionsBack) {
  struct sigaction previousPipe {}, previousBus {}, previousUser1 {}, previousUser2 {};
  // SIGPIPE is ignored beforehand, and the monitor must keep that disposition rather than install
  // its own handler.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction busAction {};
  busAction.sa_handler = otherHandler;
  sigaction(SIGBUS, &busAction, &previousBus);
  // An ending signal the program answers itself, and one left at its default action.
  sigaction(SIGUSR1, &busAction, &previousUser1);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGUSR2, &defaultAction, &previousUser2);

  const DozidiCrashMonitorAPI* api = dozidicrashcm_signal_getAPI();
  // Two rounds check that switching on again after switching off repeats the same installation and
  // restoration.
  for (int round = 0; round < 2; ++round) {
    api->setEnabled(true);
    EXPECT_TRUE(api->isEnabled());
    EXPECT_TRUE(isHandler(SIGPIPE, SIG_IGN));
    // SIGBUS is fatal, so the monitor replaces the program's handler while on and puts it back
    // when switched off.
    EXPECT_FALSE(isHandler(SIGBUS, otherHandler));
    struct sigaction installed {};
    sigaction(SIGSEGV, nullptr, &installed);
    // The monitor's handler runs on the alternate stack and without blocking its own signal.
    EXPECT_TRUE(installed.sa_flags & SA_ONSTACK);
    EXPECT_TRUE(installed.sa_flags & SA_NODEFER);
    // SIGUSR1 already has a program handler, which the monitor leaves in place. SIGUSR2, left at
    // its default, gets the monitor's handler, the same one SIGSEGV has.
    EXPECT_TRUE(isHandler(SIGUSR1, otherHandler));
    struct sigaction user2 {};
    sigaction(SIGUSR2, nullptr, &user2);
    EXPECT_EQ(user2.sa_sigaction, installed.sa_sigaction);
    api->setEnabled(false);
    EXPECT_FALSE(api->isEnabled());
    EXPECT_TRUE(isHandler(SIGBUS, otherHandler));
    EXPECT_TRUE(isHandler(SIGUSR1, otherHandler));
    EXPECT_TRUE(isHandler(SIGUSR2, SIG_DFL));
  }
  sigaction(SIGUSR1, &previousUser1, nullptr);
  sigaction(SIGUSR2, &previousUser2, nullptr);
  sigaction(SIGBUS, &previousBus, nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
}

TEST(CrashSignalMonitorTest, SwitchingOffLeavesTheActionsTheProgramSetSince) {
  struct sigaction previousAlarm {}, previousUser2 {};
  // Both actions are saved first so they can be put back after the test.
  sigaction(SIGALRM, nullptr, &previousAlarm);
  sigaction(SIGUSR2, nullptr, &previousUser2);
  signal(SIGALRM, SIG_DFL);
  signal(SIGUSR2, SIG_DFL);
  const DozidiCrashMonitorAPI* api = dozidicrashcm_signal_getAPI();
  api->setEnabled(true);
  // The program's own alarm handler, set after the start.
  signal(SIGALRM, otherHandler);
  // Switching off must not overwrite a handler the program installed after switching on. SIGUSR2,
  // which the monitor took over from its default, goes back to SIG_DFL.
  api->setEnabled(false);
  EXPECT_TRUE(isHandler(SIGALRM, otherHandler));
  EXPECT_TRUE(isHandler(SIGUSR2, SIG_DFL));
  sigaction(SIGALRM, &previousAlarm, nullptr);
  sigaction(SIGUSR2, &previousUser2, nullptr);
}

// Counts calls of the program's own SIGSYS handler. volatile sig_atomic_t makes the handler's
// write visible after raise returns.
volatile sig_atomic_t g_ownSysCalls = 0;
void countOwnSys(int) noexcept { g_ownSysCalls = g_ownSysCalls + 1; }

// The monitor's handler reached while the monitor is off (still being switched on, or put back in
// front by a library that had kept it) hands the signal to the action from before the monitor:
// here the program's own handler, once, and the program goes on.
TEST(CrashSignalMonitorTest, WhileOffItsHandlerHandsTheSignalToThePreviousAction) {
  // Runs in a child process because it raises SIGSYS. The monitor's action is captured while on,
  // then reinstalled by hand after switching off. Raising then reaches the monitor's handler while
  // it is off, which must call countOwnSys exactly once. On failure, the exit code 10 + count
  // tells how many calls there were.
  EXPECT_EXIT(
      {
        signal(SIGSYS, countOwnSys);
        const DozidiCrashMonitorAPI* api = dozidicrashcm_signal_getAPI();
        api->setEnabled(true);
        struct sigaction monitors {};
        sigaction(SIGSYS, nullptr, &monitors);
        api->setEnabled(false);
        sigaction(SIGSYS, &monitors, nullptr);
        raise(SIGSYS);
        _exit(g_ownSysCalls == 1 ? 0 : 10 + g_ownSysCalls);
      },
      ::testing::ExitedWithCode(0), "");
}

// The alternate signal stack a new thread runs with, and its memory.
struct SeenStack {
  // True when the thread's stack has no SS_DISABLE flag, that is, an alternate stack is set.
  bool enabled = false;
  void* area = nullptr;
  std::size_t size = 0;
  // The top 32 KiB, where a crash handler runs, already backed by memory.
  bool topResident = false;
};

// mincore fills one byte per page, and bit 0 set means the page is resident. A failing mincore
// call counts as not resident.
bool allResident(const void* start, std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(size / page);
  if (mincore(const_cast<void*>(start), size, resident.data()) != 0) return false;
  return std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
}

// Starts and joins a thread that reads its own alternate signal stack, so the result describes a
// stack given to a thread created at this moment. The top 0x8000 bytes (32 KiB) are checked only
// when the stack is at least that large.
SeenStack alternateStackOfNewThread() {
  SeenStack seen;
  std::thread([&seen] {
    stack_t current{};
    sigaltstack(nullptr, &current);
    seen = {(current.ss_flags & SS_DISABLE) == 0, current.ss_sp, current.ss_size, false};
    if (seen.enabled && current.ss_size >= 0x8000) {
      seen.topResident = allResident(static_cast<char*>(current.ss_sp) + current.ss_size - 0x8000, 0x8000);
    }
  }).join();
  return seen;
}

// Rounds the address down to its page and asks mincore about that one page. mincore fails for an
// unmapped page, so success means the page is still mapped.
bool isMapped(const void* address) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1)), page, &resident) == 0;
}

TEST(CrashSignalMonitorTest, ThreadsStartedWhileOnHaveAnAlternateStackForTheirLife) {
  const DozidiCrashMonitorAPI* api = dozidicrashcm_signal_getAPI();
  api->setEnabled(true);
  const SeenStack seen = alternateStackOfNewThread();
  // The second thread starts after the first has ended, so getting the same area shows the first
  // stack was returned for reuse.
  const SeenStack next = alternateStackOfNewThread();
  api->setEnabled(false);
  ASSERT_TRUE(seen.enabled);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes give threads small stacks of their own, which are kept.
  EXPECT_EQ(next.area, seen.area) << "the first thread's alternate stack was not handed back when it ended";
  EXPECT_GE(seen.size, 64u * 1024u);
  EXPECT_TRUE(seen.topResident);
  EXPECT_TRUE(next.topResident);
  EXPECT_FALSE(alternateStackOfNewThread().enabled) << "started while the monitor was off";
#endif
}

// A library loaded while the monitor is on starts its threads with alternate stacks from its first
// one, not from the recorder's next refresh. A library loaded by bare name is still found in the
// loading program's own search path.
TEST(CrashSignalMonitorTest, ThreadsOfALibraryLoadedLaterHaveAnAlternateStack) {
  const DozidiCrashMonitorAPI* api = dozidicrashcm_signal_getAPI();
  api->setEnabled(true);
  // Both paths come from build-time macros. The library is opened by path and by bare name, and
  // only the path handle is used for the check.
  void* byPath = dlopen(THREAD_STARTER_BY_PATH, RTLD_NOW | RTLD_LOCAL);
  void* byName = dlopen(THREAD_STARTER_BY_NAME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(byPath, nullptr) << dlerror();
  EXPECT_NE(byName, nullptr) << "not found in the program's search path: " << dlerror();
  auto threadHasAlternateStack =
      reinterpret_cast<bool (*)()>(dlsym(byPath, "crash_fixture_thread_has_alternate_stack"));
  ASSERT_NE(threadHasAlternateStack, nullptr);
  // The fixture function reports whether a thread it starts has an alternate stack; it is called
  // while the monitor is still on.
  EXPECT_TRUE(threadHasAlternateStack());
  api->setEnabled(false);
}

// More threads at once than the shared stacks serve: each still gets a stack of its own, and one
// mapped for it alone is unmapped when it ends.
TEST(CrashSignalMonitorTest, ManyThreadsAtOnceEachHaveAnAlternateStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtimes give threads alternate stacks of their own";
#endif
  const DozidiCrashMonitorAPI* api = dozidicrashcm_signal_getAPI();
  api->setEnabled(true);
  // All 48 threads are kept alive together by the wait below, so no two can take turns with one
  // stack.
  constexpr int kThreads = 48;
  std::vector<SeenStack> seen(kThreads);
  std::mutex lock;
  std::condition_variable allStarted;
  int started = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      stack_t current{};
      sigaltstack(nullptr, &current);
      seen[i] = {(current.ss_flags & SS_DISABLE) == 0, current.ss_sp, current.ss_size,
                 allResident(static_cast<char*>(current.ss_sp) + current.ss_size - 0x8000, 0x8000)};
      std::unique_lock<std::mutex> guard(lock);
      ++started;
      allStarted.notify_all();
      // Each thread waits until all have recorded their stack, so every stack is in use at the
      // same moment and none can be handed on.
      allStarted.wait(guard, [&] { return started == kThreads; });
    });
  }
  for (auto& thread : threads) thread.join();
  api->setEnabled(false);
  std::set<void*> areas;
  for (const SeenStack& stack : seen) {
    EXPECT_TRUE(stack.enabled);
    EXPECT_TRUE(stack.topResident);
    areas.insert(stack.area);
  }
  EXPECT_EQ(areas.size(), static_cast<std::size_t>(kThreads)) << "two live threads shared an alternate stack";
  // The stacks mapped apart from the others are gone; at most the shared ones stay.
  const auto mapped = std::count_if(areas.begin(), areas.end(), [](void* area) { return isMapped(area); });
  EXPECT_LT(mapped, kThreads);
}

// Runs `body` in a child process; the child's exit code is the body's result (0: all checks held).
#define EXPECT_IN_CHILD(body) EXPECT_EXIT(_exit(body()), ::testing::ExitedWithCode(0), "")

class CrashRegistryTest : public ::testing::Test {
 protected:
  // The threadsafe death-test style runs each child as a fresh run of the test binary, so registry
  // state set by one case never reaches another.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The last event the registry passed to the callback and the number of events, both written by
// recordEvent. Each child process starts them at zero.
DozidiCrash_MonitorContext g_lastEvent;
int g_events = 0;
// Event callback that copies the event, so checks can read it after handleException returns.
void recordEvent(DozidiCrash_MonitorContext* event) {
  g_lastEvent = *event;
  ++g_events;
}

// Builds a zeroed event of one monitor type; `snapshot` marks it as user-reported rather than a
// crash.
DozidiCrash_MonitorContext makeEvent(std::uint32_t crashType, bool snapshot) {
  DozidiCrash_MonitorContext event;
  std::memset(&event, 0, sizeof(event));
  event.crashType = crashType;
  event.currentSnapshotUserReported = snapshot;
  return event;
}

// The two monitor types used as the active set in the registry cases below.
constexpr std::uint32_t kSafeMonitors = DozidiCrashMonitorTypeUserReported | DozidiCrashMonitorTypeSystem;

TEST_F(CrashRegistryTest, SnapshotLeavesMonitorsOnAndTheNextCrashIsAFirstCrash) {
  EXPECT_IN_CHILD([] {
    int failures = 0;
    dozidicrashcm_setEventCallback(recordEvent);
    dozidicrashcm_setActiveMonitors(kSafeMonitors);
    if (dozidicrashcm_getActiveMonitors() != kSafeMonitors) failures |= 1;
    DozidiCrash_MonitorContext snapshot = makeEvent(DozidiCrashMonitorTypeNSException, true);
    // notifyFatalExceptionCaptured returns false for the first capture, which is why a true result
    // here counts as a failure.
    if (dozidicrashcm_notifyFatalExceptionCaptured(false)) failures |= 2;
    dozidicrashcm_handleException(&snapshot);
    // A snapshot keeps every monitor on and delivers exactly one event.
    if (dozidicrashcm_getActiveMonitors() != kSafeMonitors || g_events != 1) failures |= 4;
    DozidiCrash_MonitorContext crash = makeEvent(DozidiCrashMonitorTypeSignal, false);
    if (dozidicrashcm_notifyFatalExceptionCaptured(false)) failures |= 8;
    dozidicrashcm_handleException(&crash);
    // A crash after a snapshot is not flagged as happening during crash handling, and handling it
    // switches all monitors off.
    if (g_lastEvent.crashedDuringCrashHandling || dozidicrashcm_getActiveMonitors() != 0) failures |= 16;
    return failures;
  });
}

TEST_F(CrashRegistryTest, CrashWhileHandlingIsARecrashAndSwitchesEverythingOff) {
  EXPECT_IN_CHILD([] {
    int failures = 0;
    dozidicrashcm_setEventCallback(recordEvent);
    dozidicrashcm_setActiveMonitors(kSafeMonitors);
    if (dozidicrashcm_notifyFatalExceptionCaptured(false)) failures |= 1;
    // A second capture before the first is handled returns true and already switches all monitors
    // off. The event then handled is flagged as a crash during crash handling.
    if (!dozidicrashcm_notifyFatalExceptionCaptured(false)) failures |= 2;
    if (dozidicrashcm_getActiveMonitors() != 0) failures |= 4;
    DozidiCrash_MonitorContext crash = makeEvent(DozidiCrashMonitorTypeSignal, false);
    dozidicrashcm_handleException(&crash);
    if (!g_lastEvent.crashedDuringCrashHandling) failures |= 8;
    return failures;
  });
}

TEST_F(CrashRegistryTest, AfterAnAsyncSafeCaptureOnlyAsyncSafeMonitorsSwitchOn) {
  EXPECT_IN_CHILD([] {
    int failures = 0;
    // Once an async-safe capture has been reported, a request for the default monitors turns on
    // only those in the async-safe mask.
    dozidicrashcm_notifyFatalExceptionCaptured(true);
    dozidicrashcm_setActiveMonitors(kDozidiCrashDefaultMonitors);
    if ((dozidicrashcm_getActiveMonitors() & ~kDozidiCrashMonitorTypeAsyncSafe) != 0) failures |= 1;
    dozidicrashcm_setActiveMonitors(0);
    return failures;
  });
}

TEST_F(CrashRegistryTest, MonitorsAddTheirFactsToOtherMonitorsEvents) {
  EXPECT_IN_CHILD([] {
    int failures = 0;
    dozidicrashcm_setEventCallback(recordEvent);
    dozidicrashcm_setActiveMonitors(DozidiCrashMonitorTypeMachException | DozidiCrashMonitorTypeSignal |
                                    DozidiCrashMonitorTypeSystem);
    DozidiCrash_MonitorContext exception = makeEvent(DozidiCrashMonitorTypeNSException, true);
    dozidicrashcm_handleException(&exception);
    // The NSException event gains facts from the other active monitors: the EXC_CRASH type and
    // SIGABRT, plus the process name and memory size from the system monitor.
    if (g_lastEvent.mach.type != kDozidiCrashExcCrash || g_lastEvent.signal.signum != SIGABRT) failures |= 1;
    if (g_lastEvent.System.processName == nullptr || g_lastEvent.System.memorySize == 0) failures |= 2;
    DozidiCrash_MonitorContext signal = makeEvent(DozidiCrashMonitorTypeSignal, true);
    signal.signal.signum = SIGFPE;
    dozidicrashcm_handleException(&signal);
    // A signal event keeps its own SIGFPE and gets the matching arithmetic exception type.
    if (g_lastEvent.mach.type != kDozidiCrashExcArithmetic || g_lastEvent.signal.signum != SIGFPE) failures |= 4;
    dozidicrashcm_setActiveMonitors(0);
    return failures;
  });
}

TEST_F(CrashRegistryTest, InstallAppliesTheRequestOnceAndSaysWhatIsActive) {
  testing_support::TemporaryFolder folder("crash-install");
  const std::string path = folder.path();
  // The child captures the folder's path by reference; the folder itself is made in the parent and
  // outlives the child.
  EXPECT_IN_CHILD([&] {
    int failures = 0;
    // Bit 0x10 belongs to no monitor: the active mask leaves it out, the requested one keeps it.
    constexpr std::uint32_t kRequested = 0x1FF;
    dozidicrash_setMonitoring(kRequested);
    // The first install returns the monitors actually turned on: 0x1FF with bit 0x10 cleared gives
    // 0x1EF. A second install returns the requested mask unchanged.
    const std::uint32_t active = dozidicrash_install("App", path.c_str());
    if (active != 0x1EF) failures |= 1;
    if (dozidicrash_install("App", path.c_str()) != kRequested) failures |= 2;
    // Installing creates the Reports and Data folders under the given path.
    if (!std::filesystem::is_directory(path + "/Reports") || !std::filesystem::is_directory(path + "/Data")) {
      failures |= 4;
    }
    dozidicrash_setMonitoring(0);
    return failures;
  });
}

TEST_F(CrashRegistryTest, MonitorsThatCannotSetUpStayOff) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's runtime needs the address space this test takes away";
#endif
  EXPECT_IN_CHILD([] {
    // No room for another mapping: neither the alternate stack nor the zombie memory can be made.
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long sizeKiB = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("VmSize:")) sizeKiB = std::stoull(line.substr(7));
    }
    // VmSize is in KiB. The address-space limit becomes the current size plus 16 KiB, so any
    // larger new mapping fails.
    limit.rlim_cur = sizeKiB * 1024 + 16 * 1024;
    setrlimit(RLIMIT_AS, &limit);
    dozidicrashcm_setActiveMonitors(DozidiCrashMonitorTypeSignal | DozidiCrashMonitorTypeZombie);
    // Both monitors must stay off: the active mask is 0 and the signal monitor reports itself
    // disabled.
    return dozidicrashcm_getActiveMonitors() == 0 && !dozidicrashcm_signal_getAPI()->isEnabled() ? 0 : 1;
  });
}

}  // namespace
