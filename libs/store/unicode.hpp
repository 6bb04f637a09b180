// The little Unicode the store needs without a Unicode library: reading UTF-8 one character at a
// time, and whether a character is a letter or a digit (the characters that may stand inside a
// search term).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tallyhand::store {

struct DecodedChar {
  char32_t code;
  std::size_t length;  // bytes taken from the text
};

// The well-formed UTF-8 character at the start of `text` (not empty), or nothing when its first
// byte does not begin one (overlong forms, surrogates and values above U+10FFFF included).
std::optional<DecodedChar> decode_utf8(std::string_view text) noexcept;

// Whether the whole text is well-formed UTF-8.
bool is_utf8(std::string_view text) noexcept;

// Alphabetic (the Unicode Alphabetic property) or numeric (general categories Nd, Nl and No).
// Constant time for ASCII, a binary search over about 800 ranges otherwise. Values above
// U+10FFFF and surrogates are not alphanumeric.
bool is_unicode_alphanumeric(char32_t c) noexcept;

}  // namespace tallyhand::store
