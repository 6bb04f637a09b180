// The range of whole cents within which every amount the program takes, keeps and shows is
// exact: the page reads figures as JavaScript numbers, which hold whole numbers exactly only up
// to 2^53 - 1 (90,071,992,547,409.91 in cents), and the figures of the operations are whole
// cents in 64 bits. An amount, or a sum of amounts, past it is refused where it comes in, so that
// no view ever shows it as another number (or as 0).
#pragma once

#include <cstdint>
#include <optional>

#include "base/decimal.hpp"

namespace tallyhand::base {

inline constexpr std::int64_t kLargestExactCents = (std::int64_t{1} << 53) - 1;

// Whether whole cents lie within ±kLargestExactCents.
constexpr bool exact_cents_range(std::int64_t cents) noexcept {
  return cents >= -kLargestExactCents && cents <= kLargestExactCents;
}

// The value rounded to cents (ties to even) when they lie within ±kLargestExactCents.
inline std::optional<std::int64_t> exact_cents(const Decimal& value) {
  const auto cents = value.to_cents();
  if (!cents || !exact_cents_range(*cents)) return std::nullopt;
  return *cents;
}

}  // namespace tallyhand::base
