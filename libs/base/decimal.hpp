// Exact decimal numbers for money, rates and quantities.
//
// A `Decimal` is ±m / 10^s with an unsigned 96-bit mantissa m and a scale s of 0 to 28,
// the range and precision of the 96-bit decimal that accounting software commonly uses.
// Arithmetic is exact while the result fits; only when an exact result would need more
// than 28 places, or more digits than 96 bits hold at its scale, are its last places
// dropped, with one rounding of the exact value, ties to the even digit. A result that
// does not fit even without decimal places is an error, never a wrapped value.
//
// The scale is part of the value's written form: "0.50" keeps two places and prints as
// "0.50", yet compares equal to "0.5". Zero carries no sign: "-0.00" reads and prints as
// "0.00".
//
// Example:
//
//   auto price = Decimal::parse("10.00");
//   auto rate = Decimal::parse("0.9");
//   auto amount = price->mul(*rate);           // 9.000
//   std::string text = amount->to_string();    // "9.000"
//   std::int64_t cents = *amount->to_cents();  // 900
//
// `Decimal` is 16 bytes, trivially copyable and never allocates, except `to_string` and
// the error value of `parse`, which carries the rejected text.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhand::base {

// Why a decimal operation failed.
class DecimalError {
 public:
  enum class Kind {
    invalid_text,        // `parse` was given something that is not a decimal number
    overflow,            // the result does not fit, even with no decimal places
    division_by_zero,    // the divisor is zero
    scale_out_of_range,  // a number of places outside 0..28 was asked for
  };

  explicit DecimalError(Kind kind) : kind_(kind) {}

  // An `invalid_text` error quoting `text` in its message. Texts longer than 64 bytes are
  // cut (at a character boundary) and control characters are shown as '?', so the message
  // stays one short line whatever was read.
  static DecimalError invalid_text(std::string_view text);

  Kind kind() const { return kind_; }

  // The fixed English text: "\"abc\" is not a decimal number", "the number is too large",
  // "division by zero", "the number of decimal places must be between 0 and 28".
  std::string message() const;

  friend bool operator==(const DecimalError& a, const DecimalError& b) = default;

 private:
  Kind kind_;
  std::string text_;  // the quoted text, for `invalid_text` only
};

class Decimal {
 public:
  using Mantissa = unsigned __int128;

  // The largest scale: 28 decimal places.
  static constexpr int kMaxScale = 28;
  // The largest mantissa, 2^96 - 1 = 79228162514264337593543950335.
  static constexpr Mantissa kMaxMantissa = (Mantissa{1} << 96) - 1;

  // Zero with no decimal places.
  constexpr Decimal() = default;

  // Reads a number written in plain or exponent form: an optional sign, digits with an
  // optional point ("12.50", "-3", "+3", ".5", "5."), then optionally 'e' or 'E', an
  // optional sign and at least one digit ("1e-1", "1.5E3"). At least one digit must
  // precede the exponent; nothing else is accepted, not even surrounding spaces.
  //
  // The written scale is kept: "0.50" has scale 2. An exponent moves the scale
  // (scale = places written - exponent); a negative scale is brought to 0 by scaling the
  // mantissa up, so "1.5E3" is 1500 and "1.50e1" is 15.0. More than 28 places, or more
  // digits than the mantissa holds at the written scale, are rounded away, ties to the
  // even digit ("0.00000000000000000000000000005" is 0 at scale 28).
  //
  // Errors: `invalid_text` for anything malformed ("", "1e", "e5", "1.2.3", "nan", " 1");
  // `overflow` when the value does not fit even at scale 0 (exponents of any size are
  // handled without looping on them: "1e999999999999" is an overflow).
  // Cost: linear in the length of the text; allocates only for an `invalid_text` error.
  static std::expected<Decimal, DecimalError> parse(std::string_view text);

  // ±mantissa / 10^scale. Fails with `overflow` when mantissa > kMaxMantissa and with
  // `scale_out_of_range` when scale is outside 0..28.
  static std::expected<Decimal, DecimalError> from_parts(Mantissa mantissa, int scale,
                                                         bool negative);

