// Unicode helpers of the mail code's texts: the White_Space set, trimming, the full lower-case
// mapping, and making any bytes valid UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::mail {

// True for the characters with the Unicode White_Space property: U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// `text` (valid UTF-8) without White_Space characters at either end, or only at the start.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_leading_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);

// The words of `text` (valid UTF-8) between runs of White_Space.
std::vector<std::string_view> white_space_words(std::string_view text);

// The full Unicode lower-case mapping of `text` (root locale: no language rules; a final
// capital sigma becomes a final sigma).
std::string lower_case(std::string_view text);

// ASCII letters lowered, every other byte kept.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// The bytes as UTF-8: every byte that starts no valid sequence becomes U+FFFD.
std::string valid_utf8_text(std::string_view bytes);

// Appends the UTF-8 encoding of `c`; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace tallyhand::mail
