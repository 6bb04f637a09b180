// Exact arithmetic with a sticky overflow mark, for the engine's stages.
//
// Every sum and product of the engine is exact, and a result beyond the decimal's range must
// fail the whole computation rather than give a partial outcome. Threading a std::expected
// through every figure would bury the arithmetic, so the stages do their sums through an
// `Exact` that remembers the first overflow; the engine checks the mark between stages and
// answers the overflow instead of an outcome. After an overflow the results are zeros and
// must not be used.
#pragma once

#include "base/decimal.hpp"

namespace tallyhand::royalty {

class Exact {
 public:
  using Decimal = base::Decimal;

  Decimal add(const Decimal& a, const Decimal& b) {
    Decimal sum = a;
    if (sum.add_in_place_if_quick(b)) return sum;
    return take(a.add(b));
  }
  Decimal sub(const Decimal& a, const Decimal& b) { return take(a.sub(b)); }
  Decimal mul(const Decimal& a, const Decimal& b) { return take(a.mul(b)); }

  // a += b; most sums keep one scale and sign, and are added to in place without a call.
  void accumulate(Decimal& a, const Decimal& b) {
    if (!a.add_in_place_if_quick(b)) accumulate_in_full(a, b);
  }

  // Marks an overflow found outside these operations.
  void fail() { overflowed_ = true; }
  bool overflowed() const { return overflowed_; }

 private:
  [[gnu::noinline]] void accumulate_in_full(Decimal& a, const Decimal& b) { a = take(a.add(b)); }

  Decimal take(const std::expected<Decimal, base::DecimalError>& result) {
    if (result) return *result;
    overflowed_ = true;
    return Decimal{};
  }

  bool overflowed_ = false;
};

}  // namespace tallyhand::royalty
