/*
 * Checks a decimal type with a 96-bit mantissa and a scale of 0 to 28 in two ways. Tables of
 * literal cases pin parsing, printing, rounding, cents and the four operations, with results and
 * errors reduced to one text by outcome() so that both compare as strings. Random and hand-picked
 * operands are then run through the decimal type and through the longhand namespace, which redoes
 * the arithmetic on digit strings, and the two texts must match. The longhand helpers rely on one
 * shared form: digit strings without leading zeros, with zero written as "0".
 */
#include "base/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tallyhand::base {
namespace {

using Kind = DecimalError::Kind;

const std::string kMaxText = "79228162514264337593543950335";  // 2^96 - 1
// Built into expected texts: "0." plus these is zero at the largest scale, and "1" plus these is
// 10^28, the largest power of ten that a 96-bit mantissa holds.
const std::string k28Zeros(28, '0');

// The outcome of an operation as one comparable text: the value's text form, or the
// error's kind.
std::string outcome(const std::expected<Decimal, DecimalError>& r) {
  // The text shows the scale too, so comparing outcomes tells 1.0 from 1 although the two compare
  // equal as values.
  if (r) return r->to_string();
  switch (r.error().kind()) {
    case Kind::invalid_text: return "!invalid";
    case Kind::overflow: return "!overflow";
    case Kind::division_by_zero: return "!div0";
    case Kind::scale_out_of_range: return "!scale";
  }
  // Reached only for a kind outside the four above. No table expects this text, so such a result
  // fails its test.
  return "!?";
}

// Reads a literal that the test takes to be valid. EXPECT does not stop the test, so a bad literal
// is reported and the test goes on with zero.
Decimal D(std::string_view text) {
  auto d = Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << "cannot read " << text;
  return d.value_or(Decimal{});
}

// ---- long-hand reference: decimal digit strings, independent of the binary code ----
namespace longhand {

// Gives the form the other helpers need: "007" becomes "7", while "000" and the empty string both
// become "0".
std::string trim(const std::string& s) {
  const std::size_t i = s.find_first_not_of('0');
  return i == std::string::npos ? "0" : s.substr(i);
}

// Needs both inputs trimmed. The longer string is then the larger number, and at equal length
// character order is numeric order; "09" against "8" would come out wrong.
int cmp(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Adds from the last digit backwards. The loop also runs while a carry is left, which supplies the
// extra leading digit: "99" + "1" writes 0, 0 and then 1, giving "100".
std::string add(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    out.insert(out.begin(), static_cast<char>('0' + s % 10));
    carry = s / 10;
  }
  return trim(out);
}

// Needs a >= b, since a borrow left after the first digit would be lost. "100" - "1" writes 9, 9
// and 0 from the right, and trim turns "099" into "99".
std::string sub(const std::string& a, const std::string& b) {  // a >= b
  std::string out = a;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int d = a[a.size() - 1 - i] - '0' - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = d < 0;
    // d lies between -10 (0 - 1 - 9) and 9, so adding 10 before the remainder keeps it
    // non-negative and yields the right digit in either case.
    out[a.size() - 1 - i] = static_cast<char>('0' + (d + 10) % 10);
  }
  return trim(out);
}

// Sums digit products by column first and settles carries afterwards. For "12" * "34" the columns
// are 0, 3, 10, 8; carrying turns them into 0, 4, 0, 8, which trims to "408".
std::string mul(const std::string& a, const std::string& b) {
  std::vector<int> acc(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  }
  // Runs right to left so that a column has received its carry before it is split. Column 0 is not
  // split: a product has at most a.size() + b.size() digits, so it stays below 10.
  for (std::size_t k = acc.size() - 1; k > 0; --k) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string out;
  for (int d : acc) out.push_back(static_cast<char>('0' + d));
  return trim(out);
}

// Multiplies by 10^places. Zero is returned as it is, because "000" would break the trimmed form
// that cmp needs. places must not be negative, as the cast would turn it into a huge length.
std::string shift(const std::string& a, int places) {
  return a == "0" ? a : a + std::string(static_cast<std::size_t>(places), '0');
}

// Long division, returning quotient and remainder. b must not be "0", or the subtraction loop
// would never end. "100" by "8" brings down 1, then 10 (digit 1, rest 2), then 20 (digit 2, rest
// 4), giving "12" and "4".
std::pair<std::string, std::string> divmod(const std::string& a, const std::string& b) {
  std::string q, r = "0";
  for (char c : a) {
    r = trim(r + c);
    int d = 0;
    // r was below b before the new digit came down, so it is now below 10 * b and d ends at 9 at
    // most, a single character.
    while (cmp(r, b) >= 0) {
      r = sub(r, b);
      ++d;
    }
    q.push_back(static_cast<char>('0' + d));
  }
  return {trim(q), r};
}

bool odd(const std::string& s) { return (s.back() - '0') % 2 == 1; }
bool fits(const std::string& s) { return cmp(s, kMaxText) <= 0; }

// Drops the last k digits of v, rounding half to even.
std::string drop(const std::string& v, int k) {
  // Must come first: the tie pattern below is built from k - 1 zeros, which has no meaning for k =
  // 0.
  if (k == 0) return v;
  std::string padded = v;
  const auto width = static_cast<std::size_t>(k) + 1;
  // Leaves at least one digit to keep when v is shorter than k. Dropping 3 digits of "5" works on
  // "0005": "0" is kept and "005" is below "500", so the result is "0".
  if (padded.size() < width) padded.insert(0, width - padded.size(), '0');
  std::string kept = trim(padded.substr(0, padded.size() - k));
  // Both strings have k characters, so text order is numeric order and c tells below, at or above
  // one half. Dropping one digit of "2345" is a tie that keeps the even "234"; "2355" is a tie on
  // the odd "235" and becomes "236".
  const int c = padded.substr(padded.size() - k).compare("5" + std::string(k - 1, '0'));
  if (c > 0 || (c == 0 && odd(kept))) kept = add(kept, "1");
  return kept;
}

// Writes m / 10^scale in plain notation. m must be trimmed, because the sign is left out only when
// m is exactly "0".
std::string text(bool negative, const std::string& m, int scale) {
  std::string digits = m;
  if (scale > 0 && digits.size() <= static_cast<std::size_t>(scale)) {
    // Keeps one digit in front of the point: "5" at scale 2 becomes "005" and then "0.05".
    digits.insert(0, scale + 1 - digits.size(), '0');
  }
  if (scale > 0) digits.insert(digits.size() - scale, ".");
  return (negative && m != "0" ? "-" : "") + digits;
}

// The value is m / 10^scale, negated if negative is set. A zero may carry the flag; text() and
// compare() ignore it there, so the operations need not clear it.
struct Exact {
  bool negative;
  std::string m;  // mantissa digits
  int scale;
};

// An unsigned plain-notation text such as "0.99".
Exact exact(const std::string& text) {
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return {false, trim(text), 0};
  std::string digits = text;
  digits.erase(point, 1);
  // For "0.99", removing the point leaves "099", trimmed to "99", and the scale is 4 - 1 - 1 = 2.
  // A sign is not handled, so callers pass unsigned text.
  return {false, trim(digits), static_cast<int>(text.size() - point - 1)};
}

// The fewest places dropped, one rounding, so that the scale is at most 28 and the
// mantissa fits; else overflow.
std::string fit(bool negative, const std::string& m, int scale) {
  // Each try rounds the full m again, not the result of the try before, which would round twice.
  // 149 at scale 30 starts at k = 2 and gives 1 at scale 28; going digit by digit would pass
  // through 15 and end at 2.
  for (int k = std::max(0, scale - 28); k <= scale; ++k) {
    const std::string q = drop(m, k);
    if (fits(q)) return text(negative, q, scale - k);
  }
  // Even with every decimal place dropped, the rounded integer is above 2^96 - 1.
  return "!overflow";
}

std::string add(const Exact& a, const Exact& b) {
  const int s = std::max(a.scale, b.scale);
  const std::string x = shift(a.m, s - a.scale), y = shift(b.m, s - b.scale);
  if (a.negative == b.negative) return fit(a.negative, add(x, y), s);
  if (cmp(x, y) >= 0) return fit(a.negative, sub(x, y), s);
  return fit(b.negative, sub(y, x), s);
}

// Mantissas multiply and scales add, so 10.00 * 0.9 is 9000 at scale 3, or "9.000". Two operands
// at scale 28 reach scale 56, which fit() brings back to 28 in one rounding.
std::string mul(const Exact& a, const Exact& b) {
  return fit(a.negative != b.negative, mul(a.m, b.m), a.scale + b.scale);
}

std::string div(const Exact& a, const Exact& b) {
  if (b.m == "0") return "!div0";
  const bool negative = a.negative != b.negative;
  // The scale the quotient begins with and is not trimmed below: 1.00 / 2 starts at 2 and gives
  // "0.50". A negative difference is raised to 0, and the shift below then makes up for it: 1 /
  // 0.5 becomes 10 / 5.
  const int start = std::max(a.scale - b.scale, 0);
  auto [q, r] = divmod(shift(a.m, start - a.scale + b.scale), b.m);
  // With start above 0 there is no shift and q cannot exceed a.m, so for operands within the limit
  // this happens only at start 0, when the integer part itself is too large.
  if (!fits(q)) return "!overflow";
  int scale = start;
  // One place at a time while a remainder is left and the place fits.
  while (r != "0" && scale < 28) {
    // Carries the long division on by one place. r is below b.m, so r * 10 yields a single digit,
    // which is appended to q by shifting and adding.
    auto [digit, rest] = divmod(shift(r, 1), b.m);
    const std::string next = add(shift(q, 1), digit);
    // Leaves q, r and scale as they were before the digit, so r still belongs to q and can decide
    // the rounding.
    if (!fits(next)) break;
    q = next;
    r = rest;
    ++scale;
  }
  if (r != "0") {
    // Compares twice the remainder with the divisor, which asks whether the lost part is below, at
    // or above one half without leaving integers. For 2 / 3 the last remainder is 2, and 4 > 3
    // rounds the final 6 up to 7.
    const int c = cmp(add(r, r), b.m);
    if (c > 0 || (c == 0 && odd(q))) q = add(q, "1");
  }
  // Happens when q was exactly 2^96 - 1 and was rounded up. Without a decimal place to give up,
  // that is an overflow.
  if (!fits(q)) {
    if (scale == 0) return "!overflow";
    --scale;  // round the exact quotient at one place fewer
    // Divides again from the operands instead of rounding q, which has been rounded once already;
    // a second rounding could see a tie that the exact quotient does not have.
    auto [q2, r2] = divmod(shift(a.m, scale - a.scale + b.scale), b.m);
    const int c = cmp(add(r2, r2), b.m);
    q = (c > 0 || (c == 0 && odd(q2))) ? add(q2, "1") : q2;
  }
  // Rounding up can leave zeros: 2.00 / 2.0000000000000000000000000001 rounds to 1 followed by 28
  // zero places and is cut back to "1". The bound on start keeps places that come from the
  // operands.
  while (scale > start && q.back() == '0') {
    // A lone "0" stays while the scale goes down, so 1 / 79228162514264337593543950335, which
    // rounds to nothing at 28 places, ends as "0".
    q = q.size() == 1 ? "0" : q.substr(0, q.size() - 1);
    --scale;
  }
  return text(negative, q, scale);
}

// Returns -1, 0 or 1. The sign of a zero is cleared first, so -0 equals 0. For two negatives the
// order of magnitudes is reversed: -0.10 and -0.2 align to 10 and 20, and -1 becomes 1.
int compare(const Exact& a, const Exact& b) {
  const bool za = a.m == "0", zb = b.m == "0";
  const bool na = a.negative && !za, nb = b.negative && !zb;
  if (na != nb) return na ? -1 : 1;
  const int s = std::max(a.scale, b.scale);
  const int c = cmp(shift(a.m, s - a.scale), shift(b.m, s - b.scale));
  return na ? -c : c;
}

}  // namespace longhand

