// The one canonical text of every document the program reads, and quote location in it.
//
// The canonical form of a text: NFKC, without form feeds, soft hyphens, zero-width spaces and
// byte-order marks (removed, not spaced: "a\fb" is "ab"); CR LF and lone CR as LF; inside each
// line, runs of white space as one space and none at either end; one empty line at most between
// two lines, none at the start; no trailing white space. It is idempotent.
//
// White space, everywhere here, is the Unicode White_Space set: U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
//
// Offsets are byte offsets into UTF-8 text and spans are half-open. All functions are pure, keep
// no state and may run on any thread; none fails. Bytes that are not UTF-8 are read as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyhand::documents {

// Where one page lies in a document's text.
struct PageSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive; equal to start for an empty page
  std::uint32_t page = 0; // position counted from 1, capped at 4,294,967,295
  bool recognised = false;

  friend bool operator==(const PageSpan&, const PageSpan&) = default;
};

// A document's text: the canonical forms of its pages joined, and one span per page given.
struct CanonicalText {
  std::string text;
  std::vector<PageSpan> pages;
};

// One page handed to `canonical_text`: its text as read (not yet canonical) and whether the text
// recogniser produced it.
struct PageText {
  std::string text;
  bool recognised = false;
};

// The text without white space, in full Unicode lower case (U+0130 gives "i" and U+0307), with
// the byte offset in the source of the character that produced each byte.
struct LooseForm {
  std::string text;
  std::vector<std::uint64_t> offsets;
};

// Whether the code point is in the White_Space set above.
bool is_white_space(char32_t code_point) noexcept;

// The canonical form of `text`. One pass per step; the empty text and white space alone give "".
std::string canonical_form(std::string_view text);

// The number of characters of `text` that are not white space (for the scanned-page rule).
std::size_t visible_characters(std::string_view text);

// The pages' canonical forms joined: two LF before a page whenever the text is not empty yet,
// so empty leading pages add nothing and an empty page after text still adds its separator.
CanonicalText canonical_text(std::span<const PageText> pages);

LooseForm loose_form(std::string_view text);

// Where `quote`, claimed at [start, end), really is in `text` (a document's canonical text):
// 1. exactly at the claimed offsets (start < end <= size, both on character boundaries, the
//    bytes equal to the quote);
// 2. else the canonical form of the quote (none when it is empty) at the non-overlapping
//    occurrence nearest the claimed start, the earliest on a tie;
// 3. else its loose form in the text's loose form, chosen the same way by source offset, the span
//    running from the first to the last source character that took part.
// Callers turn a negative claimed offset into 0. Only step 3 builds the loose form of the text.
std::optional<std::pair<std::uint64_t, std::uint64_t>> locate_quote(std::string_view quote, std::uint64_t start,
                                                                    std::uint64_t end, std::string_view text);

}  // namespace tallyhand::documents
