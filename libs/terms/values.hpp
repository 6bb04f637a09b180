// Checked values: royalty rates and currency codes, and the error shared by every check of a
// simple value (rates, currency codes, month numbers, abattement multipliers).
//
// `Rate` and `CurrencyCode` can only be made through their checks, so code that holds one never
// sees a rate of 1.5 or a currency code in lower case. Month numbers and abattement multipliers
// are checked where they are read (months in the period readers, multipliers in the deal-terms
// reader); their failures are reported through the same `ValueCheckError`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/decimal.hpp"

namespace tallyhand::terms {

// Why a simple value was refused; it keeps the refused input so that the message can show it.
class ValueCheckError {
 public:
  enum class Kind {
    bad_currency_code,  // not exactly three ASCII capital letters
    bad_rate,           // a rate below 0 or above 1
    bad_month,          // a month number outside 1 to 12
    bad_abattement,     // an abattement multiplier of 0 or less, or above 1
  };

  static ValueCheckError bad_currency_code(std::string text) { return ValueCheckError(std::move(text)); }
  static ValueCheckError bad_rate(const base::Decimal& value) { return ValueCheckError(Kind::bad_rate, value); }
  static ValueCheckError bad_month(std::uint8_t month) { return ValueCheckError(month); }
  static ValueCheckError bad_abattement(const base::Decimal& value) {
    return ValueCheckError(Kind::bad_abattement, value);
  }

  Kind kind() const { return kind_; }

  // The refused input: the whole text for a currency code, the decimal for a rate or a
  // multiplier, the number for a month. Each is meaningful only for its own kind.
  const std::string& text() const { return text_; }
  const base::Decimal& decimal() const { return decimal_; }
  std::uint8_t month() const { return month_; }

  // The same as `value_error_message(*this)`.
  std::string message() const;

  friend bool operator==(const ValueCheckError&, const ValueCheckError&) = default;

 private:
  explicit ValueCheckError(std::string text) : kind_(Kind::bad_currency_code), text_(std::move(text)) {}
  ValueCheckError(Kind kind, const base::Decimal& value) : kind_(kind), decimal_(value) {}
  explicit ValueCheckError(std::uint8_t month) : kind_(Kind::bad_month), month_(month) {}

  Kind kind_;
  std::string text_;
  base::Decimal decimal_;
  std::uint8_t month_ = 0;
};

// One line, without a final full stop:
//   "a currency code is three capital letters, got \"eur\""  (the text quoted and escaped:
//       \" and \\, \t \n \r \0, and other control or invisible characters as \u{hex})
//   "a rate is a fraction between 0 and 1, got 1.50"        (plain notation, scale kept)
//   "a month is 1 to 12, got 13"
//   "an abattement multiplies the rate by more than 0 and at most 1, got 0"
std::string value_error_message(const ValueCheckError& error);

// A fraction from 0 to 1, both included, held exactly as given (0.150 keeps its three places).
// The default value is 0.
class Rate {
 public:
  Rate() = default;

  const base::Decimal& value() const { return value_; }

  // Equal by numeric value (0.15 == 0.150), like the decimal itself.
  friend bool operator==(const Rate&, const Rate&) = default;

 private:
  friend std::expected<Rate, ValueCheckError> rate_from_decimal(const base::Decimal& value);
  explicit Rate(const base::Decimal& value) : value_(value) {}

  base::Decimal value_;
};

// The value as a `Rate` when 0 <= value <= 1 by numeric value (1.000 and -0.00 are accepted),
// otherwise `bad_rate` holding the value.
std::expected<Rate, ValueCheckError> rate_from_decimal(const base::Decimal& value);

// The rate in whole ten-thousandths (basis points): rate × 10,000 rounded to a whole number,
// a half going to the even neighbour (0.00005 gives 0, 0.00015 gives 2, 0.125 gives 1250).
std::int64_t rate_basis_points(const Rate& rate);

// Three ASCII capital letters, "A" to "Z".
class CurrencyCode {
 public:
  std::string_view text() const { return std::string_view(letters_, 3); }

  friend bool operator==(const CurrencyCode& a, const CurrencyCode& b) { return a.text() == b.text(); }

 private:
  friend std::expected<CurrencyCode, ValueCheckError> currency_code_from_str(std::string_view text);
  CurrencyCode() = default;

  char letters_[3] = {'A', 'A', 'A'};
};

// The text as a currency code when it is exactly three bytes, each "A" to "Z"; nothing is
// trimmed or case-folded. Otherwise `bad_currency_code` holding a copy of the whole text.
std::expected<CurrencyCode, ValueCheckError> currency_code_from_str(std::string_view text);

}  // namespace tallyhand::terms
