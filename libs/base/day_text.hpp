// Calendar days written as texts "YYYY-MM-DD", read the forgiving way the agenda, the key dates
// and the reminders read them, and the day numbers they are counted in.
//
// A day number counts days since 1970-01-01 in the proleptic Gregorian calendar: 1970-01-01 is
// 0, 1969-12-31 is -1. None of these readers looks at the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyhand::base {

// The largest year (in magnitude) that the day-text readers accept: beyond it a day number
// would no longer fit 64 bits. Far beyond any date a person writes.
inline constexpr std::int64_t kDayTextYearLimit = 10'000'000'000'000'000;

// The day number of (year, month 1 to 12, day), over 400-year eras. A day past the end of its
// month counts on into the next month (day 31 of February 2026 is 3 March 2026). The caller
// keeps |year| within kDayTextYearLimit and the month within 1 to 12; no check is made here.
constexpr std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;  // [0, 399]
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Reads "YYYY-MM-DD" as a day number: exactly three parts separated by "-" (a text ending in
// "-" has an empty fourth part and is refused), each a decimal integer with an optional leading
// "+" and at least one digit ("2026-3-5" and "+2026-03-05" are read), the month 1 to 12 and the
// day 1 to 31. The day is not compared with the length of its month: 2026-02-31 reads as
// 2026-03-03. A year beyond kDayTextYearLimit gives nothing, as does every other text.
std::optional<std::int64_t> parse_iso_date(std::string_view text);

// `parse_iso_date`, and the day must also be one the month has: 2026-02-31 and 2025-02-29 give
// nothing, 2024-02-29 is read.
std::optional<std::int64_t> parse_calendar_date(std::string_view text);

}  // namespace tallyhand::base
