#include "reports/months.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

namespace tallyhand::reports {
namespace {

using base::YearMonthParts;
using F = DateFormat;

std::optional<YearMonthParts> ym(std::int32_t year, std::uint8_t month) { return YearMonthParts{year, month}; }
constexpr std::optional<YearMonthParts> kNone = std::nullopt;

TEST(StripTimeOfDay, CutsATimeAfterTOrASpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"2024-03-15T10:30:00Z", "2024-03-15"},
      {"15/03/2024 10:30", "15/03/2024"},
      {"10:30", "10:30"},
      {"T10:30", ""},
      {" 2024-03-15 ", "2024-03-15"},
      {"2024-03-15  \t 10:30", "2024-03-15"},
      {"2024-03-15T10", "2024-03-15T10"},  // no colon: nothing is cut
      {"", ""},
  };
  for (const auto& [text, stripped] : cases) EXPECT_EQ(strip_time_of_day(text), stripped) << text;
}

TEST(ParseSaleMonth, ReadsEachFormatAndItsFallback) {
  const std::tuple<std::string, DateFormat, std::optional<YearMonthParts>> cases[] = {
      {"2024-03", F::year_month, ym(2024, 3)},
      {"2024/3", F::year_month, ym(2024, 3)},
      {" 2024-03 ", F::year_month, ym(2024, 3)},
      {"03/2024", F::month_year, ym(2024, 3)},
      {"202403", F::year_month_compact, ym(2024, 3)},
      {"2024-03-15", F::year_month_day, ym(2024, 3)},
      {"15/03/2024", F::day_month_year, ym(2024, 3)},
      {"31/02/2024", F::day_month_year, ym(2024, 2)},  // the day is never read
      {"03/15/2024", F::month_day_year, ym(2024, 3)},
      {"2024-03-15T10:30:00Z", F::year_month_day, ym(2024, 3)},
      {"15.03.2024 10:30", F::day_month_year, ym(2024, 3)},
      {"007/2024", F::month_year, ym(2024, 7)},
      // The fallback: three groups, the first of four digits.
      {"2024-03-15", F::month_year, ym(2024, 3)},
      {"2024-03-01", F::year_month_compact, ym(2024, 3)},
      {"2024-03-15", F::day_month_year, ym(2024, 3)},
      // Nothing.
      {"2024-03", F::month_year, kNone},
      {"2024-03-15T10", F::year_month_day, kNone},  // the "T" stays and is a letter
      {"202413", F::year_month_compact, kNone},
      {"2024-03", F::year_month_compact, kNone},
      {"2024 03", F::year_month_compact, kNone},
      {"15/03/2024", F::month_day_year, kNone},
      {"1899-12", F::year_month, kNone},
      {"2201-01", F::year_month, kNone},
      {"2200-12", F::year_month, ym(2200, 12)},
      {"1900-01", F::year_month, ym(1900, 1)},
      {"99999999999-01", F::year_month, kNone},
      {"2024-99999999999", F::year_month, kNone},
      {"24-03", F::year_month, kNone},  // no two-digit year is widened
      {"03/24", F::month_year, kNone},
      {"Jan 2024", F::month_year, kNone},
      {"mars 2024", F::month_year, kNone},
      {"Q1 2024", F::month_year, kNone},
      {"2024-00", F::year_month, kNone},
      {"2024-13", F::year_month, kNone},
      {"2024-256", F::year_month, kNone},
      {"", F::year_month, kNone},
      {"2024", F::year_month, kNone},
      {"2024-03-15-01", F::year_month_day, kNone},
  };
  for (const auto& [cell, format, month] : cases) {
    EXPECT_EQ(parse_sale_month(cell, format), month) << cell << " as " << name_of(format);
  }
}

TEST(MonthFromParts, KeepsYears1900To2200AndMonths1To12) {
  EXPECT_EQ(month_from_parts(2024, 3), ym(2024, 3));
  EXPECT_EQ(month_from_parts(1899, 12), kNone);
  EXPECT_EQ(month_from_parts(2201, 1), kNone);
  EXPECT_EQ(month_from_parts(2024, 0), kNone);
  EXPECT_EQ(month_from_parts(2024, 13), kNone);
  EXPECT_EQ(month_from_parts(2024, 259), kNone);  // 259 is 3 modulo 256
  EXPECT_EQ(month_from_parts(2024, -9), kNone);
}

}  // namespace
}  // namespace tallyhand::reports
