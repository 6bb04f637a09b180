/*
 * Checks how a table is matched to a template: which row becomes the header, which column each
 * role gets, and when the table is refused. The tests write small tables as text, pass them to
 * recognise_table_layout with a template, and look at the layout or at its absence. Words are
 * compared after folding, which ignores case, accents, spaces and punctuation. The conditions on
 * required roles, the header list, archive members and sheets are tried separately, so a failing
 * test points to one of them.
 */
#include "reports/layout.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/reports/tests/helpers.hpp"

namespace tallyhand::reports {
namespace {

using testing::table_of;

// No role is required here, so a row lacking one of the two columns can still become the header;
// tests that need a refusal set `required` themselves.
Template net_template() {
  Template tmpl;
  tmpl.columns[ReportColumn::isrc] = {"ISRC"};
  tmpl.columns[ReportColumn::net] = {"Net revenue"};
  return tmpl;
}

TEST(RecogniseTableLayout, FindsTheColumnOfEachRoleByWholeWords) {
  const Template tmpl = net_template();
  const ReportTable table = table_of({"Net Revenue;isrc;Title"});
  const auto layout = recognise_table_layout(table, tmpl);
  ASSERT_TRUE(layout);
  // The layout holds a pointer to the caller's template, not a copy, so the template must outlive
  // the layout.
  EXPECT_EQ(layout->template_, &tmpl);
  EXPECT_EQ(layout->header_row, 0u);
  EXPECT_EQ(layout->columns.find(ReportColumn::net), 0u);
  EXPECT_EQ(layout->columns.find(ReportColumn::isrc), 1u);
  EXPECT_EQ(layout->columns.size(), 2u);

  // ‹netrevenueeur› is not ‹netrevenue›: no part-of-word match.
  const auto other = recognise_table_layout(table_of({"ISRC;Net revenue (EUR)"}), tmpl);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->columns.contains(ReportColumn::net));
}

TEST(RecogniseTableLayout, TriesEachWordOverTheWholeRowBeforeTheNext) {
  Template tmpl;
  // The order of the words is a ranking: "Net" wins in column 1 although "Net revenue" stands
  // further left, in column 0. The empty word matches nothing, not even the blank first cell of
  // the second table below.
  tmpl.columns[ReportColumn::net] = {"", "Net", "Net revenue"};
  tmpl.columns[ReportColumn::gross] = {"Amount"};
  tmpl.columns[ReportColumn::fee] = {"Amount"};
  auto layout = recognise_table_layout(table_of({"Net revenue;Net"}), tmpl);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->columns.find(ReportColumn::net), 1u);

  layout = recognise_table_layout(table_of({";Net;NET ;Amount"}), tmpl);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->columns.find(ReportColumn::net), 1u);  // the leftmost of two equal cells
  EXPECT_EQ(layout->columns.find(ReportColumn::gross), 3u);
  EXPECT_EQ(layout->columns.find(ReportColumn::fee), 3u);  // two roles share a column
}

TEST(RecogniseTableLayout, TakesTheFirstRowWithTheRequiredRolesAmongTheFirst50) {
  Template tmpl = net_template();
  tmpl.columns[ReportColumn::currency] = {"Currency"};
  tmpl.required = {ReportColumn::isrc, ReportColumn::net};
  const auto layout = recognise_table_layout(
      table_of({"Statement March 2024", "ISRC;Net revenue", "ISRC;Net revenue;Currency"}), tmpl);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->header_row, 1u);  // the first row that fits, not the fullest

  // Both required roles must be in the same row; this one has no currency column, so there is no
  // layout.
  tmpl.required = {ReportColumn::net, ReportColumn::currency};
  EXPECT_FALSE(recognise_table_layout(table_of({"ISRC;Net revenue"}), tmpl));

  ReportTable late;
  // The fifty title rows take indexes 0 to 49, which puts the header at index 50, just out of
  // reach. Erasing one title row moves it to 49, the last index tried.
  late.rows.assign(50, {"title"});
  late.rows.push_back({"ISRC", "Net revenue", "Currency"});
  EXPECT_FALSE(recognise_table_layout(late, tmpl));  // the 51st row is never looked at
  late.rows.erase(late.rows.begin());
  const auto found = recognise_table_layout(late, tmpl);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->header_row, 49u);

  // A template without demands accepts any row, but there has to be a row: an empty table gives no
  // layout.
  EXPECT_FALSE(recognise_table_layout(ReportTable{}, Template{}));
  const auto any = recognise_table_layout(table_of({"a;b"}), Template{});
  ASSERT_TRUE(any);
  EXPECT_EQ(any->header_row, 0u);
  EXPECT_TRUE(any->columns.empty());
}

