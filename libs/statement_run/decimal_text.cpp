#include "statement_run/decimal_text.hpp"

#include <limits>

namespace tallyhand::statement_run {
namespace {

// The whole value as an int64, or 0 when it does not fit. `whole` has no fractional digits
// other than zeros.
std::int64_t whole_or_zero(const base::Decimal& whole) {
  const base::Decimal integral = whole.round(0);
  const base::Decimal::Mantissa magnitude = integral.mantissa();
  constexpr auto kMax = static_cast<base::Decimal::Mantissa>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > kMax) return 0;
  const auto value = static_cast<std::int64_t>(magnitude);
  return integral.is_negative() ? -value : value;
}

}  // namespace

std::expected<base::Decimal, base::DecimalError> read_decimal_text(std::string_view text) {
  // The decimal reader takes the plain form and the exponent form alike; a text it refuses
  // is refused in both readings.
  return base::Decimal::parse(text);
}

std::string shortest_decimal_text(const base::Decimal& value) {
  if (value.is_zero()) return "0";
  std::string text = value.to_string();
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::int64_t cents_or_zero(const base::Decimal& value) {
  const auto cents = value.to_cents();
  return cents ? *cents : 0;
}

std::int64_t basis_points_or_zero(const base::Decimal& value) {
  // Rounding to 4 places and then shifting the point is exactly rounding the product, and the
  // shifted value is whole, so no second rounding can creep in.
  const auto scaled = value.round(4).mul(base::Decimal::from_int(10000));
  return scaled ? whole_or_zero(*scaled) : 0;
}

}  // namespace tallyhand::statement_run
