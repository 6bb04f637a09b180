/*
 * Decodes UTF-8 one character at a time, classifies and case-maps characters through ICU, and
 * builds on that the folded words and codes that report cells are compared by. The text loops
 * share one shape: next_char advances the position, a class test or mapping decides what is kept,
 * and the result is appended as UTF-8. ASCII input takes shorter paths that must agree with the
 * general ones. The row readers at the end apply this to trimmed cells; no state is kept between
 * calls.
 */
#include "reports/normalise.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "reports/unicode.hpp"
#include "terms/values.hpp"

namespace tallyhand::reports {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The lower-case letters that fold to a base letter, from U+00E0 (à) to U+00FC (ü); 0 for the
// letters of that range that stay as they are (å æ ì ð ò ø ÷).
constexpr char kFoldedLatin1[] = {
    'a', 'a', 'a', 'a', 'a', 0,   0,   'c',  // à á â ã ä å æ ç
    'e', 'e', 'e', 'e', 0,   'i', 'i', 'i',  // è é ê ë ì í î ï
    0,   'n', 0,   'o', 'o', 'o', 'o', 0,    // ð ñ ò ó ô õ ö ÷
    0,   'u', 'u', 'u', 'u',                 // ø ù ú û ü
};

using CaseFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// ICU maps UTF-16 strings, so the character is encoded into one or two units, mapped by
// `function`, and decoded back into code points.
CaseMapping map_case(char32_t c, CaseFunction function) {
  CaseMapping mapping;
  // Surrogates and values above 0x10FFFF have no UTF-16 form and must be turned away here, because
  // U16_APPEND_UNSAFE checks nothing. They map to themselves.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    mapping.chars[0] = c;
    mapping.size = 1;
    return mapping;
  }
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
  UChar mapped[8];
  UErrorCode status = U_ZERO_ERROR;
  // The root locale (""): no language-specific rules. A single character has no context, so
  // the mapping is that character's own full mapping.
  const int32_t length = function(mapped, 8, source, source_length, "", &status);
  // ICU reports the length the full result needs even when the buffer is too small, so the length
  // is tested before `mapped` is read.
  if (U_FAILURE(status) || length > 8) {
    mapping.chars[0] = c;
    mapping.size = 1;
    return mapping;
  }
  // `i` counts UTF-16 units, and U16_NEXT moves it by two over a surrogate pair; the test on
  // `mapping.size` keeps writes inside `chars`.
  for (int32_t i = 0; i < length && mapping.size < mapping.chars.size();) {
    UChar32 out;
    U16_NEXT(mapped, i, length, out);
    mapping.chars[mapping.size++] = static_cast<char32_t>(out);
  }
  return mapping;
}

int32_t to_upper(UChar* dest, int32_t capacity, const UChar* src, int32_t length, const char* locale,
                 UErrorCode* status) {
  return u_strToUpper(dest, capacity, src, length, locale, status);
}

int32_t to_lower(UChar* dest, int32_t capacity, const UChar* src, int32_t length, const char* locale,
                 UErrorCode* status) {
  return u_strToLower(dest, capacity, src, length, locale, status);
}

template <typename Map>
std::string map_text(std::string_view text, Map map_char) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const CaseMapping mapping = map_char(next_char(text, pos));
    for (const char32_t mapped : mapping.view()) append_utf8(out, mapped);
  }
  return out;
}

// Codes, currencies and most report words are plain ASCII, whose case mapping is one byte
// for one byte.
bool is_ascii(std::string_view text) {
  // Without the cast, a signed char would turn bytes from 0x80 up into negative numbers, which
  // would pass as ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The output is sized before mapping, so `map_byte` must give exactly one byte for each byte.
template <typename Map>
std::string ascii_mapped(std::string_view text, Map map_byte) {
  std::string out(text.size(), '\0');
  std::transform(text.begin(), text.end(), out.begin(), map_byte);
  return out;
}

}  // namespace

