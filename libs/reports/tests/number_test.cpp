/*
 * Covers the reading of amounts, from raw cell text to an exact decimal. clean_amount_text removes
 * spacing and signs, is_digit_grouped tells grouping from a fraction, parse_decimal applies a
 * decimal style, and amount_cell finds the cell of a role in a row and reports a number, an
 * unreadable cell or an absent one.
 */
#include "reports/number.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tallyhand::reports {
namespace {

using base::Decimal;
using S = DecimalStyle;

// A decimal by its exact written form (the scale counts).
std::optional<std::string> read(const std::string& cell, DecimalStyle style) {
  // Comparing the text and not the value keeps "12.50" distinct from "12.5".
  const auto value = parse_decimal(cell, style);
  return value ? std::optional<std::string>(value->to_string()) : std::nullopt;
}

TEST(CleanAmountText, DropsWhiteSpaceAndCurrencySigns) {
  // No-break, thin and narrow no-break spaces go as well as plain ones, and so do straight and
  // curly apostrophes. The comma stays, because its meaning depends on the style.
  EXPECT_EQ(clean_amount_text(" 1\u00A0234\u2009567\u202F,50 € "), "1234567,50");
  EXPECT_EQ(clean_amount_text("$1'234’5£¥%"), "12345");
  // Letters are kept on purpose: they make the later parse of "12 EUR" fail instead of silently
  // ignoring a unit.
  EXPECT_EQ(clean_amount_text("12.50 EUR"), "12.50EUR");
}

TEST(IsDigitGrouped, WantsAShortLeadThenGroupsOfThree) {
  // A text without a separator counts as grouped if it has one to three digits and no leading
  // zero. That zero rule also makes "0.123" a fraction, while "1,234" is taken as grouped.
  const std::tuple<std::string, char, bool> cases[] = {
      {"1.234.567", '.', true}, {"123", '.', true},    {"1,234", ',', true},  {"1234.567", '.', false},
      {"0.123", '.', false},    {"12.34", '.', false}, {"1234", '.', false}, {"0", '.', false},
      {"", '.', false},         {".123", '.', false},  {"1.234.", '.', false}, {"1.2345", '.', false},
  };
  for (const auto& [text, separator, grouped] : cases) {
    EXPECT_EQ(is_digit_grouped(text, separator), grouped) << text;
  }
}

TEST(ParseDecimal, ReadsSeparatorsSignsAndTheWrittenScale) {
  // The style decides everything: "1.234,56" is 1234.56 under comma but 1.23456 under point. A
  // trailing minus is taken off before the parentheses are looked at. Parentheses and a trailing
  // minus count as one credit, so "(5-)" is -5, but a minus in front inside parentheses is negated
  // again, so "(-5)" is 5. The largest value that fits is 79228162514264337593543950335; longer
  // fractions lose places, whole numbers beyond it give nothing.
  const std::tuple<std::string, DecimalStyle, std::optional<std::string>> cases[] = {
      {"1 234,56", S::comma, "1234.56"},
      {"1,234.56", S::point, "1234.56"},
      {"1.234,56", S::point, "1.23456"},  // under point the comma only groups
      {"1.234,56", S::comma, "1234.56"},
      {"12%", S::point, "12"},
      {"€ -3.5", S::point, "-3.5"},
      {"1'234.50", S::point, "1234.50"},
      {"1.5E3", S::point, "1500"},
      {"1,5e-2", S::comma, "0.015"},
      {"12.50", S::point, "12.50"},
      {"0,10", S::comma, "0.10"},
      // Credits: parentheses, a minus at either end, both at once.
      {"(1 234,50)", S::comma, "-1234.50"},
      {"5-", S::point, "-5"},
      {"5,25-", S::comma, "-5.25"},
      {"-5", S::point, "-5"},
      {"(5-)", S::point, "-5"},
      {"(5)-", S::point, std::nullopt},  // the minus is removed first, then "(5)" cannot be read
      {"(-5)", S::point, "5"},
      {"+7", S::point, "7"},
      {"-0,00", S::comma, "0.00"},
      // 30 significant digits: what the 96-bit decimal cannot hold is rounded away, ties to
      // even, and a value too large even without places gives nothing.
      {"1 234 567 890 123 456 789 012 345 678,90", S::comma, "1234567890123456789012345678.9"},
      {"0.123456789012345678901234567895", S::point, "0.1234567890123456789012345679"},
      {"1234567890.12345678901234567890", S::point, "1234567890.1234567890123456789"},
      {"79228162514264337593543950335", S::point, "79228162514264337593543950335"},
      {"123456789012345678901234567890", S::point, std::nullopt},
      {"(123.456.789.012.345.678.901.234.567.890)", S::comma, std::nullopt},
      // Nothing.
      {"()", S::point, std::nullopt},
      {"()", S::comma, std::nullopt},
      {"-", S::point, std::nullopt},
      {"-", S::comma, std::nullopt},
      {"12 EUR", S::point, std::nullopt},
      {"", S::point, std::nullopt},
      {"  ", S::point, std::nullopt},
      {"n/a", S::point, std::nullopt},
      {"1.2.3", S::point, std::nullopt},
      {"1,2,3", S::comma, std::nullopt},
      {"--5", S::point, std::nullopt},
      {"(", S::point, std::nullopt},
  };
  for (const auto& [cell, style, value] : cases) {
    EXPECT_EQ(read(cell, style), value) << cell << " as " << name_of(style);
  }
}

TEST(AmountCell, TellsANumberFromAnUnreadableOrAbsentCell) {
  // The fee gets a column but no style, and the quantity gets neither, so that each gap can be
  // tested alone.
  ColumnMap columns;
  columns.set(ReportColumn::net, 1);
  columns.set(ReportColumn::gross, 2);
  columns.set(ReportColumn::fee, 3);
  DecimalStyles styles;
  styles.set(ReportColumn::net, DecimalStyle::comma);
  styles.set(ReportColumn::gross, DecimalStyle::point);
  using Kind = AmountCell::Kind;

  const std::vector<std::string> row = {"x", " 12,50 ", "n/a", "3"};
  const AmountCell net = amount_cell(columns, styles, row, ReportColumn::net);
  ASSERT_EQ(net.kind, Kind::number);
  EXPECT_EQ(net.value.to_string(), "12.50");
  // "n/a" is text that cannot be read, which must stay distinct from an absent amount: one is a
  // problem in the file, the other just a missing value.
  EXPECT_EQ(amount_cell(columns, styles, row, ReportColumn::gross).kind, Kind::unreadable);
  EXPECT_EQ(amount_cell(columns, styles, row, ReportColumn::fee).kind, Kind::absent);       // no style
  EXPECT_EQ(amount_cell(columns, styles, row, ReportColumn::quantity).kind, Kind::absent);  // no column

  // The row ends before column 2, which must count as absent and not read past the end.
  const std::vector<std::string> short_row = {"x", "1"};
  EXPECT_EQ(amount_cell(columns, styles, short_row, ReportColumn::gross).kind, Kind::absent);
  // A no-break space looks empty to a person, so the cell is absent and not unreadable.
  const std::vector<std::string> blank = {"x", " \u00A0 "};
  EXPECT_EQ(amount_cell(columns, styles, blank, ReportColumn::net).kind, Kind::absent);
}

}  // namespace
}  // namespace tallyhand::reports
