// The statements overview: what the label looks at before it issues the current period, and the
// summary of what was issued once it has been.
//
// Before issuing, the answer holds the readiness checklist ("gate"), the reports with sales in
// the period, one row of draft figures per account from a dry run of the engine and the period's
// totals. Once the period's run row is frozen, the run summary: the issued statements read back
// from their snapshots, with the checks that the present state of the workspace allows. Nothing
// is written. Money is in integer cents, every sum made exactly and rounded once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/month.hpp"
#include "lines/lines_error.hpp"
#include "periods/error.hpp"
#include "royalty/outcome.hpp"
#include "statement_run/statement_history.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::statement_run {

// How a recomputation of an issued run from the workspace as it stands differs from what the
// run issued: the accounts and the pots whose figures would move.
struct IssuedDifference {
  std::uint64_t accounts = 0;
  std::uint64_t pots = 0;
};

// Recomputes the issued run `run` (the corrections library's statement computation, which sits
// above this one). Nothing when the recomputation is refused or the engine gives no outcome.
using RecomputeIssued =
    std::function<std::expected<std::optional<IssuedDifference>, periods::PeriodsError>(std::string_view run)>;

// The outcome of the issued run `run` recomputed from the workspace as it stands (the
// corrections library's statement computation); nothing when the recomputation is refused or
// the engine gives no outcome.
using RecomputeOutcome =
    std::function<std::expected<std::optional<royalty::RoyaltyOutcome>, periods::PeriodsError>(std::string_view run)>;

// The overview of the current period in `currency` (already resolved to the label's); null
// when there is no current period. The draft's checklist, in this order: "reports" (or
// "no_report") and "missing_report" per distributor of the previous issued period with no
// report now, "contracts", the engine's problems or "no_deal" and "album_split", the line
// groups' "left_out", "overridden" and "later_unmatched", "closed_lines" (lines of issued
// periods no statement counts), "lines_before_first_period" (lines dated before the first
// period: "count", "totals"; on no statement, and no correction can take them), "adjustments",
// "later_lines". Fails with the first failure of a loader or reader, or `total_out_of_range`
// when a line group's total leaves the range of cents.
struct PeriodComputation;

// The period's computation that a draft overview made on its way (statement_run/period_cache.hpp),
// handed over as it ends.
using PeriodSink = std::function<void(const base::Period&, PeriodComputation&&)>;

std::expected<nlohmann::json, lines::LinesError> statements_overview(store::WorkspaceDb& db,
                                                                     const store::BlobStore& blobs,
                                                                     std::string_view currency,
                                                                     const RecomputeIssued& recompute,
                                                                     const PeriodSink& computed_period = {});

// The summary of the issued period `period`, with the overview's report rows and history; its
// "issued_differs" item comes from `recompute`, whose failure ends the summary. Beside "totals"
// (the live statements' figures), "payable" says what the period's statements made payable in
// all, issue by issue (`run_payable_json`): after a correction issued new versions, the live
// statements' "due" is only what each adds to the one it replaces. "sent" counts the run's
// statements that were sent (a "sent" event on the statement). A report row whose "late" is
// true arrived after the period was issued: the "reports" item counts only the others, and
// `late_lines` (the "closed_lines" item of those reports' lines in the period, naming the run)
// ends the gate.
std::expected<nlohmann::json, periods::PeriodsError> run_summary_view(store::WorkspaceDb& db,
                                                                      const store::BlobStore& blobs,
                                                                      const base::Period& period,
                                                                      nlohmann::json report_rows,
                                                                      const StatementHistory& history,
                                                                      const RecomputeIssued& recompute,
                                                                      std::optional<nlohmann::json> late_lines = {});

// Whether a period beginning in `first` leaves the calendar grid of the period length `length`
// (a length other than 1, 3, 6 or 12 reads as 6).
bool is_transitional(std::uint32_t length, base::YearMonthParts first);

}  // namespace tallyhand::statement_run
