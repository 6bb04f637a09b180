// The figures an issued statement stated, read back from the account object of its snapshot
// (the member "statement" that the royalty engine writes for one account).
//
//   {"earned": "120.00000000", "recouped": "20.00000000", "unrecouped_close": "0.00000000",
//    "due": "100.00", "carried": "0.00",
//    "settlement": {"stated": "80.00", "due_now": "20.00", "over_stated": "0.00",
//                   "carried": "0.00", "unrecouped_close": "0.00000000"}, ...}
//
// Reading never fails: a figure that is absent, is not a JSON string or does not read as a
// decimal counts as zero (0 at scale 0), so a caller cannot tell an absent figure from a stated
// zero. A figure keeps the scale of its text. Nothing read here outlives the call.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "statement/figure_changes.hpp"

namespace tallyhand::statement_run {

// The three figures that settle an account: what is due now, what is carried, and what is still
// to recoup at the close.
struct SettlementFigures {
  base::Decimal due;
  base::Decimal carried;
  base::Decimal unrecouped_close;
};

// The member `key` of `object` read with `read_decimal_text` when it is a JSON string; zero when
// `object` is not an object, has no such member, holds another JSON type there (the number 12
// is zero, not 12) or a text that is not a decimal.
base::Decimal figure_or_zero(const nlohmann::json& object, std::string_view key);

// From the "settlement" object when the account object has one ("due_now", "carried",
// "unrecouped_close"; a key it lacks reads as zero); otherwise, also for a "settlement" of null
// or of any other type, from the top-level "due", "carried" and "unrecouped_close".
SettlementFigures read_settlement(const nlohmann::json& account);

// "earned" and "recouped" from the top level; "unrecouped_close" as `read_settlement` reads it
// (the settlement's when there is one); "due" and "carried" always from the top level, never
// the settlement's.
statement::StatedFigures stated_figures(const nlohmann::json& account);

}  // namespace tallyhand::statement_run
