/*
 * Records uncaught object exceptions and user-reported snapshots along one path. Switching on
 * saves the runtime's current uncaught-exception handler, installs this monitor's handler and
 * hands both entry points to the registered receiver. Switching off puts the saved handler back.
 * handleException copies the exception's return addresses, its user info and a fresh event ID,
 * then stops the other threads, fills the shared monitor context and passes it to the registry.
 * Afterwards the saved handler is called for both fatal exceptions and snapshots.
 */
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_NSException.h"

#include <atomic>
#include <cstring>
#include <string>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashID.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMachineContext.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashStackCursor.h"

namespace {

// Return addresses past this count are dropped: a trace of 600 keeps its first 512.
constexpr int kMaxReturnAddresses = 512;

std::atomic<bool> g_isEnabled{false};
std::atomic<runtime::NSUncaughtExceptionHandler*> g_previousUncaughtExceptionHandler{nullptr};
DozidiCrash_MonitorContext g_monitorContext;
std::atomic<DozidiCrashExceptionHandlersReceiver> g_handlersReceiver{nullptr};

void handleException(runtime::NSException* exception, bool currentSnapshotUserReported) {
  if (!g_isEnabled.load()) return;
  // A snapshot never claims crash handling. A fatal exception on a thread that lost the claim to
  // another thread parks here.
  if (!currentSnapshotUserReported && dozidicrashcm_claimCrashHandling() == DozidiCrashClaim::OtherThread) {
    dozidicrashcm_parkThread();
  }

  // Everything that allocates happens before the other threads are stopped: one of them may
  // hold the allocator's lock.
  std::uintptr_t callstack[kMaxReturnAddresses];
  const auto& addresses = exception->callStackReturnAddresses();
  int callstackCount = 0;
  for (std::uintptr_t address : addresses) {
    if (callstackCount == kMaxReturnAddresses) break;
    callstack[callstackCount++] = address;
  }
  const std::string userInfo = foundation::Value(exception->userInfo()).description();
  char eventID[37];
  dozidicrashid_generate(eventID);

  DozidiCrashThread* threads = nullptr;
  int threadCount = 0;
  dozidicrashmc_suspendEnvironment(&threads, &threadCount);
  dozidicrashcm_notifyFatalExceptionCaptured(false);

  alignas(16) char contextBuffer[sizeof(DozidiCrashMachineContext)];
  auto* machineContext = reinterpret_cast<DozidiCrashMachineContext*>(contextBuffer);
  dozidicrashmc_getContextForThread(dozidicrashthread_self(), machineContext, true);
  DozidiCrashStackCursor cursor;
  dozidicrashsc_initWithBacktrace(&cursor, callstack, callstackCount, 0);

  DozidiCrash_MonitorContext* crashContext = &g_monitorContext;
  // The shared context is zeroed for each event, so no field from an earlier one survives. Its
  // pointers lead into this frame's locals and stay valid only until dozidicrashcm_handleException
  // returns.
  std::memset(crashContext, 0, sizeof(*crashContext));
  crashContext->crashType = DozidiCrashMonitorTypeNSException;
  crashContext->eventID = eventID;
  crashContext->offendingMachineContext = machineContext;
  // The stack is walked from the exception's recorded addresses, not from this context's
  // registers.
  crashContext->registersAreValid = false;
  crashContext->NSException.name = exception->name().c_str();
  crashContext->NSException.userInfo = userInfo.c_str();
  crashContext->exceptionName = crashContext->NSException.name;
  crashContext->crashReason = exception->reason().c_str();
  crashContext->stackCursor = &cursor;
  crashContext->currentSnapshotUserReported = currentSnapshotUserReported;
  dozidicrashcm_handleException(crashContext);

  // Only a snapshot resumes the stopped threads. After a fatal exception they stay suspended.
  if (currentSnapshotUserReported) dozidicrashmc_resumeEnvironment(threads, threadCount);
  if (auto previous = g_previousUncaughtExceptionHandler.load()) previous(exception);
  dozidicrash_releaseAsyncCaller(cursor.asyncCaller);
}

void setEnabled(bool isEnabled) {
  // A repeated call does nothing, so switching on twice never saves this monitor's own handler as
  // the previous one.
  if (isEnabled == g_isEnabled.load()) return;
  g_isEnabled.store(isEnabled);
  if (isEnabled) {
    g_previousUncaughtExceptionHandler.store(runtime::NSGetUncaughtExceptionHandler());
    runtime::NSSetUncaughtExceptionHandler(dozidicrashcm_nsexception_handleUncaughtException);
    if (auto receiver = g_handlersReceiver.load()) {
      receiver(dozidicrashcm_nsexception_handleUncaughtException,
               dozidicrashcm_nsexception_handleCurrentSnapshotUserReportedException);
    }
  } else {
    runtime::NSSetUncaughtExceptionHandler(g_previousUncaughtExceptionHandler.load());
  }
}

bool isEnabled() { return g_isEnabled.load(); }

// This monitor adds no contextual info to events.
constexpr DozidiCrashMonitorAPI kAPI = {setEnabled, isEnabled, nullptr};

}  // namespace

const DozidiCrashMonitorAPI* dozidicrashcm_nsexception_getAPI() { return &kAPI; }

void dozidicrashcm_nsexception_setHandlersReceiver(DozidiCrashExceptionHandlersReceiver receiver) {
  g_handlersReceiver.store(receiver);
}

void dozidicrashcm_nsexception_handleUncaughtException(runtime::NSException* exception) {
  handleException(exception, false);
}

void dozidicrashcm_nsexception_handleCurrentSnapshotUserReportedException(runtime::NSException* exception) {
  handleException(exception, true);
}
