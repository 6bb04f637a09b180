// Workbooks whose filter hides sales rows and whose total counts the visible rows only; and the
// control totals that something else the program sees explains.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/reports/tests/helpers.hpp"
#include "reports/file.hpp"
#include "reports/layout.hpp"
#include "reports/lines.hpp"
#include "reports/sheet.hpp"
#include "reports/template_store.hpp"

namespace tallyhand::reports {
namespace {

using base::Decimal;
using testing::fixture;
using testing::table_of;

Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// The template a label teaches for filtered_report.xlsx: every column by its header, the
// currency fixed, the "Totals" row as the file's total.
Template filtered_template(bool visible_rows_only) {
  Template tmpl;
  tmpl.id = "label-filtered";
  tmpl.version = 1;
  tmpl.distributor = "Filter Distribution";
  tmpl.columns[ReportColumn::sale_period] = {"Sale Month"};
  tmpl.columns[ReportColumn::isrc] = {"ISRC"};
  tmpl.columns[ReportColumn::track_title] = {"Track"};
  tmpl.columns[ReportColumn::store] = {"Store"};
  tmpl.columns[ReportColumn::territory] = {"Country"};
  tmpl.columns[ReportColumn::net] = {"Earnings (USD)"};
  tmpl.required = {ReportColumn::isrc, ReportColumn::net};
  tmpl.currency = Source::fixed("USD");
  tmpl.control_total = ControlTotal{"Totals"};
  tmpl.visible_rows_only = visible_rows_only;
  return tmpl;
}

ReportTable filtered_table() {
  auto tables = read_report_table(fixture("filtered_report.xlsx"));
  EXPECT_TRUE(tables && tables->size() == 1);
  return tables && !tables->empty() ? (*tables)[0] : ReportTable();
}

ParsedReport read_filtered(bool visible_rows_only) {
  const ReportTable table = filtered_table();
  const Template tmpl = filtered_template(visible_rows_only);
  const auto layout = recognise_table_layout(table, tmpl);
  EXPECT_TRUE(layout);
  if (!layout) return {};
  auto report = recognise_columns(*layout, table, {});
  EXPECT_TRUE(report) << (report ? "" : report.error().message());
  return report ? *report : ParsedReport();
}

TEST(FilteredWorkbook, TheReaderKnowsHiddenRowsTheFilterAndTheSubtotal) {
  const ReportTable table = filtered_table();
  // 30 sales rows under the header, every third (YouTube) hidden; the total on row 32.
  std::vector<std::uint32_t> hidden;
  for (std::uint32_t row = 3; row <= 30; row += 3) hidden.push_back(row);
  EXPECT_EQ(table.hidden_rows, hidden);
  EXPECT_TRUE(table.auto_filter);
  EXPECT_EQ(table.visible_total_rows, std::vector<std::uint32_t>{31});
  ASSERT_EQ(table.rows.size(), 32u);
  EXPECT_EQ(table.rows[31][5], "128.6");
  EXPECT_TRUE(table.row_hidden(3));
  EXPECT_FALSE(table.row_hidden(4));
}

TEST(FilteredWorkbook, HiddenRowsInAnyOrderAreSortedOnceAndNonePastTheLastValue) {
  SheetBuilder sheet("Sales", {});
  for (std::uint32_t row : {3u, 9u, 1u, 3u, 40u}) sheet.hide_row(row);
  sheet.add_visible_total_row(9);
  sheet.add_visible_total_row(9);
  ASSERT_TRUE(sheet.add_text(9, 0, "Totals"));
  const ReportTable table = sheet.take_table(std::nullopt);
  EXPECT_EQ(table.hidden_rows, (std::vector<std::uint32_t>{1, 3, 9}));
  EXPECT_EQ(table.visible_total_rows, std::vector<std::uint32_t>{9});
  EXPECT_FALSE(table.auto_filter);
}

TEST(FilteredWorkbook, ATextTableHidesNothing) {
  const ReportTable table = table_of({"ISRC;Net", "FR1;1"});
  EXPECT_TRUE(table.hidden_rows.empty());
  EXPECT_FALSE(table.auto_filter);
  EXPECT_TRUE(table.visible_total_rows.empty());
}

TEST(FilteredWorkbook, EveryRowImportedTheTotalOfTheVisibleRowsStillMatches) {
  const ParsedReport report = read_filtered(false);
  EXPECT_EQ(report.lines.size(), 30u);
  EXPECT_EQ(report.net_by_currency.at("USD"), dec("198.45"));
  EXPECT_EQ(report.control_total, dec("128.6"));
  // The plain comparison differs; with the hidden rows known, the file's total is explained.
  EXPECT_EQ(check_control_total(report.control_total, report.net_by_currency).outcome, TotalCheck::Outcome::differs);
  const TotalCheck check = check_report_total(report);
  EXPECT_EQ(check.outcome, TotalCheck::Outcome::matches);
  EXPECT_TRUE(check.visible_rows_only);
  ASSERT_TRUE(report.hidden);
  EXPECT_EQ(report.hidden->lines, 10u);
  EXPECT_EQ(report.hidden->left_out, 0u);
  EXPECT_TRUE(report.hidden->filter);
  EXPECT_TRUE(report.hidden->total_visible_only);
  EXPECT_EQ(report.hidden->net_by_currency.at("USD"), dec("69.85"));
  EXPECT_EQ(explain_total_difference(report), std::nullopt);
}

TEST(FilteredWorkbook, VisibleRowsOnlyLeavesTheHiddenRowsOut) {
  const ParsedReport report = read_filtered(true);
  EXPECT_EQ(report.lines.size(), 20u);
  for (const Line& line : report.lines) EXPECT_NE(line.row_no % 3, 1u) << line.row_no;
  EXPECT_EQ(report.net_by_currency.at("USD"), dec("128.60"));
  const TotalCheck check = check_report_total(report);
  EXPECT_EQ(check.outcome, TotalCheck::Outcome::matches);
  EXPECT_FALSE(check.visible_rows_only);
  ASSERT_TRUE(report.hidden);
  EXPECT_EQ(report.hidden->left_out, 10u);
  EXPECT_EQ(report.hidden->lines, 0u);
}

TEST(FilteredWorkbook, HiddenRowsThatDoNotMakeTheTotalStillDiffer) {
  // The same rows hidden by hand, with a total that neither all rows nor the visible ones make.
  ReportTable table = table_of({"Sale Month;ISRC;Track;Store;Country;Earnings (USD)", "2026-03;FR1;A;S;FR;1.00",
                                "2026-03;FR2;B;S;FR;2.00", "Totals;;;;;5.00"});
  table.hidden_rows = {2};
  table.visible_total_rows = {3};
  const Template tmpl = filtered_template(false);
  const auto layout = recognise_table_layout(table, tmpl);
  ASSERT_TRUE(layout);
  const auto report = recognise_columns(*layout, table, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(check_report_total(*report).outcome, TotalCheck::Outcome::differs);
}

TEST(FilteredWorkbook, TheChoiceIsKeptInTheTaughtFormatAndOlderFormatsReadAsBefore) {
  const auto written = nlohmann::json::parse(template_json_text(filtered_template(true)));
  EXPECT_EQ(written.at("visible_rows_only"), true);
  const auto read = parse_template_value(written);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->visible_rows_only);

  // A format taught before the choice existed holds no such member, and reads every row.
  const auto every = nlohmann::json::parse(template_json_text(filtered_template(false)));
  EXPECT_FALSE(every.contains("visible_rows_only"));
  const auto older = parse_template_value(every);
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->visible_rows_only);
}

// A workbook as a spreadsheet saves it (make_spreadsheet_total.py): amounts that are doubles'
// texts, every third row hidden, and a total whose cached value is the spreadsheet's binary sum of
// the visible cells, 5.3899101639393994, which reads 5.389910163939399: the exact sum of the
// visible cells' texts is 5.3899101639394.
Template spreadsheet_template(bool visible_rows_only) {
  Template tmpl = filtered_template(visible_rows_only);
  tmpl.id = "label-spreadsheet";
  tmpl.date_format = DateFormat::month_day_year;
  return tmpl;
}

ParsedReport read_workbook(std::string_view name, bool visible_rows_only) {
  auto tables = read_report_table(fixture(name));
  EXPECT_TRUE(tables && tables->size() == 1) << name;
  if (!tables || tables->empty()) return {};
  const ReportTable& table = (*tables)[0];
  const Template tmpl = spreadsheet_template(visible_rows_only);
  const auto layout = recognise_table_layout(table, tmpl);
  EXPECT_TRUE(layout) << name;
  if (!layout) return {};
  auto report = recognise_columns(*layout, table, {});
  EXPECT_TRUE(report) << name << ": " << (report ? "" : report.error().message());
  return report ? *report : ParsedReport();
}

TEST(SpreadsheetTotal, TheCachedDoubleSumMatchesTheExactSumOfTheVisibleRows) {
  auto tables = read_report_table(fixture("spreadsheet_total.xlsx"));
  ASSERT_TRUE(tables && tables->size() == 1);
  EXPECT_EQ((*tables)[0].formula_rows, std::vector<std::uint32_t>{61});
  EXPECT_EQ((*tables)[0].visible_total_rows, std::vector<std::uint32_t>{61});
  EXPECT_EQ((*tables)[0].rows[61][5], "5.389910163939399");

  const ParsedReport visible = read_workbook("spreadsheet_total.xlsx", true);
  EXPECT_EQ(visible.lines.size(), 40u);
  EXPECT_EQ(visible.net_by_currency.at("USD"), dec("5.3899101639394"));
  EXPECT_EQ(visible.control_total, dec("5.389910163939399"));
  EXPECT_TRUE(visible.control_total_computed);
  const TotalCheck check = check_report_total(visible);
  EXPECT_EQ(check.outcome, TotalCheck::Outcome::matches);
  EXPECT_EQ(check.stated, dec("5.389910163939399"));

  // Every row imported: the visible rows make the file's total, as the filter and the SUBTOTAL say.
  const ParsedReport every = read_workbook("spreadsheet_total.xlsx", false);
  EXPECT_EQ(every.lines.size(), 60u);
  const TotalCheck all = check_report_total(every);
  EXPECT_EQ(all.outcome, TotalCheck::Outcome::matches);
  EXPECT_TRUE(all.visible_rows_only);
}

TEST(SpreadsheetTotal, ATotalTypedInWithMorePlacesThanTheLinesIsOneASpreadsheetComputed) {
  // Rows hidden by hand, no filter, the total a plain number: nothing says the total counts the
  // visible rows only, so with every row it differs; with the visible rows only it matches,
  // its fifteen places being more than any line's thirteen.
  const ParsedReport every = read_workbook("hidden_by_hand.xlsx", false);
  EXPECT_EQ(check_report_total(every).outcome, TotalCheck::Outcome::differs);
  const ParsedReport visible = read_workbook("hidden_by_hand.xlsx", true);
  EXPECT_TRUE(visible.control_total_computed);
  EXPECT_EQ(check_report_total(visible).outcome, TotalCheck::Outcome::matches);
}

TEST(SpreadsheetTotal, OnlyAComputedTotalIsComparedAsADoubleSum) {
  struct Case {
    std::string_view stated, sum;
    bool computed;
    TotalCheck::Outcome outcome;
  };
  using enum TotalCheck::Outcome;
  const Case cases[] = {
      {"5.389910163939399", "5.3899101639394", true, matches},
      {"5.389910163939399", "5.3899101639394", false, differs},
      {"42.957665086443285", "42.957665086443337317645", true, matches},
      {"42.957665086443285", "42.957665086443337317645", false, differs},
      {"5.389910163939399", "5.3899", true, differs},             // the same cents, far apart
      {"5.394999999999999", "5.395000000000001", true, differs},  // a double's width apart, other cents
      {"1.005000000000001", "1.0049999999999999", true, differs},
      {"-12.340000000000002", "-12.34", true, matches},
      {"0.000000000000001", "0", true, matches},
      {"100.00", "99.995", false, matches},  // rounded to the total's places, as before
  };
  for (const Case& c : cases) {
    const TotalCheck check = check_control_total(dec(c.stated), {{"USD", dec(c.sum)}}, c.computed);
    EXPECT_EQ(check.outcome, c.outcome) << c.stated << " / " << c.sum << (c.computed ? " computed" : "");
  }
}

// Totals that differ from the lines for a reason the program can see.
struct ExplainedCase {
  std::string name;
  std::vector<std::string> rows;
  std::optional<TotalExplanation> expected;
};

class ExplainedTotals : public ::testing::TestWithParam<ExplainedCase> {};

TEST_P(ExplainedTotals, NamesWhatMakesTheFilesTotal) {
  Template tmpl = filtered_template(false);
  tmpl.columns[ReportColumn::gross] = {"Gross"};
  tmpl.columns[ReportColumn::fee] = {"Fee"};
  const ReportTable table = table_of(GetParam().rows);
  const auto layout = recognise_table_layout(table, tmpl);
  ASSERT_TRUE(layout);
  const auto report = recognise_columns(*layout, table, {});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(check_report_total(*report).outcome, TotalCheck::Outcome::differs);
  EXPECT_EQ(explain_total_difference(*report), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExplainedTotals,
    ::testing::Values(
        ExplainedCase{"refunds",
                      {"Sale Month;ISRC;Track;Store;Country;Gross;Fee;Earnings (USD)",
                       "2026-03;FR1;A;S;FR;;;10.00", "2026-03;FR2;B;S;FR;;;-2.50", "2026-03;FR3;C;S;FR;;;-1.50",
                       "2026-03;FR4;D;S;FR;;;5.00", "Totals;;;;;;;15.00"},
                      TotalExplanation{TotalExplanation::Kind::refunds, 2, dec("-4.00"), std::nullopt}},
        ExplainedCase{"gross",
                      {"Sale Month;ISRC;Track;Store;Country;Gross;Fee;Earnings (USD)",
                       "2026-03;FR1;A;S;FR;12.00;2.00;10.00", "2026-03;FR2;B;S;FR;6.00;1.00;5.00",
                       "Totals;;;;;;;18.00"},
                      TotalExplanation{TotalExplanation::Kind::column, 0, dec("18.00"), ReportColumn::gross}},
        ExplainedCase{"fee",
                      {"Sale Month;ISRC;Track;Store;Country;Gross;Fee;Earnings (USD)",
                       "2026-03;FR1;A;S;FR;;-2.00;10.00", "2026-03;FR2;B;S;FR;;-1.00;5.00", "Totals;;;;;;;18.00"},
                      TotalExplanation{TotalExplanation::Kind::fee, 0, dec("-3.00"), ReportColumn::fee}},
        ExplainedCase{"nothing",
                      {"Sale Month;ISRC;Track;Store;Country;Gross;Fee;Earnings (USD)",
                       "2026-03;FR1;A;S;FR;;;10.00", "2026-03;FR2;B;S;FR;;;5.00", "Totals;;;;;;;99.00"},
                      std::nullopt}),
    [](const ::testing::TestParamInfo<ExplainedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tallyhand::reports
