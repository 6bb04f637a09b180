#include "base/decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <ostream>

namespace tallyhand::base {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr u128 kMax = Decimal::kMaxMantissa;
constexpr int kMaxScale = Decimal::kMaxScale;

constexpr std::array<u128, 39> make_powers() {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<u128, 39> kPow10 = make_powers();
constexpr u64 kTen19 = 10'000'000'000'000'000'000ULL;

// (hi:lo) / d for hi < d, so that the quotient fits 64 bits. On x86-64 this is one
// instruction; the generic form calls the compiler's 128-bit division.
inline u64 div128by64(u64 hi, u64 lo, u64 d, u64& rem) {
#if defined(__x86_64__)
  u64 q;
  __asm__("divq %[d]" : "=a"(q), "=d"(rem) : [d] "r"(d), "a"(lo), "d"(hi) : "cc");
  return q;
#else
  const u128 n = (u128{hi} << 64) | lo;
  const u64 q = static_cast<u64>(n / d);
  rem = static_cast<u64>(n - u128{q} * d);
  return q;
#endif
}

// A 192-bit unsigned integer: room for the exact product of two mantissas and for a
// mantissa aligned to a larger scale (96 + 94 bits).
struct U192 {
  u64 w[3] = {0, 0, 0};  // least significant first

  static U192 from(u128 v) {
    U192 r;
    r.w[0] = static_cast<u64>(v);
    r.w[1] = static_cast<u64>(v >> 64);
    return r;
  }

  // a × b for a, b < 2^96 (so the product is below 2^192).
  static U192 mul(u128 a, u128 b) {
    const u64 a0 = static_cast<u64>(a), a1 = static_cast<u64>(a >> 64);
    const u64 b0 = static_cast<u64>(b), b1 = static_cast<u64>(b >> 64);
    const u128 p00 = u128{a0} * b0;
    const u128 p01 = u128{a0} * b1;
    const u128 p10 = u128{a1} * b0;
    const u128 p11 = u128{a1} * b1;
    U192 r;
    r.w[0] = static_cast<u64>(p00);
    const u128 mid = (p00 >> 64) + static_cast<u64>(p01) + static_cast<u64>(p10);
    r.w[1] = static_cast<u64>(mid);
    r.w[2] = static_cast<u64>((mid >> 64) + (p01 >> 64) + (p10 >> 64) + p11);
    return r;
  }

  int bit_length() const {
    for (int i = 2; i >= 0; --i) {
      if (w[i] != 0) return 64 * i + 64 - __builtin_clzll(w[i]);
    }
    return 0;
  }

  bool fits128() const { return w[2] == 0; }
  bool fits96() const { return w[2] == 0 && (w[1] >> 32) == 0; }
  u128 low128() const { return (u128{w[1]} << 64) | w[0]; }
  bool is_zero() const { return (w[0] | w[1] | w[2]) == 0; }

  friend bool operator<(const U192& a, const U192& b) {
    for (int i = 2; i >= 0; --i) {
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    }
    return false;
  }

  // No overflow check: callers add values below 2^191.
  U192& operator+=(const U192& b) {
    u64 carry = 0;
    for (int i = 0; i < 3; ++i) {
      const u128 s = u128{w[i]} + b.w[i] + carry;
      w[i] = static_cast<u64>(s);
      carry = static_cast<u64>(s >> 64);
    }
    return *this;
  }

  // Requires *this >= b.
  U192& operator-=(const U192& b) {
    u64 borrow = 0;
    for (int i = 0; i < 3; ++i) {
      const u64 bi = b.w[i] + borrow;
      const bool under = bi < borrow || w[i] < bi;
      w[i] -= bi;
      borrow = under ? 1 : 0;
    }
    return *this;
  }

  // Divides in place by d (nonzero, 64 bits); returns the remainder.
  u64 divmod64(u64 d) {
    u64 rem = 0;
    int top = 2;
    while (top > 0 && w[top] == 0) --top;
    for (int i = top; i >= 0; --i) w[i] = div128by64(rem, w[i], d, rem);
    return rem;
  }

  // Divides in place by 10^k (any k >= 0); returns whether anything nonzero was dropped.
  bool divide_pow10(int k) {
    bool dropped = false;
    while (k > 0) {
      const int step = std::min(k, 19);
      dropped |= divmod64(step == 19 ? kTen19 : static_cast<u64>(kPow10[step])) != 0;
      k -= step;
    }
    return dropped;
  }

  // Divides in place by d (nonzero, below 2^96); returns the remainder. Works in 32-bit
  // steps so that every partial dividend, remainder << 32 | next word, fits 128 bits.
  u128 divmod96(u128 d) {
    if ((d >> 64) == 0) return divmod64(static_cast<u64>(d));
    u128 rem = 0;
    U192 q;
    for (int i = 5; i >= 0; --i) {
      const u64 part = (w[i / 2] >> (32 * (i % 2))) & 0xFFFF'FFFFULL;
      const u128 cur = (rem << 32) | part;
      const u64 digit = static_cast<u64>(cur / d);
      rem = cur - u128{digit} * d;
      q.w[i / 2] |= digit << (32 * (i % 2));
    }
    *this = q;
    return rem;
  }
};

u128 round_half_even(u128 q, u128 rem, u128 divisor) {
  const u128 twice = rem << 1;  // rem < divisor < 2^96, so no overflow
  if (twice > divisor || (twice == divisor && (q & 1) != 0)) return q + 1;
  return q;
}

std::string u128_to_chars(u128 v) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* p = end;
  if (v >> 64 == 0) {
    auto res = std::to_chars(buf, end, static_cast<u64>(v));
    return std::string(buf, res.ptr);
  }
  u64 low = static_cast<u64>(v % kTen19);
  u64 high = static_cast<u64>(v / kTen19);  // below 2^96 / 10^19, fits 64 bits
  for (int i = 0; i < 19; ++i) {
    *--p = static_cast<char>('0' + low % 10);
    low /= 10;
  }
  auto res = std::to_chars(buf, p, high);
  std::string out(buf, res.ptr);
  out.append(p, end);
  return out;
}

// A number as written: sign, digits before and after the point, and the exponent.
struct WrittenNumber {
  bool negative = false;
  std::string_view whole;     // digits before the point
  std::string_view fraction;  // digits after it
  std::int64_t exponent = 0;  // saturated at ±kExponentCap
};

// Beyond a billion an exponent's exact size cannot change the outcome (overflow, or zero)
// for any text shorter than that, so it saturates there.
constexpr std::int64_t kExponentCap = 1'000'000'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits `text` into its parts: [sign] digits [. digits] [(e|E) [sign] digits], with at
// least one digit before the exponent. Nothing when the text is anything else.
std::optional<WrittenNumber> scan(std::string_view text) {
  WrittenNumber w;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t begin = i;
    while (i < n && is_digit(text[i])) ++i;
    return text.substr(begin, i - begin);
  };
  if (i < n && (text[i] == '+' || text[i] == '-')) w.negative = text[i++] == '-';
  w.whole = digits();
  if (i < n && text[i] == '.') {
    ++i;
    w.fraction = digits();
  }
  if (w.whole.empty() && w.fraction.empty()) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::string_view exponent = digits();
    if (exponent.empty()) return std::nullopt;
    for (char c : exponent) w.exponent = std::min(kExponentCap, w.exponent * 10 + (c - '0'));
    if (negative) w.exponent = -w.exponent;
  }
  if (i != n) return std::nullopt;
  return w;
}

