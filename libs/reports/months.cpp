#include "reports/months.hpp"

#include <array>
#include <cstddef>
#include <limits>

#include "reports/normalise.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

// One run of ASCII digits: its length and its value, or no value when it exceeds 32 bits.
struct Group {
  std::size_t digits = 0;
  std::optional<std::int32_t> value;
};

// The digit groups of a text of at most three groups; `count` counts every group, so a text
// of more groups is seen as such without keeping them.
struct Groups {
  std::array<Group, 3> groups;
  std::size_t count = 0;
  std::size_t characters = 0;
  bool alphabetic = false;
};

Groups read_groups(std::string_view text) {
  Groups found;
  std::int64_t value = 0;
  bool in_group = false;
  bool too_large = false;
  std::size_t digits = 0;
  const auto close_group = [&] {
    if (!in_group) return;
    if (found.count < found.groups.size()) {
      Group& group = found.groups[found.count];
      group.digits = digits;
      if (!too_large) group.value = static_cast<std::int32_t>(value);
    }
    ++found.count;
    in_group = false;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_char(text, pos);
    ++found.characters;
    if (c >= '0' && c <= '9') {
      if (!in_group) {
        in_group = true;
        value = 0;
        digits = 0;
        too_large = false;
      }
      ++digits;
      if (!too_large) {
        value = value * 10 + static_cast<std::int64_t>(c - '0');
        too_large = value > std::numeric_limits<std::int32_t>::max();
      }
      continue;
    }
    close_group();
    if (is_alphabetic(c)) found.alphabetic = true;
  }
  close_group();
  return found;
}

std::optional<base::YearMonthParts> month_of(const Group& year, const Group& month) {
  if (!year.value || !month.value) return std::nullopt;
  return month_from_parts(*year.value, *month.value);
}

std::optional<base::YearMonthParts> read_format(const Groups& found, DateFormat format) {
  const auto& g = found.groups;
  switch (format) {
    case DateFormat::year_month:
      if (found.count != 2) return std::nullopt;
      return month_of(g[0], g[1]);
    case DateFormat::year_month_compact:
      if (found.count != 1 || found.characters != 6 || !g[0].value) return std::nullopt;
      return month_from_parts(*g[0].value / 100, *g[0].value % 100);
    case DateFormat::month_year:
      if (found.count != 2) return std::nullopt;
      return month_of(g[1], g[0]);
    case DateFormat::year_month_day:
      if (found.count != 3) return std::nullopt;
      return month_of(g[0], g[1]);
    case DateFormat::day_month_year:
      if (found.count != 3) return std::nullopt;
      return month_of(g[2], g[1]);
    case DateFormat::month_day_year:
      if (found.count != 3) return std::nullopt;
      return month_of(g[2], g[0]);
  }
  return std::nullopt;
}

}  // namespace

std::string_view strip_time_of_day(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return trimmed;
  // "T" and the space are ASCII, so a byte-wise walk back cannot stop inside a character.
  for (std::size_t i = colon; i > 0; --i) {
    const char c = trimmed[i - 1];
    if (c == 'T' || c == ' ') return trim_white_space(trimmed.substr(0, i - 1));
  }
  return trimmed;
}

std::optional<base::YearMonthParts> parse_sale_month(std::string_view cell, DateFormat format) {
  const Groups found = read_groups(strip_time_of_day(cell));
  if (found.alphabetic) return std::nullopt;
  if (auto month = read_format(found, format)) return month;
  if (found.count == 3 && found.groups[0].digits == 4) return month_of(found.groups[0], found.groups[1]);
  return std::nullopt;
}

std::optional<base::YearMonthParts> month_from_parts(std::int32_t year, std::int32_t month) {
  if (year < 1900 || year > 2200 || month < 1 || month > 12) return std::nullopt;
  return base::YearMonthParts{year, static_cast<std::uint8_t>(month)};
}

}  // namespace tallyhand::reports
