#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_Signal.h"

#include <execinfo.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFormat.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashID.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMachineContext.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashSignalInfo.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashStackCursor.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiCrashSymbolRebinding.h"
#include "platform/kernel/SafeMemory.h"

namespace {

constexpr std::size_t kAlternateStackSize = 0x20000;
// The top of the alternate stack that a crash uses (the signal frame and the report writer take
// about 24 KiB), backed by memory at once so that the crash does not stop for page faults.
constexpr std::size_t kAlternateStackBacked = 0x8000;
// The part of it that the crash writes first, which the program also writes itself once.
constexpr std::size_t kAlternateStackWritten = 0x2000;

std::atomic<bool> g_isEnabled{false};
char g_eventID[37];
DozidiCrash_MonitorContext g_monitorContext;
DozidiCrashStackCursor g_stackCursor;

// Each thread's alternate stack: taken once and not released when the monitor is switched off,
// because a handler may be running on it then (the registry does that inside the handler). A
// thread the monitor's starter started hands it back when it ends.
thread_local void* t_alternateStack = nullptr;

void handleSignal(int sigNum, siginfo_t* signalInfo, void* userContext) noexcept;
void passToSavedAction(int sigNum, siginfo_t* signalInfo, void* userContext) noexcept;
bool isOwnAction(const struct sigaction& action);

void handleSignal(int sigNum, siginfo_t* signalInfo, void* userContext) noexcept {
  // Off (still being switched on, already switched off, or reached through a handler that the
  // program put in front of it): the signal goes where it would have gone without the monitor,
  // never back into this handler.
  if (!g_isEnabled.load()) {
    passToSavedAction(sigNum, signalInfo, userContext);
    return;
  }
  {
    const DozidiCrashClaim claim = dozidicrashcm_claimCrashHandling();
    if (claim == DozidiCrashClaim::OtherThread) dozidicrashcm_parkThread();

    // A fault while this thread handles a crash: the other threads were asked to stop already
    // (the recrash report waits for them if the first report had not yet).
    DozidiCrashThread* threads = nullptr;
    int threadCount = 0;
    // The other threads are asked to stop, and this thread goes on while they do: it unwinds
    // its own stack (which reads only this thread's stack and the loader's lock-free object
    // lookup), makes its context and writes the first sections of the report. The report waits
    // for them before its threads; the suspension below then only hands out their list.
    if (claim == DozidiCrashClaim::First) dozidicrashmc_beginSuspendEnvironment();
    void* frames[kDozidiCrashMaxBacktraceEntries];
    const int frameCount = ::backtrace(frames, kDozidiCrashMaxBacktraceEntries);
    dozidicrashcm_notifyFatalExceptionCaptured(false);

    alignas(16) char contextBuffer[sizeof(DozidiCrashMachineContext)];
    auto* machineContext = reinterpret_cast<DozidiCrashMachineContext*>(contextBuffer);
    dozidicrashmc_getContextForSignal(userContext, machineContext);
    // The fault registers of a signal the kernel did not raise for a fault are left over from an
    // earlier one: only a kernel's SIGSEGV or SIGBUS can be a stack overflow.
    if (signalInfo->si_code <= 0 || (sigNum != SIGSEGV && sigNum != SIGBUS)) machineContext->isStackOverflow = false;
    dozidicrashsc_initWithSignalUnwindFrames(&g_stackCursor, 100, machineContext, frames, frameCount);

    DozidiCrash_MonitorContext* crashContext = &g_monitorContext;
    std::memset(crashContext, 0, sizeof(*crashContext));
    crashContext->crashType = DozidiCrashMonitorTypeSignal;
    crashContext->eventID = g_eventID;
    crashContext->registersAreValid = true;
    crashContext->offendingMachineContext = machineContext;
    // Only a fault the kernel raised (si_code > 0) has an address: a signal sent by kill, raise
    // or abort carries the sender's pid and uid where si_addr lies, which is no address at all.
    crashContext->faultAddress =
        signalInfo->si_code > 0 ? reinterpret_cast<std::uintptr_t>(signalInfo->si_addr) : 0;
    crashContext->signal.userContext = userContext;
    crashContext->signal.signum = signalInfo->si_signo;
    crashContext->signal.sigcode = signalInfo->si_code;
    crashContext->stackCursor = &g_stackCursor;

    dozidicrashcm_handleException(crashContext);
    if (claim == DozidiCrashClaim::First) dozidicrashmc_suspendEnvironment(&threads, &threadCount);
    if (claim == DozidiCrashClaim::First) dozidicrashmc_resumeEnvironment(threads, threadCount);
    dozidicrash_releaseAsyncCallerInCrash(g_stackCursor.asyncCaller);
    g_stackCursor.asyncCaller = nullptr;
  }
  // Switching the monitors off put the previous action back where this handler was in place: that
  // action (or the default one) now ends the process. Where this handler is still in place, the
  // previous action is taken here instead of raising the signal into this handler again.
  struct sigaction current {};
  if (sigaction(sigNum, nullptr, &current) == 0 && isOwnAction(current)) {
    passToSavedAction(sigNum, signalInfo, userContext);
    return;
  }
  raise(sigNum);
}

// Backs the top of a fresh alternate stack with memory: one call that fills in the pages, which
// costs a fraction of taking a page fault on each; where the system cannot, each page is touched.
// The part the crash writes first is then written by the program as well: on a virtual machine
// whose host keeps page tables of its own, a page the kernel filled in can still trap at the
// program's first write, which a crash should not pay (`CrashReportBench` shows the cost).
void backAlternateStackTop(void* area) {
  char* top = static_cast<char*>(area) + (kAlternateStackSize - kAlternateStackBacked);
#if defined(MADV_POPULATE_WRITE)
  if (madvise(top, kAlternateStackBacked, MADV_POPULATE_WRITE) == 0) {
    kernel::touchPagesInPlace(static_cast<char*>(area) + (kAlternateStackSize - kAlternateStackWritten),
                              kAlternateStackWritten);
    return;
  }
#endif
  kernel::touchPagesInPlace(top, kAlternateStackBacked);
}

// Alternate stacks are cut from one mapping, made at the first need, in slots: a thread's start
// then maps nothing (a mapping takes the address space's lock for writing, which stalls the
// threads that start or fault meanwhile) and a thread's end unmaps nothing (an unmapping
// interrupts every processor that runs a thread of the process, to flush its address
// translations). A slot handed back keeps its backed top for the next thread. When every slot is
// taken, a stack is mapped on its own. Slots lie side by side as separate mappings made one after
// the other usually do; none has a guard page.
constexpr int kPooledStacks = 32;
std::atomic<char*> g_stackPool{nullptr};
std::atomic<std::uint32_t> g_freeSlots{~std::uint32_t{0}};  // bit set: the slot is free
std::atomic<std::uint32_t> g_backedSlots{0};                // bit set: the slot's top is backed
static_assert(kPooledStacks <= 32);

char* stackPool() {
  if (char* pool = g_stackPool.load(std::memory_order_acquire)) return pool;
  void* area = mmap(nullptr, kPooledStacks * kAlternateStackSize, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  char* expected = nullptr;
  if (!g_stackPool.compare_exchange_strong(expected, static_cast<char*>(area), std::memory_order_acq_rel)) {
    munmap(area, kPooledStacks * kAlternateStackSize);
    return expected;
  }
  return static_cast<char*>(area);
}

// A free slot of the pool, else a mapping of its own; null when neither can be had.
void* takeAlternateStack() {
  if (char* pool = stackPool()) {
    std::uint32_t free = g_freeSlots.load(std::memory_order_acquire);
    while (free != 0) {
      const int slot = __builtin_ctz(free);
      if (!g_freeSlots.compare_exchange_weak(free, free & ~(std::uint32_t{1} << slot), std::memory_order_acq_rel)) continue;
      char* area = pool + slot * kAlternateStackSize;
      if ((g_backedSlots.fetch_or(std::uint32_t{1} << slot, std::memory_order_relaxed) & (std::uint32_t{1} << slot)) == 0) {
        backAlternateStackTop(area);
      }
      return area;
    }
  }
  void* area = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  backAlternateStackTop(area);
  return area;
}

void giveBackAlternateStack(void* area) {
  char* pool = g_stackPool.load(std::memory_order_acquire);
  char* at = static_cast<char*>(area);
  if (pool != nullptr && at >= pool && at < pool + kPooledStacks * kAlternateStackSize) {
    const auto slot = static_cast<int>((at - pool) / static_cast<std::ptrdiff_t>(kAlternateStackSize));
    g_freeSlots.fetch_or(std::uint32_t{1} << slot, std::memory_order_release);
    return;
  }
  munmap(area, kAlternateStackSize);
}

bool installAlternateStack() {
  if (t_alternateStack != nullptr) return true;
  void* area = takeAlternateStack();
  if (area == nullptr) {
    DOZIDICRASHLOG_ERROR("Failed to allocate signal stack area of size %zu", kAlternateStackSize);
    return false;
  }
  stack_t stack{};
  stack.ss_sp = area;
  stack.ss_size = kAlternateStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    DOZIDICRASHLOG_ERROR("signalstack: %s", dozidicrashfmt_errorText(errno));
    giveBackAlternateStack(area);
    return false;
  }
  t_alternateStack = area;
  return true;
}

// Undoes installAlternateStack when the thread ends: the stack goes back to the pool, or is
// unmapped. Refused while the thread runs on it (it then stays); another stack the thread's own
// code put in its place is left in force.
void releaseAlternateStack() {
  if (t_alternateStack == nullptr) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) != 0) return;
  if (current.ss_sp == t_alternateStack && (current.ss_flags & SS_DISABLE) == 0) {
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    if (sigaltstack(&disable, nullptr) != 0) return;
  }
  giveBackAlternateStack(t_alternateStack);
  t_alternateStack = nullptr;
}

