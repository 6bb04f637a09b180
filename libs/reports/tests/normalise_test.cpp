/*
 * Checks the text foldings that let cells and headers from different files be compared.
 * normalise_word reduces a text to lower-case letters and digits, building on full Unicode case
 * mappings and on fold_char, while normalise_code makes upper-case codes. The last two tests take
 * a row and a ColumnMap and read the currency and the line kind from the mapped cells, with
 * nullopt for a cell that is missing or blank.
 */
#include "reports/normalise.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tallyhand::reports {
namespace {

TEST(NormaliseWord, FoldsCaseAccentsAndPunctuation) {
  // Spaces and punctuation vanish, so "Sous-Total" and "sous total" meet in one word. Only a fixed
  // set of accented letters loses its accent. Others, such as "ø" or "œ", are lower-cased and
  // kept, so adding one to the set would change which texts count as equal.
  const std::pair<std::string, std::string> cases[] = {
      {"Sous-Total", "soustotal"},
      {"sous total", "soustotal"},
      {"SOUS TOTAL", "soustotal"},
      {"Grand Total (EUR)", "grandtotaleur"},
      {"Ìtem", "ìtem"},  // ì is not one of the folded letters
      {"À payer", "apayer"},
      {"N° ISRC", "nisrc"},
      {"ŒUVRE", "œuvre"},
      {"Détail ventes", "detailventes"},
      {"ÀÁÂÃÄ Ç ÈÉÊË ÍÎÏ Ñ ÓÔÕÖ ÙÚÛÜ", "aaaaaceeeeiiinoooouuuu"},
      {"å æ ì ð ò ø ß ý ÿ œ", "åæìðòøßýÿœ"},
      {"Straße", "straße"},
      {"Prix ÷ 2 €", "prix2"},
      {"e\u0301te\u0301", "ete"},      // combining accents are dropped
      {"m\u00B2 \u0663", "m\u00B2\u0663"},  // No and Nd digits are numeric
      {"\u00A0net\u2009revenue\u202F", "netrevenue"},
      {"", ""},
      {"--- / ---", ""},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(normalise_word(text), folded) << text;
}

TEST(NormaliseWord, UsesFullLowerCaseMappings) {
  // U+0130 lower-cases to "i" and a combining dot above, which is dropped.
  EXPECT_EQ(normalise_word("\u0130STANBUL"), "istanbul");
  EXPECT_EQ(normalise_word("ΣΟΦΙΑ"), "σοφια");  // each character alone: no final sigma
}

TEST(NormaliseWord, ReadsMalformedBytesAsNothing) {
  // The literal is split after \xFF because a hex escape takes as many hex digits as follow, and
  // "c" is one. The bad byte is skipped, and the text on both sides of it is kept.
  EXPECT_EQ(normalise_word("ab\xFF" "c\xC3"), "abc");
  // The first two bytes of a three-byte character, cut off before the third.
  EXPECT_EQ(normalise_word("\xE2\x82"), "");
  EXPECT_EQ(normalise_word("\xED\xA0\x80x"), "x");  // an encoded surrogate
}

TEST(FoldChar, AppendsEachLoweredCharacterFolded) {
  // Starts non-empty to show that fold_char appends and does not overwrite.
  std::string out = "x";
  fold_char(U"é", out);
  // One call gets two characters here, the form that the lower-casing of U+0130 produces. The
  // combining dot is dropped and the "i" stays.
  fold_char(U"i\u0307", out);
  fold_char(U"-", out);
  fold_char(U"ø", out);
  EXPECT_EQ(out, "xeiø");
}

TEST(CaseMappings, AreFullMappingsOfSingleCharacters) {
  EXPECT_EQ(lower_case_of(U'A').view(), U"a");
  // One character can become two, so a caller cannot assume that the length is kept.
  EXPECT_EQ(upper_case_of(U'ß').view(), U"SS");
  EXPECT_EQ(lower_case_of(U'\u0130').view(), U"i\u0307");
  EXPECT_EQ(upper_case_text("straße"), "STRASSE");
  // Unlike normalise_word, this changes case only: the slash, the underscore and the point stay.
  EXPECT_EQ(lower_case_text("Reports/SALES_2024.csv"), "reports/sales_2024.csv");
}

TEST(NormaliseCode, KeepsLettersDigitsAndPointsUpperCased) {
  // One trailing ".0" is cut, as left behind when a code was held as a number. "12.00" ends in
  // "00", not in ".0", and stays whole. A cell of just ".0" leaves an empty code.
  const std::pair<std::string, std::string> cases[] = {
      {"fr-z03-14-00123", "FRZ031400123"},
      {"1234567.0", "1234567"},
      {"12.00", "12.00"},
      {".0", ""},
      {"0", "0"},
      {" 3 760 123 456 789 ", "3760123456789"},
      {"cat/ab_12", "CATAB12"},
      {"straße", "STRASSE"},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(normalise_code(text), code) << text;
}

TEST(RowCurrency, UpperCasesACellButCopiesAFixedValue) {
  ColumnMap columns;
  columns.set(ReportColumn::currency, 1);
  // Passes no fixed currency, so the result depends on the cell in column 1 alone.
  const auto currency_of = [&](std::vector<std::string> row) { return row_currency(std::nullopt, columns, row); };
  EXPECT_EQ(currency_of({"x", "eur "}), "EUR");
  EXPECT_EQ(currency_of({"x", " Usd"}), "USD");
  EXPECT_EQ(currency_of({"x", "€"}), std::nullopt);
  EXPECT_EQ(currency_of({"x", "Euro"}), std::nullopt);
  EXPECT_EQ(currency_of({"x", "  "}), std::nullopt);
  EXPECT_EQ(currency_of({"x"}), std::nullopt);
  const std::vector<std::string> row = {"x", "EUR"};
  EXPECT_EQ(row_currency("eur", columns, row), "eur");  // a fixed value is not tested
  EXPECT_EQ(row_currency(std::nullopt, ColumnMap(), row), std::nullopt);
}

TEST(LineKindText, IsTheTrimmedCell) {
  ColumnMap columns;
  columns.set(ReportColumn::line_kind, 0);
  // A blank cell and a row too short to reach the column must both give nullopt, the same as a
  // role with no column, so callers have one case to handle.
  const std::vector<std::string> filled = {"  Refund "}, blank = {" "}, none = {};
  EXPECT_EQ(line_kind_text(columns, filled), "Refund");
  EXPECT_EQ(line_kind_text(columns, blank), std::nullopt);
  EXPECT_EQ(line_kind_text(columns, none), std::nullopt);
  EXPECT_EQ(line_kind_text(ColumnMap(), filled), std::nullopt);
}

}  // namespace
}  // namespace tallyhand::reports
