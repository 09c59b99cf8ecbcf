#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "app/cli/EventLog.h"
#include "platform/foundation/Value.h"

namespace fendrel::cli {

/// Text a person gave or stored (a whitelist entry), shown in a message: quoted as JSON text, so
/// that line breaks and quotes inside cannot break the line, and cut after `shownBytes` bytes (at
/// a character's start) with "..." after it.
inline std::string quotedText(std::string_view text, std::size_t shownBytes = 80) {
  std::string shown(text);
  if (shown.size() > shownBytes) {
    std::size_t cut = shownBytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  return EventLog::jsonText(foundation::Value(shown));
}

}  // namespace fendrel::cli