// ---- storage ----

TEST(DecimalTest, IsSmallAndTriviallyCopyable) {
  EXPECT_TRUE(std::is_trivially_copyable_v<Decimal>);
  // A 96-bit mantissa takes 12 bytes, which leaves 4 for the scale and the sign.
  EXPECT_LE(sizeof(Decimal), 16u);
  EXPECT_EQ(Decimal{}.to_string(), "0");
}

// ---- parsing and printing ----

struct TextCase {
  std::string in;
  std::string out;  // text form, or "!kind"
};

// The four suites below share one test body; a parameter holds the input and the exact text or
// error that must come out.
class ParseTest : public testing::TestWithParam<TextCase> {};

TEST_P(ParseTest, ReadsAndPrints) {
  EXPECT_EQ(outcome(Decimal::parse(GetParam().in)), GetParam().out) << GetParam().in;
}

// An exponent moves the scale and keeps the written digits: 1.50e1 goes from scale 2 to 1 and
// prints "15.0". If the scale would fall below 0, zeros are appended instead, so 1.5E3 is "1500".
// A zero's scale is held within 0 to 28 in the same way.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseTest,
    testing::Values(
        TextCase{"12.50", "12.50"}, TextCase{"-3", "-3"}, TextCase{"+3", "3"},
        TextCase{"0.5", "0.5"}, TextCase{".5", "0.5"}, TextCase{"-.5", "-0.5"},
        TextCase{"5.", "5"}, TextCase{"007.10", "7.10"}, TextCase{"0.0001", "0.0001"},
        TextCase{"9.000", "9.000"}, TextCase{"1e-1", "0.1"}, TextCase{"1.5E3", "1500"},
        TextCase{"1.50e1", "15.0"}, TextCase{"15e-1", "1.5"}, TextCase{"100e-2", "1.00"},
        TextCase{"1e+2", "100"}, TextCase{"1E0", "1"}, TextCase{"5.e1", "50"},
        TextCase{"0.0000000000000000000000000001e28", "1"},
        // zero keeps its scale and never its sign
        TextCase{"-0.00", "0.00"}, TextCase{"-0", "0"}, TextCase{"0e5", "0"},
        TextCase{"0.00e1", "0.0"}, TextCase{"0e-40", "0." + k28Zeros},
        // the mantissa's limits
        TextCase{kMaxText, kMaxText}, TextCase{"-" + kMaxText, "-" + kMaxText},
        TextCase{"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
        TextCase{"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
        TextCase{"1e28", "1" + k28Zeros}, TextCase{"1e-28", "0.0000000000000000000000000001"}));

// Rounding must start from the full text. For 7922816251426433759354395033.55, dropping one place
// is a tie that rounds up to a mantissa of 2^96, which does not fit; dropping both places at once
// sees 55 against 50 and gives ...5034. With .54, dropping one place gives .5 and fits.
INSTANTIATE_TEST_SUITE_P(
    RoundedToFit, ParseTest,
    testing::Values(
        // more than 28 places: ties go to the even digit
        TextCase{"0.00000000000000000000000000005", "0." + k28Zeros},
        TextCase{"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        TextCase{"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
        TextCase{"0.000000000000000000000000000250001", "0.0000000000000000000000000003"},
        TextCase{"-0.00000000000000000000000000005", "0." + k28Zeros},
        TextCase{"5e-29", "0." + k28Zeros}, TextCase{"6e-29", "0.0000000000000000000000000001"},
        TextCase{"1.23456789012345678901234567891", "1.2345678901234567890123456789"},
        // more digits than the mantissa holds at the written scale
        TextCase{kMaxText + ".4", kMaxText},
        TextCase{"79228162514264337593543950334.5", "79228162514264337593543950334"},
        TextCase{"7922816251426433759354395033.55", "7922816251426433759354395034"},
        TextCase{"7922816251426433759354395033.54", "7922816251426433759354395033.5"},
        TextCase{"1.0000000000000000000000000000000000000001", "1." + k28Zeros},
        TextCase{"1e-999999999999", "0." + k28Zeros},
        TextCase{"0." + std::string(300, '0') + "1", "0." + k28Zeros}));

// The maximum followed by .5 is a tie on an odd digit, so it rounds up past the limit. Exponents
// of 40 nines exceed a 64-bit integer and must not wrap: upwards they overflow, downwards they
// round to zero. A zero mantissa stays zero whatever the exponent.
INSTANTIATE_TEST_SUITE_P(
    TooLarge, ParseTest,
    testing::Values(TextCase{"79228162514264337593543950336", "!overflow"},
                    TextCase{kMaxText + ".5", "!overflow"},
                    TextCase{"-" + kMaxText + ".5", "!overflow"},
                    TextCase{"1e29", "!overflow"}, TextCase{"8e28", "!overflow"},
                    TextCase{"1e999999999999", "!overflow"},
                    TextCase{"1e" + std::string(40, '9'), "!overflow"},
                    TextCase{"1e-" + std::string(40, '9'), "0." + k28Zeros},
                    TextCase{"1" + std::string(40, '0'), "!overflow"},
                    TextCase{"0e999999999999", "0"}));

// At least one digit is needed before an exponent and at least one after the e, though "5." and
// ".5" are accepted above. Spaces, separators, hex and non-ASCII bytes are refused instead of
// being skipped.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ParseTest,
    testing::Values(TextCase{"", "!invalid"}, TextCase{" ", "!invalid"},
                    TextCase{" 1", "!invalid"}, TextCase{"1 ", "!invalid"},
                    TextCase{"1\n", "!invalid"}, TextCase{"+-1", "!invalid"},
                    TextCase{"--1", "!invalid"}, TextCase{"-", "!invalid"},
                    TextCase{"+", "!invalid"}, TextCase{".", "!invalid"},
                    TextCase{"-.", "!invalid"}, TextCase{"1e", "!invalid"},
                    TextCase{"1e+", "!invalid"}, TextCase{"e5", "!invalid"},
                    TextCase{".e1", "!invalid"}, TextCase{"1e5.5", "!invalid"},
                    TextCase{"1e--5", "!invalid"}, TextCase{"1.2.3", "!invalid"},
                    TextCase{"1..2", "!invalid"}, TextCase{"nan", "!invalid"},
                    TextCase{"inf", "!invalid"}, TextCase{"-Infinity", "!invalid"},
                    TextCase{"1,5", "!invalid"}, TextCase{"1_000", "!invalid"},
                    TextCase{"0x10", "!invalid"}, TextCase{"12a", "!invalid"},
                    TextCase{"\xd9\xa1", "!invalid"}));

TEST(DecimalTest, InvalidTextMessageQuotesTheText) {
  EXPECT_EQ(Decimal::parse("abc").error().message(), "\"abc\" is not a decimal number");
  // The tab comes back as a question mark, so a control character from the input does not reach
  // the message.
  EXPECT_EQ(Decimal::parse("1\t2").error().message(), "\"1?2\" is not a decimal number");
  // A long text is cut, so the message stays short.
  const std::string message = Decimal::parse(std::string(1000, 'x')).error().message();
  EXPECT_EQ(message, "\"" + std::string(64, 'x') + "...\" is not a decimal number");
  // The cut never splits a UTF-8 character.
  const std::string accents = std::string(63, 'x') + "\xc3\xa9\xc3\xa9";
  // The text is 63 letters and two 2-byte characters. A cut at 64 bytes would fall inside the
  // first of them, so the cut moves back to 63.
  EXPECT_EQ(Decimal::parse(accents).error().message(),
            "\"" + std::string(63, 'x') + "...\" is not a decimal number");
}

TEST(DecimalTest, ErrorMessages) {
  EXPECT_EQ(DecimalError(Kind::overflow).message(), "the number is too large");
  EXPECT_EQ(DecimalError(Kind::division_by_zero).message(), "division by zero");
  EXPECT_EQ(DecimalError(Kind::scale_out_of_range).message(),
            "the number of decimal places must be between 0 and 28");
}

TEST(DecimalTest, PrintedTextReadsBackIdentically) {
  for (const char* text : {"0.50", "-12.345", "0.0000000000000000000000000001", "1500",
                           "79228162514264337593543950335", "-7.9228162514264337593543950335"}) {
    const Decimal d = D(text);
    const Decimal back = D(d.to_string());
    EXPECT_EQ(back.to_string(), text);
    // Scale and mantissa are checked separately because == would also accept 0.5 for 0.50.
    EXPECT_EQ(back.scale(), d.scale());
    EXPECT_TRUE(back.mantissa() == d.mantissa());
  }
}

TEST(DecimalTest, Constructors) {
  EXPECT_EQ(Decimal::from_int(0).to_string(), "0");
  EXPECT_EQ(Decimal::from_int(-42).to_string(), "-42");
  // The magnitude of this value, 2^63, does not fit in std::int64_t, so plain negation of the
  // argument would overflow.
  EXPECT_EQ(Decimal::from_int(std::numeric_limits<std::int64_t>::min()).to_string(),
            "-9223372036854775808");
  EXPECT_EQ(Decimal::from_cents(-1250).to_string(), "-12.50");
  EXPECT_EQ(Decimal::from_cents(5).to_string(), "0.05");
  EXPECT_EQ(Decimal::from_cents(0).to_string(), "0.00");
  EXPECT_EQ(outcome(Decimal::from_parts(Decimal::kMaxMantissa, 28, true)),
            "-7.9228162514264337593543950335");
  // One above the limit is still a valid argument, so Mantissa has to hold more than 96 bits for
  // this to be reported instead of wrapping to 0.
  EXPECT_EQ(outcome(Decimal::from_parts(Decimal::kMaxMantissa + 1, 0, false)), "!overflow");
  EXPECT_EQ(outcome(Decimal::from_parts(1, 29, false)), "!scale");
  EXPECT_EQ(outcome(Decimal::from_parts(1, -1, false)), "!scale");
  // The sign asked for is dropped for a zero, so there is no negative zero to tell apart later.
  EXPECT_FALSE(Decimal::from_parts(0, 3, true)->is_negative());
}

// ---- comparison and sign ----

TEST(DecimalTest, ComparesValuesWhateverTheScale) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The pairs are chosen so that comparing mantissas alone fails: 0.10 and 0.2 hold 10 and 2. The
  // two values with the maximum mantissa differ by 28 in scale, so bringing them to one scale
  // takes about 189 bits.
  const Case cases[] = {
      {"1.0", "1", 0},
      {"-0", "0", 0},
      {"-0.00", "0", 0},
      {"0.10", "0.2", -1},
      {"0.2", "0.10", 1},
      {"-1", "1", -1},
      {"-2", "-1", -1},
      {"-0.10", "-0.2", 1},
      {"0.0000000000000000000000000001", "0", 1},
      {"-0.0000000000000000000000000001", "0", -1},
      {"79228162514264337593543950335", "7.9228162514264337593543950335", 1},
      {"-79228162514264337593543950335", "-7.9228162514264337593543950335", -1},
      {"7922816251426433759354395033.5", "7922816251426433759354395033.4", 1},
      {"1.0000000000000000000000000000", "1", 0},
  };
  for (const Case& c : cases) {
    const Decimal a = D(c.a), b = D(c.b);
    EXPECT_EQ(a == b, c.expected == 0) << c.a << " vs " << c.b;
    EXPECT_EQ(a < b, c.expected < 0) << c.a << " vs " << c.b;
    EXPECT_EQ(a > b, c.expected > 0) << c.a << " vs " << c.b;
    // Repeats the order test with the operands swapped, so an alignment that works for only one
    // side is caught.
    EXPECT_EQ(b < a, c.expected > 0) << c.b << " vs " << c.a;
  }
}