// The significant digits of a written number (whole part then fraction, leading zeros
// skipped) as one sequence.
class SignificantDigits {
 public:
  explicit SignificantDigits(const WrittenNumber& w) : whole_(w.whole), fraction_(w.fraction) {
    const auto total = static_cast<std::int64_t>(whole_.size() + fraction_.size());
    while (first_ < total && raw(first_) == 0) ++first_;
    size_ = total - first_;
  }

  std::int64_t size() const { return size_; }
  int at(std::int64_t k) const { return raw(first_ + k); }

  // The number formed by the first `count` digits; count <= 29, so it fits 128 bits.
  u128 leading(std::int64_t count) const {
    u128 m = 0;
    for (std::int64_t k = 0; k < count; ++k) m = m * 10 + static_cast<unsigned>(at(k));
    return m;
  }

  // Whether rounding away every digit from `k` on rounds the kept ones (of value m) up.
  bool rounds_up(std::int64_t k, u128 m) const {
    if (k < 0 || k >= size_) return false;  // nothing dropped, or less than a tenth
    const int next = at(k);
    if (next != 5) return next > 5;
    for (std::int64_t j = k + 1; j < size_; ++j) {
      if (at(j) != 0) return true;
    }
    return (m & 1) != 0;
  }

 private:
  int raw(std::int64_t k) const {
    const auto whole = static_cast<std::int64_t>(whole_.size());
    return (k < whole ? whole_[k] : fraction_[k - whole]) - '0';
  }

