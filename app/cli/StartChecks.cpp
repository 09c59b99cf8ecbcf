/*
 * Checks the start settings in a fixed order (reporter sample rates, configuration bases,
 * crash-reporting DSN) and returns the first error found, or success.
 */
#include "app/cli/StartChecks.h"

#include <cstdlib>

#include "TovelCommon/CloudConfig.h"
#include "app/core/CrashReporting.h"
#include "app/core/CrashReportingDSN.h"

namespace fendrel::cli {

foundation::Result<void> checkStartSettings() {
  if (auto rates = fendrel::readReporterSampleRates(); !rates) return rates.error();
  if (auto bases = tovel::CloudConfig::checkBaseURLsFromEnvironment(); !bases) return bases.error();
  return fendrel::checkCrashReportingDSN();
}

// Only whether the variable exists matters here: a value that is set but empty still counts as
// set.
bool onlyBuiltInConfigurationHosts() { return std::getenv("FENDREL_CONFIG_BASES") == nullptr; }

std::string noConfigurationHostAdvice() {
  return "no configuration host is set (FENDREL_CONFIG_BASES is unset, and the built-in hosts are placeholders "
         "that serve nothing): set FENDREL_CONFIG_BASES to the base URL of a host that serves the "
         "configuration, such as the one 'fendrel demo-server' prints";
}

}  // namespace fendrel::cli
