#include "statement_run/decimal_text.hpp"

namespace tallyhand::statement_run {
std::expected<base::Decimal, base::DecimalError> read_decimal_text(std::string_view text) {
  // The decimal reader takes the plain form and the exponent form alike; a text it refuses
  // is refused in both readings.
  return base::Decimal::parse(text);
}

}  // namespace tallyhand::statement_run