// ----------------------------------------------------------------------------------------------
// Threads started while the monitor is on get an alternate stack of their own, so that a stack
// overflow on any of them is still caught. Every image's import of pthread_create (std::thread and
// the platform's thread starter come through it too) leads to a starter that maps the stack
// before the thread's body runs and releases it when the thread ends, however it ends.

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The function the import slots led to before; written by the rebinding, read by every starter.
void* g_nextPthreadCreate = nullptr;
std::atomic<bool> g_threadStartRebound{false};

struct ThreadStart {
  void* (*body)(void*);
  void* argument;
};

struct AlternateStackForThisThread {
  bool mapped = false;
  AlternateStackForThisThread() {
    // A stack set up before the body runs (a sanitizer runtime does that) is kept.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) mapped = installAlternateStack();
  }
  ~AlternateStackForThisThread() {
    if (mapped) releaseAlternateStack();
  }
  AlternateStackForThisThread(const AlternateStackForThisThread&) = delete;
  AlternateStackForThisThread& operator=(const AlternateStackForThisThread&) = delete;
};

void* startWithAlternateStack(void* data) {
  const ThreadStart start = *static_cast<ThreadStart*>(data);
  std::free(data);
  // Its destructor also runs when the body ends the thread by pthread_exit or cancellation.
  AlternateStackForThisThread stack;
  return start.body(start.argument);
}

int createThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
  const auto next = reinterpret_cast<PthreadCreate>(__atomic_load_n(&g_nextPthreadCreate, __ATOMIC_ACQUIRE));
  // Not seen in practice: the rebinding stores the function before it rewrites any slot.
  if (next == nullptr) return EAGAIN;
  if (!g_isEnabled.load()) return next(thread, attributes, body, argument);
  auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (start == nullptr) return next(thread, attributes, body, argument);
  *start = ThreadStart{body, argument};
  const int result = next(thread, attributes, startWithAlternateStack, start);
  if (result != 0) std::free(start);
  return result;
}

void rebindThreadStart() {
  if (g_threadStartRebound.exchange(true)) return;
  const dozidicrash_rebinding rebinding = {"pthread_create", reinterpret_cast<void*>(&createThread), &g_nextPthreadCreate};
  if (dozidicrash_rebind_symbols(&rebinding, 1) != 0) {
    DOZIDICRASHLOG_ERROR("Threads started from now on have no alternate signal stack");
  }
}

// The fatal signals, then the ending ones; their previous actions, index for index. An entry is
// written before the handler goes in for its signal, so that a signal that comes at once finds it.
constexpr int kMaxHandledSignals = 32;
struct sigaction g_previousSignalHandlers[kMaxHandledSignals];
// Bit i set: the handler is in place for handled signal i, and its previous action goes back at
// the switch-off.
std::uint32_t g_installedSignals = 0;

