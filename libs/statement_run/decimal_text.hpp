// The one way the statement code reads a stored figure from its text.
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

// The plain integer forms of figures at the operation boundary and their shortest text are the
// terms view's (terms/terms_view.hpp): `terms::cents_or_zero`, `terms::basis_points` and
// `terms::trimmed_decimal_text`.

}  // namespace tallyhand::statement_run
