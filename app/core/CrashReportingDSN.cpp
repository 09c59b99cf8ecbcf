#include "app/core/CrashReportingDSN.h"

#include <string>

#include "app/core/CrashReporting.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "platform/foundation/Error.h"

namespace fendrel {

foundation::Result<void> checkCrashReportingDSN() {
  const std::string dsn = crashReportingDSN();
  if (dsn.empty()) return {};
  foundation::Error why("", 0);
  if (DozidiDsn::convertDsnString(dsn, &why)) return {};
  return foundation::Error::withDescription(
      "Fendrel.CrashReporting", 2,
      "FENDREL_DSN is not a crash-reporting address: " + why.localizedDescription() +
          " (give one as http://KEY@HOST:PORT/PROJECT, or leave FENDREL_DSN unset for no crash reporting)");
}

}  // namespace fendrel