int handledSignal(int index) {
  const int fatalCount = dozidicrashsignal_numFatalSignals();
  return index < fatalCount ? dozidicrashsignal_fatalSignals()[index]
                            : dozidicrashsignal_endingSignals()[index - fatalCount];
}

int handledSignalCount() { return dozidicrashsignal_numFatalSignals() + dozidicrashsignal_numEndingSignals(); }

int handledSignalIndex(int signal) {
  for (int i = 0; i < handledSignalCount(); ++i) {
    if (handledSignal(i) == signal) return i;
  }
  return -1;
}

bool isOwnAction(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &handleSignal;
}

// The kernel reads SIG_DFL and SIG_IGN whatever the flags say.
bool isIgnored(const struct sigaction& action) { return action.sa_handler == SIG_IGN; }

bool isDefault(const struct sigaction& action) { return action.sa_handler == SIG_DFL; }

bool isSameAction(const struct sigaction& a, const struct sigaction& b) {
  if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
  return (a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

// Whether the monitor leaves the signal with `action` alone: a signal the app ignores stays
// ignored, and an ending signal is caught only where it would end the program (one the program
// answers itself, a check of its own on SIGUSR1, keeps its handler and never turns into a crash).
bool leftAlone(int index, const struct sigaction& action) {
  return isIgnored(action) || (index >= dozidicrashsignal_numFatalSignals() && !isDefault(action));
}

// How deep this thread is in previous actions called from the handler: a previous handler that
// hands the signal back to this one (a library that put itself in front of the monitor and saved
// it as its own previous action) ends in the default action instead of going round for ever.
thread_local int t_passingOn __attribute__((tls_model("initial-exec"))) = 0;

// Runs in a signal handler: only async-signal-safe calls. Does with the signal what its action
// from before the monitor would have done: calls that handler (with the mask it asked for), lets
// an ignored signal go, or takes the default action.
void passToSavedAction(int sigNum, siginfo_t* signalInfo, void* userContext) noexcept {
  const int index = handledSignalIndex(sigNum);
  struct sigaction saved {};
  saved.sa_handler = SIG_DFL;
  if (index >= 0) saved = g_previousSignalHandlers[index];
  if (isOwnAction(saved) || t_passingOn > 0) {
    saved.sa_handler = SIG_DFL;
    saved.sa_flags = 0;
  }
  if (isIgnored(saved)) return;
  if (isDefault(saved)) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(sigNum, &defaultAction, nullptr);
    // A handler in front of this one may run with the signal blocked: the default action is taken
    // now, not when that handler returns.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sigNum);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sigNum);
    return;
  }
  sigset_t mask = saved.sa_mask;
  if ((saved.sa_flags & SA_NODEFER) == 0) sigaddset(&mask, sigNum);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &mask, &before);
  if ((saved.sa_flags & SA_RESETHAND) != 0) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(sigNum, &defaultAction, nullptr);
  }
  ++t_passingOn;
  if ((saved.sa_flags & SA_SIGINFO) != 0) {
    saved.sa_sigaction(sigNum, signalInfo, userContext);
  } else {
    saved.sa_handler(sigNum);
  }
  --t_passingOn;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Puts back the previous action of each signal whose handler is still this monitor's. One the
