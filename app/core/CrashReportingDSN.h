#pragma once
#include <cstddef>
#include <string_view>

#include "platform/foundation/Result.h"

namespace fendrel {

/// How many hexadecimal digits the public key of a crash-reporting address has: the service
/// hands out keys of this form, so anything else is a mistyped or cut address.
inline constexpr std::size_t kDSNPublicKeyDigits = 32;

/// Checks a crash-reporting address as the programs take it: a DSN the reporter can use
/// ("http://KEY@HOST:PORT/PROJECT") whose public key is kDSNPublicKeyDigits hexadecimal digits.
/// The error's description is the reason alone ("Public key of DSN is not ..."), for the caller
/// to set in its own sentence. Safe from any thread.
foundation::Result<void> checkCrashReportingAddress(std::string_view dsn);

/// Checks FENDREL_DSN, the crash-reporting address that crashReportingDSN() hands the reporter:
/// unset or empty, the reporter stays off; otherwise it must pass checkCrashReportingAddress.
/// Programs call it at their start and refuse a bad value with the reason, instead of running
/// with crash reporting silently off. Safe from any thread.
foundation::Result<void> checkCrashReportingDSN();

}  // namespace fendrel
