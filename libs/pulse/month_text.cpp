#include "pulse/month_text.hpp"

namespace tallyhand::pulse {

std::optional<base::YearMonthParts> parse_month_text(std::string_view text) {
  const std::size_t hyphen = text.find('-');
  if (hyphen == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(hyphen + 1);
  const auto year = read_plain_number<std::int32_t>(text.substr(0, hyphen));
  const auto month = read_plain_number<std::uint8_t>(rest.substr(0, rest.find('-')));
  if (!year || !month || *month < 1 || *month > 12) return std::nullopt;
  return base::YearMonthParts{*year, *month};
}

}  // namespace tallyhand::pulse