  std::string_view whole_, fraction_;
  std::int64_t first_ = 0;
  std::int64_t size_ = 0;
};

}  // namespace

// Operations that need the private constructor and the helpers above.
struct DecimalOps {
  static std::expected<Decimal, DecimalError> overflow() {
    return std::unexpected(DecimalError(DecimalError::Kind::overflow));
  }

  // Brings an exact value v / 10^scale into range: drops the fewest trailing places so
  // that the scale is at most 28 and the mantissa fits 96 bits, rounding the exact value
  // once, ties to even.
  static std::expected<Decimal, DecimalError> fit(const U192& v, int scale, bool negative) {
    int k = std::max(0, scale - kMaxScale);
    if (k == 0 && v.fits96()) return Decimal::make(v.low128(), scale, negative);
    // A value of b bits is at least 2^(b-1), so dropping fewer than (b - 97) × log10(2)
    // places leaves more than 96 bits: start there.
    const int bits = v.bit_length();
    if (bits > 97) k = std::max(k, (bits - 97) * 30102 / 100000);
    k = std::max(k, 1);
    // q = floor(v / 10^k), digit = the first dropped digit, sticky = any other dropped.
    U192 q = v;
    bool sticky = q.divide_pow10(k - 1);
    u64 digit = q.divmod64(10);
    for (;;) {
      if (k > scale) return overflow();
      if (q.fits96()) {
        u128 m = q.low128();
        if (digit > 5 || (digit == 5 && (sticky || (m & 1) != 0))) ++m;
        if (m <= kMax) return Decimal::make(m, scale - k, negative);
        // the rounding carried into a 97th bit: one place more
      }
      sticky |= digit != 0;
      digit = q.divmod64(10);
      ++k;
    }
  }

  static std::expected<Decimal, DecimalError> add(const Decimal& a, const Decimal& b,
                                                  bool b_negative) {
    const int scale = std::max(a.scale_, b.scale_);
    const u128 ma = a.mantissa(), mb = b.mantissa();
    u128 xa = ma, xb = mb;
    bool wide = false;
    if (a.scale_ < scale) wide |= __builtin_mul_overflow(ma, kPow10[scale - a.scale_], &xa);
    if (b.scale_ < scale) wide |= __builtin_mul_overflow(mb, kPow10[scale - b.scale_], &xb);
    if (!wide) {
      if (a.negative_ == b_negative) {
        u128 sum;
        if (!__builtin_add_overflow(xa, xb, &sum)) {
          if (sum <= kMax) return Decimal::make(sum, scale, a.negative_);
          return fit(U192::from(sum), scale, a.negative_);
        }
      } else {
        const bool a_larger = xa >= xb;
        const u128 diff = a_larger ? xa - xb : xb - xa;
        const bool negative = a_larger ? a.negative_ : b_negative;
        if (diff <= kMax) return Decimal::make(diff, scale, negative);
        return fit(U192::from(diff), scale, negative);
      }
    }
    U192 wa = U192::mul(ma, kPow10[scale - a.scale_]);
    U192 wb = U192::mul(mb, kPow10[scale - b.scale_]);
    if (a.negative_ == b_negative) {
      wa += wb;
      return fit(wa, scale, a.negative_);
    }
    if (wa < wb) {
      wb -= wa;
      return fit(wb, scale, b_negative);
    }
    wa -= wb;
    return fit(wa, scale, a.negative_);
  }

