/*
 * Reads numbers out of short quoted texts and compares them with a stated value. Text is walked by
 * byte offset through decode_at; tokenize_quote cuts it into tokens, and the unit tests look only
 * at the neighbours of a token, relying on words being lower-cased already. quote_disagrees joins
 * these steps: it tokenizes, reads the number tokens with the reader passed in, and uses the unit
 * test to choose which number to report. The parsers answer unreadable input with an empty
 * optional, while read_cents_value answers it with a default Decimal. No state is kept between
 * calls.
 */
#include "terms/amounts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tallyhand::terms {
namespace {

using base::Decimal;
using json = nlohmann::json;

constexpr UChar32 kReplacement = 0xFFFD;

// One character of a UTF-8 text: its code point (U+FFFD for a byte that is not UTF-8) and the
// offset just after it.
struct Character {
  UChar32 code = 0;
  std::size_t next = 0;
};

// U8_NEXT moves the offset on by at least one byte, so a loop that continues from the returned
// offset ends. It reads the first byte without a bounds check, so `at` must be below text.size().
Character decode_at(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto offset = static_cast<std::int32_t>(at);
  UChar32 code = 0;
  U8_NEXT(bytes, offset, length, code);
  // U8_NEXT gives a negative code for an ill-formed byte. Replacing it here lets the other
  // functions treat the code as a real code point.
  return {code < 0 ? kReplacement : code, static_cast<std::size_t>(offset)};
}

void append_utf8(std::string& out, UChar32 code) {
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  // The macro checks nothing, so the code must be a valid code point; it then writes at most the
  // four bytes of the buffer.
  U8_APPEND_UNSAFE(buffer, length, code);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool is_ascii_digit(UChar32 code) { return code >= '0' && code <= '9'; }

bool is_ascii_letter(UChar32 code) { return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z'); }

// U+00AA is the first alphabetic character after ASCII, so the lower bound saves the ICU lookup
// without changing the answer.
bool is_letter(UChar32 code) { return is_ascii_letter(code) || (code > 0xA9 && u_isUAlphabetic(code)); }

bool is_white_space(UChar32 code) { return u_isUWhiteSpace(code); }

// The characters that may group the digits of a number token.
bool is_number_separator(UChar32 code) {
  return code == ' ' || code == ',' || code == '.' || code == 0x00A0 || code == 0x202F;
}

// Appends the lower case of one letter: ASCII by table, from U+00C0 up by the full Unicode
// mapping (which may give several characters), anything else unchanged.
void append_lower(std::string& out, UChar32 code) {
  if (code >= 'A' && code <= 'Z') {
    out += static_cast<char>(code - 'A' + 'a');
    return;
  }
  if (code < 0xC0) {
    append_utf8(out, code);
    return;
  }
  UChar source[2];
  std::int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, code);
  // One letter can become several units: U+0130 gives "i" and the combining dot U+0307.
  UChar lower[8];
  // ICU functions return at once when the status passed in is already a failure, so it must start
  // as U_ZERO_ERROR. A failed mapping keeps the letter as it was.
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t lower_length = u_strToLower(lower, 8, source, source_length, "", &status);
  if (U_FAILURE(status) || lower_length > 8) {
    append_utf8(out, code);
    return;
  }
  for (std::int32_t i = 0; i < lower_length;) {
    UChar32 c = 0;
    U16_NEXT(lower, i, lower_length, c);
    append_utf8(out, c);
  }
}

// The text without Unicode white space at either end.
std::string_view trimmed(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Character c = decode_at(text, start);
    if (!is_white_space(c.code)) break;
    start = c.next;
  }
  // UTF-8 is decoded forwards, so the end is found by walking on and remembering where the last
  // non-white character stopped; white space between words survives. For an all-white text start
  // has reached the size and the view is empty.
  std::size_t end = start;
  for (std::size_t at = start; at < text.size();) {
    const Character c = decode_at(text, at);
    if (!is_white_space(c.code)) end = c.next;
    at = c.next;
  }
  return text.substr(start, end - start);
}

// Decimal digits only, at least one, as an unsigned number; nothing on overflow.
std::optional<std::uint64_t> read_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161 the digit 5 still fits (the result is the 64-bit maximum), while for the
    // digit 6 the bound drops to 1844674407370955160 and the text is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// An optional sign and decimal digits that fit int64.
std::optional<std::int64_t> read_signed_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign with nothing after it leaves an empty text here, which read_digits refuses.
  const auto magnitude = read_digits(text);
  if (!magnitude) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive one: "-9223372036854775808" is
    // read, the same digits without a sign are not. That magnitude has no positive int64, so it is
    // returned as the minimum instead of being negated.
    if (*magnitude > kMax + 1) return std::nullopt;
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

bool is_word(const QuoteToken& token, std::string_view text) {
  return token.kind == QuoteToken::Kind::word && token.text == text;
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

}  // namespace

std::vector<QuoteToken> tokenize_quote(std::string_view text) {
  std::vector<QuoteToken> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    const Character c = decode_at(text, at);
    if (is_ascii_digit(c.code)) {
      // Digits, and single separators that have a digit right after them.
      std::size_t end = c.next;
      while (end < text.size()) {
        const Character next = decode_at(text, end);
        if (is_ascii_digit(next.code)) {
          end = next.next;
          continue;
        }
        // A separator that ends the text is left out of the number; the size test also has to come
        // before the next line decodes at that offset.
        if (!is_number_separator(next.code) || next.next >= text.size()) break;
        if (!is_ascii_digit(decode_at(text, next.next).code)) break;
        // Only the separator is taken here; the digit after it is taken by the next round. In "1
        // 234" the space joins the number, but two spaces in a row would split it into "1" and
        // "234".
        end = next.next;
      }
      // The slice keeps its separators, since the percent and amount readers interpret them
      // differently.
      tokens.push_back({QuoteToken::Kind::number, std::string(text.substr(at, end - at))});
      at = end;
    } else if (is_letter(c.code)) {
      QuoteToken word{QuoteToken::Kind::word, {}};
      std::size_t end = at;
      while (end < text.size()) {
        const Character next = decode_at(text, end);
        if (!is_letter(next.code)) break;
        append_lower(word.text, next.code);
        end = next.next;
      }
      tokens.push_back(std::move(word));
      at = end;
    } else if (is_white_space(c.code)) {
      at = c.next;
    } else {
      QuoteToken symbol{QuoteToken::Kind::symbol, {}};
      // Encoding the code again, instead of copying the bytes, keeps the token valid UTF-8 when
      // the input byte was not.
      append_utf8(symbol.text, c.code);
      tokens.push_back(std::move(symbol));
      at = c.next;
    }
  }
  return tokens;
}

