// Labels and reasons the label types: white space at their ends does not count, and their
// length is counted in characters (Unicode scalar values), never in bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace tallyhand::terms {

// The text without Unicode white space at either end; empty when nothing else is left.
std::string_view trimmed(std::string_view text);

// The number of characters of the UTF-8 text; a byte that starts no valid character counts as
// one character.
std::size_t character_count(std::string_view text);

}  // namespace tallyhand::terms