TEST(DecimalTest, SignAccessors) {
  EXPECT_TRUE(D("-0.00").is_zero());
  EXPECT_FALSE(D("-0.00").is_negative());
  EXPECT_TRUE(D("-0.01").is_negative());
  EXPECT_EQ((-D("1.50")).to_string(), "-1.50");
  EXPECT_EQ((-D("-1.50")).to_string(), "1.50");
  EXPECT_EQ((-D("0.00")).to_string(), "0.00");
  // The text of a zero could hide a stored sign, so the flag is asked for directly as well.
  EXPECT_FALSE((-D("0")).is_negative());
  EXPECT_EQ(D("-7.25").abs().to_string(), "7.25");
  EXPECT_EQ(D("3.10").scale(), 2);
  EXPECT_TRUE(D("3.10").mantissa() == 310);
}

// ---- rounding, truncation, rescaling, cents ----

struct PlacesCase {
  std::string in;
  // May lie outside 0 to 28. The tables expect round() to treat -1 like 0 and to leave the value
  // alone at 40, while rescale() reports a scale error.
  int places;
  std::string out;
};

// round() takes places away but does not pad, so 7 to 2 places stays "7". A tie looks at the last
// kept digit: 10.005 keeps 1000, while 10.015 goes from 1001 to 1002. Any nonzero digit after the
// 5 ends the tie, as in 2.3451.
TEST(DecimalTest, RoundsHalfToEven) {
  const PlacesCase cases[] = {
      {"2.345", 2, "2.34"},     {"2.355", 2, "2.36"},     {"2.3451", 2, "2.35"},
      {"2.3449", 2, "2.34"},    {"-2.345", 2, "-2.34"},   {"-2.355", 2, "-2.36"},
      {"0.125", 2, "0.12"},     {"0.135", 2, "0.14"},     {"2.5", 0, "2"},
      {"3.5", 0, "4"},          {"-2.5", 0, "-2"},        {"-3.5", 0, "-4"},
      {"10.005", 2, "10.00"},   {"10.015", 2, "10.02"},   {"10.0049", 2, "10.00"},
      {"-0.5", 0, "0"},         {"-0.005", 2, "0.00"},    {"0.0051", 2, "0.01"},
      {"9.995", 2, "10.00"},    {"-9.995", 2, "-10.00"},
      // already at or below the asked places: unchanged, scale kept
      {"2.3", 2, "2.3"},        {"7", 2, "7"},            {"1.23", 2, "1.23"},
      {"1.23", 40, "1.23"},     {"1.5", -1, "2"},
      // boundaries of the mantissa and the scale
      {"7.9228162514264337593543950335", 0, "8"},
      {"7.9228162514264337593543950335", 27, "7.922816251426433759354395034"},
      {"7922816251426433759354395033.5", 0, "7922816251426433759354395034"},
      {kMaxText, 2, kMaxText},
      {"0.0000000000000000000000000005", 27, "0.000000000000000000000000000"},
      {"0.0000000000000000000000000015", 27, "0.000000000000000000000000002"},
      {"0.4999999999999999999999999999", 0, "0"},
      {"0.5000000000000000000000000001", 0, "1"},
  };
  for (const PlacesCase& c : cases) {
    EXPECT_EQ(D(c.in).round(c.places).to_string(), c.out) << c.in << " to " << c.places;
  }
  EXPECT_FALSE(D("-0.004").round(2).is_negative());
}

