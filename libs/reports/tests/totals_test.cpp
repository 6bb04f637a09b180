/*
 * Checks how a report's rows are told apart as details, totals and tax rows, how the row holding
 * the control total is chosen, and how its amount is compared with the sums per currency. The
 * label tests work on bare strings. The FindTotalRows tests send small tables through classify,
 * which puts the header on top before the rows are read. The tests of the later steps mostly build
 * rows from kinds alone with rows_of, so they don't depend on wording. There, control_total_start
 * gives an index into the classified rows, which pick_control_total_row takes as its starting
 * point.
 */
#include "reports/totals.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::reports {
namespace {

using base::Decimal;
using Type = RowKind::Type;
using Rows = std::vector<std::vector<std::string>>;

// The parse result is dereferenced unchecked, so the text must be a valid decimal.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

using Words = std::vector<std::string>;

TEST(LabelWords, SplitsFoldsAndJoinsPrefixes) {
  // The hyphen splits like a space, then ‹sous› is joined to the total word after it; in ‹2024-03›
  // below the two parts stay apart.
  EXPECT_EQ(label_words("Sous-total TTC"), (Words{"soustotal", "ttc"}));
  EXPECT_EQ(label_words("Grand Total"), (Words{"grandtotal"}));
  EXPECT_EQ(label_words("Sub Total"), (Words{"subtotal"}));
  EXPECT_EQ(label_words("Total 2024-03"), (Words{"total", "2024", "03"}));
  // Only the prefix directly before the total word is joined, so the first ‹Sous› stays a word of
  // its own.
  EXPECT_EQ(label_words("Sous Sous Total"), (Words{"sous", "soustotal"}));
  EXPECT_EQ(label_words("Grand public"), (Words{"grand", "public"}));
  EXPECT_EQ(label_words("  Général…période "), (Words{"general", "periode"}));
  EXPECT_EQ(label_words("— ;"), Words{});
}

TEST(TotalLabels, ReadTotalAndFillerWords) {
  // After the total word, these hold nothing but filler words or numbers, which keeps them total
  // labels.
  for (const char* text : {"Total", "Total général TTC", "TOTAL EUR", "Sous-total 2024", "Total royalties due",
                           "Grand Total", "SOMME", "Totaux nets", "Sum of all royalties"}) {
    EXPECT_TRUE(is_total_label(text)) << text;
    EXPECT_TRUE(starts_with_total_word(text)) << text;
  }
  // One word that is no filler (‹France›, ‹mars›, ‹TVA›, ‹ventes›) ends the label, though the text
  // still starts with a total word.
  for (const char* text : {"Total France", "Total mars 2024", "Total TVA", "Subtotals ventes"}) {
    EXPECT_FALSE(is_total_label(text)) << text;
    EXPECT_TRUE(starts_with_total_word(text)) << text;
  }
  // Words are compared whole, so ‹Totalisator› and ‹Summer› don't count, and the total word must
  // come first, which ‹2024 Total› fails.
  for (const char* text : {"Totalisator", "Song A", "Grand public", "", "2024 Total", "Summer"}) {
    EXPECT_FALSE(starts_with_total_word(text)) << text;
    EXPECT_FALSE(is_total_label(text)) << text;
  }
  EXPECT_TRUE(is_subtotal_label("Sous-total TTC"));
  EXPECT_TRUE(is_subtotal_label("Sub totals"));
  EXPECT_FALSE(is_subtotal_label("Grand Total"));
  EXPECT_FALSE(is_subtotal_label("Total"));
}

TEST(TotalLabels, MentionTaxIncluded) {
  for (const char* text : {"Total TTC", "Total TVA incluse", "Total incl. VAT", "VAT included", "Montant TVAC"}) {
    EXPECT_TRUE(mentions_tax_included(text)) << text;
  }
  // A tax word without an included word, or the reverse, is not enough; ‹taxes incluses› is not
  // recognised either.
  for (const char* text : {"Total taxes incluses", "Total HT", "Total incl.", "Total VAT"}) {
    EXPECT_FALSE(mentions_tax_included(text)) << text;
  }
}

// Columns: 0 no role (where labels stand), 1 isrc, 2 track_title, 3 store, 4 net.
ColumnMap columns() {
  ColumnMap map;
  map.set(ReportColumn::isrc, 1);
  map.set(ReportColumn::track_title, 2);
  map.set(ReportColumn::store, 3);
  map.set(ReportColumn::net, 4);
  return map;
}

const std::vector<std::string> kHeader = {"", "ISRC", "Title", "Store", "Net"};

// The header becomes row 1, so the first body row has row_no 2 and index 0 when it is kept.
std::vector<ClassifiedRow> classify(const Rows& body, std::optional<std::string_view> label = std::nullopt) {
  static Rows rows;  // the classified rows point into the table
  // Each call overwrites the one static table, so the cells of an earlier result must not be read
  // after a later call.
  rows = body;
  rows.insert(rows.begin(), kHeader);
  return find_total_rows(rows, 0, columns(), label);
}

// The row is classified alone under the header, so rules that look at other rows have nothing more
// to go on. If it is left out, the expectation fails and a default kind is returned instead of
// reading past the end.
RowKind kind_of(const std::vector<std::string>& row, std::optional<std::string_view> label = std::nullopt) {
  const auto classified = classify({row}, label);
  EXPECT_EQ(classified.size(), 1u);
  return classified.empty() ? RowKind{} : classified[0].kind;
}

TEST(FindTotalRows, LeavesOutBlankRowsAndRepeatedHeaders) {
  const auto rows = classify({{"", "FR1234500001", "Song", "", "1"},
                              {"", "", "", "", ""},
                              {},
                              {" x ", "isrc", "TITLE ", "store", "NET"},
                              {"  ", " ", "", "", ""}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].row_no, 2u);
  // Row numbers keep their place in the table: blank rows 3 and 4 and the repeated header in row
  // 5, matched despite case and spaces, are dropped without renumbering.
  EXPECT_EQ(rows[1].row_no, 6u);
  EXPECT_EQ(rows[1].kind.type, Type::no_net);  // spaces are not a blank row

  const Rows table = {kHeader, {"", "FR1", "Song", "", "1"}};
  // With no column mapped, or a header index past the end of the table, the result is empty.
  EXPECT_TRUE(find_total_rows(table, 0, ColumnMap(), std::nullopt).empty());
  EXPECT_EQ(find_total_rows(table, 7, columns(), std::nullopt).size(), 0u);
}

TEST(FindTotalRows, TellsDetailsFromTotalsAndTaxRows) {
  // The three flags after the type are grand total, subtotal and tax included, in that order, as
  // the totals below show.
  const auto detail = [](DetailEvidence evidence) { return RowKind{Type::detail, false, false, false, evidence}; };
  EXPECT_EQ(kind_of({"", "FR-Z03-14-00123", "", "", "1"}), detail(DetailEvidence::code));
  // A net of spaces alone makes the row no_net, even with a code and no total wording.
  EXPECT_EQ(kind_of({"", "FR-Z03-14-00123", "", "", " "}).type, Type::no_net);
  EXPECT_EQ(kind_of({"", "", "Song A", "", "1"}), detail(DetailEvidence::title));
  EXPECT_EQ(kind_of({"", "", "", "Deezer", "1"}), detail(DetailEvidence::none));
  // An ISRC cell ‹Total› (no digit) or ‹Total 2024› (a total word first) is not a code.
  EXPECT_EQ(kind_of({"", "Total", "", "", "1"}), (RowKind{Type::total, true}));
  EXPECT_EQ(kind_of({"", "Total 2024", "", "", "1"}), (RowKind{Type::total, true}));

  EXPECT_EQ(kind_of({"TVA 20 %", "", "", "", "2"}).type, Type::tax);
  EXPECT_EQ(kind_of({"Total général", "", "", "", "9"}), (RowKind{Type::total, true, false, false}));
  EXPECT_EQ(kind_of({"Sous-total", "", "", "", "9"}), (RowKind{Type::total, false, true, false}));
  EXPECT_EQ(kind_of({"Total TTC", "", "", "", "9"}), (RowKind{Type::total, true, false, true}));
  EXPECT_EQ(kind_of({"Total France", "", "", "", "9"}), (RowKind{Type::total, false, false, false}));
  EXPECT_EQ(kind_of({"", "", "Total", "", "9"}), (RowKind{Type::total, true}));  // a title that is a label
  EXPECT_EQ(kind_of({"", "", "", "Totals", "9"}), (RowKind{Type::total, true}));

  // Detail evidence with total wording.
  EXPECT_EQ(kind_of({"Total", "FR1234500001", "Song", "", "1"}).type, Type::worded_detail);
  EXPECT_EQ(kind_of({"Total France", "FR1234500001", "Song", "", "1"}).type, Type::detail);  // no total label
  EXPECT_EQ(kind_of({"", "FR1234500001", "Song", "Totals", "1"}).type, Type::worded_detail);
  EXPECT_EQ(kind_of({"", "FR1234500001", "Song", "Total Spotify", "1"}).type, Type::detail);
}

TEST(FindTotalRows, GivesTheLabelledTotalWhateverItsNet) {
  // The label is given folded and without spaces, and matches the cell ‹Total ventes›. The empty
  // net does not turn the row into no_net.
  const RowKind kind = kind_of({"Total ventes", "", "", "", ""}, "totalventes");
  EXPECT_EQ(kind, (RowKind{Type::labelled_total, false, false, false}));  // ‹ventes› is no filler
  EXPECT_EQ(kind_of({"Total TTC", "", "", "", "1"}, "totalttc"), (RowKind{Type::labelled_total, true, false, true}));
  // A row with a title is never the labelled total.
  EXPECT_EQ(kind_of({"Total ventes", "", "Song", "", "1"}, "totalventes").type, Type::detail);
}

TEST(FindTotalRows, SettlesAStoreTotalDetailByTheMainTotalAndFilledColumns) {
  const std::vector<std::string> store_total = {"", "FR1234500002", "Song B", "Total", "5"};
  // With a main total and every filled column filled: a detail.
  auto rows = classify({{"", "FR1234500001", "Song A", "Spotify", "10"}, store_total, {"Total", "", "", "", "15"}});
  EXPECT_EQ(rows[1].kind.type, Type::detail);
  // Without a main total (only a subtotal): a worded detail.
  rows = classify({{"", "FR1234500001", "Song A", "Spotify", "10"}, store_total, {"Sous-total", "", "", "", "15"}});
  EXPECT_EQ(rows[1].kind.type, Type::worded_detail);
  // A column every complete detail fills is empty on the row: a worded detail.
  rows = classify({{"", "FR1234500001", "Song A", "Spotify", "10"},
                   {"", "FR1234500002", "", "Total", "5"},
                   {"Total", "", "", "", "15"}});
  EXPECT_EQ(rows[1].kind.type, Type::worded_detail);
}

// Index i gets row number i + 2, as if a header stood in row 1. The rows carry no cells, so the
// outcome rests on kinds and order.
std::vector<ClassifiedRow> rows_of(std::initializer_list<RowKind> kinds) {
  std::vector<ClassifiedRow> rows;
  std::uint32_t number = 2;
  for (const RowKind& kind : kinds) rows.push_back({{}, number++, kind});
  return rows;
}

const RowKind kCode{Type::detail, false, false, false, DetailEvidence::code};
const RowKind kGrand{Type::total, true};
const RowKind kSubtotal{Type::total, false, true};
const RowKind kTax{Type::tax};

TEST(PickControlTotalRow, PrefersTheLabelledTotalThenTheTotalBeforeTax) {
  const auto rows = classify({{"", "FR1234500001", "Song", "", "10"},
                              {"Total HT", "", "", "", "10"},
                              {"TVA 20 %", "", "", "", "2"},
                              {"Total TTC", "", "", "", "12"}},
                             "totalttc");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].kind.type, Type::labelled_total);
  // The only code detail is at index 0, so the start is 1. The labelled total at index 3 is 12,
  // which is 10 plus the tax of 2; the pick is index 1, whose 10 equals the detail's net.
  const std::size_t start = control_total_start(rows);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(pick_control_total_row(rows, start), 1u);  // ‹Total HT›
}

