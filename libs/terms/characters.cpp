/*
 * Builds the quoted form of a text by walking its characters and escaping the ones that would not
 * show on one line.
 */
#include "terms/characters.hpp"

#include <fmt/core.h>

namespace tallyhand::terms {

std::string quoted_for_message(std::string_view text, bool (*shown_as_code)(UChar32 code)) {
  std::string out = "\"";
  for_each_character(text, [&](UChar32 c, std::size_t from, std::size_t to) {
    switch (c) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\t': out += "\\t"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case 0: out += "\\0"; return;
      default: break;
    }
    // Must stay ahead of the predicate: a negative code is no code point, and the cast below would
    // turn it into a huge number.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else if (shown_as_code(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(from, to - from));
    }
  });
  out += '"';
  return out;
}

}  // namespace tallyhand::terms
