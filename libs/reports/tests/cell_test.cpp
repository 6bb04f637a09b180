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

TEST(CellText, SerialDatesInBothSystems) {
  const std::vector<std::tuple<double, DateSystem, std::string>> cases = {
      {0.5, DateSystem::Y1900, "1899-12-31"},
      {-3, DateSystem::Y1900, "1899-12-31"},
      {std::nan(""), DateSystem::Y1900, "1899-12-31"},
      {1, DateSystem::Y1900, "1900-01-01"},
      {59, DateSystem::Y1900, "1900-02-28"},
      {60, DateSystem::Y1900, "1900-02-29"},
      {61, DateSystem::Y1900, "1900-03-01"},
      {365, DateSystem::Y1900, "1900-12-30"},
      {366, DateSystem::Y1900, "1900-12-31"},
      {366.7, DateSystem::Y1900, "1900-12-31"},
      {367, DateSystem::Y1900, "1901-01-01"},
      {25569, DateSystem::Y1900, "1970-01-01"},
      {45292.75, DateSystem::Y1900, "2024-01-01"},
      {73051, DateSystem::Y1900, "2100-01-01"},
      {0, DateSystem::Y1904, "1904-01-01"},
      {1, DateSystem::Y1904, "1904-01-02"},
      {60, DateSystem::Y1904, "1904-03-01"},
      {24107, DateSystem::Y1904, "1970-01-01"},
      {1e300, DateSystem::Y1900, serial_date_text(1e12, DateSystem::Y1900)},
  };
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
  EXPECT_EQ(cell_text(DateTime{45322.604, false, DateSystem::Y1900}), "2024-01-31");
  EXPECT_EQ(cell_text(DateTime{1.5, true, DateSystem::Y1900}), "1900-01-01");
  EXPECT_EQ(cell_text(IsoDateTime{" 2024-01-31T10:00 "}), " 2024-01-31T10:00 ");
  EXPECT_EQ(cell_text(IsoDuration{"PT1H"}), "PT1H");
  EXPECT_EQ(cell_text(CellError{"#N/A"}), "");
}

TEST(NumberFormat, DateAndTimeCodes) {
  const std::vector<std::pair<std::string, NumberFormatKind>> cases = {
      {"dd/mm/yyyy", NumberFormatKind::DateTime},
      {"d mmmm yyyy hh:mm", NumberFormatKind::DateTime},
      {"h:mm AM/PM", NumberFormatKind::DateTime},
      {"[$-F800]dddd, mmmm dd, yyyy", NumberFormatKind::DateTime},
      {"[h]:mm:ss", NumberFormatKind::Duration},
      {"General", NumberFormatKind::Other},
      {"#,##0.00", NumberFormatKind::Other},
      {"0.00%", NumberFormatKind::Other},
      {"0.00E+00", NumberFormatKind::Other},
      {"#,##0.00\\ \"EUR\"", NumberFormatKind::Other},
      {"[Red]-#,##0.00 \"days\"", NumberFormatKind::Other},
      {"[$\xE2\x82\xAC-40C] #,##0.00", NumberFormatKind::Other},
      {"0_);(0)", NumberFormatKind::Other},
      {"yyyy\\-mm\\-dd", NumberFormatKind::DateTime},
      {"@", NumberFormatKind::Other},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(classify_format_code(code), kind) << code;
  EXPECT_EQ(classify_builtin_format(14), NumberFormatKind::DateTime);
  EXPECT_EQ(classify_builtin_format(22), NumberFormatKind::DateTime);
  EXPECT_EQ(classify_builtin_format(46), NumberFormatKind::Duration);
  EXPECT_EQ(classify_builtin_format(4), NumberFormatKind::Other);
  EXPECT_EQ(classify_builtin_format(49), NumberFormatKind::Other);
}

}  // namespace
}  // namespace tallyhand::reports
