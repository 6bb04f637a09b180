/*
 * Pins how figures quoted in text are read and compared with a stated value. A quote is cut into
 * tokens, number text is parsed as a percentage or an amount, and unit predicates look at the
 * tokens around a position. quote_disagrees joins these steps by taking one parser and one
 * predicate. The last test stands apart: it reads money from JSON values, where unreadable input
 * becomes 0 and not an absent result.
 */
#include "terms/amounts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tallyhand::terms {
namespace {

using base::Decimal;
using json = nlohmann::json;
using Kind = QuoteToken::Kind;

// Dereferences the parse result unchecked, so it may be given only literals that are valid
// decimals.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Token text is compared exactly: a number keeps its separators as written, such as "10 000,50",
// while an expected word must be given in lower case.
QuoteToken number(std::string text) { return {Kind::number, std::move(text)}; }
QuoteToken word(std::string text) { return {Kind::word, std::move(text)}; }
QuoteToken symbol(std::string text) { return {Kind::symbol, std::move(text)}; }

TEST(TokenizeQuote, CutsNumbersWordsAndSymbols) {
  // Some literals are split in two because a hex escape takes in all hex digits that follow it:
  // "\xA0" directly followed by "000" would be read as one escape. The no-break space (C2 A0) and
  // the narrow one (E2 80 AF) join digit groups as a plain space does, and stay in the token. An
  // invalid byte becomes the replacement character as a symbol.
  const struct {
    std::string text;
    std::vector<QuoteToken> tokens;
  } cases[] = {
      {"10 000,50 \xE2\x82\xAC HT", {number("10 000,50"), symbol("\xE2\x82\xAC"), word("ht")}},
      {"10\xC2\xA0" "000,50 \xE2\x82\xAC", {number("10\xC2\xA0" "000,50"), symbol("\xE2\x82\xAC")}},
      {"10\xE2\x80\xAF" "000", {number("10\xE2\x80\xAF" "000")}},
      {"1, 2", {number("1"), symbol(","), number("2")}},
      {"15%", {number("15"), symbol("%")}},
      {"1  2", {number("1"), number("2")}},  // only a single separator joins digits
      {"2.", {number("2"), symbol(".")}},
      {"\xC3\x89T\xC3\x89", {word("\xC3\xA9t\xC3\xA9")}},  // ÉTÉ
      {"2k\xE2\x82\xAC", {number("2"), word("k"), symbol("\xE2\x82\xAC")}},
      {"(18\tpercent)", {symbol("("), number("18"), word("percent"), symbol(")")}},
      // U+00AA stays as it is; U+0130 lower-cases to two characters; U+3000 is white space.
      {"\xC2\xAA\xC4\xB0\xE3\x80\x80x", {word("\xC2\xAA" "i\xCC\x87"), word("x")}},
      {"a\xFF" "b", {word("a"), symbol("\xEF\xBF\xBD"), word("b")}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenize_quote(c.text), c.tokens) << c.text;
  }
}

TEST(ParseQuotedPercent, TakesTheLastSeparatorAsTheDecimalPoint) {
  // Separators before the last one are dropped: "1.234,5" gives 1234.5, and "1,000,000" gives
  // 1000.000 because its second comma is the decimal point. Places are kept as written, so 12.50
  // does not shrink to 12.5.
  const std::pair<const char*, const char*> cases[] = {
      {"12,5", "12.5"}, {"12.50", "12.50"}, {"1.234,5", "1234.5"}, {"1 234,5", "1234.5"},
      {"15", "15"},     {"1,000,000", "1000.000"}, {"10.", "10"},  {"1e1", "10"},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = parse_quoted_percent(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->to_string(), expected) << text;
  }
  for (const char* text : {"", ",", "abc", "1-2"}) EXPECT_FALSE(parse_quoted_percent(text).has_value()) << text;
}

TEST(ParseQuotedAmount, GivesTwoPlacesAndReadsThousands) {
  // Unlike a percentage, an amount takes a lone separator before three digits as a thousands mark:
  // "1.234" gives 1234.00, but "1.23" stays 1.23. With both kinds present, the last is the decimal
  // point.
  const std::pair<const char*, const char*> cases[] = {
      {"1 234,56", "1234.56"}, {"1,234", "1234.00"}, {"1.234", "1234.00"}, {"1.23", "1.23"},
      {"1.5", "1.50"},         {"10.", "10.00"},     {"1,234.56", "1234.56"}, {"2 500", "2500.00"},
      {",5", "0.50"},          {"92233720368547758.07", "92233720368547758.07"},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = parse_quoted_amount(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->to_string(), expected) << text;
  }
  // The largest signed 64-bit count of cents is 9223372036854775807, or 92233720368547758.07, so
  // one cent more is refused and not clamped.
  EXPECT_FALSE(parse_quoted_amount("92233720368547758.08").has_value());
  EXPECT_FALSE(parse_quoted_amount("99999999999999999999").has_value());
}

TEST(QuoteUnits, FindScaleWordsPercentMarkersAndCurrencies) {
  EXPECT_TRUE(has_scale_word(tokenize_quote("1,5 million")));
  EXPECT_TRUE(has_scale_word(tokenize_quote("2 k\xE2\x82\xAC")));
  EXPECT_FALSE(has_scale_word(tokenize_quote("ten thousand")));
  EXPECT_FALSE(has_scale_word(tokenize_quote("2 500 \xE2\x82\xAC")));

  for (const char* text : {"15 %", "15 percent", "15 pourcent", "15 pour cent", "15 per cent"}) {
    EXPECT_TRUE(is_percent_after(tokenize_quote(text), 0)) << text;
  }
  // A two-word marker needs both words: "pour" with nothing after it, "per" before "annum" and
  // "cent" alone do not make a percentage.
  for (const char* text : {"15", "15 pour", "15 per annum", "15 cent"}) {
    EXPECT_FALSE(is_percent_after(tokenize_quote(text), 0)) << text;
  }

  EXPECT_TRUE(is_currency_token(symbol("\xC2\xA3")));
  EXPECT_TRUE(is_currency_token(word("francs")));
  EXPECT_FALSE(is_currency_token(word("franc")));
  EXPECT_FALSE(is_currency_token(number("100")));
  // The tokens are numbered from 0, so 100 is at 1, 200 at 3 and 300 at 6. The first has its
  // currency before it and the second after it, while 300 has only "or" beside it. Position 99 is
  // past the end and must answer false.
  const auto tokens = tokenize_quote("$ 100 and 200 euros or 300");
  EXPECT_TRUE(currency_near(tokens, 1));
  EXPECT_TRUE(currency_near(tokens, 3));
  EXPECT_FALSE(currency_near(tokens, 6));
  EXPECT_FALSE(currency_near(tokens, 99));
}

TEST(QuoteDisagrees, StatesTheNumberWithTheUnitFirst) {
  // The result is the contradicting figure from the quote, or nothing when there is no quote, no
  // figure, or a figure that matches.
  const auto percent = [](std::optional<std::string_view> quote, const char* stated) {
    return quote_disagrees(quote, dec(stated), parse_quoted_percent, is_percent_after);
  };
  const auto amount = [](std::optional<std::string_view> quote, const char* stated) {
    return quote_disagrees(quote, dec(stated), parse_quoted_amount, currency_near);
  };
  EXPECT_FALSE(percent(std::nullopt, "15"));
  EXPECT_FALSE(percent("no figure here", "15"));
  // One matching figure with its unit is enough to agree, even when it comes second.
  EXPECT_FALSE(percent("15 % or 20 %", "20"));
  EXPECT_FALSE(percent("a rate of 12,50 %", "12.5"));
  EXPECT_EQ(percent("a royalty of 18 percent", "15"), dec("18"));
  // The 3 has no percent marker after it, so 18 is compared although it comes later.
  EXPECT_EQ(percent("for 3 years, 18 %", "15"), dec("18"));
  EXPECT_EQ(percent("for 3 years, 18 points", "15"), dec("3"));  // no unit: the first number
  EXPECT_EQ(amount("3 albums for 2 500 \xE2\x82\xAC", "3000"), dec("2500"));
  EXPECT_FALSE(amount("3 albums for 2 500 \xE2\x82\xAC", "2500.00"));
}

TEST(ReadCentsValue, ReadsCentsOrUnits) {
  // With in_cents set, the value must be a whole count within the signed 64-bit range, as a number
  // or as text: "1999" gives 19.99, and 19.5 gives 0. Otherwise text is read as a decimal and
  // keeps its places, while a JSON number counts only when whole and not negative. A caller cannot
  // tell a real zero from a value that could not be read.
  const struct {
    bool in_cents;
    json value;
    const char* expected;
  } cases[] = {
      {true, "1999", "19.99"},
      {true, " -250 ", "-2.50"},
      {true, "+7", "0.07"},
      {true, 1500, "15.00"},
      {true, -1, "-0.01"},
      {true, "-9223372036854775808", "-92233720368547758.08"},
      {true, 19.5, "0"},
      {true, "", "0"},
      {true, "-", "0"},
      {true, "12.5", "0"},
      {true, "9223372036854775808", "0"},
      {true, 18446744073709551615u, "0"},
      {true, nullptr, "0"},
      {true, true, "0"},
      {false, "2.5e3", "2500"},
      {false, " 12.50 ", "12.50"},
      {false, 42, "42"},
      {false, 18446744073709551615u, "18446744073709551615"},
      {false, -3, "0"},
      {false, 2.5, "0"},
      {false, "many", "0"},
      {false, json::array(), "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_cents_value(c.in_cents, c.value).to_string(), c.expected) << c.value.dump() << " " << c.in_cents;
  }
}

}  // namespace
}  // namespace tallyhand::terms
