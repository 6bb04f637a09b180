#include "base/decimal_sum.hpp"

#include <algorithm>

namespace tallyhand::base {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using Wide = std::array<u64, 4>;

constexpr u64 kPow10[20] = {1ULL,
                            10ULL,
                            100ULL,
                            1000ULL,
                            10000ULL,
                            100000ULL,
                            1000000ULL,
                            10000000ULL,
                            100000000ULL,
                            1000000000ULL,
                            10000000000ULL,
                            100000000000ULL,
                            1000000000000ULL,
                            10000000000000ULL,
                            100000000000000ULL,
                            1000000000000000ULL,
                            10000000000000000ULL,
                            100000000000000000ULL,
                            1000000000000000000ULL,
                            10000000000000000000ULL};

void multiply(Wide& w, u64 factor) {
  u128 carry = 0;
  for (u64& word : w) {
    const u128 product = static_cast<u128>(word) * factor + carry;
    word = static_cast<u64>(product);
    carry = product >> 64;
  }
}

// Divides by ten in place; the remainder.
int divide_by_ten(Wide& w) {
  u128 remainder = 0;
  for (auto word = w.rbegin(); word != w.rend(); ++word) {
    const u128 current = (remainder << 64) | *word;
    *word = static_cast<u64>(current / 10);
    remainder = current % 10;
  }
  return static_cast<int>(remainder);
}

int compare(const Wide& a, const Wide& b) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void add_to(Wide& a, const Wide& b) {
  u128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 sum = static_cast<u128>(a[i]) + b[i] + carry;
    a[i] = static_cast<u64>(sum);
    carry = sum >> 64;
  }
}

// a - b for a >= b.
Wide difference(const Wide& a, const Wide& b) {
  Wide out{};
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 subtrahend = static_cast<u128>(b[i]) + borrow;
    if (a[i] >= subtrahend) {
      out[i] = static_cast<u64>(a[i] - subtrahend);
      borrow = 0;
    } else {
      out[i] = static_cast<u64>((static_cast<u128>(1) << 64) + a[i] - subtrahend);
      borrow = 1;
    }
  }
  return out;
}

bool fits_mantissa(const Wide& w) { return w[3] == 0 && w[2] == 0 && (w[1] >> 32) == 0; }

bool is_zero(const Wide& w) { return std::ranges::all_of(w, [](u64 word) { return word == 0; }); }

struct Reading {
  std::expected<Decimal, DecimalError> value;
  bool rounded = false;
};

// The sum at `scale` places or, when its mantissa does not fit, with the fewest places dropped
// that make the rounded quotient fit.
Reading read(Wide quotient, int scale, bool negative) {
  for (int drop = Decimal::kMaxScale - scale; drop > 0; --drop) divide_by_ten(quotient);  // exact
  int last = 0;          // the digit dropped last
  bool sticky = false;   // a nonzero digit among those dropped before it
  for (int places = scale;; --places) {
    Wide candidate = quotient;
    if (last > 5 || (last == 5 && (sticky || (quotient[0] & 1) != 0))) add_to(candidate, Wide{1, 0, 0, 0});
    if (fits_mantissa(candidate)) {
      const Decimal::Mantissa mantissa = (static_cast<u128>(candidate[1]) << 64) | candidate[0];
      return {Decimal::from_parts(mantissa, places, negative), last != 0 || sticky};
    }
    if (places == 0) return {std::unexpected(DecimalError(DecimalError::Kind::overflow)), true};
    sticky = sticky || last != 0;
    last = divide_by_ten(quotient);
  }
}

}  // namespace

void DecimalSum::add(const Decimal& value) {
  const Decimal::Mantissa mantissa = value.mantissa();
  Wide term{static_cast<u64>(mantissa), static_cast<u64>(mantissa >> 64), 0, 0};
  for (int left = Decimal::kMaxScale - value.scale(); left > 0;) {
    const int step = std::min(left, 19);
    multiply(term, kPow10[step]);
    left -= step;
  }
  scale_ = std::max(scale_, value.scale());
  if (value.is_negative() == negative_) {
    add_to(magnitude_, term);
  } else if (compare(magnitude_, term) >= 0) {
    magnitude_ = difference(magnitude_, term);
  } else {
    magnitude_ = difference(term, magnitude_);
    negative_ = value.is_negative();
  }
  if (is_zero(magnitude_)) negative_ = false;
}

std::expected<Decimal, DecimalError> DecimalSum::value() const { return read(magnitude_, scale_, negative_).value; }

bool DecimalSum::rounded() const { return read(magnitude_, scale_, negative_).rounded; }

}  // namespace tallyhand::base
