// Reading stated figures back from account objects: the one decimal-text rule, zeros for
// whatever does not read, the settlement's figures beside the top-level ones, and the integer
// forms of the operation boundary.
#include "statement_run/stated_figures.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "statement_run/decimal_text.hpp"
#include "terms/terms_view.hpp"

namespace tallyhand::statement_run {
namespace {

using base::Decimal;
using nlohmann::json;

// Dereferences the parse result unchecked, so it may only be given literals that are known to
// parse.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

TEST(DecimalText, ReadsPlainAndExponentFormsKeepingTheScale) {
  struct Case {
    const char* text;
    const char* value;  // as written back, or null for a refusal
  };
  // The scale is kept and an exponent moves it: "2.50e-1" has two decimals and gains one, giving
  // "0.250", while "1.5e2" uses up its single decimal and is filled to "150". Surrounding space
  // and an exponent without digits on either side are refused rather than repaired.
  const Case cases[] = {
      {"12.50000000", "12.50000000"}, {"-3", "-3"}, {"+7", "7"}, {"1.5e2", "150"}, {"1.5E2", "150"},
      {"2.50e-1", "0.250"},           {"", nullptr}, {"abc", nullptr}, {" 1", nullptr}, {"1.2.3", nullptr},
      {"1e", nullptr},                {"e5", nullptr},
  };
  for (const Case& c : cases) {
    const auto read = read_decimal_text(c.text);
    if (c.value == nullptr) {
      EXPECT_FALSE(read.has_value()) << c.text;
    } else {
      ASSERT_TRUE(read.has_value()) << c.text;
      EXPECT_EQ(read->to_string(), c.value) << c.text;
    }
  }
}

TEST(DecimalText, ShortestTextsAndBoundaryIntegers) {
  EXPECT_EQ(terms::trimmed_decimal_text(dec("1000.00")), "1000");
  EXPECT_EQ(terms::trimmed_decimal_text(dec("0.50")), "0.5");
  EXPECT_EQ(terms::trimmed_decimal_text(dec("-2.0")), "-2");
  // Trimming drops the sign of a zero along with its decimals, so equal zeros have one text.
  EXPECT_EQ(terms::trimmed_decimal_text(dec("-0.000")), "0");
  EXPECT_EQ(terms::trimmed_decimal_text(dec("120")), "120");

  // Ties go to the even neighbour: 1234.565 is 123456.5 cents and stays at 123456, while 1234.575
  // is 123457.5 cents and goes up to 123458.
  EXPECT_EQ(terms::cents_or_zero(dec("1234.565")), 123456);
  EXPECT_EQ(terms::cents_or_zero(dec("1234.575")), 123458);
  EXPECT_EQ(terms::cents_or_zero(dec("-0.005")), 0);
  // A hundred times this value does not fit the integer result, which then becomes zero and not a
  // wrapped number.
  EXPECT_EQ(terms::cents_or_zero(dec("79228162514264337593543950335")), 0);

  EXPECT_EQ(terms::basis_points(dec("0.15")), 1500);
  // The same tie rule at a factor of 10000: 0.5 goes to 0, 1.5 to 2, and -2.5 to -2.
  EXPECT_EQ(terms::basis_points(dec("0.00005")), 0);
  EXPECT_EQ(terms::basis_points(dec("0.00015")), 2);
  EXPECT_EQ(terms::basis_points(dec("-0.00025")), -2);
  EXPECT_EQ(terms::basis_points(dec("0.1234567890123456789012345678")), 1235);
  // Times 10000 this is exactly the largest signed 64-bit integer; one step more, on the next
  // line, is out of range and gives zero.
  EXPECT_EQ(terms::basis_points(dec("922337203685477.5807")), 9223372036854775807);
  EXPECT_EQ(terms::basis_points(dec("922337203685477.5808")), 0);
  EXPECT_EQ(terms::basis_points(dec("79228162514264337593543950335")), 0);
}

TEST(StatedFigures, AFigureIsReadOnlyFromAText) {
  struct Case {
    json value;
    const char* figure;
  };
  // The JSON type is decisive: the number 12 reads as zero, the text "12" as 12. Texts follow the
  // rule of read_decimal_text, so the scale of "100.00000000" survives.
  const Case cases[] = {
      {json(12), "0"},           {json("12"), "12"},        {json(""), "0"},      {json("abc"), "0"},
      {json("1.5E2"), "150"},    {json("100.00000000"), "100.00000000"},       {json(nullptr), "0"},
      {json::array({"1"}), "0"}, {json{{"v", "1"}}, "0"},   {json(true), "0"},
  };
  for (const Case& c : cases) {
    const Decimal figure = figure_or_zero(json{{"due", c.value}}, "due");
    EXPECT_EQ(figure.to_string(), c.figure) << c.value.dump();
  }
  // A missing key is zero as well, and keys are matched with their case: "Due" is not "due".
  EXPECT_EQ(figure_or_zero(json{{"due", "1"}}, "carried").to_string(), "0");
  EXPECT_EQ(figure_or_zero(json{{"Due", "1"}}, "due").to_string(), "0");
}

TEST(StatedFigures, AnythingButAnObjectGivesZeros) {
  // The array holds an object with a due of 1, which must not be looked into; only an account that
  // is itself an object is read.
  for (const json& account : {json(nullptr), json::array({json{{"due", "1"}}}), json("due"), json(3)}) {
    const statement::StatedFigures stated = stated_figures(account);
    for (const Decimal& figure : {stated.earned, stated.recouped, stated.unrecouped_close, stated.due, stated.carried}) {
      EXPECT_TRUE(figure.is_zero()) << account.dump();
      // The fallback zero has no decimals: it is written "0" and not "0.00".
      EXPECT_EQ(figure.scale(), 0);
    }
    const SettlementFigures settled = read_settlement(account);
    EXPECT_TRUE(settled.due.is_zero() && settled.carried.is_zero() && settled.unrecouped_close.is_zero());
  }
}

TEST(StatedFigures, TheSettlementGivesItsOwnFiguresButNotTheStatedDue) {
  // The figures that occur at both levels differ, so each assertion shows its source. The
  // top-level due of 55.00 is the 15.00 already stated plus the 40.00 of due_now.
  const json account = {{"earned", "70.00000000"},
                        {"recouped", "15.00000000"},
                        {"due", "55.00"},
                        {"carried", "3.00"},
                        {"unrecouped_close", "9.00000000"},
                        {"settlement",
                         {{"stated", "15.00"},
                          {"due_now", "40.00"},
                          {"over_stated", "0.00"},
                          {"carried", "0.00"},
                          {"unrecouped_close", "5.00000000"}}}};
  const SettlementFigures settled = read_settlement(account);
  EXPECT_EQ(settled.due.to_string(), "40.00");
  EXPECT_EQ(settled.carried.to_string(), "0.00");
  EXPECT_EQ(settled.unrecouped_close.to_string(), "5.00000000");

  // Mixed on purpose: unrecouped_close comes from the settlement, 5 instead of 9, while due and
  // carried stay those of the top level.
  const statement::StatedFigures stated = stated_figures(account);
  EXPECT_EQ(stated.earned.to_string(), "70.00000000");
  EXPECT_EQ(stated.recouped.to_string(), "15.00000000");
  EXPECT_EQ(stated.unrecouped_close.to_string(), "5.00000000");
  EXPECT_EQ(stated.due.to_string(), "55.00");
  EXPECT_EQ(stated.carried.to_string(), "3.00");

  // A settlement of null, or of another type, is no settlement.
  for (const json& none : {json(nullptr), json("40.00"), json::array()}) {
    json without = account;
    without["settlement"] = none;
    const SettlementFigures top = read_settlement(without);
    EXPECT_EQ(top.due.to_string(), "55.00");
    EXPECT_EQ(top.carried.to_string(), "3.00");
    EXPECT_EQ(top.unrecouped_close.to_string(), "9.00000000");
    EXPECT_EQ(stated_figures(without).unrecouped_close.to_string(), "9.00000000");
  }

  // A settlement that lacks a key reads it as zero rather than from the top level.
  json partial = account;
  // The top level still has 3.00 under this key, so falling back to it would show as a figure
  // other than zero.
  partial["settlement"].erase("carried");
  EXPECT_TRUE(read_settlement(partial).carried.is_zero());
}

}  // namespace
}  // namespace tallyhand::statement_run
