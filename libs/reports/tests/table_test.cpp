/*
 * Builds ReportError values through their factory functions and checks the message text and the
 * values they carry back. The messages are compared whole, so a change of wording in the code must
 * be made here too. Text, byte counts, cells and row numbers each have an accessor of their own,
 * next to the kind.
 */
#include "reports/table.hpp"

#include <gtest/gtest.h>

namespace tallyhand::reports {
namespace {

TEST(ReportError, DisplayTexts) {
  // A list turns into its size in the message: {4, 9} gives 2 rows, not the row numbers, and fifty
  // copies of one cell count as 50, so duplicates are not merged. The currency error shows just
  // the code it was given.
  const std::vector<std::pair<ReportError, std::string>> cases = {
      {ReportError::empty_file(), "the file is empty"},
      {ReportError::archive_unreadable("Not a zip archive"),
       "the archive could not be opened: Not a zip archive"},
      {ReportError::workbook_unreadable("Workbook is password protected"),
       "the spreadsheet could not be opened: Workbook is password protected"},
      {ReportError::text_unreadable("line 7"), "the text could not be parsed as a table: line 7"},
      {ReportError::no_table(), "the archive holds no table we can read"},
      {ReportError::archive_too_large(536'870'913),
       "the archive is too large to open safely (536870913 bytes once unpacked)"},
      {ReportError::template_invalid("no columns"), "the template is not valid: no columns"},
      {ReportError::no_header_row(), "no header row holds the columns the template requires"},
      {ReportError::unreadable_cells(std::vector<UnreadableCell>(50, {3, "net"})),
       "50 cell(s) cannot be read"},
      {ReportError::answer_needed("sale month"),
       "the template needs an answer before it can run: sale month"},
      {ReportError::unproven_totals({4, 9}),
       "2 row(s) read as totals and nothing proves they are not sales"},
      {ReportError::track_totals({1}), "1 row(s) name a track and read as totals"},
      {ReportError::tracks_after_total({5, 6, 7}), "3 row(s) name a track after the file's total"},
      {ReportError::bad_currency("EURO"), "EURO"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(ReportError, CarriesItsValue) {
  EXPECT_EQ(ReportError::archive_too_large(42).unpacked_bytes(), 42u);
  EXPECT_EQ(ReportError::archive_too_large(42).kind(), ReportError::Kind::archive_too_large);
  EXPECT_EQ(ReportError::unreadable_cells({{2, "net"}}).cells(),
            (std::vector<UnreadableCell>{{2, "net"}}));
  EXPECT_EQ(ReportError::track_totals({8}).row_numbers(), std::vector<std::uint32_t>{8});
  EXPECT_EQ(ReportError::workbook_unreadable("x").text(), "x");
}

}  // namespace
}  // namespace tallyhand::reports