// The digits are simply cut off, so a negative value moves up towards zero: -2.349 gives -2.34,
// not the -2.35 of a floor.
TEST(DecimalTest, TruncatesTowardZero) {
  const PlacesCase cases[] = {
      {"2.349", 2, "2.34"}, {"-2.349", 2, "-2.34"}, {"-0.009", 2, "0.00"},
      {"5", 2, "5"},        {"9.999", 0, "9"},      {"7.9228162514264337593543950335", 1, "7.9"},
  };
  for (const PlacesCase& c : cases) {
    EXPECT_EQ(D(c.in).truncate(c.places).to_string(), c.out) << c.in << " to " << c.places;
  }
}

TEST(DecimalTest, RescalesToExactlyThePlaces) {
  const PlacesCase cases[] = {
      {"2.3", 2, "2.30"},
      {"2.345", 2, "2.34"},
      {"1.5", 8, "1.50000000"},
      {"12", 2, "12.00"},
      {"-0.004", 2, "0.00"},
      {"7.9228162514264337593543950335", 28, "7.9228162514264337593543950335"},
      {"7922816251426433759354395033.5", 0, "7922816251426433759354395034"},
      {"1", 28, "1." + k28Zeros},
      {"7922816251426433759354395033", 1, "7922816251426433759354395033.0"},
      {"7922816251426433759354395034", 1, "!overflow"},
      {kMaxText, 1, "!overflow"},
      {"1", 29, "!scale"},
      {"1", -1, "!scale"},
  };
  for (const PlacesCase& c : cases) {
    EXPECT_EQ(outcome(D(c.in).rescale(c.places)), c.out) << c.in << " to " << c.places;
  }
}

