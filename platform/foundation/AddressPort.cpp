#include "platform/foundation/AddressPort.h"

#include <algorithm>

namespace foundation {

std::optional<std::string> addressPortFault(std::string_view address, std::string_view whose) {
  const auto schemeEnd = address.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  std::string_view authority = address.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The user part may hold a colon of its own (a key and a secret); the host starts after it.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IP literal is written in brackets and holds colons of its own.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    authority.remove_prefix(close + 1);
    if (authority.empty()) return std::nullopt;
    if (authority.front() != ':') return std::nullopt;
  }
  const auto colon = authority.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view port = authority.substr(colon + 1);
  const std::string of = " of " + std::string(whose);
  if (port.empty()) return "port" + of + " is empty (write a number from 1 to 65535, or leave out the colon)";
  if (port.find_first_not_of("0123456789") != std::string_view::npos) {
    return "port '" + std::string(port) + "'" + of + " is not a number from 1 to 65535";
  }
  // Leading zeros are allowed, as URLs allow them; the value decides.
  const std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  if (digits.empty() || digits.size() > 5 || (digits.size() == 5 && digits > "65535")) {
    return "port " + std::string(port) + of + " is out of range (1 to 65535)";
  }
  return std::nullopt;
}

}  // namespace foundation