// Unlike parse_quoted_amount, this takes the last separator as the decimal point however many
// digits follow: "1,234" is 1.234 here and 1234.00 there.
std::optional<Decimal> parse_quoted_percent(std::string_view text) {
  std::string compact;
  for (std::size_t at = 0; at < text.size();) {
    const Character c = decode_at(text, at);
    // Dropping Unicode white space also removes the U+00A0 and U+202F that a number token may hold
    // as grouping.
    if (!is_white_space(c.code)) compact.append(text.substr(at, c.next - at));
    at = c.next;
  }
  const std::size_t point = compact.find_last_of(",.");
  std::string number;
  if (point == std::string::npos) {
    number = compact;
  } else {
    for (std::size_t i = 0; i < point; ++i) {
      if (compact[i] != ',' && compact[i] != '.') number += compact[i];
    }
    number += '.';
    number.append(compact, point + 1);
  }
  auto decimal = Decimal::parse(number);
  if (!decimal) return std::nullopt;
  return *decimal;
}

// Works in whole cents to stay exact. "10 000,50" is kept as "10000,50"; two characters follow the
// comma, so whole is 10000, hundredths is 50 and the result is 1000050 cents. A text without
// digits gives 0.00, not nothing.
std::optional<Decimal> parse_quoted_amount(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || c == ',' || c == '.') kept += c;
  }
  // Both views point into `kept`, which must not change from here on.
  std::string_view integer_part = kept;
  std::string_view fraction;
  const std::size_t point = kept.find_last_of(",.");
  if (point != std::string::npos) {
    const std::size_t after = kept.size() - point - 1;
    if (after == 1 || after == 2) {
      integer_part = std::string_view(kept).substr(0, point);
      fraction = std::string_view(kept).substr(point + 1);
    }
  }
  std::string digits;
  for (const char c : integer_part) {
    if (c != ',' && c != '.') digits += c;
  }
  std::int64_t whole = 0;
  if (!digits.empty()) {
    const auto read = read_digits(digits);
    if (!read || *read > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    whole = static_cast<std::int64_t>(*read);
  }
  std::int64_t hundredths = 0;
  if (!fraction.empty()) {
    // A single digit is tenths: "1.5" gives 50 hundredths, "1.05" gives 5. The fraction holds
    // digits only, because it starts after the last separator.
    hundredths = (fraction[0] - '0') * 10 + (fraction.size() > 1 ? fraction[1] - '0' : 0);
  }
  std::int64_t cents = 0;
  // The largest amount that passes is 92233720368547758.07; one cent more overflows in the
  // addition.
  if (__builtin_mul_overflow(whole, std::int64_t{100}, &cents) ||
      __builtin_add_overflow(cents, hundredths, &cents)) {
    return std::nullopt;
  }
  return Decimal::from_cents(cents);
}