TEST(PickControlTotalRow, FallsBackInItsOrderOfPreference) {
  // Only subtotals after the details and a total before them: the total before.
  auto rows = rows_of({kGrand, kCode, kSubtotal, kCode, kSubtotal});
  // The last detail is at index 3, so the start is 4, where only a subtotal stands.
  EXPECT_EQ(control_total_start(rows), 4u);
  EXPECT_EQ(pick_control_total_row(rows, 4), 0u);
  // The first grand total at or after the start.
  rows = rows_of({kCode, kCode, kSubtotal, kGrand, kGrand});
  EXPECT_EQ(pick_control_total_row(rows, control_total_start(rows)), 3u);
  // Else the last non-subtotal total at or after the start.
  const RowKind plain{Type::total};
  rows = rows_of({kCode, plain, kTax, plain, kSubtotal});
  // Index 1 is a plain total too, but the last one wins, and the subtotal at index 4 is passed
  // over.
  EXPECT_EQ(pick_control_total_row(rows, 1), 3u);
  // A total between the details and none after them: nothing.
  rows = rows_of({kCode, kGrand, kCode});
  EXPECT_EQ(control_total_start(rows), 3u);
  EXPECT_EQ(pick_control_total_row(rows, 3), std::nullopt);
  EXPECT_EQ(pick_control_total_row({}, 0), std::nullopt);
  // The last labelled total, even before the start.
  const RowKind labelled{Type::labelled_total};
  rows = rows_of({labelled, kCode, labelled, kCode});
  EXPECT_EQ(pick_control_total_row(rows, control_total_start(rows)), 2u);
}