  static std::expected<Decimal, DecimalError> mul(const Decimal& a, const Decimal& b) {
    const bool negative = a.negative_ != b.negative_;
    const int scale = a.scale_ + b.scale_;
    if (a.hi_ == 0 && b.hi_ == 0) {
      const u128 p = u128{a.lo_} * b.lo_;
      if (scale <= kMaxScale && p <= kMax) return Decimal::make(p, scale, negative);
      return fit(U192::from(p), scale, negative);
    }
    return fit(U192::mul(a.mantissa(), b.mantissa()), scale, negative);
  }

  // The value of a scanned number: its written scale kept where it fits, more than 28
  // places or more digits than 96 bits hold rounded away, ties to even.
  static std::expected<Decimal, DecimalError> from_written(const WrittenNumber& w) {
    const SignificantDigits digits(w);
    const std::int64_t significant = digits.size();
    const std::int64_t written_scale = static_cast<std::int64_t>(w.fraction.size()) - w.exponent;
    if (significant == 0) {
      const auto scale = std::clamp<std::int64_t>(written_scale, 0, kMaxScale);
      return Decimal::make(0, static_cast<int>(scale), false);
    }
    if (written_scale < 0) {
      const std::int64_t shift = -written_scale;
      if (significant + shift > 29) return overflow();
      const u128 m = digits.leading(significant) * kPow10[shift];
      if (m > kMax) return overflow();
      return Decimal::make(m, 0, w.negative);
    }
    // Keep `keep` significant digits at `scale`, rounding on the rest; 29 digits at most.
    std::int64_t scale = std::min<std::int64_t>(written_scale, kMaxScale);
    std::int64_t keep = significant - (written_scale - scale);
    if (keep > 29) {
      scale -= keep - 29;
      keep = 29;
      if (scale < 0) return overflow();
    }
    for (;;) {
      u128 m = keep > 0 ? digits.leading(keep) : 0;
      if (digits.rounds_up(keep, m)) ++m;
      if (m <= kMax) return Decimal::make(m, static_cast<int>(scale), w.negative);
      if (scale == 0) return overflow();
      --scale;
      --keep;
    }
  }

  // Extends the quotient q (remainder r) at `scale` by more places while a remainder is
  // left, the scale stays within 28 and q within 96 bits. Returns whether the last place
  // kept rounds up, ties to even, on the exact remainder. Works up to nine places at a
  // time: q × 10^9 and r × 10^9 both stay below 2^126.
  static bool add_places(u128& q, u128& r, int& scale, u128 divisor) {
    while (r != 0 && scale < kMaxScale) {
      int k = std::min(9, kMaxScale - scale);
      while (k > 0 && q * kPow10[k] > kMax) --k;
      if (k == 0) break;
      const u128 num = r * kPow10[k];
      const u128 digits = num / divisor;
      r = num - digits * divisor;
      const u128 next = q * kPow10[k] + digits;
      if (next <= kMax) {
        q = next;
        scale += k;
        continue;
      }
      // Only the first j of these k places fit: keep them and round on the rest.
      int j = k - 1;
      while (j > 0 && q * kPow10[j] + digits / kPow10[k - j] > kMax) --j;
      const u128 dropped = digits % kPow10[k - j];
      const u128 unit = kPow10[k - j - 1];
      const u128 first = dropped / unit;
      const bool sticky = dropped % unit != 0 || r != 0;
      q = q * kPow10[j] + digits / kPow10[k - j];
      scale += j;
      return first > 5 || (first == 5 && (sticky || (q & 1) != 0));
    }
    return r != 0 && round_half_even(q, r, divisor) != q;
  }

