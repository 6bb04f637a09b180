/*
 * Pins how the headings and cells of a royalty statement are understood. normalise_phrase reduces
 * a heading to plain words, and read_statement_figures gives columns to figure kinds; read_figure
 * takes such a map, finds the cell of a kind in a row, turns it into an amount and scales rates. A
 * cell that is no number is reported in a list the caller passes in, beside the empty result.
 */
#include "reports/statement_figures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyhand::reports {
namespace {

// The views point at string literals, so they outlive the list and the vector can be returned.
std::vector<std::string_view> cells(std::initializer_list<std::string_view> list) { return list; }

TEST(NormalisePhrase, KeepsWordBoundariesAndFoldsItsOwnLetters) {
  // A run of punctuation, symbols and blanks becomes one space, and the ends are trimmed. Letters
  // that are not folded still count as letters and stay as they are; "÷" lies among such letters
  // in Unicode, yet it separates words like other symbols.
  const std::pair<std::string, std::string> cases[] = {
      {"Chiffre d'affaires (€)", "chiffre d affaires"},
      {"  Reste à récupérer  ", "reste a recuperer"},
      {"Coûts refacturés", "couts refactures"},
      {"Montant versé / paid", "montant verse paid"},
      {"Royalties earned (EUR)", "royalties earned eur"},
      {"Léa-Marie  DUPONT", "lea marie dupont"},
      {"ã å æ ì ð ñ ò õ ø", "ã å æ ì ð ñ ò õ ø"},  // not folded
      {"Prix ÷ 2", "prix 2"},
      {"€ / % -", ""},
      {"", ""},
  };
  for (const auto& [text, normal] : cases) EXPECT_EQ(normalise_phrase(text), normal) << text;
}

TEST(ReadStatementFigures, ClaimsColumnsExactlyThenByContainedWords) {
  struct Case {
    std::vector<std::string_view> header;
    FigureColumns expected;
  };
  // A kind takes at most one column and a column serves one kind, by zero-based index: of two
  // "Balance" columns the left one wins.
  const Case cases[] = {
      {cells({"Artiste", "Période", "Recettes nettes", "Taux", "Redevances", "Frais", "Récupéré", "Solde reporté",
              "Montant versé"}),
       {{FigureKind::artist, 0},
        {FigureKind::period, 1},
        {FigureKind::gross, 2},
        {FigureKind::rate, 3},
        {FigureKind::royalty, 4},
        {FigureKind::costs_charged, 5},
        {FigureKind::advance_recouped, 6},
        {FigureKind::balance_carried, 7},
        {FigureKind::amount_paid, 8}}},
      // Columns are tried from the left: "name" is artist's, the second column stays unclaimed.
      {cells({"Name", "Artist"}), {{FigureKind::artist, 0}}},
      // Only the contains pass finds it.
      {cells({"Royalties earned (EUR)"}), {{FigureKind::royalty, 0}}},
      // Three-byte synonyms only match exactly.
      {cells({"Due"}), {{FigureKind::amount_paid, 0}}},
      {cells({"Amount due"}), {}},
      {cells({"Balance", "Balance"}), {{FigureKind::balance_carried, 0}}},
      // The exact pass gives it to rate before royalty's contains pass looks at it.
      {cells({"Royalty rate", "Royalties"}), {{FigureKind::rate, 0}, {FigureKind::royalty, 1}}},
      // An earlier kind wins a column in the contains pass.
      {cells({"Net receipts payable"}), {{FigureKind::gross, 0}}},
      {cells({}), {}},
      {cells({"€", "%", "--"}), {}},
  };
  for (const Case& c : cases) {
    // front() on an empty header would be undefined behaviour, and one case has no cells.
    EXPECT_EQ(read_statement_figures(c.header), c.expected) << (c.header.empty() ? "" : c.header.front());
  }
}

TEST(ParseStatementAmount, WorksSeparatorsAndSignsOutOfTheText) {
  // With both separators present the last one marks the decimals. A lone comma before three digits
  // groups thousands ("1,234" is 1234) unless just a 0 stands before it ("0,125"), whereas a lone
  // point is read as decimal ("1.234"); a repeated separator groups. One sign is allowed: in
  // front, behind or as brackets. "15 %" stays 15, since scaling is left to read_figure.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"1 234,56 €", "1234.56"},
      {"1,234.56", "1234.56"},
      {"1.234,56", "1234.56"},
      {"1,234", "1234"},
      {"0,125", "0.125"},
      {"12,50", "12.50"},
      {"1.234", "1.234"},
      {"1.234.567", "1234567"},
      {"1,234,567", "1234567"},
      {"(1 234,50)", "-1234.50"},
      {"\u221212", "-12"},
      {"12-", "-12"},
      {"1,250.00-", "-1250.00"},
      {"1 250,00 \u2212", "-1250.00"},
      {"CHF -12", "-12"},
      {"- 12", "-12"},
      {"(0)", "0"},
      {"CHF 1'250.00", "1250.00"},
      {"1e5", "100000"},
      {"1.25E+03", "1250"},
      {"1E+05", "100000"},
      {"1,25E+03", "1250"},
      {"-2.5E-03", "-0.0025"},
      {"-12-", std::nullopt},       // two signs
      {"(12)-", std::nullopt},
      {"12-34", std::nullopt},      // a minus between the digits
      {"2024-03", std::nullopt},
      {"1,250.5E3", std::nullopt},  // grouping in a mantissa
      {"1E+99", std::nullopt},
      {"15 %", "15"},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"n/a", std::nullopt},
      {"--", std::nullopt},
      {"1,2.3.4", std::nullopt},  // the point is last: the comma goes and two points remain
  };
  for (const auto& [text, expected] : cases) {
    const auto value = parse_statement_amount(text);
    if (!expected) {
      EXPECT_FALSE(value) << text;
      continue;
    }
    ASSERT_TRUE(value) << text;
    // Text is compared, so the number of decimals counts: "12,50" must give 12.50, not 12.5.
    EXPECT_EQ(value->to_string(), *expected) << text;
  }
}

