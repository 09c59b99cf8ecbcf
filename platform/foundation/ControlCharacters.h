#pragma once
#include <string>
#include <string_view>

namespace foundation {

/// Whether a terminal acts on the character instead of showing it: the C0 controls, DEL and the
/// C1 controls. Every text from outside that a program prints has these escaped, in one form.
bool isControlCharacter(char32_t code);

/// The one rule of what printed text shows escaped: the control characters, the marks that make a
/// terminal show a line in another order than it was written (U+061C, U+200E, U+200F, U+202A to
/// U+202E, U+2066 to U+2069: a name could pass for another one), and the line and paragraph
/// separators (U+2028, U+2029), which break a line where a reader expects none.
bool isEscapedWhenPrinted(char32_t code);

/// Appends the one escaped form of a control character (or of another character a terminal must
/// not act on): "\n", "\r" and "\t" for those, else "\u" and four lowercase hex digits ("\u001b",
/// "\u009b", "\u202e"), which JSON reads back as the same character.
void appendEscapedControl(std::string& out, char32_t code);

/// Appends the one escaped form of a byte that does not belong to a well-formed UTF-8 sequence:
/// "\x" and two lowercase hex digits ("\x9b", "\xff"). The byte itself could stand for a C1
/// control to a terminal that reads Latin-1, and breaks the text for a reader that wants UTF-8.
void appendEscapedByte(std::string& out, unsigned char byte);

/// `text` read as UTF-8 (decodeUTF8Character), with every character isEscapedWhenPrinted names
/// escaped as appendEscapedControl writes it and every byte that is not part of a well-formed sequence as
/// appendEscapedByte writes it; every other character, in any script, as it is.
std::string withControlsEscaped(std::string_view text);

}  // namespace foundation