TEST(DecimalTest, CentsRoundHalfToEvenAndMustFitInt64) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMaxI = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* in;
    std::int64_t cents;  // or, when overflow is set, nothing
    bool overflow;
  };
  // The limits are tested after rounding. 92233720368547758.074 is 9223372036854775807.4 cents and
  // rounds down to the largest int64; .075 is a tie on an odd digit, rounds up and no longer fits.
  // The negative side reaches one cent further.
  const Case cases[] = {
      {"12.345", 1234, false},
      {"12.355", 1236, false},
      {"-0.005", 0, false},
      {"-0.015", -2, false},
      {"1", 100, false},
      {"0.1", 10, false},
      {"-12.5", -1250, false},
      {"92233720368547758.07", kMaxI, false},
      {"92233720368547758.074", kMaxI, false},
      {"92233720368547758.075", 0, true},
      {"92233720368547758.08", 0, true},
      {"-92233720368547758.08", kMin, false},
      {"-92233720368547758.09", 0, true},
      {"79228162514264337593543950335", 0, true},
  };
  for (const Case& c : cases) {
    const auto cents = D(c.in).to_cents();
    if (c.overflow) {
      // ASSERT is needed here and below: reading error() from a result that holds a value, or the
      // value from one that holds an error, is undefined.
      ASSERT_FALSE(cents.has_value()) << c.in;
      EXPECT_EQ(cents.error().kind(), Kind::overflow);
    } else {
      ASSERT_TRUE(cents.has_value()) << c.in;
      EXPECT_EQ(*cents, c.cents) << c.in;
    }
  }
  // Cents must survive the trip through a decimal, and through its text, at both ends of the int64
  // range.
  for (std::int64_t c : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{1250},
                         std::int64_t{-99}, kMaxI, kMin}) {
    const Decimal d = Decimal::from_cents(c);
    EXPECT_EQ(d.to_cents().value(), c);
    EXPECT_EQ(D(d.to_string()).to_cents().value(), c);
  }
}