TEST(RecogniseTableLayout, ComparesTheHeaderListAsASet) {
  Template tmpl;
  tmpl.header = {"ISRC", "Title", "Net"};
  // A repeated column and blank cells don't count, and neither do order, case or surrounding
  // spaces. An extra named column or a missing one refuses the table.
  EXPECT_TRUE(recognise_table_layout(table_of({"ISRC;Title;Net;Net;;"}), tmpl));
  EXPECT_TRUE(recognise_table_layout(table_of({"net;TITLE; isrc "}), tmpl));
  EXPECT_FALSE(recognise_table_layout(table_of({"ISRC;Title;Net;Country"}), tmpl));
  EXPECT_FALSE(recognise_table_layout(table_of({"ISRC;Title"}), tmpl));
  // A cell that folds to nothing is a column the header list does not have; a blank cell is no
  // column at all.
  EXPECT_FALSE(recognise_table_layout(table_of({"ISRC;Title;Net;#"}), tmpl));
  EXPECT_TRUE(recognise_table_layout(table_of({"ISRC;Title;Net;  "}), tmpl));
  // "#" and "%" both fold to nothing, so they count as the same column; without either, the header
  // list is one column short.
  tmpl.header = {"ISRC", "Title", "Net", "#"};
  EXPECT_TRUE(recognise_table_layout(table_of({"ISRC;Title;Net;%"}), tmpl));
  EXPECT_FALSE(recognise_table_layout(table_of({"ISRC;Title;Net"}), tmpl));
}

TEST(RecogniseTableLayout, CountsDroppedColumnsOfTheHeaderRow) {
  Template tmpl = net_template();
  tmpl.drop_columns = {"Email", "Customer name"};
  // Each matching cell counts, so "Email" and "email" make two and "CUSTOMER-NAME" the third.
  // "Name" is only part of a listed word and is kept.
  const auto layout = recognise_table_layout(table_of({"ISRC;Email;Net revenue;email;CUSTOMER-NAME;Name"}), tmpl);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->drop_count, 3u);
}

TEST(RecogniseTableLayout, ChecksArchiveMembersAndSheets) {
  Template tmpl = net_template();
  // A member entry matches anywhere in the folded path, and one matching entry is enough. A sheet
  // entry must equal the whole folded sheet name, which is why the added "2024" below refuses the
  // table.
  tmpl.members = {"sales"};
  ReportTable table = table_of({"ISRC;Net revenue"});
  EXPECT_FALSE(recognise_table_layout(table, tmpl));  // read directly from a file
  table.archive_member = "Reports/SALES_2024_03.csv";
  EXPECT_TRUE(recognise_table_layout(table, tmpl));
  table.archive_member = "Reports/streams.csv";
  EXPECT_FALSE(recognise_table_layout(table, tmpl));
  tmpl.members = {"x", ""};
  EXPECT_TRUE(recognise_table_layout(table, tmpl));  // an empty entry is in every name

  tmpl.members.clear();
  tmpl.sheets = {"Détail ventes"};
  EXPECT_FALSE(recognise_table_layout(table, tmpl));  // no sheet
  table.sheet = "detail-ventes";
  EXPECT_TRUE(recognise_table_layout(table, tmpl));
  table.sheet = "Détail ventes 2024";
  EXPECT_FALSE(recognise_table_layout(table, tmpl));
}

}  // namespace
}  // namespace tallyhand::reports
