/*
 * Trims white space from UTF-8 text, lower-cases it through ICU and converts UTF-16 to UTF-8.
 * Trimming works on raw bytes: one helper measures a space character at an offset, and the
 * backward scan reuses it by trying each possible start near the end. The code-point test and the
 * byte matcher spell out the same character set separately, so a change to one needs the same
 * change in the other.
 */
#include "reports/unicode.hpp"

#include <cstddef>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tallyhand::reports {
namespace {

// Length of the White_Space character that starts `text` at `i`, or 0. Matching the UTF-8
// forms directly keeps trimming a byte scan, which matters on large CSV files.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  const unsigned char b0 = byte(0);
  if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 == 0xC2 && left >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  // The remaining forms take three bytes; a shorter tail counts as no space and is never read
  // past.
  if (left < 3) return 0;
  const unsigned char b1 = byte(1), b2 = byte(2);
  if (b0 == 0xE1) return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
  if (b0 == 0xE2) {
    if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      // The `<= 0x8A` test also admits bytes below 0x80, which cannot continue a character.
      return b2 >= 0x80 ? 3 : 0;
    }
    return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
  }
  if (b0 == 0xE3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
  return 0;
}

// Length of the White_Space character that ends `text`, or 0.
std::size_t white_space_before_end(std::string_view text) {
  // `text` must not be empty, since its last byte is read unconditionally.
  const std::size_t n = text.size();
  // Every White_Space character beyond ASCII ends with a continuation byte.
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return last == 0x20 || (last >= 0x09 && last <= 0x0D) ? 1 : 0;
  for (std::size_t len = 1; len <= 3 && len <= n; ++len) {
    // The length must equal `len` so that the character ends exactly at the end: E3 80 80 fails at
    // 1 and 2 and matches at 3.
    if (white_space_at(text, n - len) == len) return len;
  }
  return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0) return true;
  if (c < 0x1680) return false;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_slow(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t len = white_space_at(text, start);
    if (len == 0) break;
    start += len;
  }
  text.remove_prefix(start);
  while (!text.empty()) {
    const std::size_t len = white_space_before_end(text);
    if (len == 0) break;
    text.remove_suffix(len);
  }
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string lower_case(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's language settings, such as
  // Turkish rules for I.
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string utf8_from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, unit);  // a lone surrogate becomes U+FFFD there
    }
  }
  return out;
}

}  // namespace tallyhand::reports