// ---- arithmetic ----

struct OpCase {
  std::string a;
  char op;
  std::string b;
  std::string out;  // text form, or "!kind"
};

std::string apply(const OpCase& c) {
  const Decimal a = D(c.a), b = D(c.b);
  switch (c.op) {
    case '+': return outcome(a.add(b));
    case '-': return outcome(a.sub(b));
    case '*': return outcome(a.mul(b));
    case '/': return outcome(a.div(b));
  }
  // An operator outside the four gives a text that no table expects, so a mistyped case fails.
  return "?";
}

class ArithmeticTest : public testing::TestWithParam<OpCase> {};

TEST_P(ArithmeticTest, Computes) {
  const OpCase& c = GetParam();
  EXPECT_EQ(apply(c), c.out) << c.a << ' ' << c.op << ' ' << c.b;
}

// A sum keeps the larger scale of its operands, hence 1 - 1.00 is "0.00". 10 +
// 0.0000000000000000000000000005 would need the mantissa 10^29 + 5, above the limit, so one place
// goes; the 5 is a tie and the even 0 before it stays.
INSTANTIATE_TEST_SUITE_P(
    AddSub, ArithmeticTest,
    testing::Values(
        OpCase{"1.5", '+', "2.25", "3.75"}, OpCase{"0.1", '+', "0.2", "0.3"},
        OpCase{"1.00", '+', "1", "2.00"}, OpCase{"1", '-', "1.00", "0.00"},
        OpCase{"-0.50", '+', "0.5", "0.00"}, OpCase{"1", '-', "2", "-1"},
        OpCase{"-1", '-', "-1", "0"}, OpCase{"-1.5", '-', "2.5", "-4.0"},
        OpCase{"-1.5", '+', "-2.5", "-4.0"}, OpCase{"5", '-', "-0", "5"},
        OpCase{"-5", '-', "0.00", "-5.00"},
        OpCase{"1", '+', "0.0000000000000000000000000001", "1.0000000000000000000000000001"},
        // exact results that need more digits than the mantissa holds drop places, ties even
        OpCase{"10", '+', "0.0000000000000000000000000001", "10.000000000000000000000000000"},
        OpCase{"10", '+', "0.0000000000000000000000000005", "10.000000000000000000000000000"},
        OpCase{"10", '+', "0.0000000000000000000000000015", "10.000000000000000000000000002"},
        OpCase{"10", '-', "0.0000000000000000000000000005", "10.000000000000000000000000000"},
        OpCase{"7.9228162514264337593543950335", '+', "7.9228162514264337593543950335",
               "15.845632502852867518708790067"},
        OpCase{kMaxText, '+', "0.0000000000000000000000000001", kMaxText},
        OpCase{kMaxText, '+', "0.4", kMaxText},
        OpCase{"79228162514264337593543950334", '+', "0.5", "79228162514264337593543950334"},
        OpCase{"79228162514264337593543950334", '+', "0.51", kMaxText},
        OpCase{kMaxText, '-', "0.1", kMaxText},
        OpCase{kMaxText, '+', "-1", "79228162514264337593543950334"},
        OpCase{kMaxText, '-', kMaxText, "0"},
        // overflow at the boundary
        OpCase{kMaxText, '+', "0.5", "!overflow"}, OpCase{kMaxText, '+', "1", "!overflow"},
        OpCase{"-" + kMaxText, '-', "1", "!overflow"},
        OpCase{"-" + kMaxText, '+', "-" + kMaxText, "!overflow"}));

