// `StoredAdjustment`: one adjustment that an issued correction carries into a later statement,
// an element of the "adjustments" array of an issued "correction" group.
//
//   {"id": "adj1", "target": {"account": "a1"},
//    "of_period": {"from": {"year": 2024, "month": 1}, "to": {"year": 2024, "month": 6}},
//    "of_statement": "S1", "of_number": "2024-007", "earned": "-12.50", "deficit": "0",
//    "counters": [{"deal": "d1", "value": "1500"}]}
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "terms/closings.hpp"
#include "terms/ledger.hpp"
#include "terms/record_error.hpp"

namespace tallyhand::terms {

struct StoredAdjustment {
  std::string id;
  LedgerTarget target;  // the account or pot it applies to
  base::Period of_period;  // the period of the corrected statement
  std::optional<std::string> of_statement;  // the corrected statement's id
  std::optional<std::string> of_number;     // its number (a text, like every statement number)
  base::Decimal earned;
  base::Decimal deficit;
  std::vector<DealCounter> counters;

  friend bool operator==(const StoredAdjustment&, const StoredAdjustment&) = default;
};

// Reads a stored adjustment from its object form (members "id" text, "target" with
// `read_ledger_target`, "of_period" with `read_stored_period`, "of_statement" and "of_number"
// text or null, "earned" and "deficit" decimal texts, "counters" with `read_deal_counter`;
// "id", "target", "of_period", "earned" and "deficit" required, reported in that order when
// missing) or its positional form of seven or eight values in that order, "counters" the one
// that may be left off ("struct StoredAdjustment with 8 elements" when shorter, "fewer
// elements in array" when longer). Other JSON types: "struct StoredAdjustment".
std::expected<StoredAdjustment, RecordError> read_stored_adjustment(const nlohmann::json& value);

// The object form, null for an absent "of_statement" or "of_number".
nlohmann::json stored_adjustment_to_json(const StoredAdjustment& adjustment);

}  // namespace tallyhand::terms
