// Costs of the exact decimal's arithmetic on typical money figures and on the worst cases
// (quotients that never terminate, products that must be rounded back to 28 places).
#include <benchmark/benchmark.h>

#include "base/decimal.hpp"

namespace {

using tallyhand::base::Decimal;

// Reads the operands before the timed loops. value() insists on a successful parse, so a mistyped
// figure cannot be measured as if it were a number.
Decimal read(const char* text) { return Decimal::parse(text).value(); }

void BM_DecimalAdd(benchmark::State& state) {
  // The operands have 2 and 5 decimal places, so they must be aligned before adding: 123456000 +
  // 125 = 123456125, or 1234.56125.
  const Decimal a = read("1234.56"), b = read("0.00125");
  for (auto _ : state) {
    auto r = a.add(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalAdd);

void BM_DecimalAddRounded(benchmark::State& state) {
  // Exact sum needs 30 digits: aligned in 192 bits and rounded back.
  const Decimal a = read("79228162514264337593543950"), b = read("0.0000000000000000000000000015");
  for (auto _ : state) {
    auto r = a.add(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalAddRounded);

void BM_DecimalMul(benchmark::State& state) {
  // An exact product that needs no rounding: 123456 x 125 = 15432000 with 2 + 3 = 5 places, which
  // is 154.32.
  const Decimal a = read("1234.56"), b = read("0.125");
  for (auto _ : state) {
    auto r = a.mul(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalMul);

void BM_DecimalMulRounded(benchmark::State& state) {
  // 56 places of exact product rounded to 28.
  const Decimal a = read("3.3333333333333333333333333333");
  const Decimal b = read("1.2345678901234567890123456789");
  for (auto _ : state) {
    auto r = a.mul(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalMulRounded);

void BM_DecimalDivExact(benchmark::State& state) {
  // The quotient ends after two places, 308.64, in contrast to the repeating case below.
  const Decimal a = read("1234.56"), b = read("4");
  for (auto _ : state) {
    auto r = a.div(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalDivExact);

void BM_DecimalDivRepeating(benchmark::State& state) {
  // 1 / 3: 28 places, then a rounding.
  const Decimal a = read("1"), b = read("3");
  for (auto _ : state) {
    auto r = a.div(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalDivRepeating);

void BM_DecimalDivWideDivisor(benchmark::State& state) {
  // The divisor's 28 digits form an integer of 92 bits, too wide for one 64-bit word, whereas the
  // divisors 4 and 3 above fit easily. The quotient is about 3703.68.
  const Decimal a = read("1234.56"), b = read("0.3333333333333333333333333333");
  for (auto _ : state) {
    auto r = a.div(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalDivWideDivisor);

void BM_DecimalRound2(benchmark::State& state) {
  // The part beyond two places, 0.00789012, is more than half a cent, so rounding to nearest gives
  // 1234.57 whatever the rule for ties.
  const Decimal a = read("1234.56789012");
  for (auto _ : state) {
    auto r = a.round(2);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalRound2);

void BM_DecimalParse(benchmark::State& state) {
  for (auto _ : state) {
    // Calls parse directly rather than through read, so unwrapping the result is not timed.
    auto r = Decimal::parse("-1234.5678");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalParse);

void BM_DecimalToString(benchmark::State& state) {
  const Decimal a = read("-1234.5678");
  for (auto _ : state) {
    // The string is built and destroyed on each pass, so both are part of the cost.
    auto r = a.to_string();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalToString);

}  // namespace
