#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace fendrel::cli {

/// How many characters of a quoted text a message shows: about what is left of a terminal line
/// once the message's own words are there.
inline constexpr std::size_t kShownCharacters = 80;

/// A reason (an error text) is made of the programs' own words, which are shown whole (what
/// failed, where a file breaks, what to do), with texts from outside set in them (an address, a
/// path, a server's answer). Only those are cut: a word of a reason (a run without white space)
/// longer than kShownWordCharacters is an address, a path or a server's payload, and is cut in
/// its middle, so that the start and the end (the host, the file's name) stay.
inline constexpr std::size_t kShownWordCharacters = 256;

/// A reason longer than this, once its long words are cut, holds a long text from outside made of
/// many words (a server's prose): its middle is cut, while its start and its end (where the
/// programs put what failed and what to do) stay.
inline constexpr std::size_t kShownReasonCharacters = 600;

/// Whether the line breaks of a text are shown escaped or kept.
enum class LineBreaks : bool { Escape, Keep };

/// A text that did not come from the person's own typing (an id or a name from the catalogue, an
/// address, a server's answer, a file name, an error text), made safe to show in a message on a
/// terminal: control characters (C0, DEL, C1), characters that turn the direction of the line
/// and bytes that are not UTF-8 are shown escaped ("\n", "\t", "\u001b", "\x9b"), so that no
/// text can move the cursor, clear the screen or retitle the window; and a text longer than
/// `shownCharacters` characters is cut after them, with "..." after the cut.
std::string shownText(std::string_view text, std::size_t shownCharacters = kShownCharacters);

/// A reason made safe as `shownText` does, with only its texts from outside cut (see
/// kShownWordCharacters and kShownReasonCharacters), with "..." where a cut was made.
std::string shownReason(std::string_view reason);

/// `shownText` in single quotes, the form in which messages name ids, names and files.
std::string quotedText(std::string_view text, std::size_t shownCharacters = kShownCharacters);

/// `shownText` in double quotes with the double quotes inside escaped, the form in which messages
/// name whitelist entries, where a stray quote or space is often what is wrong.
std::string doubleQuotedText(std::string_view text, std::size_t shownCharacters = kShownCharacters);

/// A whole message line made safe for the terminal as `shownText` does, without cutting it;
/// with `LineBreaks::Keep` the line breaks a message puts between its own lines stay.
std::string terminalSafe(std::string_view line, LineBreaks breaks = LineBreaks::Escape);

}  // namespace fendrel::cli
