#include "base/decimal_sum.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::base {
namespace {

Decimal dec(std::string_view text) { return *Decimal::parse(text); }

std::string sum_of(const std::vector<std::string_view>& values) {
  DecimalSum sum;
  for (std::string_view value : values) sum.add(dec(value));
  const auto total = sum.value();
  return total ? total->to_string() + (sum.rounded() ? " rounded" : "") : "overflow";
}

TEST(DecimalSum, IsExactWhileItFitsAndRoundsOnceWhenItDoesNot) {
  const struct {
    std::vector<std::string_view> values;
    std::string_view sum;
  } cases[] = {
      {{}, "0"},
      {{"1.50", "-1.5"}, "0.00"},
      {{"-1", "0.25"}, "-0.75"},
      {{"79228162514264337593543950335"}, "79228162514264337593543950335"},
      {{"79228162514264337593543950335", "1"}, "overflow"},
      {{"79228162514264337593543950335", "1", "-1"}, "79228162514264337593543950335"},
      {{"-79228162514264337593543950335", "-1"}, "overflow"},
      {{"7.9228162514264337593543950335", "0.0000000000000000000000000001"}, "7.922816251426433759354395034 rounded"},
      {{"7.9228162514264337593543950335", "0.0000000000000000000000000010"}, "7.922816251426433759354395034 rounded"},
      {{"10000000000000000000000000000", "0.5"}, "10000000000000000000000000000 rounded"},
      {{"10000000000000000000000000001", "0.5"}, "10000000000000000000000000002 rounded"},
      {{"10000000000000000000000000000", "0.5", "0.0000000000000000000000000001"},
       "10000000000000000000000000001 rounded"},
      {{"10000000000000000000000000000", "0.1", "-0.1"}, "10000000000000000000000000000"},
      {{"-10000000000000000000000000000", "-0.6"}, "-10000000000000000000000000001 rounded"},
      {{"0.0000000000000000000000000001", "-0.0000000000000000000000000001"}, "0.0000000000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(sum_of(c.values), c.sum);
}

// Sums that fit one decimal exactly agree with Decimal::add, whatever their order and signs.
TEST(DecimalSum, AgreesWithDecimalAddWhereThatIsExact) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 2000; ++round) {
    DecimalSum sum;
    Decimal exact;
    bool fits = true;
    for (int i = 0; i < 8; ++i) {
      const auto value = Decimal::from_parts(random() % 1'000'000'000'000ULL, static_cast<int>(random() % 29),
                                             random() % 2 == 0);
      ASSERT_TRUE(value);
      sum.add(*value);
      const auto next = exact.add(*value);
      fits = fits && next && next->scale() == std::max(exact.scale(), value->scale());
      if (next) exact = *next;
    }
    if (!fits) continue;
    ASSERT_TRUE(sum.value());
    EXPECT_EQ(sum.value()->to_string(), exact.to_string());
    EXPECT_FALSE(sum.rounded());
  }
}

}  // namespace
}  // namespace tallyhand::base
