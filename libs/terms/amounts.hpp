// Reading the amounts and rates that contract terms state in text.
//
// Terms read from documents arrive as short texts ("15 %", "2 500 €") together with the passage
// they were found in. These functions cut such texts into tokens, read percentages and amounts
// written the French or the English way (12,5 or 12.5; 1 234,56 or 1,234.56), recognise percent
// markers, currencies and scale words, and decide whether a passage states a number other than
// the one that was read. `read_cents_value` reads the threshold of an escalation given in an
// operation input. All are pure functions; none fails or throws.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"

namespace tallyhand::terms {

// One token of a text.
struct QuoteToken {
  enum class Kind {
    number,  // digits with single separators inside, kept exactly as written ("10 000,50")
    word,    // a run of letters, lower-cased
    symbol,  // any other single character that is not white space ("%", "€", "(")
  };
  Kind kind = Kind::symbol;
  std::string text;

  friend bool operator==(const QuoteToken&, const QuoteToken&) = default;
};

// Cuts a UTF-8 text into tokens, in text order:
//   - an ASCII digit starts a number, which goes on over digits; a single space, ",", ".", U+00A0
//     or U+202F belongs to it only when an ASCII digit comes right after;
//   - a letter (an ASCII letter, or a character above U+00A9 that is alphabetic in Unicode)
//     starts a word, which goes on over letters; letters are lower-cased (ASCII, and from U+00C0
//     up by the full Unicode lower-case mapping; U+00AA to U+00BF stay as they are);
//   - Unicode white space outside a number is skipped;
//   - every other character is a symbol on its own. Bytes that are not UTF-8 become U+FFFD.
// So "10 000,50 € HT" gives the number "10 000,50", the symbol "€" and the word "ht", and "1, 2"
// gives the number "1", the symbol "," and the number "2".
std::vector<QuoteToken> tokenize_quote(std::string_view text);

// A percentage from the text of a number token. White space is removed; the last "," or "." is
// the decimal point (every other one is dropped), so "12,5", "12.50" give 12.5 and "1.234,5"
// gives 1234.5. Plain and exponent notation are read; anything else gives nothing.
std::optional<base::Decimal> parse_quoted_percent(std::string_view text);

// An amount with exactly two places from the text of a number token. Only ASCII digits, "," and
// "." count; the last separator is the decimal point only when one or two characters follow it,
// otherwise all separators group thousands: "1 234,56" gives 1234.56, "1,234" and "1.234" give
// 1234.00, "1.5" gives 1.50, "10." gives 10.00. An empty integer part counts as 0; an integer
// part beyond the signed 64-bit range of cents gives nothing.
std::optional<base::Decimal> parse_quoted_amount(std::string_view text);

// True when some number token is directly followed by a scale word ("k", "m", "mm", "mn", "md",
// "bn", "mio", "mds", "keur", "meur", "mille", "grand", "milles", "million", "billion",
// "millions", "milliard", "thousand", "milliards", "thousands"): "1,5 million", "2 k€".
bool has_scale_word(std::span<const QuoteToken> tokens);

// True when the token right after `position` is a percent marker: "%", "percent", "pourcent", or
// "per" or "pour" directly followed by "cent".
bool is_percent_after(std::span<const QuoteToken> tokens, std::size_t position);

// True for the symbols "$", "£", "€" and the words "eur", "usd", "gbp", "chf", "euro", "euros",
// "livre", "livres", "pound", "pounds", "dollar", "dollars", "francs", "sterling" (not "franc").
bool is_currency_token(const QuoteToken& token);

// True when the token just after or just before `position` is a currency.
bool currency_near(std::span<const QuoteToken> tokens, std::size_t position);

// Reads a number token's text (`parse_quoted_percent` or `parse_quoted_amount`).
using QuoteNumberReader = std::optional<base::Decimal> (*)(std::string_view text);
// Tells whether the number token at a position carries the unit sought (`is_percent_after` or
// `currency_near`).
using QuoteUnitTest = bool (*)(std::span<const QuoteToken> tokens, std::size_t position);

// Whether a quoted passage states a number other than `stated`. Nothing (the quote agrees) when
// there is no quote, when no number token of it reads with `read_number`, or when one of the
// numbers read equals `stated` numerically (12.5 equals 12.50). Otherwise the number the quote
// states: the first number read whose position passes `has_unit`, else the first number read.
// So "3 albums for 2 500 €" against 3000 states 2500.
std::optional<base::Decimal> quote_disagrees(std::optional<std::string_view> quote, const base::Decimal& stated,
                                             QuoteNumberReader read_number, QuoteUnitTest has_unit);

// The threshold of an escalation given in an operation input; 0 when it cannot be read.
// In cents (`in_cents`, for a net-revenue counter): a JSON integer that fits int64, or a text
// that, trimmed of white space, is an optional "+" or "-" and decimal digits fitting int64; the
// value is that number / 100 with two places ("1999" gives 19.99; 19.5 gives 0).
// Not in cents (units): a trimmed text read as a decimal (plain or exponent notation: "2.5e3"
// gives 2500) or a non-negative JSON integer; negative or fractional JSON numbers give 0.
base::Decimal read_cents_value(bool in_cents, const nlohmann::json& value);

}  // namespace tallyhand::terms