// Scales add, so 0.10 * 0.10 prints four places. The maximum times 0.5 ends in ...5167.5, a tie
// that goes to the even ...5168. 3.3333333333333333333333333333 * 3 is 29 nines, more than the
// mantissa holds; dropping one place carries all the way up to 10.
INSTANTIATE_TEST_SUITE_P(
    Mul, ArithmeticTest,
    testing::Values(
        OpCase{"10.00", '*', "0.9", "9.000"}, OpCase{"2", '*', "3", "6"},
        OpCase{"-2", '*', "3", "-6"}, OpCase{"-2", '*', "-3", "6"},
        OpCase{"0", '*', "-5", "0"}, OpCase{"-0.0", '*', "5", "0.0"},
        OpCase{"1.5", '*', "1.5", "2.25"}, OpCase{"0.10", '*', "0.10", "0.0100"},
        OpCase{kMaxText, '*', "1", kMaxText}, OpCase{kMaxText, '*', "-1", "-" + kMaxText},
        OpCase{kMaxText, '*', "0.1", "7922816251426433759354395033.5"},
        OpCase{kMaxText, '*', "0.5", "39614081257132168796771975168"},
        OpCase{"3.3333333333333333333333333333", '*', "3", "10.000000000000000000000000000"},
        OpCase{"1.0000000000000000000000000001", '*', "1.0000000000000000000000000001",
               "1.0000000000000000000000000002"},
        // scale above 28: exact products rounded once
        OpCase{"0.00000000000001", '*', "0.00000000000001", "0.0000000000000000000000000001"},
        OpCase{"0.00000000000005", '*', "0.000000000000001", "0." + k28Zeros},
        OpCase{"0.00000000000015", '*', "0.000000000000001", "0.0000000000000000000000000002"},
        OpCase{"0.00000000000025", '*', "0.000000000000001", "0.0000000000000000000000000002"},
        // 1.49e-28 rounds once to 1e-28 (rounding place by place would give 2e-28)
        OpCase{"0.000000000000149", '*', "0.000000000000001", "0.0000000000000000000000000001"},
        // a nonzero product that rounds to nothing is zero at scale 28, without sign
        OpCase{"0.0000000000000001", '*', "0.0000000000000001", "0." + k28Zeros},
        OpCase{"-0.0000000000000001", '*', "0.0000000000000001", "0." + k28Zeros},
        OpCase{"0.0000000000000000000000000001", '*', "0.0000000000000000000000000001",
               "0." + k28Zeros},
        // overflow
        OpCase{kMaxText, '*', "10", "!overflow"}, OpCase{kMaxText, '*', "1.1", "!overflow"},
        OpCase{"10000000000000000", '*', "10000000000000", "!overflow"},
        OpCase{"-" + kMaxText, '*', "2", "!overflow"}));

// The quotient gains places only while a remainder is left, from a scale that is the dividend's
// less the divisor's, at least 0. So 1.000 / 8 is "0.125" but 1.0000 / 8 is "0.1250", and 6.00 /
// 0.3 keeps one place as "20.0".
INSTANTIATE_TEST_SUITE_P(
    Div, ArithmeticTest,
    testing::Values(
        OpCase{"1.00", '/', "2", "0.50"}, OpCase{"1", '/', "4", "0.25"},
        OpCase{"1", '/', "3", "0.3333333333333333333333333333"},
        OpCase{"2", '/', "3", "0.6666666666666666666666666667"},
        OpCase{"10", '/', "3", "3.3333333333333333333333333333"},
        OpCase{"100", '/', "3", "33.333333333333333333333333333"},
        OpCase{"1", '/', "0.5", "2"}, OpCase{"1", '/', "8", "0.125"},
        OpCase{"1.0", '/', "8", "0.125"}, OpCase{"1.000", '/', "8", "0.125"},
        OpCase{"1.0000", '/', "8", "0.1250"}, OpCase{"10", '/', "4", "2.5"},
        OpCase{"6", '/', "3", "2"}, OpCase{"6.00", '/', "0.3", "20.0"},
        OpCase{"-1", '/', "3", "-0.3333333333333333333333333333"},
        OpCase{"1", '/', "-4", "-0.25"}, OpCase{"-6", '/', "-3", "2"},
        OpCase{"0.00", '/', "3", "0.00"}, OpCase{"0", '/', "0.5", "0"},
        OpCase{"-0", '/', "7", "0"},
        OpCase{"1", '/', "0.3333333333333333333333333333", "3.0000000000000000000000000003"},
        OpCase{"1", '/', kMaxText, "0"},
        OpCase{"0.0000000000000000000000000001", '/', "3", "0." + k28Zeros},
        OpCase{"0.0000000000000000000000000002", '/', "3", "0.0000000000000000000000000001"},
        OpCase{"2", '/', "0.0000000000000000000000000001", "2" + k28Zeros},
        OpCase{kMaxText, '/', "1", kMaxText},
        OpCase{kMaxText, '/', "10", "7922816251426433759354395033.5"},
        OpCase{kMaxText, '/', "2", "39614081257132168796771975168"},
        OpCase{kMaxText, '/', "7922816251426433759.3543950335", "10000000000"},
        OpCase{kMaxText, '/', kMaxText, "1"},
        // quotients that reach the 96-bit limit part-way through the added places
        OpCase{"1045811745188289256.2347801509", '/', "1.32", "792281625142643375.9354395083"},
        OpCase{"194.90127978509027048011811903", '/', "24.6", "7.922816251426433759354395083"},
        OpCase{"6821544792478159466804134123.9", '/', "861", "7922816251426433759354395.034"},
        // the last rounding carries into a 97th bit: one place fewer
        OpCase{"7.1305346262837903834189555302", '/', "0.9", "7.922816251426433759354395034"},
        OpCase{"20044.725116108877411166619435", '/', "2.53", "7922.816251426433759354395034"},
        // a carry that leaves trailing zeros is trimmed, but never below the starting scale
        OpCase{"200000000000000000000000000.99", '/', "200000000000000000000000001", "1.00"},
        OpCase{"2.00", '/', "2.0000000000000000000000000001", "1"},
        // errors
        OpCase{"1", '/', "0", "!div0"}, OpCase{"0", '/', "0", "!div0"},
        OpCase{"1", '/', "0.00", "!div0"}, OpCase{kMaxText, '/', "0.1", "!overflow"},
        OpCase{kMaxText, '/', "0.5", "!overflow"},
        OpCase{"8", '/', "0.0000000000000000000000000001", "!overflow"},
        OpCase{"-" + kMaxText, '/', "0.9", "!overflow"}));

// ---- cross-checks against long-hand arithmetic on random operands ----

