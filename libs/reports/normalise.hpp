// Folding words and codes for comparison, and the character classes report reading rests on.
//
// Distributor reports write the same header or label in many ways (‹Sous-Total›, ‹sous total›,
// ‹SOUS TOTAL›); `normalise_word` folds them all to one text (‹soustotal›) so that words are
// compared by equality. Codes (ISRC, UPC, catalogue numbers) are folded with `normalise_code`
// so that a code read from a report and the same code stored for a track compare equal.
//
// Character classes are Unicode's: alphabetic is the Alphabetic property, numeric the general
// category N (Nd, Nl, No); case mappings are the full mappings of single characters (one
// character may map to several), without language rules. Texts are UTF-8; a malformed byte is
// read as U+FFFD, which is neither alphabetic nor numeric, so no input makes these functions
// fail or cut a character in two.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reports/template.hpp"

namespace tallyhand::reports {

// The character that starts at byte `pos` of `text`, moving `pos` past it. A malformed or cut
// sequence gives U+FFFD and moves past its first byte only. `pos` must be below text.size().
char32_t next_char(std::string_view text, std::size_t& pos);

bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// The full case mapping of one character: one to three characters.
struct CaseMapping {
  std::array<char32_t, 3> chars{};
  std::uint8_t size = 0;

  std::u32string_view view() const { return {chars.data(), size}; }
};
CaseMapping lower_case_of(char32_t c);
CaseMapping upper_case_of(char32_t c);

// `text` with every character replaced by its full lower-case (upper-case) mapping.
std::string lower_case_text(std::string_view text);
std::string upper_case_text(std::string_view text);

// Appends to `out` the folded form of the characters of one lower-cased character (the
// characters of `lower_case_of(c)`): the 22 accented letters à á â ã ä ç è é ê ë í î ï ñ ó ô õ
// ö ù ú û ü become their base letter; other alphabetic or numeric characters are appended as
// they are (å æ ì ð ò ø ß ý ÿ œ stay); everything else (white space, punctuation, symbols,
// combining marks) is dropped. Shared with loops elsewhere that fold character by character.
void fold_char(std::u32string_view lowered, std::string& out);

// The base letter of one of the 19 lower-case accented letters à á â ä ç è é ê ë í î ï ó ô ö ù
// ú û ü; any other character as it is (ã ñ õ stay, unlike `fold_char`). The folding of names
// and of statement phrases.
char32_t fold_accent(char32_t c);

// `text` lower-cased and folded character by character: only letters and digits remain.
// ‹Sous-Total›, ‹sous total› and ‹SOUS TOTAL› give ‹soustotal›; ‹Grand Total (EUR)› gives
// ‹grandtotaleur›; ‹N° ISRC› gives ‹nisrc›. One pass; allocates only the answer.
std::string normalise_word(std::string_view text);

// normalise_word(text) == folded, without making the folded text of an ASCII `text`.
bool normalises_to(std::string_view text, std::string_view folded);

// A code (ISRC, UPC, catalogue number) for comparison: only alphabetic and numeric characters
// and "." are kept, a final ".0" is removed (a code a spreadsheet stored as a number), and the
// rest is upper-cased. ‹fr-z03-14-00123› gives ‹FRZ031400123›, ‹1234567.0› gives ‹1234567›,
// ‹12.00› stays ‹12.00›, ".0" gives the empty text.
std::string normalise_code(std::string_view text);

// The currency of a row: a copy of `fixed` when the caller gives one (not checked);
// otherwise the `currency` column's trimmed cell upper-cased, when that is exactly three
// ASCII capital letters. ‹eur › gives ‹EUR›; "€", ‹Euro› or no cell give nothing.
std::optional<std::string> row_currency(std::optional<std::string_view> fixed, const ColumnMap& columns,
                                        Row row);

// The `line_kind` column's trimmed cell, as written; nothing without a non-empty cell.
std::optional<std::string> line_kind_text(const ColumnMap& columns, Row row);

}  // namespace tallyhand::reports
