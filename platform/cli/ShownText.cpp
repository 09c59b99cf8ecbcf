#include "platform/cli/ShownText.h"

#include <limits>
#include <vector>

#include "platform/foundation/ControlCharacters.h"
#include "platform/foundation/UTF8.h"

namespace fendrel::cli {
namespace {

/// Appends the character at `at` as it is shown: a byte that is not UTF-8 and a character that
/// must be escaped in the forms every program prints them in, any other character as it is.
/// Gives the number of bytes taken.
std::size_t appendShown(std::string& out, std::string_view text, std::size_t at, LineBreaks breaks) {
  const foundation::UTF8Character character = foundation::decodeUTF8Character(text.substr(at));
  if (character.length == 0) {
    foundation::appendEscapedByte(out, static_cast<unsigned char>(text[at]));
    return 1;
  }
  if (character.code == '\n' && breaks == LineBreaks::Keep) {
    out += '\n';
  } else if (foundation::isEscapedWhenPrinted(character.code)) {
    foundation::appendEscapedControl(out, character.code);
  } else {
    out.append(text, at, character.length);
  }
  return character.length;
}

std::string escape(std::string_view text, std::size_t shownCharacters, LineBreaks breaks) {
  std::string out;
  out.reserve(text.size() < shownCharacters ? text.size() : shownCharacters + 3);
  std::size_t shown = 0;
  for (std::size_t at = 0; at < text.size(); ++shown) {
    if (shown == shownCharacters) {
      out += "...";
      break;
    }
    at += appendShown(out, text, at, breaks);
  }
  return out;
}

/// The characters of `text`, each as it is shown (escaped where it must be).
std::vector<std::string> shownUnits(std::string_view text) {
  std::vector<std::string> shown;
  for (std::size_t at = 0; at < text.size();) {
    std::string one;
    at += appendShown(one, text, at, LineBreaks::Escape);
    shown.push_back(std::move(one));
  }
  return shown;
}

bool isSpace(const std::string& shown) { return shown == " "; }

/// The shown characters [from, to) of `shown`, appended to `out` with their middle cut when there
/// are more than `keep`: the first two thirds of `keep`, "..." (one element), and the last third.
void appendCut(std::vector<std::string>& out, const std::vector<std::string>& shown, std::size_t from,
               std::size_t to, std::size_t keep) {
  if (to - from <= keep) {
    out.insert(out.end(), shown.begin() + static_cast<std::ptrdiff_t>(from), shown.begin() + static_cast<std::ptrdiff_t>(to));
    return;
  }
  const std::size_t head = keep * 2 / 3;
  const std::size_t tail = keep - head;
  out.insert(out.end(), shown.begin() + static_cast<std::ptrdiff_t>(from),
             shown.begin() + static_cast<std::ptrdiff_t>(from + head));
  out.emplace_back("...");
  out.insert(out.end(), shown.begin() + static_cast<std::ptrdiff_t>(to - tail), shown.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

std::string shownReason(std::string_view reason) {
  const std::vector<std::string> shown = shownUnits(reason);
  // Long words first: an address or a payload is cut where it stands.
  std::vector<std::string> words;
  std::size_t wordStart = 0;
  for (std::size_t at = 0; at <= shown.size(); ++at) {
    if (at < shown.size() && !isSpace(shown[at])) continue;
    appendCut(words, shown, wordStart, at, kShownWordCharacters);
    if (at < shown.size()) words.push_back(shown[at]);
    wordStart = at + 1;
  }
  std::vector<std::string> kept;
  appendCut(kept, words, 0, words.size(), kShownReasonCharacters);
  std::string out;
  for (const std::string& one : kept) out += one;
  return out;
}

std::string shownText(std::string_view text, std::size_t shownCharacters) {
  return escape(text, shownCharacters, LineBreaks::Escape);
}

std::string quotedText(std::string_view text, std::size_t shownCharacters) {
  return "'" + shownText(text, shownCharacters) + "'";
}

std::string doubleQuotedText(std::string_view text, std::size_t shownCharacters) {
  std::string out = "\"";
  for (char c : shownText(text, shownCharacters)) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string terminalSafe(std::string_view line, LineBreaks breaks) {
  return escape(line, std::numeric_limits<std::size_t>::max(), breaks);
}

}  // namespace fendrel::cli