  // The integer `value` with scale 0. Every int64 fits.
  static Decimal from_int(std::int64_t value);

  // `cents` / 100 with scale 2 (from_cents(-1250) is -12.50). Every int64 fits.
  static Decimal from_cents(std::int64_t cents);

  // Plain notation with exactly `scale()` places, never an exponent: "0.50", "9.000",
  // "0.0001", "-12", "79228162514264337593543950335". At least one digit before the point;
  // a minus sign only for values below zero.
  // Cost: one small allocation at most (the result usually fits the short-string buffer).
  std::string to_string() const;

  // Number of decimal places, 0..28.
  int scale() const { return scale_; }
  // The unsigned mantissa m of ±m / 10^scale.
  Mantissa mantissa() const { return (Mantissa{hi_} << 64) | lo_; }
  bool is_zero() const { return lo_ == 0 && hi_ == 0; }
  // True when the value is strictly below zero (zero is never negative).
  bool is_negative() const { return negative_; }

  // The value without its sign, same scale.
  Decimal abs() const {
    Decimal r = *this;
    r.negative_ = false;
    return r;
  }
  // The value with its sign changed, same scale; zero stays zero. Never fails.
  Decimal operator-() const {
    Decimal r = *this;
    r.negative_ = !negative_ && !is_zero();
    return r;
  }

  // Compare values, whatever the scales: 1.0 == 1, 0.10 < 0.2. Two values that compare
  // equal may still print differently, hence a weak ordering.
  // Cost: a few integer operations; one 128-bit multiplication when the scales differ.
  friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) {
    return compare(a, b) <=> 0;
  }

  // Sum and difference at scale max(scale(), other.scale()), exact when that fits the
  // mantissa; otherwise the fewest places are dropped (one rounding, ties to even).
  // Fails with `overflow` when the result does not fit at scale 0.
  // Cost: a few nanoseconds; under 100 ns when the exact sum must be rounded back into
  // range. No allocation.
  std::expected<Decimal, DecimalError> add(const Decimal& other) const;
  std::expected<Decimal, DecimalError> sub(const Decimal& other) const;

  // `add` in place, for the sums that engines keep adding to, when it is quick: both values of
  // the same scale and sign and their sum within the mantissa, which `add` gives exactly. True
  // then; false, changing nothing, otherwise (the caller takes `add`). Inline: no call.
  bool add_in_place_if_quick(const Decimal& other) {
    if (scale_ != other.scale_ || negative_ != other.negative_) return false;
    const Mantissa sum = mantissa() + other.mantissa();  // each below 2^96: no carry out
    if (sum > kMaxMantissa) return false;
    lo_ = static_cast<std::uint64_t>(sum);
    hi_ = static_cast<std::uint32_t>(sum >> 64);
    return true;
  }

  // Product at scale scale() + other.scale() (10.00 × 0.9 = 9.000). When that scale is
  // above 28 or the mantissa would exceed 96 bits, the fewest places needed are dropped,
  // rounding the exact product once, ties to even; a nonzero product that rounds away
  // entirely is zero at scale 28. Fails with `overflow` when it does not fit at scale 0.
  // Cost: a few nanoseconds; under 100 ns when the product must be rounded. No allocation.
  std::expected<Decimal, DecimalError> mul(const Decimal& other) const;

  // Quotient. It starts at scale scale() - other.scale() (0 when that is negative); while
  // the division leaves a remainder, places are added as long as the scale stays within
  // 28 and the mantissa within 96 bits, and the last one is rounded, ties to even, on the
  // exact remainder. Zeros that the added places end in are dropped, down to the starting
  // scale. So 1.00 / 2 = 0.50, 1 / 4 = 0.25, 1 / 0.5 = 2,
  // 1 / 3 = 0.3333333333333333333333333333, 2 / 3 = 0.6666666666666666666666666667.
  // Fails with `division_by_zero` when other is zero (0 / 0 included) and with `overflow`
  // when the integral quotient does not fit 96 bits.
  // Cost: about 10 ns for an exact quotient, under 100 ns for one that does not
  // terminate; no allocation.
  std::expected<Decimal, DecimalError> div(const Decimal& other) const;

  // Rounds to `places` decimal places, ties to the even digit (2.345 → 2.34,
  // 2.355 → 2.36, -2.345 → -2.34). A value with at most `places` places is returned
  // unchanged, its scale included (round(2) of 2.3 is 2.3; `rescale` pads). `places`
  // below 0 counts as 0. A negative value that rounds to zero becomes zero (no sign).
  // Never fails: rounding to fewer places cannot overflow.
  Decimal round(int places) const;

  // Like `round`, but drops the extra places (toward zero): truncate(2) of -2.349 is -2.34.
  Decimal truncate(int places) const;

  // Exactly `places` places: pads with zeros, or rounds as `round` does (ties to even).
  // Fails with `scale_out_of_range` for places outside 0..28 and with `overflow` when the
  // padded mantissa exceeds 96 bits.
  std::expected<Decimal, DecimalError> rescale(int places) const;

  // The value rounded to 2 places (ties to even) as a whole number of cents: 12.345 gives
  // 1234, -0.005 gives 0. Fails with `overflow` when that does not fit an int64.
  std::expected<std::int64_t, DecimalError> to_cents() const;

 private:
  // -1, 0 or 1 as a is below, equal to or above b.
  static int compare(const Decimal& a, const Decimal& b);

  // Only for mantissas known to fit; a zero mantissa clears the sign.
  static Decimal make(Mantissa mantissa, int scale, bool negative) {
    Decimal d;
    d.lo_ = static_cast<std::uint64_t>(mantissa);
    d.hi_ = static_cast<std::uint32_t>(mantissa >> 64);
    d.scale_ = static_cast<std::uint8_t>(scale);
    d.negative_ = negative && mantissa != 0;
    return d;
  }

  friend struct DecimalOps;
  friend class OptionalDecimal;

  std::uint64_t lo_ = 0;
  std::uint32_t hi_ = 0;
  std::uint8_t scale_ = 0;
  bool negative_ = false;
};

