// The texts of amounts, percentages, dates, periods and reconciliation causes, with the worked
// examples of the documents' formatting rules. "·" stands for U+00A0 and "−" for U+2212 in the
// tables below, so that the no-break spaces can be seen.
#include "statement/format.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tallyhand::statement {
namespace {

using base::Decimal;

// Checks the exact text that the formatting functions give for amounts, percentages, dates,
// periods and reconciliation causes, in English and in French. Inputs go in as decimal text
// through `dec`, so no binary floating point touches a value before it is formatted. Where a
// result may hold no-break spaces, `shown` turns them into a visible "·" before the comparison;
// the other expectations compare the raw UTF-8 text. Most tests are tables with one case per rule,
// and a failing amount or percentage prints its input.
Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

// Shows no-break spaces as "·", so that expectations can be written plainly.
std::string shown(std::string text) {
  // In UTF-8 both U+00A0 and "·" take two bytes. The search resumes at the replaced position,
  // which is correct because "·" never matches the no-break space, so the loop moves on and ends.
  const std::string nbsp = "\u00A0";
  for (std::size_t at = text.find(nbsp); at != std::string::npos; at = text.find(nbsp, at)) {
    text.replace(at, nbsp.size(), "·");
  }
  return text;
}

// The ties show rounding half to even: 0.125 gives 0,12 and 0.135 gives 0,14. An amount that
// rounds to zero loses its sign, as -0.004 does. Codes are matched by exact case: "EUR" becomes a
// symbol in front in English, while "eur", "EURO" and "CHF" are written as given after the amount.
// French puts the symbol or code last, behind a no-break space. The 29-digit amount must still get
// its two decimals and its grouping without overflowing.
TEST(FormatMoney, WorkedExamples) {
  struct Case {
    const char* amount;
    const char* currency;
    bool english;
    const char* expected;
  };
  const Case cases[] = {
      {"-0.004", "EUR", true, "€0.00"},
      {"-1234.5", "USD", true, "−$1,234.50"},
      {"-1234.5", "USD", false, "−1·234,50·$"},
      {"12.5", "CHF", true, "12.50·CHF"},
      {"12.5", "eur", true, "12.50·eur"},
      {"0.125", "EUR", false, "0,12·€"},
      {"0.135", "EUR", false, "0,14·€"},
      {"1000000", "GBP", true, "£1,000,000.00"},
      {"999", "GBP", true, "£999.00"},
      {"1234.56", "EUR", true, "€1,234.56"},
      {"-1234.56", "EUR", true, "−€1,234.56"},
      {"1234.56", "EUR", false, "1·234,56·€"},
      {"1234.56", "CHF", false, "1·234,56·CHF"},
      {"5", "EURO", true, "5.00·EURO"},
      {"79228162514264337593543950335", "EUR", true, "€79,228,162,514,264,337,593,543,950,335.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(format_money(dec(c.amount), c.currency, c.english)), c.expected) << c.amount << " " << c.currency;
  }
}

// The text is left raw here because its bytes are what is tested. U+2212 takes three bytes in
// UTF-8, hence the three-byte prefix compared below.
TEST(FormatMoney, NegativeSignIsTheMinusSignNeverTheHyphen) {
  const std::string text = format_money(dec("-3"), "EUR", false);
  EXPECT_EQ(text.find('-'), std::string::npos);
  EXPECT_EQ(text.substr(0, 3), "\u2212");
}

// The second argument is the number of decimal places, padded with zeros when the value has fewer:
// 5 at two places is 5.00. -0.5 at no places is a tie that goes to the even 0 and drops its minus
// sign. Three digits get no separator, and a minus sign does not count as a digit when grouping.
TEST(GroupDigits, RoundsHalfToEvenAndGroupsByThree) {
  EXPECT_EQ(group_digits(dec("1234.5678"), 0, true), "1,235");
  EXPECT_EQ(group_digits(dec("1234.5678"), 2, true), "1,234.57");
  EXPECT_EQ(group_digits(dec("-0.5"), 0, true), "0");
  EXPECT_EQ(group_digits(dec("5"), 2, true), "5.00");
  EXPECT_EQ(group_digits(dec("1234567"), 0, true), "1,234,567");
  EXPECT_EQ(shown(group_digits(dec("-1234567.891"), 1, false)), "−1·234·567,9");
  EXPECT_EQ(group_digits(dec("123"), 0, true), "123");
  EXPECT_EQ(group_digits(dec("0.001"), 30, true), "0.0010000000000000000000000000");  // places above 28: 28
}

// Only zeros at the end of the decimal part go: 12.500 gives 12.5, but 1204.000 keeps the zero
// inside 1,204. A value with no decimals left loses its decimal mark too, so 0.00 becomes 0. Eight
// decimals come through whole, unlike in `format_percent`, which rounds.
TEST(SignificantDecimals, DropsTrailingZerosWithoutRounding) {
  EXPECT_EQ(significant_decimals(dec("12.500"), true), "12.5");
  EXPECT_EQ(significant_decimals(dec("1204.000"), true), "1,204");
  EXPECT_EQ(shown(significant_decimals(dec("1204.000"), false)), "1·204");
  EXPECT_EQ(significant_decimals(dec("12.5"), false), "12,5");
  EXPECT_EQ(significant_decimals(dec("0.00"), true), "0");
  EXPECT_EQ(significant_decimals(dec("0.12345678"), true), "0.12345678");
  EXPECT_EQ(significant_decimals(dec("-2.50"), true), "\u22122.5");
}

TEST(FormatPercent, WorkedExamples) {
  struct Case {
    const char* fraction;
    bool english;
    const char* expected;
  };
  const Case cases[] = {
      {"0.15", true, "15%"},         {"0.125", true, "12.5%"},       {"0.333333", true, "33.3333%"},
      {"0.3333335", true, "33.3334%"}, {"12.345", true, "1,234.5%"},  {"0", true, "0%"},
      {"-0.05", false, "−5·%"},      {"0.125", false, "12,5·%"},     {"0.3333325", true, "33.3332%"},
      {"-0.0000001", true, "0%"},    {"0.150000", true, "15%"},
      {"792281625142643375935439503.35", true, "79,228,162,514,264,337,593,543,950,335%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(format_percent(dec(c.fraction), c.english)), c.expected) << c.fraction;
  }
}

// French writes "1er" for day 1 and the plain number for other days; English has no such form.
// Days carry no leading zero, and a five-digit year is written whole and without grouping.
TEST(FormatDate, FrenchTakesFirstOnTheFirstDayOnly) {
  EXPECT_EQ(format_date(2025, 3, 1, false), "1er mars 2025");
  EXPECT_EQ(format_date(2025, 3, 1, true), "March 1, 2025");
  EXPECT_EQ(format_date(2025, 3, 21, false), "21 mars 2025");
  EXPECT_EQ(format_date(2025, 3, 5, true), "March 5, 2025");
  EXPECT_EQ(format_date(2025, 8, 15, false), "15 août 2025");
  EXPECT_EQ(format_date(12345, 12, 2, true), "December 2, 12345");
}

// An impossible month does not fail or index past the month names: 0 and 13 appear as digits in
// the name's place. The day keeps its own rule, so French still writes "1er".
TEST(FormatDate, AMonthOutsideTheCalendarIsWrittenAsItsNumber) {
  EXPECT_EQ(format_date(2025, 0, 3, true), "0 3, 2025");
  EXPECT_EQ(format_date(2025, 13, 1, false), "1er 13 2025");
}

// A period whose first and last months are equal gets the short form. The longer French form says
// "à fin mai", so the label needs no last day of the month. The year is repeated even when both
// ends share it, as in January 2025 to June 2025.
TEST(PeriodLabel, OneMonthAndSeveralMonths) {
  const base::Period march{{2025, 3}, {2025, 3}};
  EXPECT_EQ(period_label(march, false), "Mois de mars 2025");
  EXPECT_EQ(period_label(march, true), "March 2025");
  const base::Period winter{{2024, 12}, {2025, 5}};
  EXPECT_EQ(period_label(winter, false), "Du 1er décembre 2024 à fin mai 2025");
  EXPECT_EQ(period_label(winter, true), "December 2024 to May 2025");
  const base::Period half{{2025, 1}, {2025, 6}};
  EXPECT_EQ(period_label(half, false), "Du 1er janvier 2025 à fin juin 2025");
  EXPECT_EQ(period_label(half, true), "January 2025 to June 2025");
}

// Each row builds one kind of cause and gives both texts. The report id "r1" and the deal id "d1"
// appear in neither. A cost on one side is shown without its sign, -250 as €250.00, whereas a
// rounding gap keeps it. The exchange rate drops its trailing zero, 0.9150 becoming 0.915.
TEST(ReconciliationCauseText, EveryKindInBothLanguages) {
  using namespace reports;
  struct Case {
    ReconcileCause cause;
    const char* english;
    const char* french;
  };
  const Case cases[] = {
      {MissingReport{"r1", "Believe T1", dec("12.5")}, "The report “Believe T1” (€12.50) is not in your statements.",
       "Le rapport «·Believe T1·» (12,50·€) n'est pas dans vos relevés."},
      {ReportNotImported{dec("40")}, "Your statements count €40.00 more in receipts: a report Tallyhand does not have.",
       "Vos relevés comptent 40,00·€ de recettes de plus·: un rapport que Tallyhand n'a pas."},
      {RateDiffers{dec("0.12"), dec("0.15"), "d1"}, "You applied 12%; the contract says 15%.",
       "Vous avez appliqué 12·%·; le contrat dit 15·%."},
      {CostNotCharged{dec("-250")}, "A cost or an advance of €250.00 is recouped on one side only.",
       "Un coût ou une avance de 250,00·€ est récupéré d'un seul côté."},
      {Rounding{dec("-0.01")}, "Rounding row by row (−€0.01).", "Arrondi ligne par ligne (−0,01·€)."},
      {CurrencyRate{"USD", dec("0.9150")}, "USD seems converted at 0.915, not at the period's rate.",
       "Le USD semble converti à 0,915, pas au taux de la période."},
      {Unexplained{StatementFigure::balance_carried, dec("3")}, "A gap of €3.00 on “Still to recoup”: to look at.",
       "Écart de 3,00·€ sur «·Reste à récupérer·»·: à examiner."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(reconciliation_cause_text(c.cause, "EUR", true)), c.english);
    EXPECT_EQ(shown(reconciliation_cause_text(c.cause, "EUR", false)), c.french);
  }
}

// Pins the French name of each figure listed here, since the table above covers only the carried
// balance.
TEST(ReconciliationCauseText, UnexplainedNamesEachFigure) {
  using reports::StatementFigure;
  const std::pair<StatementFigure, const char*> figures[] = {
      {StatementFigure::gross, "Recettes nettes"},        {StatementFigure::rate, "Taux"},
      {StatementFigure::royalty, "Redevances"},           {StatementFigure::costs_charged, "Coûts refacturés"},
      {StatementFigure::advance_recouped, "Récupéré"},    {StatementFigure::balance_carried, "Reste à récupérer"},
      {StatementFigure::amount_paid, "Montant payé"},
  };
  for (const auto& [figure, name] : figures) {
    const std::string text = reconciliation_cause_text(reports::Unexplained{figure, dec("1")}, "GBP", false);
    // The guillemets and their no-break spaces are part of the search, so a longer name that
    // merely contains the expected one does not pass.
    EXPECT_NE(text.find(std::string("\u00AB\u00A0") + name + "\u00A0\u00BB"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tallyhand::statement
