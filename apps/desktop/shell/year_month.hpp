// The month reader of the draft statement command's "from" and "to" arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyhand {

struct YearMonth {
  std::int32_t year = 0;
  std::uint8_t month = 0;  // 1 to 12
  friend bool operator==(const YearMonth&, const YearMonth&) = default;
};

// Splits the text at its first "-": before it a signed 32-bit decimal year, after it an 8-bit
// decimal month from 1 to 12, each digits only with an optional leading "+". "2024-03" and
// "2024-3" give (2024, 3); "+2024-+05" gives (2024, 5); "2024-03-01", "-2024-05" (nothing before
// the first "-"), "2024-0" and "2024-13" give nothing (the command answers "bad_input").
std::optional<YearMonth> parse_year_month(std::string_view text);

}  // namespace tallyhand