// A decimal or none in the decimal's own 16 bytes, where std::optional<Decimal> takes 24: none
// is a scale that no decimal has. Reads and converts like std::optional<Decimal>, for records
// held by the million (report lines).
class OptionalDecimal {
 public:
  constexpr OptionalDecimal() { value_.scale_ = kNone; }
  constexpr OptionalDecimal(std::nullopt_t) : OptionalDecimal() {}  // NOLINT
  constexpr OptionalDecimal(const Decimal& value) : value_(value) {}  // NOLINT
  OptionalDecimal(const std::optional<Decimal>& value) : OptionalDecimal() {  // NOLINT
    if (value) value_ = *value;
  }

  bool has_value() const { return value_.scale_ != kNone; }
  explicit operator bool() const { return has_value(); }
  // The value; only when there is one.
  const Decimal& operator*() const { return value_; }
  const Decimal* operator->() const { return &value_; }
  // The value; throws std::bad_optional_access when there is none.
  const Decimal& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return value_;
  }
  Decimal value_or(const Decimal& fallback) const { return has_value() ? value_ : fallback; }
  void reset() { *this = OptionalDecimal(); }

  operator std::optional<Decimal>() const {  // NOLINT: converts like the optional it stands for
    return has_value() ? std::optional<Decimal>(value_) : std::nullopt;
  }

  friend bool operator==(const OptionalDecimal& a, const OptionalDecimal& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
  }
  friend bool operator==(const OptionalDecimal& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const OptionalDecimal& a, const Decimal& b) { return a.has_value() && a.value_ == b; }
  friend bool operator==(const OptionalDecimal& a, const std::optional<Decimal>& b) {
    return a == OptionalDecimal(b);
  }

 private:
  static constexpr std::uint8_t kNone = 0xFF;
  Decimal value_;
};

// Writes `to_string()`; lets tests and logs print values.
std::ostream& operator<<(std::ostream& out, const Decimal& value);

}  // namespace tallyhand::base
