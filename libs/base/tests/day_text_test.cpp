// Day texts and day numbers.
#include "base/day_text.hpp"

#include <gtest/gtest.h>

#include "base/month.hpp"

namespace tallyhand::base {
namespace {

TEST(DaysFromCivil, CountsFromTheFirstOfJanuary1970) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  EXPECT_EQ(days_from_civil(-400, 3, 1), days_from_civil(0, 3, 1) - 146'097);
  // The calendar days of base agree with it.
  for (const auto& [y, m, d] : {std::tuple{2024, 2, 29}, {1900, 3, 1}, {-5, 12, 31}, {9999, 1, 1}}) {
    EXPECT_EQ(days_from_civil(y, m, d), Date::make(y, m, d)->days_since_epoch()) << y << "-" << m << "-" << d;
  }
}

TEST(ParseIsoDate, ReadsThreeNumbersWithoutLookingAtTheMonthsLength) {
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases{
      {"1970-01-01", 0},
      {"2024-02-29", 19'782},
      {"2026-12-15", 20'802},
      {"2026-02-31", 20'515},  // 3 March
      {"2026-03-03", 20'515},
      {"2026-3-5", days_from_civil(2026, 3, 5)},
      {"+2026-03-05", days_from_civil(2026, 3, 5)},
      {"2026-+03-+05", days_from_civil(2026, 3, 5)},
      {"2026-03", std::nullopt},
      {"2026-03-15-1", std::nullopt},
      {"2026-03-15-", std::nullopt},
      {"2026-03-32", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-00-01", std::nullopt},
      {"2026-01-00", std::nullopt},
      {"-2026-01-01", std::nullopt},
      {"2026--01", std::nullopt},
      {" 2026-01-01", std::nullopt},
      {"2026-01-01 ", std::nullopt},
      {"2026-0x1-01", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999-01-01", std::nullopt},  // does not fit 64 bits
      {"10000000000000001-01-01", std::nullopt},     // past the year limit
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_iso_date(text), expected) << text;
}

TEST(ParseCalendarDate, RefusesDaysTheMonthDoesNotHave) {
  EXPECT_EQ(parse_calendar_date("2024-02-29"), 19'782);
  EXPECT_EQ(parse_calendar_date("2026-3-5"), days_from_civil(2026, 3, 5));
  for (const char* text : {"2026-02-31", "2025-02-29", "1900-02-29", "2026-04-31", "2026-13-01", "2026-03"}) {
    EXPECT_EQ(parse_calendar_date(text), std::nullopt) << text;
  }
  EXPECT_EQ(parse_calendar_date("2000-02-29"), days_from_civil(2000, 2, 29));
}

}  // namespace
}  // namespace tallyhand::base
