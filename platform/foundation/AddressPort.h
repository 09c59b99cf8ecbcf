#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

/// The one rule for the port of every address a program takes from its settings (the
/// crash-reporting address, the configuration hosts, a command-line address): a port, when one is
/// written after the host, is digits only and a number from 1 to 65535. Port 0 reaches no server,
/// and an empty port ("host:/") would quietly stand for the scheme's default; both are refused.
///
/// `address` is an absolute URL text ("scheme://[user@]host[:port][/...]"), `whose` how the caller
/// names it. The reason the port written in it cannot be used, as a phrase for the caller's
/// sentence: "port 0 of <whose> is out of range (1 to 65535)", "port of <whose> is empty (...)",
/// "port 'x' of <whose> is not a number from 1 to 65535". None when no port is written or it is a
/// usable one, and for a text without "://", whose other faults the caller's URL checks name.
/// Any thread.
std::optional<std::string> addressPortFault(std::string_view address, std::string_view whose);

}  // namespace foundation
