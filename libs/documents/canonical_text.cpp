#include "documents/canonical_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "base/utf8.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>

namespace tallyhand::documents {
namespace {

// The code point starting at `i` and its length in bytes; an invalid byte reads as U+FFFD of
// length 1, so every byte of the text belongs to exactly one character.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) return {byte, 1};
  std::int32_t offset = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), offset, static_cast<std::int32_t>(s.size()), c);
  if (c < 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(offset) - i};
}

using base::append_utf8;


// The four characters that are removed, not spaced, as their UTF-8 bytes.
bool dropped_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == 0x0C) return length = 1, true;
  if (b == 0xC2 && s.substr(i, 2) == "\xC2\xAD") return length = 2, true;
  if (b == 0xE2 && s.substr(i, 3) == "\xE2\x80\x8B") return length = 3, true;
  if (b == 0xEF && s.substr(i, 3) == "\xEF\xBB\xBF") return length = 3, true;
  return false;
}

// The text without the four removed characters, bytes that are not UTF-8 as U+FFFD. Runs
// between them are copied whole.
std::string without_dropped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 && b != 0x0C) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    if (dropped_at(text, i, length)) {
      out.append(text, run, i - run);
      i += length;
      run = i;
      continue;
    }
    const std::size_t n = base::utf8_sequence_length(text, i);
    if (n == 0) {
      out.append(text, run, i - run);
      out += "\xEF\xBF\xBD";
      ++i;
      run = i;
      continue;
    }
    i += n;
  }
  out.append(text, run, text.size() - run);
  return out;
}

// NFKC of the text with the four removed characters left out, as UTF-8. They are removed before
// normalising: no character's compatibility form holds one of them, and removing one after
// composition could leave two characters that compose only on a second pass (a soft hyphen
// between a letter and its accent), so the form would not be idempotent. Normalisation works on
// the UTF-8 bytes directly and passes over text that is already normal (plain ASCII) as it is.
std::string nfkc_without_dropped(std::string_view text) {
  const std::string clean = without_dropped(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || clean.size() > INT32_MAX) return clean;
  std::string normal;
  normal.reserve(clean.size());
  icu::StringByteSink<std::string> sink(&normal);
  nfkc->normalizeUTF8(0, icu::StringPiece(clean.data(), static_cast<std::int32_t>(clean.size())), sink, nullptr,
                      status);
  return U_SUCCESS(status) ? normal : clean;
}

// The line's words joined by single spaces; each word is copied whole.
void append_collapsed_line(std::string& out, std::string_view line) {
  bool any = false;
  std::size_t word = std::string_view::npos;
  const auto end_word = [&](std::size_t at) {
    if (word == std::string_view::npos) return;
    if (any) out.push_back(' ');
    out.append(line.substr(word, at - word));
    any = true;
    word = std::string_view::npos;
  };
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    std::size_t length = 1;
    bool space = false;
    if (b < 0x80) {
      space = (b >= 0x09 && b <= 0x0D) || b == 0x20;
    } else {
      const auto [c, n] = next_code_point(line, i);
      length = n;
      space = is_white_space(c);
    }
    if (space) {
      end_word(i);
    } else if (word == std::string_view::npos) {
      word = i;
    }
    i += length;
  }
  end_word(line.size());
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  // The full mapping of the code point alone (root locale, so no context such as a final sigma).
  UChar source[2];
  std::int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), error);
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = u_strToLower(lower, 8, source, source_length, "", &status);
  if (U_FAILURE(status) || error) {
    append_utf8(out, c);
    return;
  }
  for (std::int32_t i = 0; i < length;) {
    UChar32 d = 0;
    U16_NEXT(lower, i, length, d);
    append_utf8(out, static_cast<char32_t>(d));
  }
}

// Non-overlapping occurrences of `needle` in `haystack`, left to right.
template <typename Visit>
void for_each_occurrence(std::string_view haystack, std::string_view needle, Visit&& visit) {
  std::size_t from = 0;
  while (from <= haystack.size()) {
    const auto at = haystack.find(needle, from);
    if (at == std::string_view::npos) return;
    visit(at);
    from = at + needle.size();
  }
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

bool on_boundary(std::string_view text, std::uint64_t offset) {
  return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string canonical_form(std::string_view text) {
  const std::string normal = nfkc_without_dropped(text);
  std::string out;
  out.reserve(normal.size());
  std::size_t blank_lines = 0;
  std::size_t line_start = 0;
  std::string line;
  for (std::size_t i = 0; i <= normal.size(); ++i) {
    const bool end = i == normal.size();
    if (!end && normal[i] != '\n' && normal[i] != '\r') continue;
    line.clear();
    append_collapsed_line(line, std::string_view(normal).substr(line_start, i - line_start));
    if (!line.empty()) {
      out += line;
      out.push_back('\n');
      blank_lines = 0;
    } else if (++blank_lines == 1 && !out.empty()) {
      out.push_back('\n');
    }
    if (!end && normal[i] == '\r' && i + 1 < normal.size() && normal[i + 1] == '\n') ++i;  // CR LF is one break
    line_start = i + 1;
  }
  // Trailing white space: only LF can be left at the end.
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::size_t visible_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = next_code_point(text, i);
    if (!is_white_space(c)) ++count;
    i += length;
  }
  return count;
}

CanonicalText canonical_text(std::span<const PageText> pages) {
  CanonicalText out;
  out.pages.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!out.text.empty()) out.text += "\n\n";
    const std::uint64_t start = out.text.size();
    out.text += canonical_form(pages[i].text);
    const auto number = static_cast<std::uint32_t>(std::min<std::size_t>(i + 1, std::numeric_limits<std::uint32_t>::max()));
    out.pages.push_back(PageSpan{start, out.text.size(), number, pages[i].recognised});
  }
  return out;
}

LooseForm loose_form(std::string_view text) {
  LooseForm out;
  out.text.reserve(text.size());
  out.offsets.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = next_code_point(text, i);
    if (!is_white_space(c)) {
      const std::size_t before = out.text.size();
      append_lower(out.text, c);
      out.offsets.insert(out.offsets.end(), out.text.size() - before, i);
    }
    i += length;
  }
  return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> locate_quote(std::string_view quote, std::uint64_t start,
                                                                    std::uint64_t end, std::string_view text) {
  if (start < end && end <= text.size() && end - start == quote.size() && on_boundary(text, start) &&
      on_boundary(text, end) && text.substr(start, end - start) == quote) {
    return std::pair{start, end};
  }

  const std::string canonical = canonical_form(quote);
  if (canonical.empty()) return std::nullopt;
  std::optional<std::uint64_t> best;
  for_each_occurrence(text, canonical, [&](std::size_t at) {
    if (!best || distance(at, start) < distance(*best, start)) best = at;
  });
  if (best) return std::pair{*best, *best + canonical.size()};

  const std::string loose_quote = loose_form(canonical).text;
  if (loose_quote.empty()) return std::nullopt;
  const LooseForm loose = loose_form(text);
  std::optional<std::size_t> best_at;
  for_each_occurrence(loose.text, loose_quote, [&](std::size_t at) {
    if (!best_at || distance(loose.offsets[at], start) < distance(loose.offsets[*best_at], start)) best_at = at;
  });
  if (!best_at) return std::nullopt;
  const std::uint64_t last = loose.offsets[*best_at + loose_quote.size() - 1];
  return std::pair{loose.offsets[*best_at], last + next_code_point(text, last).second};
}

}  // namespace tallyhand::documents
