#pragma once
#include <string>

#include "platform/foundation/Result.h"

namespace fendrel::cli {

/// Checks the FENDREL_* settings that `fendrel` and `fendrel-app` read, before the app starts:
/// FENDREL_TRACES and FENDREL_PROFILES, FENDREL_CONFIG_BASES and FENDREL_DSN. A value the program
/// cannot use is an error whose description is the message to print; the program refuses to run
/// with it (exit status 2) rather than take it as "off" or leave it out without a word.
foundation::Result<void> checkStartSettings();

/// Whether FENDREL_CONFIG_BASES is unset, so that only the built-in configuration hosts are
/// there: placeholders that serve nothing.
bool onlyBuiltInConfigurationHosts();

/// What to tell a person who runs a program with only the built-in configuration hosts.
std::string noConfigurationHostAdvice();

}  // namespace fendrel::cli