// program set since (its own SIGALRM handler, a library's) is the program's, and stays.
void restoreInstalledSignals() {
  for (int i = handledSignalCount() - 1; i >= 0; --i) {
    if ((g_installedSignals & (std::uint32_t{1} << i)) == 0) continue;
    struct sigaction current {};
    if (sigaction(handledSignal(i), nullptr, &current) == 0 && isOwnAction(current)) {
      sigaction(handledSignal(i), &g_previousSignalHandlers[i], nullptr);
    }
  }
  g_installedSignals = 0;
}

void logSigactionFailure(int signal) {
  char sigNameBuff[30];
  const char* sigName = dozidicrashsignal_signalName(signal);
  if (sigName == nullptr) {
    dozidicrashfmt_format(sigNameBuff, sizeof(sigNameBuff), "%d", signal);
    sigName = sigNameBuff;
  }
  DOZIDICRASHLOG_ERROR("sigaction (%s): %s", sigName, dozidicrashfmt_errorText(errno));
}

// Looks at each signal's action first and puts the handler in only where the monitor takes the
// signal; the action found is kept before the handler goes in.
bool installSignalHandler() {
  if (!installAlternateStack()) return false;

  struct sigaction action {};
  // SA_NODEFER lets a fault inside the handler enter it again, so that the recrash is recorded
  // instead of the kernel ending the process at once.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = &handleSignal;

  g_installedSignals = 0;
  for (int i = 0; i < handledSignalCount(); ++i) {
    const int signal = handledSignal(i);
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) {
      logSigactionFailure(signal);
      restoreInstalledSignals();
      return false;
    }
    // Still in place from before (a program put it back): its previous action is the one kept then.
    if (isOwnAction(current)) {
      g_installedSignals |= std::uint32_t{1} << i;
      continue;
    }
    if (leftAlone(i, current)) continue;
    g_previousSignalHandlers[i] = current;
    struct sigaction replaced {};
    if (sigaction(signal, &action, &replaced) != 0) {
      logSigactionFailure(signal);
      restoreInstalledSignals();
      return false;
    }
    g_installedSignals |= std::uint32_t{1} << i;
    // Another thread changed the action between the look and the install: that one is the
    // previous action, and goes back at once where the monitor leaves it alone.
    if (!isSameAction(replaced, current)) {
      g_previousSignalHandlers[i] = replaced;
      if (leftAlone(i, replaced)) {
        sigaction(signal, &replaced, nullptr);
        g_installedSignals &= ~(std::uint32_t{1} << i);
      }
    }
  }
  return true;
}

void uninstallSignalHandler() { restoreInstalledSignals(); }

void setEnabled(bool isEnabled) {
  if (isEnabled == g_isEnabled.load()) return;
  if (isEnabled) {
    dozidicrashid_generate(g_eventID);
    // A monitor that could not install says so: it stays off.
    g_isEnabled.store(installSignalHandler());
    if (g_isEnabled.load()) rebindThreadStart();
  } else {
    g_isEnabled.store(false);
    uninstallSignalHandler();
  }
}

bool isEnabled() { return g_isEnabled.load(); }

void addContextualInfoToEvent(DozidiCrash_MonitorContext* eventContext) {
  if (eventContext->crashType != DozidiCrashMonitorTypeSignal &&
      eventContext->crashType != DozidiCrashMonitorTypeMachException) {
    eventContext->signal.signum = SIGABRT;
  }
}

constexpr DozidiCrashMonitorAPI kAPI = {setEnabled, isEnabled, addContextualInfoToEvent};

}  // namespace

const DozidiCrashMonitorAPI* dozidicrashcm_signal_getAPI() { return &kAPI; }

bool dozidicrashcm_signal_installAlternateStackForThisThread() { return installAlternateStack(); }
