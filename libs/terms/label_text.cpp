#include "terms/label_text.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tallyhand::terms {
namespace {

// Walks the characters of a UTF-8 text; a byte that is not UTF-8 counts as one character.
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

}  // namespace

std::string_view trimmed(std::string_view text) {
  std::size_t start = text.size();
  std::size_t end = 0;
  for_each_character(text, [&](UChar32 code, std::size_t from, std::size_t to) {
    if (code >= 0 && u_isUWhiteSpace(code)) return;
    start = std::min(start, from);
    end = to;
  });
  return start < end ? text.substr(start, end - start) : std::string_view();
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for_each_character(text, [&](UChar32, std::size_t, std::size_t) { ++count; });
  return count;
}

}  // namespace tallyhand::terms
