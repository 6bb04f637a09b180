// Canonical JSON: the one text form in which every committed or hashed JSON value is written,
// so that equal values always give equal bytes.
//
// The rules:
// - no whitespace at all;
// - object members in ascending byte order of their keys;
// - strings in UTF-8, with only these escapes: \" and \\; \b \f \n \r \t for those five
//   control characters; \u00XX (lower-case hex) for every other character below U+0020. All
//   other characters, "/" and non-ASCII ones included, are written as they are;
// - integers (signed or unsigned 64-bit) in plain decimal;
// - floating-point numbers in the shortest decimal form that reads back to the same double,
//   always with a decimal point or an exponent: 1.0, 0.1, 1e21, 1.5e-7, -0.0. Magnitudes from
//   1e-5 up to below 1e16 are written in plain notation, others as digits, "e" and the
//   exponent (no "+", no leading zeros): 1e16, 1.25e-6.
//
// Values that JSON cannot express are written as the nearest JSON: NaN and infinities as null,
// byte strings (which only a CBOR reader produces) as arrays of their byte values, and invalid
// UTF-8 inside a string with U+FFFD in place of each byte that is not part of a valid
// sequence. Writing never fails.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tallyhand::base {

// The canonical JSON text of the value.
std::string canonical_json(const nlohmann::json& value);

// Appends the canonical JSON text of the value to `out`.
void append_canonical_json(std::string& out, const nlohmann::json& value);

// Appends one text as a canonical JSON string (quotes and the escapes above), for writers that
// lay out canonical JSON without building a value first.
void append_canonical_string(std::string& out, std::string_view text);

// The canonical text of one double as a JSON number (see the rules above); "null" when it is
// not finite.
std::string canonical_json_number(double value);

}  // namespace tallyhand::base
