/*
 * Trims and measures UTF-8 labels by walking them one character at a time.
 */
#include "terms/label_text.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>

#include "terms/characters.hpp"

namespace tallyhand::terms {
std::string_view trimmed(std::string_view text) {
  std::size_t start = text.size();
  std::size_t end = 0;
  for_each_character(text, [&](UChar32 code, std::size_t from, std::size_t to) {
    if (code >= 0 && u_isUWhiteSpace(code)) return;
    start = std::min(start, from);
    end = to;
  });
  // White space alone leaves `start` at the size and `end` at 0, hence the comparison; "  a b "
  // gives 2 and 5, so "a b".
  return start < end ? text.substr(start, end - start) : std::string_view();
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for_each_character(text, [&](UChar32, std::size_t, std::size_t) { ++count; });
  return count;
}

}  // namespace tallyhand::terms
