// The small lookups a correction's statement computation makes besides the statement figures:
// sums over the stored adjustments its corrections took in, a pot's closing and a deal of the
// run inputs, the display names of pots and reports, a stored ledger entry and whether its
// description dates it within the corrected period, and the removal of correction-race items
// from a list of check items.
//
// Only `load_pot` and `load_report` read the store; everything else is pure and fails on
// nothing but the sums. Sums are exact; a sum that would leave the decimal's range (beyond
// about 7.9e28) is the decimal's overflow, never a figure that looks right.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/stored_runs.hpp"
#include "statement/figure_changes.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "store/read.hpp"
#include "terms/closings.hpp"
#include "terms/ledger.hpp"
#include "terms/record_error.hpp"
#include "terms/terms.hpp"

namespace tallyhand::statement_run {

// The corrections a sum runs over, in order, as `periods::records_matching_key` gives those of
// one run; `correction_refs` makes the same of a whole list.
using CorrectionRefs = std::span<const periods::IssuedCorrection* const>;

// References to every correction of the list, in order.
std::vector<const periods::IssuedCorrection*> correction_refs(std::span<const periods::IssuedCorrection> corrections);

// The sum of "earned" over the stored adjustments of the corrections whose target is the
// account `account` (exact bytes; a pot of the same id never counts). Zero when none.
std::expected<base::Decimal, base::DecimalError> adjustment_earned_sum(CorrectionRefs corrections,
                                                                    std::string_view account);

// The sum of "deficit" over the stored adjustments whose target is the pot `pot`. Zero when none.
std::expected<base::Decimal, base::DecimalError> adjustment_deficit_sum(CorrectionRefs corrections,
                                                                     std::string_view pot);

// The first closing of the list whose pot is `pot`; null when none is.
const terms::PotClosing* find_pot_closing(std::span<const terms::PotClosing> closings, std::string_view pot);

// The first deal of the list whose id is `deal`; null when none is.
const terms::Deal* find_deal(std::span<const terms::Deal> deals, std::string_view deal);

// The pot's display name: the "name" of the "pot" row's "identity" group when it is a JSON
// string (even ""), else the pot id. Fails only with the store's failure.
std::expected<std::string, store::StoreError> load_pot(store::WorkspaceDb& db, std::string_view pot);

// The report's display name: the "name" of the "report" row's "import" group when it is a JSON
// string (even ""), else the report id. Fails only with the store's failure.
std::expected<std::string, store::StoreError> load_report(store::WorkspaceDb& db, std::string_view report);

// The ledger entry of a stored "entry" value, read with `terms::read_ledger_entry`; the stored
// value is left as it is.
std::expected<terms::LedgerEntry, terms::RecordError> read_stored_ledger_entry(const nlohmann::json& entry);

// True when one of the events is of the kind exactly "described" and its value an object whose
// JSON string "dated" lies, comparing bytes, between the period's first and last months written
// "YYYY-MM", both included. So "2024-03" is within 2024-01 to 2024-03, while the day
// "2024-03-15" compares above "2024-03" and is not.
bool described_within(std::span<const store::Event> events, const base::Period& period);

// Removes, keeping the order of the others, every item that is an object whose "code" is the
// string "correction_race" or "correction_conflict". The caller then adds its own single
// "correction_race" item.
void drop_correction_problems(std::vector<nlohmann::json>& problems);

// Appends the change to the list.
void push_pot_change(std::vector<statement::PotChange>& changes, statement::PotChange change);

}  // namespace tallyhand::statement_run
