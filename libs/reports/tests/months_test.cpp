/*
 * Pins down how the text of a date cell becomes a year and a month. A cell first loses its time of
 * day, then is read under one DateFormat chosen beforehand, and the parts found must lie in the
 * accepted range of years and months. Most cases are tables of cell, format and result, where an
 * empty result means that the cell cannot be read under that format. Refusals matter as much as
 * successes, because a month guessed from the wrong format would put sales in the wrong period
 * without any error. The stored names and positions of the formats are fixed here too.
 */
#include "reports/months.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

namespace tallyhand::reports {
namespace {

using base::YearMonthParts;
using F = DateFormat;

// Returns an optional so that the expected values compare directly with the parser's result and
// can share a table column with kNone.
std::optional<YearMonthParts> ym(std::int32_t year, std::uint8_t month) { return YearMonthParts{year, month}; }
constexpr std::optional<YearMonthParts> kNone = std::nullopt;

TEST(StripTimeOfDay, CutsATimeAfterTOrASpace) {
  // The cut needs both a separator, "T" or white space, and a colon in what follows it. "10:30"
  // has no separator and stays whole, while "T10:30" has nothing in front of the "T" and becomes
  // empty.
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
  // Groups are read by value, not by width, so "007" is month 7. The fallback takes a full
  // year-first date under another format: "2024-03-15" as month_year still gives March. It needs
  // all three groups, so "2024-03" as month_year gives nothing. "15/03/2024" as month_day_year has
  // no month 15 and does not start with four digits, so it is refused and the day and month are
  // not swapped.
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
    // The cell and the format name are printed on failure, since the same cell appears under
    // several formats.
    EXPECT_EQ(parse_sale_month(cell, format), month) << cell << " as " << name_of(format);
  }
}

// Months as distributors write them, each under the writing that reads it, and what the other
// writings make of the same cell.
TEST(ParseSaleMonth, ReadsMonthsAsDistributorsWriteThem) {
  // Two-digit years turn at 69: "68" is 2068 and "69" is 1969. A zone never moves the month:
  // "2024-03-31T23:30:00-05:00" is already 1 April in UTC but stays March, as written. With a
  // month name, the number at the end is the year, so "mai 24" is May 2024 and not 24 May. A name
  // must match as a whole word, which refuses "Junee", and a cell holding a range of two dates
  // gives nothing.
  const std::tuple<std::string, DateFormat, std::optional<YearMonthParts>> cases[] = {
      // Day and month with two-digit years, with or without a time of day.
      {"11/24/22 11:45am", F::month_day_short_year, ym(2022, 11)},
      {"2/1/23 3:12pm", F::month_day_short_year, ym(2023, 2)},
      {"12/2/22 7:56am", F::month_day_short_year, ym(2022, 12)},
      {"12/2/22 7am", F::month_day_short_year, ym(2022, 12)},
      {"12/2/22 7 pm", F::month_day_short_year, ym(2022, 12)},
      {"11/24/22", F::month_day_short_year, ym(2022, 11)},
      {"24/11/22", F::day_month_short_year, ym(2022, 11)},
      {"24.11.99 23:59", F::day_month_short_year, ym(1999, 11)},
      {"01/02/68", F::day_month_short_year, ym(2068, 2)},
      {"01/02/69", F::day_month_short_year, ym(1969, 2)},
      {"24/11/2022", F::day_month_short_year, ym(2022, 11)},  // four digits as well
      {"11/24/2022 11:45am", F::month_day_short_year, ym(2022, 11)},
      {"11/24/2022 11:45am", F::month_day_year, ym(2022, 11)},
      {"2022-11-24", F::month_day_short_year, ym(2022, 11)},  // the ISO fallback
      {"11/24/22", F::day_month_short_year, kNone},            // no month 24
      {"11/24/22", F::month_day_year, kNone},                  // the older writings read no short year
      {"24/11/22", F::day_month_year, kNone},
      {"11/24/222", F::month_day_short_year, kNone},
      {"11/24", F::month_day_short_year, kNone},
      {"Nov 24 22", F::month_day_short_year, kNone},
      // ISO dates with a time and a zone.
      {"2024-03-15T10:30:00Z", F::year_month_day, ym(2024, 3)},
      {"2024-03-31T23:30:00-05:00", F::year_month_day, ym(2024, 3)},
      {"2024-03-15T10:30:00.000+01:00", F::year_month_day, ym(2024, 3)},
      {"2024-03-15 10:30:00 UTC", F::year_month_day, ym(2024, 3)},
      {"2024-03-15 10:30:00 +0100", F::year_month_day, ym(2024, 3)},
      // Month names, English and French, long and short, the year behind...
      {"June 2025", F::month_name_year, ym(2025, 6)},
      {"JUN-25", F::month_name_year, ym(2025, 6)},
      {"Jul - 2017", F::month_name_year, ym(2017, 7)},
      {"juin 2025", F::month_name_year, ym(2025, 6)},
      {"Juin2025", F::month_name_year, ym(2025, 6)},
      {"févr. 2024", F::month_name_year, ym(2024, 2)},
      {"FÉVRIER 2024", F::month_name_year, ym(2024, 2)},
      {"août 2023", F::month_name_year, ym(2023, 8)},
      {"AOUT-23", F::month_name_year, ym(2023, 8)},
      {"décembre 2024", F::month_name_year, ym(2024, 12)},
      {"Sept 2024", F::month_name_year, ym(2024, 9)},
      {"mars 2024", F::month_name_year, ym(2024, 3)},
      {"mai 24", F::month_name_year, ym(2024, 5)},
      {"15 June 2025", F::month_name_year, ym(2025, 6)},
      {"15-Jun-25", F::month_name_year, ym(2025, 6)},
      {"Feb 3, 2024", F::month_name_year, ym(2024, 2)},
      {"June 2025 10:30", F::month_name_year, ym(2025, 6)},
      // ... and in front.
      {"2025-Jun", F::year_month_name, ym(2025, 6)},
      {"2025 juin", F::year_month_name, ym(2025, 6)},
      {"2025Jun", F::year_month_name, ym(2025, 6)},
      {"2025-Jun-15", F::year_month_name, ym(2025, 6)},
      // Nothing.
      {"June 2025", F::year_month_name, kNone},
      {"2025-Jun", F::month_name_year, kNone},
      {"25-Jun", F::year_month_name, kNone},  // a year in front has four digits
      {"June", F::month_name_year, kNone},
      {"Junee 2025", F::month_name_year, kNone},
      {"Q3 2017", F::month_name_year, kNone},
      {"Jul 1, 2017 to Jul 31, 2017", F::month_name_year, kNone},
      {"June 125", F::month_name_year, kNone},
      {"June 1899", F::month_name_year, kNone},
      {"Total 2025", F::month_name_year, kNone},
      {"2025-06", F::month_name_year, kNone},
      {"June 2025", F::month_year, kNone},  // the older writings read no names
      {"", F::month_name_year, kNone},
  };
  for (const auto& [cell, format, month] : cases) {
    EXPECT_EQ(parse_sale_month(cell, format), month) << cell << " as " << name_of(format);
  }
}

TEST(DateFormat, EveryWritingKeepsItsStoredName) {
  // The pairs stand in the order of kDateFormats, because the loop below compares them by index.
  const std::pair<DateFormat, std::string_view> names[] = {
      {F::year_month, "year_month"},
      {F::year_month_compact, "year_month_compact"},
      {F::month_year, "month_year"},
      {F::year_month_day, "year_month_day"},
      {F::day_month_year, "day_month_year"},
      {F::month_day_year, "month_day_year"},
      {F::day_month_short_year, "day_month_short_year"},
      {F::month_day_short_year, "month_day_short_year"},
      {F::month_name_year, "month_name_year"},
      {F::year_month_name, "year_month_name"},
  };
  // A format added to kDateFormats without a line in this table fails here, before the loop could
  // index past either list.
  ASSERT_EQ(std::size(names), kDateFormats.size());
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(kDateFormats[i], names[i].first);
    EXPECT_EQ(name_of(names[i].first), names[i].second);
    // The name must lead back to the same format, or a stored template would be read with another
    // one.
    EXPECT_EQ(date_format_from_name(names[i].second), names[i].first);
    // The numeric value is checked as well as the name, so a new format belongs at the end:
    // inserted in the middle, it would shift the ones after it.
    EXPECT_EQ(static_cast<std::size_t>(names[i].first), i) << "a stored writing keeps its place";
  }
}

// Both ends of each range are included. The range has to be tested on the wide numbers, before the
// month is narrowed to eight bits; otherwise 259 would pass as March.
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