char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would pass 0x10FFFF. Those
  // bytes, like a stray continuation byte, match no branch and leave `length` at 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, minimum = 0x10000;
  }
  // Tested before the continuation bytes are read, so that `pos + i` stays inside `text`.
  if (length == 0 || text.size() - pos < length) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(pos + i))) {
      // Only the lead byte is consumed, since the byte that broke the sequence may start a
      // character: C3 41 gives U+FFFD and then ‹A›.
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits: for C3 A9, `c` starts as 0x03 and becomes 0xC0 | 0x29,
    // which is 0xE9 (é).
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  // `minimum` catches overlong forms that have the right shape: E0 80 80 decodes to 0, below
  // 0x800.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return c;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c > 0x10FFFF) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (c > 0x10FFFF) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

CaseMapping lower_case_of(char32_t c) {
  if (c < 0x80) {
    CaseMapping mapping;
    mapping.chars[0] = (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    mapping.size = 1;
    return mapping;
  }
  return map_case(c, to_lower);
}

CaseMapping upper_case_of(char32_t c) {
  if (c < 0x80) {
    CaseMapping mapping;
    mapping.chars[0] = (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
    mapping.size = 1;
    return mapping;
  }
  return map_case(c, to_upper);
}

std::string lower_case_text(std::string_view text) {
  if (is_ascii(text)) return ascii_mapped(text, [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; });
  return map_text(text, lower_case_of);
}

std::string upper_case_text(std::string_view text) {
  if (is_ascii(text)) return ascii_mapped(text, [](char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; });
  return map_text(text, upper_case_of);
}

// Knows lower-case letters only, so callers lower-case first; ‹É› passed directly comes back
// unchanged.
char32_t fold_accent(char32_t c) {
  switch (c) {
    case U'à': case U'á': case U'â': case U'ä': return U'a';
    case U'ç': return U'c';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'í': case U'î': case U'ï': return U'i';
    case U'ó': case U'ô': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    default: return c;
  }
}

void fold_char(std::u32string_view lowered, std::string& out) {
  for (const char32_t c : lowered) {
    if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    // The range test must come before the lookup, as the table has 29 entries: é is 0xE9, index 9,
    // giving ‹e›. A 0 entry falls through and the letter is appended unfolded.
    if (c >= 0xE0 && c <= 0xFC && kFoldedLatin1[c - 0xE0] != 0) {
      out.push_back(kFoldedLatin1[c - 0xE0]);
      continue;
    }
    if (is_alphanumeric(c)) append_utf8(out, c);
  }
}

std::string normalise_word(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      // Plain ASCII: lower-case letters and digits are kept, everything else dropped.
      if (byte >= 'A' && byte <= 'Z') {
        out.push_back(static_cast<char>(byte + ('a' - 'A')));
      } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
        out.push_back(static_cast<char>(byte));
      }
      ++pos;
      continue;
    }
    // next_char moves `pos` by at least one byte, so malformed input cannot stall the loop. One
    // character may lower to several: ‹İ› becomes ‹i› and a combining dot, which fold_char drops.
    const CaseMapping lowered = lower_case_of(next_char(text, pos));
    fold_char(lowered.view(), out);
  }
  return out;
}

// Walks both texts together, `k` counting the bytes of `folded` matched so far. `folded` must
// already be in normal form, since it is compared byte for byte.
bool normalises_to(std::string_view text, std::string_view folded) {
  std::size_t k = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Accents and multi-byte case mappings need whole characters, so the first non-ASCII byte
    // hands the entire text to normalise_word.
    if (byte >= 0x80) return normalise_word(text) == folded;
    char kept;
    if (byte >= 'A' && byte <= 'Z') {
      kept = static_cast<char>(byte + ('a' - 'A'));
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      kept = c;
    } else {
      continue;
    }
    if (k >= folded.size() || folded[k] != kept) {
      // A later non-ASCII character cannot make an ASCII prefix that differs equal again.
      return false;
    }
    ++k;
  }
  // `folded` may have bytes left over: ‹Sous› against ‹soustotal› stops with `k` at 4 and is not
  // equal.
  return k == folded.size();
}

std::string normalise_code(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    // The character's original bytes are copied, so accents survive here, unlike in
    // normalise_word.
    if (c == '.' || is_alphanumeric(c)) kept.append(text.substr(start, pos - start));
  }
  // Done after the separators are gone, so ‹1234567.0 › with a trailing space loses its ending
  // too. Only one ending is removed: ‹12.0.0› gives ‹12.0›.
  if (kept.size() >= 2 && kept.ends_with(".0")) kept.resize(kept.size() - 2);
  return upper_case_text(kept);
}

std::optional<std::string> row_currency(std::optional<std::string_view> fixed, const ColumnMap& columns,
                                        Row row) {
  if (fixed) return std::string(*fixed);
  const auto cell = trimmed_cell(columns, row, ReportColumn::currency);
  if (!cell) return std::nullopt;
  std::string code = upper_case_text(*cell);
  // Checked after upper-casing, so that ‹eur› passes; the result serves only as a yes or no.
  if (!terms::currency_code_from_str(code)) return std::nullopt;
  return code;
}

std::optional<std::string> line_kind_text(const ColumnMap& columns, Row row) {
  const auto cell = trimmed_cell(columns, row, ReportColumn::line_kind);
  if (!cell) return std::nullopt;
  return std::string(*cell);
}

}  // namespace tallyhand::reports