class RandomOperands : public testing::Test {
 protected:
  // A random operand, weighted toward the edges: few and many digits, scales 0 and 28,
  // the largest mantissa, powers of ten and halves.
  longhand::Exact next() {
    // The sign is drawn before the digits, so zeros marked negative turn up too and test that the
    // sign is ignored.
    longhand::Exact e{pick(2) == 0, "", 0};
    switch (pick(8)) {
      case 0: e.m = kMaxText; break;
      // pick(29) gives at most 28 zeros, so the largest values here are 10^28 and, in the next
      // case, 5 * 10^28, both within the limit.
      case 1: e.m = "1" + std::string(pick(29), '0'); break;
      case 2: e.m = "5" + std::string(pick(29), '0'); break;
      default: {
        // One time in four a full 29 digits; otherwise a length of 1 to 6 or of 1 to 29, with even
        // odds.
        const int length = pick(4) == 0 ? 29 : 1 + pick(pick(2) == 0 ? 6 : 29);
        for (int i = 0; i < length; ++i) e.m.push_back(static_cast<char>('0' + pick(10)));
        e.m = longhand::trim(e.m);
        // One subtraction is enough: 29 nines less the maximum leaves about 2.08 * 10^28, which
        // fits.
        if (!longhand::fits(e.m)) e.m = longhand::sub(e.m, kMaxText);
      }
    }
    const int s = pick(4);
    e.scale = s == 0 ? 0 : (s == 1 ? 28 : pick(29));
    return e;
  }

  static Decimal decimal(const longhand::Exact& e) {
    Decimal::Mantissa m = 0;
    for (char c : e.m) m = m * 10 + static_cast<unsigned>(c - '0');
    // value() throws if the parts are refused. next() keeps the mantissa and the scale in range,
    // so its operands can be passed straight in.
    return Decimal::from_parts(m, e.scale, e.negative).value();
  }

  // Uniform over 0 to n - 1, both ends included; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // The seed is fixed, and GoogleTest builds a new fixture for each test, so a test draws the same
  // operands on every run whatever ran before it. The distribution's algorithm is left to the
  // standard library, so another library may draw others.
  std::mt19937_64 rng_{20240607};
};

TEST_F(RandomOperands, AddSubMulAgreeWithLongHand) {
  for (int i = 0; i < 3000; ++i) {
    const longhand::Exact a = next(), b = next();
    // Subtraction has no long-hand version of its own; it is checked as adding b with its sign
    // flipped.
    longhand::Exact minus_b = b;
    minus_b.negative = !b.negative;
    const Decimal x = decimal(a), y = decimal(b);
    ASSERT_EQ(outcome(x.add(y)), longhand::add(a, b)) << x << " + " << y;
    ASSERT_EQ(outcome(x.sub(y)), longhand::add(a, minus_b)) << x << " - " << y;
    ASSERT_EQ(outcome(x.mul(y)), longhand::mul(a, b)) << x << " * " << y;
  }
}

TEST_F(RandomOperands, DivAgreesWithLongHand) {
  for (int i = 0; i < 1500; ++i) {
    // b can be zero, in which case both sides must report "!div0".
    const longhand::Exact a = next(), b = next();
    const Decimal x = decimal(a), y = decimal(b);
    ASSERT_EQ(outcome(x.div(y)), longhand::div(a, b)) << x << " / " << y;
  }
}

// Quotients whose digits run into the 96-bit limit part-way through the added places,
// or whose last rounding carries into a 97th bit: rare among random operands.
TEST_F(RandomOperands, DivNearTheMantissaLimitAgreesWithLongHand) {
  const char* divisors[] = {"0.9999999999999999999999999999", "1.0000000000000000000000000001",
                            "0.99999999", "1.00000001", "0.9", "1.1", "0.3", "3", "7",
                            "0.999999999999999999", "1.000000000000000001", "1.0000000000002"};
  const std::string limits[] = {kMaxText, "79228162514264337593543950334",
                                "79228162514264337593543950330", "39614081257132168796771975167"};
  int cases = 0;
  // Pairs that reach the limit or the carry for certain. They go through the long-hand division
  // here, which also tests that reference on its rarest path.
  const std::pair<const char*, const char*> found[] = {
      {"1045811745188289256.2347801509", "1.32"}, {"194.90127978509027048011811903", "24.6"},
      {"6821544792478159466804134123.9", "861"},  {"7.1305346262837903834189555302", "0.9"},
      {"20044.725116108877411166619435", "2.53"}, {"5308286888455710618.7674446725", "67.0"}};
  for (const auto& [x, y] : found) {
    const longhand::Exact a = longhand::exact(x), b = longhand::exact(y);
    ASSERT_EQ(outcome(D(x).div(D(y))), longhand::div(a, b)) << x << " / " << y;
  }
  // Tries 4 limits at 29 scales with 12 divisors, 1392 divisions in total. Divisors close to 1
  // keep the quotient's digits close to the mantissa limit.
  for (const std::string& m : limits) {
    for (int scale = 0; scale <= 28; ++scale) {
      for (const char* text : divisors) {
        const longhand::Exact a{false, m, scale};
        const longhand::Exact b = longhand::exact(text);
        ASSERT_EQ(outcome(decimal(a).div(decimal(b))), longhand::div(a, b))
            << decimal(a) << " / " << text;
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 0);
}

TEST_F(RandomOperands, CompareRoundAndTextAgreeWithLongHand) {
  for (int i = 0; i < 3000; ++i) {
    const longhand::Exact a = next(), b = next();
    const Decimal x = decimal(a), y = decimal(b);
    const int expected = longhand::compare(a, b);
    ASSERT_EQ(x == y, expected == 0) << x << " vs " << y;
    ASSERT_EQ(x < y, expected < 0) << x << " vs " << y;

    const std::string text = longhand::text(a.negative, a.m, a.scale);
    ASSERT_EQ(x.to_string(), text);
    // Parsing must give back the very same text, trailing zeros included.
    ASSERT_EQ(outcome(Decimal::parse(text)), text);

    const int places = pick(29);
    // round() does not pad, so the text stays as it is unless a has more places than asked for;
    // drop() then removes the surplus digits in one rounding.
    const std::string rounded =
        a.scale <= places
            ? text
            : longhand::text(a.negative, longhand::drop(a.m, a.scale - places), places);
    ASSERT_EQ(x.round(places).to_string(), rounded) << x << " to " << places;
  }
}

}  // namespace
}  // namespace tallyhand::base