TEST(ControlTotalStart, FollowsTheStrongestEvidence) {
  const RowKind title{Type::detail, false, false, false, DetailEvidence::title};
  const RowKind worded_title{Type::worded_detail, false, false, false, DetailEvidence::title};
  const RowKind none{Type::detail};
  // Once a code detail exists, a detail with only a title no longer moves the start, so it is 1
  // and not 2.
  EXPECT_EQ(control_total_start(rows_of({kCode, title, kGrand})), 1u);
  // Without codes, title evidence decides, and a worded detail counts as well.
  EXPECT_EQ(control_total_start(rows_of({title, worded_title, kGrand})), 2u);
  // With neither codes nor titles, the last detail of any sort sets the start; with no details at
  // all it is 0.
  EXPECT_EQ(control_total_start(rows_of({none, kGrand, none, kTax})), 3u);
  EXPECT_EQ(control_total_start(rows_of({kGrand, kTax})), 0u);
}

TEST(CheckControlTotal, ComparesAtTheStatedPlaces) {
  using Outcome = TotalCheck::Outcome;
  const auto check = [](std::optional<std::string_view> stated, std::map<std::string, Decimal> sums) {
    return check_control_total(stated ? std::optional<Decimal>(dec(*stated)) : std::nullopt, sums);
  };
  // The sum is rounded to the places of the stated total: 99.995 becomes 100.00, and so does
  // 100.005 below, since a tie goes to the even digit.
  EXPECT_EQ(check("100.00", {{"EUR", dec("99.995")}}).outcome, Outcome::matches);
  EXPECT_EQ(check("100.00", {{"EUR", dec("100.005")}}).outcome, Outcome::matches);  // ties to even
  EXPECT_EQ(check("100.0", {{"EUR", dec("100.04")}}).outcome, Outcome::matches);
  EXPECT_EQ(check("1.5", {{"EUR", dec("1.50")}}).outcome, Outcome::matches);
  // No sums at all count as a found total of zero.
  EXPECT_EQ(check("0", {}).outcome, Outcome::matches);
  EXPECT_EQ(check("-0.00", {}).outcome, Outcome::matches);

  // At two places 100.015 becomes 100.02, which differs from 100.00.
  const TotalCheck differs = check("100.00", {{"EUR", dec("100.015")}});
  EXPECT_EQ(differs, (TotalCheck{Outcome::differs, dec("100.015"), dec("100.00")}));
  EXPECT_EQ(differs.found->to_string(), "100.015");  // as found, not rounded
  EXPECT_EQ(check("100.00", {{"EUR", dec("100.01")}}).found, dec("100.01"));
  EXPECT_EQ(check("100", {{"EUR", dec("100.6")}}).outcome, Outcome::differs);
  EXPECT_EQ(check("5", {}), (TotalCheck{Outcome::differs, Decimal(), dec("5")}));

  EXPECT_EQ(check(std::nullopt, {{"EUR", dec("1")}}).outcome, Outcome::not_stated);
  // A second currency prevents the comparison even when its sum is zero.
  EXPECT_EQ(check("10", {{"EUR", dec("10")}, {"USD", dec("0")}}).outcome, Outcome::several_currencies);
  EXPECT_EQ(check("10", {{"EUR", dec("10")}, {"USD", dec("0")}}).name(), "several_currencies");
}

TEST(LineRowsAfter, ListsDetailsWithEvidenceAfterThePosition) {
  const RowKind title{Type::detail, false, false, false, DetailEvidence::title};
  const RowKind worded{Type::worded_detail, false, false, false, DetailEvidence::code};
  const auto rows = rows_of({kCode, kGrand, kCode, RowKind{Type::detail}, title, worded, kTax});
  // These are row numbers, not indexes: position 1 is row 3, and after it rows 4 (code) and 6
  // (title) are listed. Row 5 has no evidence, row 7 is a worded detail and row 8 is tax.
  EXPECT_EQ(line_rows_after(rows, 1), (std::vector<std::uint32_t>{4, 6}));
  EXPECT_TRUE(line_rows_after(rows, 6).empty());
  EXPECT_TRUE(line_rows_after(rows, 99).empty());
}

}  // namespace
}  // namespace tallyhand::reports
