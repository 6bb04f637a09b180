/*
 * Pins the text that each kind of cell value turns into, and how number format codes are sorted
 * into dates, durations and the rest. Numbers and serial dates are checked through their own
 * functions first, then through cell_text together with the other kinds. The format test stands
 * apart and builds no cell. The longer tests loop over a table of inputs and expected results.
 */
#include "reports/cell.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "reports/number_format.hpp"

namespace tallyhand::reports {
namespace {

TEST(CellText, NumbersAreShortestPlainDigits) {
  const std::vector<std::pair<double, std::string>> cases = {
      {3.0, "3"},
      {0.1, "0.1"},
      {1234.5, "1234.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {602445566778.0, "602445566778"},
      {123456789.125, "123456789.125"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << value;
}

// The 1900 system counts a 29 February 1900 that the calendar lacks, as serial 60, so that year
// ends at 366. Fractions are cut, and serials below 1 or NaN give 1899-12-31. The 1904 system
// starts at 0, hence 24107 and 25569 for the same day.
TEST(CellText, SerialDatesInBothSystems) {
  const std::vector<std::tuple<double, DateSystem, std::string>> cases = {
      {0.5, DateSystem::y1900, "1899-12-31"},
      {-3, DateSystem::y1900, "1899-12-31"},
      {std::nan(""), DateSystem::y1900, "1899-12-31"},
      {1, DateSystem::y1900, "1900-01-01"},
      {59, DateSystem::y1900, "1900-02-28"},
      {60, DateSystem::y1900, "1900-02-29"},
      {61, DateSystem::y1900, "1900-03-01"},
      {365, DateSystem::y1900, "1900-12-30"},
      {366, DateSystem::y1900, "1900-12-31"},
      {366.7, DateSystem::y1900, "1900-12-31"},
      {367, DateSystem::y1900, "1901-01-01"},
      {25569, DateSystem::y1900, "1970-01-01"},
      {45292.75, DateSystem::y1900, "2024-01-01"},
      {73051, DateSystem::y1900, "2100-01-01"},
      {0, DateSystem::y1904, "1904-01-01"},
      {1, DateSystem::y1904, "1904-01-02"},
      {60, DateSystem::y1904, "1904-03-01"},
      {24107, DateSystem::y1904, "1970-01-01"},
      {1e300, DateSystem::y1900, serial_date_text(1e12, DateSystem::y1900)},
  };
  // The 1e300 row borrows its expected text from serial 1e12, so it only asks that both huge
  // serials give one text.
  for (const auto& [serial, system, text] : cases) {
    EXPECT_EQ(serial_date_text(serial, system), text) << serial;
  }
}

TEST(CellText, EveryKind) {
  EXPECT_EQ(cell_text(CellValue{}), "");
  EXPECT_EQ(cell_text(std::int64_t{-42}), "-42");
  EXPECT_EQ(cell_text(0.25), "0.25");
  EXPECT_EQ(cell_text(std::string("  Total\xC2\xA0")), "Total");
  EXPECT_EQ(cell_text(std::string("   ")), "");
  EXPECT_EQ(cell_text(true), "true");
  EXPECT_EQ(cell_text(false), "false");
  EXPECT_EQ(cell_text(DateTime{45322.604, false, DateSystem::y1900}), "2024-01-31");
  EXPECT_EQ(cell_text(DateTime{1.5, true, DateSystem::y1900}), "1900-01-01");
  // ISO values keep their outer spaces, while the plain string above loses even a no-break space.
  EXPECT_EQ(cell_text(IsoDateTime{" 2024-01-31T10:00 "}), " 2024-01-31T10:00 ");
  EXPECT_EQ(cell_text(IsoDuration{"PT1H"}), "PT1H");
  EXPECT_EQ(cell_text(CellError{"#N/A"}), "");
}

// Date letters count only outside quotes and colour brackets: the d of [Red] and the letters of
// "days" make no date. A bracketed [h] makes a duration.
TEST(NumberFormat, DateAndTimeCodes) {
  const std::vector<std::pair<std::string, NumberFormatKind>> cases = {
      {"dd/mm/yyyy", NumberFormatKind::date_time},
      {"d mmmm yyyy hh:mm", NumberFormatKind::date_time},
      {"h:mm AM/PM", NumberFormatKind::date_time},
      {"[$-F800]dddd, mmmm dd, yyyy", NumberFormatKind::date_time},
      {"[h]:mm:ss", NumberFormatKind::duration},
      {"General", NumberFormatKind::other},
      {"#,##0.00", NumberFormatKind::other},
      {"0.00%", NumberFormatKind::other},
      {"0.00E+00", NumberFormatKind::other},
      {"#,##0.00\\ \"EUR\"", NumberFormatKind::other},
      {"[Red]-#,##0.00 \"days\"", NumberFormatKind::other},
      {"[$\xE2\x82\xAC-40C] #,##0.00", NumberFormatKind::other},
      {"0_);(0)", NumberFormatKind::other},
      {"yyyy\\-mm\\-dd", NumberFormatKind::date_time},
      {"@", NumberFormatKind::other},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(classify_format_code(code), kind) << code;
  EXPECT_EQ(classify_builtin_format(14), NumberFormatKind::date_time);
  EXPECT_EQ(classify_builtin_format(22), NumberFormatKind::date_time);
  EXPECT_EQ(classify_builtin_format(46), NumberFormatKind::duration);
  EXPECT_EQ(classify_builtin_format(4), NumberFormatKind::other);
  EXPECT_EQ(classify_builtin_format(49), NumberFormatKind::other);
}

}  // namespace
}  // namespace tallyhand::reports
