// Sale months read from report cells under a template's date format.
//
// Reports write sale periods as ‹2024-03›, ‹03/2024›, ‹202403› or as full dates, sometimes with
// a time of day, and some write the month's name: ‹June 2025›, ‹JUN-25›, ‹Jul - 2017›,
// ‹juin 2025›, ‹2025-Jun›. These readers never guess: a cell that does not fit the format gives
// nothing (with one fallback for ISO-like dates, below), quarters are never months, a month name
// is read only by the formats that write one, a two-digit year only by the formats that write
// one, and only years 1900 to 2200 are produced.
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
//
// The later formats:
//   day_month_short_year  3 groups: day, month, year of two digits (or four)
//   month_day_short_year  3 groups: month, day, year of two digits (or four)
//                         a time written ‹11am› or ‹5 pm› after the date is cut off too, so
//                         ‹11/24/22 11:45am› gives 2022-11
//   month_name_year       a month's name, English or French, long or short, in any letter case
//                         and with or without accents, then a year of four or two digits, with a
//                         day before the name or between name and year allowed: ‹June 2025›,
//                         ‹JUN-25›, ‹Jul - 2017›, ‹juin2025›, ‹15 June 2025›, ‹Feb 3, 2024›
//   year_month_name       a year of four digits, then a month's name, then a day allowed:
//                         ‹2025-Jun›, ‹2025 juin›, ‹2025-Jun-15›
// A two-digit year yy is 20yy up to 68 and 19yy from 69 on. The ISO fallback holds for the
// two short-year formats as well.
std::optional<base::YearMonthParts> parse_sale_month(std::string_view cell, DateFormat format);

// Whether the format writes the month by its name (month_name_year, year_month_name): such
// cells are not judged by their digit groups alone.
bool writes_month_name(DateFormat format);

// The month number of a month's name, English or French, long or short (‹June›, ‹jun›,
// ‹juin›, ‹Févr.›, ‹AOÛT›, ‹sept›), in any letter case; nothing for any other word.
std::optional<std::uint8_t> month_of_name(std::string_view word);

// A year written with two digits, yy: 2000 + yy up to 68, 1900 + yy from 69 on.
std::int32_t widen_two_digit_year(std::int32_t yy);

// The sale month when 1900 <= year <= 2200 and 1 <= month <= 12; otherwise nothing.
std::optional<base::YearMonthParts> month_from_parts(std::int32_t year, std::int32_t month);

}  // namespace tallyhand::reports
