#include "terms/values.hpp"

#include <cstdint>

#include <fmt/core.h>
#include <unicode/uchar.h>

#include "terms/characters.hpp"

namespace tallyhand::terms {
namespace {

// True for characters that would not show in a message: controls, invisible format
// characters, line and paragraph separators, and code points with no character assigned.
bool is_invisible(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

// The text quoted so that every character of the refused input can be seen in a one-line message.
std::string quoted_escaped(std::string_view text) { return quoted_for_message(text, is_invisible); }

}  // namespace

std::string value_error_message(const ValueCheckError& error) {
  switch (error.kind()) {
    case ValueCheckError::Kind::bad_currency_code:
      return "a currency code is three capital letters, got " + quoted_escaped(error.text());
    case ValueCheckError::Kind::bad_rate:
      return "a rate is a fraction between 0 and 1, got " + error.decimal().to_string();
    case ValueCheckError::Kind::bad_month:
      return fmt::format("a month is 1 to 12, got {}", static_cast<unsigned>(error.month()));
    case ValueCheckError::Kind::bad_abattement:
      return "an abattement multiplies the rate by more than 0 and at most 1, got " +
             error.decimal().to_string();
  }
  return {};
}

std::string ValueCheckError::message() const { return value_error_message(*this); }

std::expected<Rate, ValueCheckError> rate_from_decimal(const base::Decimal& value) {
  static const base::Decimal kOne = base::Decimal::from_int(1);
  if (value < base::Decimal() || value > kOne) {
    return std::unexpected(ValueCheckError::bad_rate(value));
  }
  return Rate(value);
}

std::int64_t rate_basis_points(const Rate& rate) {
  // A rate is at most 1, so the product is at most 10,000 and can neither overflow nor fail.
  const auto scaled = rate.value().mul(base::Decimal::from_int(10000));
  if (!scaled) return 0;
  const base::Decimal whole = scaled->round(0);
  const auto magnitude = static_cast<std::int64_t>(whole.mantissa());
  return whole.is_negative() ? -magnitude : magnitude;
}

std::expected<CurrencyCode, ValueCheckError> currency_code_from_str(std::string_view text) {
  if (text.size() != 3) return std::unexpected(ValueCheckError::bad_currency_code(std::string(text)));
  CurrencyCode code;
  for (std::size_t i = 0; i < 3; ++i) {
    if (text[i] < 'A' || text[i] > 'Z') {
      return std::unexpected(ValueCheckError::bad_currency_code(std::string(text)));
    }
    code.letters_[i] = text[i];
  }
  return code;
}

}  // namespace tallyhand::terms
