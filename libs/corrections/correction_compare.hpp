// Pieces of the comparison of a recomputed run with the issued one: the deal versions and pins,
// the costs booked after the period that belong to it, and the gate of blockers. Each only reads.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/month.hpp"
#include "periods/deal_versions.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "store/db.hpp"
#include "terms/closings.hpp"
#include "terms/terms.hpp"

namespace tallyhand::corrections {

// The deal side of the comparison: the pins that are stale, in ascending deal id, and one
// contract note per deal whose terms moved since the run was issued.
struct DealComparison {
  std::vector<std::string> stale_pins;
  std::vector<nlohmann::json> notes;
};

// For each latest deal version (`latest`, ascending deal id): a deal used at issue (`used`) in
// the same version gives no note; in another version, a note comparing the terms of the version
// used (an empty comparison when it can no longer be found) with the latest; a deal not used at
// issue gives a note with an empty comparison when the outcome uses it (`outcome_deals`) or it
// is pinned to 0. A note is {"account", "deal", "kind": "contract", "latest", "name", "pinned"
// (or null), "stale", "terms", "used" (or null)}; the note of a deal not used at issue that
// already stood then (`standing`: the versions in force when the run was issued, which earned
// nothing) also has "inForce", the version that stood, so that it is never taken for one added
// since. Fails with the store's failure.
std::expected<DealComparison, periods::PeriodsError> compare_deals(store::WorkspaceDb& db,
                                                                   const periods::VersionMap& used,
                                                                   std::span<const terms::Deal> latest,
                                                                   const terms::Pins& pins,
                                                                   const std::set<std::string>& outcome_deals,
                                                                   const periods::VersionMap& standing = {});

// The ledger entries booked after the period whose "described" event dates them within it
// (entries that do not decode and rows that are gone are passed over). Fails with the store's.
std::expected<std::uint64_t, periods::PeriodsError> count_later_costs(store::WorkspaceDb& db,
                                                                      const base::Period& period);

// The gate: the check items of the problems; when `race` (the issued statements show a race or
// a conflict), every "correction_race" and "correction_conflict" item replaced by one blocker
// {"code": "correction_race", "level": "blocker"} at the end; then one blocker
// {"code": "pin_stale", "deal", "level": "blocker", "name"} per stale pin, the name being that of
// the account of the deal's latest version, or the deal id without a version.
std::expected<std::vector<nlohmann::json>, periods::PeriodsError> correction_gate(
    store::WorkspaceDb& db, std::vector<nlohmann::json> problem_items, bool race,
    std::span<const std::string> stale_pins, std::span<const terms::Deal> latest);

}  // namespace tallyhand::corrections