TEST(ReadFigure, ScalesRatesAndReportsCellsThatAreNoNumber) {
  const FigureColumns columns = {{FigureKind::rate, 0}, {FigureKind::royalty, 1}};
  struct Case {
    std::vector<std::string_view> row;
    FigureKind kind;
    std::optional<std::string> value;
    bool problem;
  };
  // A rate above 1 is taken as a percentage with or without the sign: "15 %" becomes 0.15 and 1.5
  // becomes 0.015, while 1 itself stays 1 and -5 is left alone. Blank cells, short rows and kinds
  // without a column give no value and no problem.
  const Case cases[] = {
      {cells({"15 %"}), FigureKind::rate, "0.15", false},
      {cells({"1.5"}), FigureKind::rate, "0.015", false},
      {cells({"1"}), FigureKind::rate, "1", false},
      {cells({"0.15"}), FigureKind::rate, "0.15", false},
      {cells({"-5"}), FigureKind::rate, "-5", false},
      {cells({"", "abc"}), FigureKind::royalty, std::nullopt, true},
      {cells({"", "  "}), FigureKind::royalty, std::nullopt, false},
      {cells({"12"}), FigureKind::royalty, std::nullopt, false},      // past the row's last cell
      {cells({"12", "3"}), FigureKind::gross, std::nullopt, false},  // no column
  };
  for (const Case& c : cases) {
    std::vector<BadNumber> problems;
    // 7 is the row number that a BadNumber must carry back.
    const auto value = read_figure(columns, c.row, c.kind, 7, problems);
    if (c.value) {
      ASSERT_TRUE(value);
      EXPECT_EQ(value->to_string(), *c.value);
    } else {
      EXPECT_FALSE(value);
    }
    if (c.problem) {
      EXPECT_EQ(problems, (std::vector<BadNumber>{{c.kind, 7}}));
    } else {
      EXPECT_TRUE(problems.empty());
    }
  }
}

TEST(FigureKindName, RoundTripsEveryKind) {
  // A kind added to the enum is covered here once kFigureKinds lists it.
  for (FigureKind kind : kFigureKinds) EXPECT_EQ(figure_kind_of_name(figure_kind_name(kind)), kind);
  EXPECT_EQ(figure_kind_name(FigureKind::amount_paid), "amount_paid");
  EXPECT_FALSE(figure_kind_of_name("Artist"));
}

}  // namespace
}  // namespace tallyhand::reports
