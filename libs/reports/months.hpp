// Sale months read from report cells under a template's date format.
//
// Reports write sale periods as ‹2024-03›, ‹03/2024›, ‹202403› or as full dates, sometimes with
// a time of day. These readers never guess: a cell that does not fit the format gives nothing
// (with one fallback for ISO-like dates, below), month names and quarters are never months,
// no two-digit year is widened, and only years 1900 to 2200 are produced.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/month.hpp"
#include "reports/template.hpp"

namespace tallyhand::reports {

// `text` trimmed of white space, without a time of day: when the trimmed text holds a ":", the
// text before the last capital "T" or space that precedes the first ":", with its trailing
// white space trimmed. ‹2024-03-15T10:30:00Z› gives ‹2024-03-15›, ‹15/03/2024 10:30› gives
// ‹15/03/2024›, ‹T10:30› gives the empty text and ‹10:30› stays. Points into `text`.
std::string_view strip_time_of_day(std::string_view text);

// The sale month of a cell under `format`. The cell, without its time of day, must hold no
// alphabetic character; its groups of ASCII digits (every other character separates) are read
// as 32-bit numbers and must be:
//   year_month          2 groups: year, month
//   year_month_compact  1 group, the text exactly 6 characters: yyyymm
//   month_year          2 groups: month, year
//   year_month_day      3 groups: year, month, day
//   day_month_year      3 groups: day, month, year
//   month_day_year      3 groups: month, day, year
// The day is never read (‹31/02/2024› gives 2024-02). When the format does not give a month,
// a text of 3 groups whose first group is 4 digits long is read as year, month, day whatever
// the format (‹2024-03-15› under month_year gives 2024-03). Otherwise nothing.
std::optional<base::YearMonthParts> parse_sale_month(std::string_view cell, DateFormat format);

// The sale month when 1900 <= year <= 2200 and 1 <= month <= 12; otherwise nothing.
std::optional<base::YearMonthParts> month_from_parts(std::int32_t year, std::int32_t month);

}  // namespace tallyhand::reports
