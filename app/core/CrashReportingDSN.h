#pragma once
#include "platform/foundation/Result.h"

namespace fendrel {

/// Checks FENDREL_DSN, the crash-reporting address that crashReportingDSN() hands the reporter:
/// unset or empty, the reporter stays off; otherwise it must be a DSN the reporter can use
/// ("http://KEY@HOST:PORT/PROJECT"). Programs call it at their start and refuse a bad value with
/// the reason, instead of running with crash reporting silently off. Safe from any thread.
foundation::Result<void> checkCrashReportingDSN();

}  // namespace fendrel
