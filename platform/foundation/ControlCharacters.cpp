#include "platform/foundation/ControlCharacters.h"

#include <cstdio>

namespace foundation {

bool isControlCharacter(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

void appendEscapedControl(std::string& out, char32_t code) {
  switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
  out += escaped;
}

std::string withControlsEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (isControlCharacter(c)) {
      appendEscapedControl(out, c);
    } else if (const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
               c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // U+0080 to U+009F: the lead byte 0xC2 and a continuation byte of the same value.
      appendEscapedControl(out, next);
      ++at;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace foundation
