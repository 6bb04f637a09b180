// Small Unicode helpers for report texts, which are always UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace tallyhand::reports {

// True for the characters with the Unicode White_Space property: U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// `text` without White_Space characters at either end; white space inside is kept.
// `text` must be valid UTF-8 (every text the readers make is).
std::string_view trim_white_space_slow(std::string_view text);
inline std::string_view trim_white_space(std::string_view text) {
  // Most cells begin and end with a printable ASCII character: nothing to trim.
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return text;
  }
  return trim_white_space_slow(text);
}

// True when `text` is nothing but White_Space characters (or empty).
bool is_blank(std::string_view text);

// The full Unicode lower-case mapping of `text` (root locale, no language rules).
std::string lower_case(std::string_view text);

// `units` (UTF-16) in UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

// Appends the UTF-8 encoding of `c`; a surrogate or a value past U+10FFFF appends U+FFFD.
using base::append_utf8;

}  // namespace tallyhand::reports
