// An exact running sum of decimals that may need more digits than one `Decimal` holds.
//
// Adding many amounts of 27 or 28 places soon asks for more than the 96-bit mantissa: their
// exact sum is kept here, whatever its digits, and rounded once when it is read.
//   DecimalSum sum;
//   for (const Decimal& net : nets) sum.add(net);
//   auto total = sum.value();  // exact when it fits, else the places that fit, ties to even
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "base/decimal.hpp"

namespace tallyhand::base {

class DecimalSum {
 public:
  // Zero.
  DecimalSum() = default;

  // Adds `value` exactly. The sum holds any number of additions below 2^32.
  // Cost: a few integer operations, no allocation.
  void add(const Decimal& value);
  // Takes `value` away exactly (the inverse of add).
  void sub(const Decimal& value) { add(-value); }

  // The sum at the largest scale of the values added when its mantissa fits; otherwise with the
  // fewest places dropped that make it fit, rounded once, ties to even. Fails with `overflow`
  // when it does not fit even at scale 0.
  // Cost: up to 28 divisions of the wide sum by ten.
  std::expected<Decimal, DecimalError> value() const;

  // True when value() drops places that are not all zero (the value is not the exact sum).
  bool rounded() const;

 private:
  // The magnitude of the sum in units of 10^-28, least significant word first.
  using Wide = std::array<std::uint64_t, 4>;

  Wide magnitude_{};
  bool negative_ = false;
  int scale_ = 0;  // the largest scale added
};

}  // namespace tallyhand::base
