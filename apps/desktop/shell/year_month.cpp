#include "desktop/shell/year_month.hpp"

#include <charconv>
#include <limits>

namespace tallyhand {
namespace {

// Digits only after an optional "+", within [0, limit].
std::optional<std::int64_t> unsigned_decimal(std::string_view text, std::int64_t limit) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<YearMonth> parse_year_month(std::string_view text) {
  const auto hyphen = text.find('-');
  if (hyphen == std::string_view::npos || hyphen == 0) return std::nullopt;
  // The year's part cannot hold a "-" (the split is at the first one), so it is never negative.
  const auto year = unsigned_decimal(text.substr(0, hyphen), std::numeric_limits<std::int32_t>::max());
  const auto month = unsigned_decimal(text.substr(hyphen + 1), std::numeric_limits<std::uint8_t>::max());
  if (!year || !month || *month < 1 || *month > 12) return std::nullopt;
  return YearMonth{static_cast<std::int32_t>(*year), static_cast<std::uint8_t>(*month)};
}

}  // namespace tallyhand
