/*
 * Checks crash-reporting addresses before the reporter gets them. checkCrashReportingAddress
 * parses the DSN with the reporter's own parser and then requires its user part, the public key,
 * to be exactly kDSNPublicKeyDigits hexadecimal digits. checkCrashReportingDSN applies this to
 * crashReportingDSN() and wraps any failure in a sentence that names FENDREL_DSN and the expected
 * form.
 */
#include "app/core/CrashReportingDSN.h"

#include <algorithm>
#include <string>

#include "app/core/CrashReporting.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "platform/foundation/Error.h"

namespace fendrel {

namespace {

constexpr const char* kErrorDomain = "Fendrel.CrashReporting";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

foundation::Result<void> checkCrashReportingAddress(std::string_view dsn) {
  foundation::Error why("", 0);
  // When convertDsnString returns no URL, `why` holds the parser's reason, which becomes the
  // returned description.
  const auto url = DozidiDsn::convertDsnString(dsn, &why);
  if (!url) return foundation::Error::withDescription(kErrorDomain, 1, why.localizedDescription());
  // The reporter itself sends any key; the service answers a wrong one only by refusing every
  // report, long after the program started with crash reporting seemingly on.
  const std::string key = url->user().value_or("");
  const std::string rule = "Public key of DSN is not " + std::to_string(kDSNPublicKeyDigits) + " hexadecimal digits";
  // A 31-character key gives "Public key of DSN is not 32 hexadecimal digits (it has 31
  // characters)". Only a length of 1 takes the singular.
  if (key.size() != kDSNPublicKeyDigits) {
    return foundation::Error::withDescription(
        kErrorDomain, 1, rule + " (it has " + std::to_string(key.size()) + (key.size() == 1 ? " character)" : " characters)"));
  }
  if (!std::all_of(key.begin(), key.end(), isHexDigit)) {
    return foundation::Error::withDescription(kErrorDomain, 1, rule + " (it has other characters)");
  }
  return {};
}

foundation::Result<void> checkCrashReportingDSN() {
  const std::string dsn = crashReportingDSN();
  // An empty address means crash reporting is off, not that the address is wrong, so an unset
  // variable passes.
  if (dsn.empty()) return {};
  auto checked = checkCrashReportingAddress(dsn);
  if (checked) return {};
  // Code 2 sets this wrapped error apart from the address check's own code 1.
  return foundation::Error::withDescription(
      kErrorDomain, 2,
      "FENDREL_DSN is not a crash-reporting address: " + checked.error().localizedDescription() +
          " (give one as http://KEY@HOST:PORT/PROJECT, KEY " + std::to_string(kDSNPublicKeyDigits) +
          " hexadecimal digits, or leave FENDREL_DSN unset for no crash reporting)");
}

}  // namespace fendrel