bool has_scale_word(std::span<const QuoteToken> tokens) {
  static constexpr std::array<std::string_view, 20> kScaleWords = {
      "k",     "m",      "mm",     "mn",      "md",      "bn",       "mio",      "mds",       "keur",      "meur",
      "mille", "grand", "milles", "million", "billion", "millions", "milliard", "thousand", "milliards", "thousands"};
  // Written as i + 1 < size because size - 1 would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == QuoteToken::Kind::number && tokens[i + 1].kind == QuoteToken::Kind::word &&
        is_one_of(tokens[i + 1].text, kScaleWords)) {
      return true;
    }
  }
  return false;
}

bool is_percent_after(std::span<const QuoteToken> tokens, std::size_t position) {
  if (position >= tokens.size() || position + 1 >= tokens.size()) return false;
  const QuoteToken& next = tokens[position + 1];
  if (next.kind == QuoteToken::Kind::symbol && next.text == "%") return true;
  if (is_word(next, "percent") || is_word(next, "pourcent")) return true;
  // The two-word form needs a third token: "5 pour cent" passes, a text ending in "5 per" does
  // not.
  if (is_word(next, "per") || is_word(next, "pour")) {
    return position + 2 < tokens.size() && is_word(tokens[position + 2], "cent");
  }
  return false;
}

bool is_currency_token(const QuoteToken& token) {
  // The bytes are the UTF-8 form that append_utf8 gives symbol tokens, so equality works on plain
  // bytes.
  static constexpr std::array<std::string_view, 3> kSymbols = {"$", "\xC2\xA3", "\xE2\x82\xAC"};
  static constexpr std::array<std::string_view, 14> kWords = {"eur",   "usd",    "gbp",   "chf",    "euro",
                                                              "euros", "livre",  "livres", "pound", "pounds",
                                                              "dollar", "dollars", "francs", "sterling"};
  switch (token.kind) {
    case QuoteToken::Kind::symbol: return is_one_of(token.text, kSymbols);
    case QuoteToken::Kind::word: return is_one_of(token.text, kWords);
    default: return false;
  }
}

// A currency between two numbers counts for both: in "3 € 50" the positions of 3 and of 50 both
// pass.
bool currency_near(std::span<const QuoteToken> tokens, std::size_t position) {
  if (position >= tokens.size()) return false;
  if (position + 1 < tokens.size() && is_currency_token(tokens[position + 1])) return true;
  return position > 0 && is_currency_token(tokens[position - 1]);
}

std::optional<Decimal> quote_disagrees(std::optional<std::string_view> quote, const Decimal& stated,
                                       QuoteNumberReader read_number, QuoteUnitTest has_unit) {
  if (!quote) return std::nullopt;
  const std::vector<QuoteToken> tokens = tokenize_quote(*quote);
  struct Found {
    Decimal value;
    // Index in `tokens`, not in `numbers`, because has_unit looks at the neighbouring tokens.
    std::size_t position;
  };
  std::vector<Found> numbers;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != QuoteToken::Kind::number) continue;
    if (const auto value = read_number(tokens[i].text)) numbers.push_back({*value, i});
  }
  if (numbers.empty()) return std::nullopt;
  // One equal number is enough to agree, whatever its unit: "3 albums for 2 500 €" agrees with 3
  // as well as with 2500. All numbers are compared before one is chosen to report, so an earlier
  // number with the unit can't hide a later match.
  for (const Found& found : numbers) {
    if (found.value == stated) return std::nullopt;
  }
  for (const Found& found : numbers) {
    if (has_unit(tokens, found.position)) return found.value;
  }
  return numbers.front().value;
}

// The caller can't tell an unreadable value from a real 0, since both come back as the same
// Decimal.
Decimal read_cents_value(bool in_cents, const json& value) {
  constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (in_cents) {
    // is_number_integer is also true for unsigned values, so this test must come first; otherwise
    // a number above the int64 maximum would be converted and wrap.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      return number <= kMaxSigned ? Decimal::from_cents(static_cast<std::int64_t>(number)) : Decimal();
    }
    // Negative cents are accepted: -250 gives -2.50. The branch for units below gives 0 for a
    // negative JSON integer.
    if (value.is_number_integer()) return Decimal::from_cents(value.get<std::int64_t>());
    if (value.is_string()) {
      if (const auto number = read_signed_integer(trimmed(value.get_ref<const std::string&>()))) {
        return Decimal::from_cents(*number);
      }
    }
    return Decimal();
  }
  if (value.is_string()) {
    const auto decimal = Decimal::parse(trimmed(value.get_ref<const std::string&>()));
    return decimal ? *decimal : Decimal();
  }
  if (value.is_number_unsigned()) {
    const auto decimal = Decimal::from_parts(value.get<std::uint64_t>(), 0, false);
    return decimal ? *decimal : Decimal();
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // A non-negative value can still be stored as signed when the JSON was built from a signed C++
    // integer.
    return number >= 0 ? Decimal::from_int(number) : Decimal();
  }
  return Decimal();
}

}  // namespace tallyhand::terms
