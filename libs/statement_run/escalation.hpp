// Escalation counters of a corrected statement, and the later statement in which a correction
// makes an escalation step be crossed differently.
//
// A deal's escalation switches it to another rate once a counter (net revenue or units) passes
// a threshold. The royalty engine writes, for every escalation of an account, the counter at the
// close of the statement; closings carry the counters into the next period, and a correction's
// stored adjustments can carry a change of counter into a later statement. When an issued
// statement is corrected, the statement computation compares each recomputed counter with the
// one the issued statement stated (plus what earlier corrections booked) and records the
// counters that changed (`CountChange`); `escalation_progress` then walks the account's later
// issued statements in period order and answers the period of the first one in which a step is
// crossed differently. That period is shown as the account's "stepCrossed".
//
// All figures are exact decimals compared as numbers; an absent or unreadable figure is zero.
// Sums that would leave the decimal's range keep the last value that fitted.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "royalty/outcome.hpp"
#include "statement_run/correction_lookups.hpp"
#include "store/blob.hpp"
#include "terms/closings.hpp"
#include "terms/terms.hpp"

namespace tallyhand::statement_run {

// A counter that the correction changes.
struct CountChange {
  std::string deal;
  base::Decimal before;
  base::Decimal after;
  terms::StepCounter counter = terms::StepCounter::units;
};

// The counters as the issued statements stated them, by deal id; inserting a deal that is there
// replaces its value.
using BaseCounters = std::map<std::string, base::Decimal, std::less<>>;

// The first element of the "escalations" array that is an object whose "deal" is the JSON string
// `deal` (exact bytes); null when none is (or when `escalations` is not an array).
const nlohmann::json* find_escalation_entry(const nlohmann::json& escalations, std::string_view deal);

// `figure_or_zero` of the entry's "value".
base::Decimal escalation_entry_value(const nlohmann::json& entry);

// The value of the first counter of the deal inside a closing of the account, taking the
// closings and their counters in order; a closing of the account without that deal does not
// stop the search. Zero when none.
base::Decimal closing_counter(std::span<const terms::Closing> closings, std::string_view account, std::string_view deal);

// The sum of the values of the deal's counters over the stored adjustments of the corrections,
// whatever their target (a deal belongs to one account). Zero when none.
base::Decimal adjustment_counters_sum(CorrectionRefs corrections, std::string_view deal);

// Inserts or replaces the deal's value.
void record_base_counter(BaseCounters& counters, std::string_view deal, const base::Decimal& value);

// Appends the change to the account's list.
void push_count_change(std::vector<CountChange>& changes, CountChange change);

// One counter per change, in order, valued after − before.
std::vector<terms::DealCounter> counter_deltas(std::span<const CountChange> changes);

// The counters of one recomputed account that the correction changes, one per escalation record
// of the engine (in its order) whose value differs as a number from before = base + booked:
//   base    the "value" of the record's deal in the issued account object's "escalations"
//           (`find_escalation_entry`), or, when there is no issued statement (`issued` null),
//           no such array or no such entry, `closing_counter` of the prior closings;
//   booked  `adjustment_counters_sum` over the corrections recorded for the corrected run.
// Each base is recorded in `base` (`record_base_counter`) for `escalation_progress`.
std::vector<CountChange> count_changes(const nlohmann::json* issued, std::span<const royalty::EscalationProgress> records,
                                       std::span<const terms::Closing> prior_closings, std::string_view account,
                                       CorrectionRefs corrections, BaseCounters& base);

// The issued statements `escalation_progress` walks: those of the account (exact bytes) that
// are not imported, that no statement replaces, that have a period and whose first month lies
// strictly after the corrected period's last month; by first month, statements that begin in the
// same month in statement id order. The pointers point into `issued`.
std::vector<const periods::IssuedStatement*> later_statements(const periods::IssuedStatements& issued,
                                                              std::string_view account,
                                                              const base::Period& corrected);

// The period of the first later statement in which a step is crossed differently once the
// deltas are applied, or nothing. For each later statement S in order, with B the base counters
// as carried from statement to statement:
//   W = B plus the counters of the stored adjustments S took in (found by id in the history's
//       corrections, the first with that id; ids that match nothing are passed over);
//   for each escalation entry of S's snapshot with a text "deal" d: V its "value" (the counter at
//   S's close), T its "threshold", C = W[d] (the counter at S's opening), D the sum of the deltas
//   of d. S crosses differently when V > C, D ≠ 0 and either D < 0, C + D < T and V > T, or
//   D > 0, C < T and V + D > T. Then B[d] = V.
// A statement without a snapshot crosses nothing. `base` is not changed. Fails with the failure
// of loading a later statement's snapshot (`load_statement_snapshot`). Reads only.
std::expected<std::optional<base::Period>, periods::PeriodsError> escalation_progress(
    const store::BlobStore& blobs, const periods::StatementHistory& history, const periods::IssuedStatements& issued,
    std::string_view account, const base::Period& corrected, const BaseCounters& base,
    std::span<const terms::DealCounter> deltas);

}  // namespace tallyhand::statement_run
