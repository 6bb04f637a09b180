// Months read from the day texts that the pulse, the recoupment figures, the requests and the
// reminders are asked for ("2026-03-15"), and from stored texts of the same kind. Day numbers
// and `parse_iso_date` are base's (base/day_text.hpp); nothing here looks at the clock.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/month.hpp"

namespace tallyhand::pulse {

// An optional "+" and then decimal digits only, the whole text, fitting `Integer`: "+03" and
// "3" are 3; "", "+", "-3", "3a" and an overflow give nothing.
template <std::integral Integer>
std::optional<Integer> read_plain_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The month of a text: the year before the first "-" (a signed 32-bit number as
// `read_plain_number` reads it), the month after it up to the next "-" or the end (1 to 12,
// read as an unsigned 8-bit number). What follows a second "-" is not looked at, so
// "2026-03-15", "2026-03" and "2026-3" all give March 2026; "2026", "2026-", "2026-13" and
// "-2026-03" give nothing.
std::optional<base::YearMonthParts> parse_month_text(std::string_view text);

// A month as one count, year x 12 + month, for the distance between two months.
inline std::int64_t month_count(const base::YearMonthParts& month) {
  return std::int64_t{month.year} * 12 + month.month;
}

}  // namespace tallyhand::pulse
