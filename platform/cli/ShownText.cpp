#include "platform/cli/ShownText.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/foundation/ControlCharacters.h"

namespace fendrel::cli {
namespace {

/// One decoded character: its code point and how many bytes it took; zero bytes for a byte that
/// does not start a well-formed UTF-8 sequence.
struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

Decoded decodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not UTF-8.
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

/// Whether a terminal acts on the character instead of showing it, or shows the line in another
/// order because of it.
bool mustEscape(char32_t code) {
  if (foundation::isControlCharacter(code)) return true;
  // Line and paragraph separators, and the marks that embed, override or isolate a direction.
  return code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

/// A character that must be escaped: a control in the one form every program prints it in, a mark
/// of the line's order in the same "\u" form.
void appendEscaped(std::string& out, char32_t code) { foundation::appendEscapedControl(out, code); }

void appendByte(std::string& out, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  out += escaped;
}

std::string escape(std::string_view text, std::size_t shownCharacters, LineBreaks breaks) {
  std::string out;
  out.reserve(text.size() < shownCharacters ? text.size() : shownCharacters + 3);
  std::size_t shown = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (shown == shownCharacters) {
      out += "...";
      break;
    }
    const Decoded decoded = decodeAt(text, at);
    if (decoded.length == 0) {
      appendByte(out, static_cast<unsigned char>(text[at]));
      at += 1;
    } else {
      if (decoded.code == '\n' && breaks == LineBreaks::Keep) {
        out += '\n';
      } else if (mustEscape(decoded.code)) {
        appendEscaped(out, decoded.code);
      } else {
        out.append(text.substr(at, decoded.length));
      }
      at += decoded.length;
    }
    ++shown;
  }
  return out;
}

/// The characters of `text`, each as it is shown (escaped where it must be).
std::vector<std::string> shownUnits(std::string_view text) {
  std::vector<std::string> shown;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded decoded = decodeAt(text, at);
    std::string one;
    if (decoded.length == 0) {
      appendByte(one, static_cast<unsigned char>(text[at]));
      at += 1;
    } else {
      if (mustEscape(decoded.code)) {
        appendEscaped(one, decoded.code);
      } else {
        one.append(text.substr(at, decoded.length));
      }
      at += decoded.length;
    }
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