  static std::expected<Decimal, DecimalError> div(const Decimal& a, const Decimal& b) {
    const u128 divisor = b.mantissa();
    if (divisor == 0) return std::unexpected(DecimalError(DecimalError::Kind::division_by_zero));
    const bool negative = a.negative_ != b.negative_;
    const int natural = a.scale_ - b.scale_;
    const int start = std::max(natural, 0);
    const u128 dividend = a.mantissa();
    if (dividend == 0) return Decimal::make(0, start, false);

    // Integral part at the starting scale: dividend × 10^(start - natural) / divisor.
    u128 q, r;
    const int up = start - natural;
    if (up == 0) {
      q = dividend / divisor;
      r = dividend - q * divisor;
    } else {
      U192 n = U192::mul(dividend, kPow10[up]);
      if (n.fits128()) {
        const u128 n128 = n.low128();
        q = n128 / divisor;
        r = n128 - q * divisor;
      } else {
        r = n.divmod96(divisor);
        if (!n.fits128()) return overflow();
        q = n.low128();
      }
    }
    if (q > kMax) return overflow();

    int scale = start;
    const bool round_up = add_places(q, r, scale, divisor);
    if (round_up) {
      if (q == kMax) {
        // 2^96 does not fit: one place less. 2^96 ends in 6, so that rounds up too.
        if (scale == 0) return overflow();
        q = (kMax + 1) / 10 + 1;
        --scale;
      } else {
        ++q;
      }
    }
    // The added places may end in zeros (a carry, or a quotient that terminated within a
    // batch of places); drop them, but never below the starting scale.
    while (scale > start && (q & 1) == 0 && q % 10 == 0) {
      q /= 10;
      --scale;
    }
    return Decimal::make(q, scale, negative);
  }
};

// ---- DecimalError ----

DecimalError DecimalError::invalid_text(std::string_view text) {
  constexpr std::size_t kLimit = 64;
  DecimalError e(Kind::invalid_text);
  std::string_view shown = text;
  bool cut = false;
  if (shown.size() > kLimit) {
    std::size_t end = kLimit;
    // Do not split a UTF-8 sequence: back up over continuation bytes.
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;
    shown = shown.substr(0, end);
    cut = true;
  }
  e.text_.reserve(shown.size() + 3);
  for (char c : shown) {
    const auto u = static_cast<unsigned char>(c);
    e.text_.push_back(u < 0x20 || u == 0x7F ? '?' : c);
  }
  if (cut) e.text_ += "...";
  return e;
}

std::string DecimalError::message() const {
  switch (kind_) {
    case Kind::invalid_text:
      return "\"" + text_ + "\" is not a decimal number";
    case Kind::overflow:
      return "the number is too large";
    case Kind::division_by_zero:
      return "division by zero";
    case Kind::scale_out_of_range:
      return "the number of decimal places must be between 0 and 28";
  }
  return "decimal error";
}

// ---- Decimal ----

std::expected<Decimal, DecimalError> Decimal::parse(std::string_view text) {
  const std::optional<WrittenNumber> written = scan(text);
  if (!written) return std::unexpected(DecimalError::invalid_text(text));
  return DecimalOps::from_written(*written);
}

std::expected<Decimal, DecimalError> Decimal::from_parts(Mantissa mantissa, int scale,
                                                         bool negative) {
  if (scale < 0 || scale > kMaxScale) {
    return std::unexpected(DecimalError(DecimalError::Kind::scale_out_of_range));
  }
  if (mantissa > kMaxMantissa) return DecimalOps::overflow();
  return make(mantissa, scale, negative);
}

