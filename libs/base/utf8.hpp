// UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyhand::base {

// The length (1 to 4) of the valid UTF-8 sequence that starts at byte `i` of `s`; 0 when none
// starts there (a stray continuation byte, a lead byte that never starts one, a sequence cut
// short by the end of `s`). `i` must be below s.size().
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) noexcept;

// True when `s` is nothing but valid UTF-8 sequences (the empty text is).
bool valid_utf8(std::string_view s) noexcept;

// Appends the UTF-8 encoding of `c`; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace tallyhand::base
