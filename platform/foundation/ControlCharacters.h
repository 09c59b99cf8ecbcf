#pragma once
#include <string>
#include <string_view>

namespace foundation {

/// Whether a terminal acts on the character instead of showing it: the C0 controls, DEL and the
/// C1 controls. Every text from outside that a program prints has these escaped, in one form.
bool isControlCharacter(char32_t code);

/// Appends the one escaped form of a control character (or of another character a terminal must
/// not act on): "\n", "\r" and "\t" for those, else "\u" and four lowercase hex digits ("\u001b",
/// "\u009b", "\u202e"), which JSON reads back as the same character.
void appendEscapedControl(std::string& out, char32_t code);

/// `text` (UTF-8) with every control character escaped as appendEscapedControl writes it, a C1
/// control found as its two-byte UTF-8 form; every other byte as it is.
std::string withControlsEscaped(std::string_view text);

}  // namespace foundation
