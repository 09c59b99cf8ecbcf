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

/// Appends the one escaped form of a byte that does not belong to a well-formed UTF-8 sequence:
/// "\x" and two lowercase hex digits ("\x9b", "\xff"). The byte itself could stand for a C1
/// control to a terminal that reads Latin-1, and breaks the text for a reader that wants UTF-8.
void appendEscapedByte(std::string& out, unsigned char byte);

/// `text` read as UTF-8 (decodeUTF8Character), with every control character escaped as
/// appendEscapedControl writes it and every byte that is not part of a well-formed sequence as
/// appendEscapedByte writes it; every other character, in any script, as it is.
std::string withControlsEscaped(std::string_view text);

}  // namespace foundation
