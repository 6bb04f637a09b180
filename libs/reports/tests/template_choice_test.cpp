#include "reports/template_choice.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "libs/reports/tests/helpers.hpp"

namespace tallyhand::reports {
namespace {

using testing::table_of;

TEST(IsHeaderCandidate, NeedsThreeFilledCellsThatAllHoldALetter) {
  const struct {
    std::string_view row;
    bool candidate;
  } cases[] = {
      {"Title;Artist;Year", true},   {"Title;Artist;2026", false},    {"Title;Artist", false},
      {"Title;;Artist;;Store", true}, {"Title;Artist;Store; ", false}, {"Title;Artist;Store;", true},
      {"Écran;Ünits;数量", true},     {"Title;Artist;#", false},       {"Title;Artist;%", false},
      {"Net 12,50;Artist;Store", true}, {";;", false},
  };
  for (const auto& c : cases) {
    const ReportTable table = table_of({c.row});
    EXPECT_EQ(is_header_candidate(table.rows, 0), c.candidate) << c.row;
  }
}

// Rows of `filled` cells each ("c0;c1;..."); `letters` false writes digits.
std::string row_of(std::size_t filled, bool letters = true) {
  std::string row;
  for (std::size_t i = 0; i < filled; ++i) row += (i ? ";" : "") + std::string(letters ? "h" : "") + std::to_string(i);
  return row;
}

TEST(FindHeaderRow, TakesTheFullestAcceptableRow) {
  EXPECT_FALSE(find_header_row({}));
  EXPECT_FALSE(find_header_row(table_of({"Title;Artist;Store"}).rows));  // the last row never is
  EXPECT_FALSE(find_header_row(table_of({"Title;Artist;Store", ""}).rows));  // 0 below, 1 needed
  EXPECT_EQ(find_header_row(table_of({"a;b;c", "1"}).rows), 0u);

  // The next row may have two cells fewer, not three.
  EXPECT_EQ(find_header_row(table_of({row_of(10), row_of(8, false)}).rows), 0u);
  EXPECT_FALSE(find_header_row(table_of({row_of(10), row_of(7, false)}).rows));

  // Equal counts keep the earlier row; strictly more replaces it.
  EXPECT_EQ(find_header_row(table_of({"Report", row_of(6), row_of(6), row_of(6)}).rows), 1u);
  EXPECT_EQ(find_header_row(table_of({row_of(6), row_of(6), row_of(7), row_of(7, false)}).rows), 2u);
}

TEST(FindHeaderRow, LooksAtTheFirstFiftyRowsOnly) {
  ReportTable table;
  table.rows.assign(49, {"1"});
  table.rows.push_back({"Title", "Artist", "Store"});  // index 49
  table.rows.resize(60, {"1", "2", "3"});
  EXPECT_EQ(find_header_row(table.rows), 49u);

  table.rows.insert(table.rows.begin(), {"1"});  // now at index 50
  EXPECT_FALSE(find_header_row(table.rows));

  ReportTable short_table;
  short_table.rows.assign(49, {"1"});
  short_table.rows.push_back({"Title", "Artist", "Store"});  // index 49, the last row
  EXPECT_FALSE(find_header_row(short_table.rows));
}

// A text file read as a table has one filled cell to a row; a report of two columns is a table.
TEST(HasColumns, NeedsTwoRowsOfTwoFilledCells) {
  const struct {
    std::vector<std::string> rows;
    bool table;
  } cases[] = {
      {{}, false},
      {{"Dear label", "here is a drawing", " ___ "}, false},
      {{";;;|\\ __ \\", "  \\__/", "", ";;;___"}, false},  // drawn lines after leading tabs
      {{"A sentence; with one stray cell", "and nothing more"}, false},
      {{"ISRC;Net", "FRX012600001;1,25"}, true},
      {{"Report", "", "ISRC;;Net", "FRX012600001;;1,25"}, true},
      {{"a; ", "b; "}, true},  // a cell of spaces is filled
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_columns(table_of(c.rows).rows), c.table) << (c.rows.empty() ? "(none)" : c.rows.front());
  }
}

Template template_of(std::string id, std::vector<ReportColumn> roles) {
  Template tmpl;
  tmpl.id = std::move(id);
  const std::map<ReportColumn, std::string> words = {
      {ReportColumn::isrc, "ISRC"},      {ReportColumn::track_title, "Title"}, {ReportColumn::net, "Net"},
      {ReportColumn::currency, "Currency"}, {ReportColumn::store, "Store"},
  };
  for (const ReportColumn role : roles) tmpl.columns[role] = {words.at(role)};
  return tmpl;
}

TEST(BestTemplateForTable, RanksByRolesThenEmptyHeaderThenRequiredThenVersion) {
  const ReportTable table = table_of({"ISRC;Title;Net;Currency;Store", "FR1;Tide;1,00;EUR;Spotify"});
  const auto best_id = [&](const std::vector<Template>& templates) -> std::string {
    const auto layout = best_template_for_table(templates, table);
    return layout ? layout->template_->id : "none";
  };
  using R = ReportColumn;

  EXPECT_EQ(best_id({}), "none");
  Template other_sheet = template_of("sheet", {R::net});
  other_sheet.sheets = {"Ventes"};
  EXPECT_EQ(best_id({other_sheet}), "none");

  // More roles win whatever else.
  Template many = template_of("many", {R::isrc, R::net, R::currency});
  Template few = template_of("few", {R::net});
  few.version = 9;
  few.required = {R::net};
  EXPECT_EQ(best_id({many, few}), "many");
  EXPECT_EQ(best_id({few, many}), "many");

  // With as many roles, no header list beats one, whatever the required lists and versions.
  Template headed = template_of("headed", {R::isrc, R::net});
  headed.header = {"ISRC", "Title", "Net", "Currency", "Store"};
  headed.required = {R::isrc, R::net};
  headed.version = 5;
  Template plain = template_of("plain", {R::isrc, R::net});
  EXPECT_EQ(best_id({plain, headed}), "plain");
  EXPECT_EQ(best_id({headed, plain}), "plain");

  // Then the longer required list, then the higher version.
  Template required = template_of("required", {R::isrc, R::net});
  required.required = {R::net};
  EXPECT_EQ(best_id({required, plain}), "required");
  Template newer = template_of("newer", {R::isrc, R::net});
  newer.version = 2;
  EXPECT_EQ(best_id({newer, plain}), "newer");

  // A full tie goes to the later template.
  Template twin = template_of("twin", {R::isrc, R::net});
  EXPECT_EQ(best_id({plain, twin}), "twin");
  EXPECT_EQ(best_id({twin, plain}), "plain");

  const std::vector<Template> list = {plain, twin};
  const auto layout = best_template_for_table(list, table);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->template_, &list[1]);  // a reference into the list given
  EXPECT_EQ(layout->columns.size(), 2u);
}

}  // namespace
}  // namespace tallyhand::reports
