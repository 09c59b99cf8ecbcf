#pragma once
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor.h"
#include "platform/runtime/NSException.h"

/// The uncaught-exception monitor: takes the runtime's uncaught-exception handler and records
/// uncaught object exceptions; the same path records a user-reported snapshot.
const DozidiCrashMonitorAPI* dozidicrashcm_nsexception_getAPI();

/// The handler installed while the monitor is on: records a fatal event, then calls the handler
/// that was installed before.
void dozidicrashcm_nsexception_handleUncaughtException(runtime::NSException* exception);
/// Records a non-fatal snapshot of `exception`; the process goes on.
void dozidicrashcm_nsexception_handleCurrentSnapshotUserReportedException(runtime::NSException* exception);

/// Who is given the two handlers above when the monitor is switched on (the recorder's shared
/// facade registers itself); none gives them to nobody.
using DozidiCrashExceptionHandlersReceiver = void (*)(void (*uncaught)(runtime::NSException*),
                                                      void (*snapshot)(runtime::NSException*));
void dozidicrashcm_nsexception_setHandlersReceiver(DozidiCrashExceptionHandlersReceiver receiver);
