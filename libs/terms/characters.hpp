// Walking the characters of a UTF-8 text, and the one-line quoting of a text in a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/umachine.h>
#include <unicode/utf8.h>

namespace tallyhand::terms {

// Calls `visit(code, from, to)` for each character of the UTF-8 text in order: its code point
// (negative for a byte that starts no valid character, which counts as one character) and its
// byte range [from, to) in the text.
template <typename Visit>
void for_each_character(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 code = 0;
    U8_NEXT(bytes, at, length, code);
    visit(code, static_cast<std::size_t>(start), static_cast<std::size_t>(at));
  }
}

// The text between double quotes, so that every character of it can be seen on one line:
// `"` and `\` are escaped with a backslash, tab, line feed and carriage return as \t \n \r,
// NUL as \0, every code point `shown_as_code` picks as \u{hex}, and a byte that is not UTF-8
// as U+FFFD. Every other character stands as it is.
std::string quoted_for_message(std::string_view text, bool (*shown_as_code)(UChar32 code));

}  // namespace tallyhand::terms
