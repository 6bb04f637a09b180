// The one way the statement code reads a stored figure from its text, and the plain integer
// forms in which figures leave it.
//
// Stored figures are exact decimal texts ("12.50000000", "-3", "1.5E2"). At the operation
// boundary amounts are whole cents and rates or factors whole basis points (ten-thousandths),
// both as signed 64-bit integers, rounded once with ties to the even neighbour; a value that
// does not fit 64 bits is written 0.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/decimal.hpp"

namespace tallyhand::statement_run {

// The text as an exact decimal keeping its written scale ("12.50000000" has 8 places): a plain
// number (an optional sign, digits and at most one point) or, when the text holds an "e" or "E",
// a number in exponent notation ("1.5e2" is 150). An empty text, blanks or anything else is an
// `InvalidText` error; a value beyond the decimal's range an `Overflow` error.
std::expected<base::Decimal, base::DecimalError> read_decimal_text(std::string_view text);

// The value written with its trailing fractional zeros removed, and the point with them when
// nothing is left behind it: 1000.00 is "1000", 0.50 is "0.5", -2.0 is "-2"; every zero is "0",
// without a sign. Never an exponent.
std::string shortest_decimal_text(const base::Decimal& value);

// The value rounded to 2 places (ties to even) as whole cents: 1234.565 gives 123456. 0 when the
// cents do not fit a signed 64-bit integer.
std::int64_t cents_or_zero(const base::Decimal& value);

// The value times 10,000 rounded to a whole number (ties to even): 0.15 gives 1500, 0.00005
// gives 0, 0.00015 gives 2. 0 when the result does not fit a signed 64-bit integer.
std::int64_t basis_points_or_zero(const base::Decimal& value);

}  // namespace tallyhand::statement_run