Decimal Decimal::from_int(std::int64_t value) {
  const u64 magnitude = value < 0 ? u64{0} - static_cast<u64>(value) : static_cast<u64>(value);
  return make(magnitude, 0, value < 0);
}

Decimal Decimal::from_cents(std::int64_t cents) {
  Decimal d = from_int(cents);
  d.scale_ = 2;
  return d;
}

std::string Decimal::to_string() const {
  std::string digits = u128_to_chars(mantissa());
  std::string out;
  if (negative_) out.push_back('-');
  if (scale_ == 0) return out + digits;
  if (digits.size() <= scale_) digits.insert(0, scale_ + 1 - digits.size(), '0');
  const std::size_t point = digits.size() - scale_;
  out.append(digits, 0, point);
  out.push_back('.');
  out.append(digits, point, std::string::npos);
  return out;
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
  if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;
  const int sign = a.negative_ ? -1 : 1;
  u128 ma = a.mantissa(), mb = b.mantissa();
  // Align to the larger scale. A mantissa that no longer fits 128 bits once scaled up is
  // larger than the other, which is below 2^96.
  if (a.scale_ < b.scale_ && __builtin_mul_overflow(ma, kPow10[b.scale_ - a.scale_], &ma)) {
    return sign;
  }
  if (b.scale_ < a.scale_ && __builtin_mul_overflow(mb, kPow10[a.scale_ - b.scale_], &mb)) {
    return -sign;
  }
  if (ma == mb) return 0;
  return ma < mb ? -sign : sign;
}

std::expected<Decimal, DecimalError> Decimal::add(const Decimal& other) const {
  return DecimalOps::add(*this, other, other.negative_);
}

std::expected<Decimal, DecimalError> Decimal::sub(const Decimal& other) const {
  return DecimalOps::add(*this, other, !other.negative_ && !other.is_zero());
}

std::expected<Decimal, DecimalError> Decimal::mul(const Decimal& other) const {
  return DecimalOps::mul(*this, other);
}

std::expected<Decimal, DecimalError> Decimal::div(const Decimal& other) const {
  return DecimalOps::div(*this, other);
}

Decimal Decimal::round(int places) const {
  places = std::max(places, 0);
  if (scale_ <= places) return *this;
  const u128 p = kPow10[scale_ - places];
  const u128 m = mantissa();
  const u128 q = m / p;
  return make(round_half_even(q, m - q * p, p), places, negative_);
}

Decimal Decimal::truncate(int places) const {
  places = std::max(places, 0);
  if (scale_ <= places) return *this;
  return make(mantissa() / kPow10[scale_ - places], places, negative_);
}

std::expected<Decimal, DecimalError> Decimal::rescale(int places) const {
  if (places < 0 || places > kMaxScale) {
    return std::unexpected(DecimalError(DecimalError::Kind::scale_out_of_range));
  }
  if (places <= scale_) return round(places);
  const u128 m = mantissa() * kPow10[places - scale_];  // below 2^96 × 10^28 < 2^128
  if (m > kMax) return DecimalOps::overflow();
  return make(m, places, negative_);
}

std::expected<std::int64_t, DecimalError> Decimal::to_cents() const {
  const Decimal r = round(2);
  const u128 cents = r.mantissa() * kPow10[2 - r.scale_];
  constexpr u128 kLimit = u128{1} << 63;
  if (cents > kLimit || (cents == kLimit && !r.negative_)) {
    return std::unexpected(DecimalError(DecimalError::Kind::overflow));
  }
  const u64 c = static_cast<u64>(cents);
  return r.negative_ ? static_cast<std::int64_t>(u64{0} - c) : static_cast<std::int64_t>(c);
}

std::ostream& operator<<(std::ostream& out, const Decimal& value) {
  return out << value.to_string();
}

}  // namespace tallyhand::base
