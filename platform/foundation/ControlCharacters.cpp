#include "platform/foundation/ControlCharacters.h"

#include <cstdio>

#include "platform/foundation/UTF8.h"

namespace foundation {

bool isControlCharacter(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

bool isEscapedWhenPrinted(char32_t code) {
  if (isControlCharacter(code)) return true;
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069) || code == 0x2028 || code == 0x2029;
}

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

void appendEscapedByte(std::string& out, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  out += escaped;
}

std::string withControlsEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // A byte of a multi-byte character is never taken for a control on its own: the C1 controls
    // are code points, and the bytes 0x80 to 0x9F inside an em dash, a "ß" or a CJK character are
    // not.
    const UTF8Character character = decodeUTF8Character(text.substr(at));
    if (character.length == 0) {
      appendEscapedByte(out, static_cast<unsigned char>(text[at]));
      at += 1;
      continue;
    }
    if (isEscapedWhenPrinted(character.code)) {
      appendEscapedControl(out, character.code);
    } else {
      out.append(text, at, character.length);
    }
    at += character.length;
  }
  return out;
}

}  // namespace foundation
