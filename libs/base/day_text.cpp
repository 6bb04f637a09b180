/*
 * Reads day texts in two stages: split_day cuts the text at its hyphens and checks the range of
 * each part, then days_from_civil counts the days. The two public readers differ only in whether
 * the day is also held against the length of its month.
 */
#include "base/day_text.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace tallyhand::base {
namespace {

struct DayParts {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
};

// An optional "+" and at least one decimal digit, the whole text, fitting 64 bits.
std::optional<std::int64_t> read_part(std::string_view text) {
  // from_chars takes no plus sign, so one is dropped here; a second one fails the digit check
  // below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow 64 bits, which from_chars reports as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<DayParts> split_day(std::string_view text) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  for (;;) {
    // A minus sign counts as a separator: -5-01-01 starts with an empty part and is refused.
    const std::size_t hyphen = text.find('-');
    if (count == parts.size()) return std::nullopt;  // a fourth part, even an empty one
    parts[count++] = text.substr(0, hyphen);
    if (hyphen == std::string_view::npos) break;
    text.remove_prefix(hyphen + 1);
  }
  if (count != parts.size()) return std::nullopt;
  const auto year = read_part(parts[0]);
  const auto month = read_part(parts[1]);
  const auto day = read_part(parts[2]);
  if (!year || !month || !day) return std::nullopt;
  // read_part lets no minus sign through, so the year needs only an upper bound.
  if (*year > kDayTextYearLimit || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  return DayParts{*year, *month, *day};
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t month_length(std::int64_t year, std::int64_t month) {
  constexpr std::array<std::int64_t, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The index relies on split_day having kept the month within 1 to 12.
  return month == 2 && is_leap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

std::optional<std::int64_t> parse_iso_date(std::string_view text) {
  const auto parts = split_day(text);
  if (!parts) return std::nullopt;
  return days_from_civil(parts->year, parts->month, parts->day);
}

std::optional<std::int64_t> parse_calendar_date(std::string_view text) {
  const auto parts = split_day(text);
  if (!parts || parts->day > month_length(parts->year, parts->month)) return std::nullopt;
  return days_from_civil(parts->year, parts->month, parts->day);
}

}  // namespace tallyhand::base
