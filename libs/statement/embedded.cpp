/*
 * Hands out views of the font and of its pinned hash, both held in the program's own image, so
 * callers free nothing.
 */
#include "statement/embedded.hpp"

#include <cstddef>

// Assembled from the build's copy of the font (libs/statement/CMakeLists.txt).
extern "C" const std::uint8_t tallyhand_inter_regular_begin[];
// Marks the end of the font's bytes; the size is its distance from the begin symbol.
extern "C" const std::uint8_t tallyhand_inter_regular_end[];
// Must end in a zero byte, which is where the string_view made from it stops.
extern "C" const char tallyhand_inter_regular_sha256[];

namespace tallyhand::statement {

std::span<const std::uint8_t> inter_regular_font() {
  return {tallyhand_inter_regular_begin,
          static_cast<std::size_t>(tallyhand_inter_regular_end - tallyhand_inter_regular_begin)};
}

std::string_view inter_regular_sha256() { return tallyhand_inter_regular_sha256; }

}  // namespace tallyhand::statement
