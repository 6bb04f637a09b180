/*
 * Checks the small value types that deal terms are built from: rates, currency codes and the
 * errors given when a value is refused. A refused value is kept in its error, and the message is
 * made from it, so the tests look at the kind, the held value and the wording. Edge values on both
 * sides of each limit show where it lies.
 */
#include "terms/values.hpp"

#include <gtest/gtest.h>

namespace tallyhand::terms {
namespace {

using base::Decimal;

// The text must parse, because the result is dereferenced without a check.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Limits are compared by value, so "1.000" counts as one and "-0.00" is not below zero.
TEST(RateFromDecimal, AcceptsZeroToOneByValueAndKeepsTheScale) {
  for (const char* text : {"0", "1", "0.5", "1.000", "-0.00", "0.150"}) {
    const auto rate = rate_from_decimal(dec(text));
    ASSERT_TRUE(rate.has_value()) << text;
    // Compared as text, which shows the scale: "0.150" must not become "0.15".
    EXPECT_EQ(rate->value().to_string(), dec(text).to_string()) << text;
  }
}

// The comparison is made before any rounding, so 1.0000000001 is already too much.
TEST(RateFromDecimal, RefusesValuesOutsideZeroToOneHoldingThem) {
  for (const char* text : {"1.0000000001", "-0.01", "1.5", "79228162514264337593543950335"}) {
    const auto rate = rate_from_decimal(dec(text));
    ASSERT_FALSE(rate.has_value()) << text;
    EXPECT_EQ(rate.error().kind(), ValueCheckError::Kind::bad_rate);
    EXPECT_EQ(rate.error().decimal().to_string(), text);
  }
  EXPECT_EQ(rate_from_decimal(dec("1.5")).error().message(), "a rate is a fraction between 0 and 1, got 1.5");
  // Same value as the line above, but the message keeps the zero, so users see the number they
  // entered.
  EXPECT_EQ(rate_from_decimal(dec("1.50")).error().message(), "a rate is a fraction between 0 and 1, got 1.50");
}

TEST(RateBasisPoints, RoundsHalvesToTheEvenNeighbour) {
  // 0.00025 is 2.5 basis points and falls to 2, while 0.99995 is 9999.5 and rises to 10000, the
  // highest result a rate can give.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0.00005", 0}, {"0.00015", 2}, {"0.00025", 2}, {"0.125", 1250}, {"1", 10000}, {"0", 0}, {"0.99995", 10000},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(rate_basis_points(*rate_from_decimal(dec(text))), expected) << text;
  }
}

TEST(CurrencyCodeFromStr, AcceptsExactlyThreeAsciiCapitals) {
  for (const char* text : {"EUR", "USD", "AAA", "ZZZ"}) {
    const auto code = currency_code_from_str(text);
    ASSERT_TRUE(code.has_value()) << text;
    EXPECT_EQ(code->text(), text);
  }
  // Length is counted in bytes, so an accented capital followed by two letters is four long and
  // refused. "@" and "[" are the ASCII neighbours of A and Z and catch a range that is off by one.
  for (const char* text : {"eur", "Eur", "EURO", "EU", "", " EUR", "EU ", "\xC3\x89UR", "E1R", "@AA", "[AA"}) {
    const auto code = currency_code_from_str(text);
    ASSERT_FALSE(code.has_value()) << text;
    EXPECT_EQ(code.error().kind(), ValueCheckError::Kind::bad_currency_code);
    // The refused text is held unchanged, spaces and case included.
    EXPECT_EQ(code.error().text(), text);
  }
}

TEST(ValueErrorMessage, QuotesAndEscapesTheRefusedCurrencyText) {
  // The row with a zero byte passes its length of 5, since building the string from the literal
  // alone would stop at that byte.
  const std::pair<std::string, std::string> cases[] = {
      {"eur", R"(a currency code is three capital letters, got "eur")"},
      {"", R"(a currency code is three capital letters, got "")"},
      {"a\"b\\c", R"(a currency code is three capital letters, got "a\"b\\c")"},
      {std::string("\t\n\r\0x", 5), R"(a currency code is three capital letters, got "\t\n\r\0x")"},
      {"\x01\x7f", R"(a currency code is three capital letters, got "\u{1}\u{7f}")"},
      // A zero-width space and a byte-order mark are invisible; accented letters print as they are.
      {"E\xE2\x80\x8B\xEF\xBB\xBF", R"(a currency code is three capital letters, got "E\u{200b}\u{feff}")"},
      {"\xC3\x89UR", "a currency code is three capital letters, got \"\xC3\x89UR\""},
  };
  for (const auto& [text, message] : cases) {
    // error() is called without a check, so every text in the table must be one that is refused.
    EXPECT_EQ(currency_code_from_str(text).error().message(), message);
  }
}

TEST(ValueErrorMessage, WritesMonthsAndMultipliers) {
  // The error is built directly here, so the wording is tested without a reader that would produce
  // it.
  EXPECT_EQ(value_error_message(ValueCheckError::bad_month(13)), "a month is 1 to 12, got 13");
  EXPECT_EQ(value_error_message(ValueCheckError::bad_abattement(dec("0"))),
            "an abattement multiplies the rate by more than 0 and at most 1, got 0");
  // The decimal is printed with its scale, 1.010 and not 1.01.
  EXPECT_EQ(value_error_message(ValueCheckError::bad_abattement(dec("1.010"))),
            "an abattement multiplies the rate by more than 0 and at most 1, got 1.010");
}

}  // namespace
}  // namespace tallyhand::terms
