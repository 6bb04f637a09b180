// The compact view of a deal's terms that the page shows: every rate and factor a whole number
// of basis points, every amount a whole number of cents, in no language.
//
//   royalty:       {"rate": 1500 or null, "rates": [...], "step": {...} or null,
//                   "reductions": [...], "minimum": 0, "share": null, "pot": null}
//   profit split:  {"rate": 5000, "rates": [], "step": null, "reductions": [], "minimum": 0,
//                   "share": 5000, "pot": "pot-1"}
//
// Pure: reads only the deal handed to it and cannot fail.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "terms/terms.hpp"

namespace tallyhand::terms {

// The decimal times 10,000, rounded to a whole number with ties to the even neighbour (0.15
// gives 1500, 0.00015 gives 2); 0 when the result does not fit a signed 64-bit integer.
std::int64_t basis_points(const base::Decimal& value);

// The decimal rounded to 2 places with ties to the even digit, times 100 (-12.345 gives -1234);
// 0 when the result does not fit a signed 64-bit integer.
std::int64_t cents_or_zero(const base::Decimal& value);

// Plain decimal text without trailing zeros after the point, nor the point when nothing is left
// after it: 1000.00 gives "1000", 0.50 gives "0.5", -2.0 gives "-2"; every zero is "0", without a
// sign. Never an exponent.
std::string trimmed_decimal_text(const base::Decimal& value);

// The terms view of the deal (keys in byte order):
//   "rate"        royalty: the first catch-all rule's rate, null without one; profit split:
//                 the share
//   "rates"       the other rules in order (`rate_rules_to_json`); [] for a profit split
//   "step"        the first escalation {"counter", "threshold" (cents for net revenue, else
//                 `trimmed_decimal_text`), "channels", "rate"}, or null
//   "reductions"  one object per abattement {"label", "multiplier", "channels", "territories",
//                 "from", "to", "tracks"}; "from" is null without a window or from 0001-01, "to"
//                 null without a window or to 9999-12, months written "YYYY-MM"
//   "minimum"     min_payout in cents
//   "share", "pot"  the profit split's share and pot; null for a royalty deal
nlohmann::json terms_to_json(const Deal& deal);

}  // namespace tallyhand::terms
