// The statements overview: what the label looks at before it issues the current period, and the
// summary of what was issued once it has been.
//
// Before issuing, the answer holds the readiness checklist ("gate"), the reports with sales in
// the period, one row of draft figures per account from a dry run of the engine and the period's
// totals. Once the period's run row is frozen, the run summary: the issued statements read back
// from their snapshots, with the checks that the present state of the workspace allows. Nothing
// is written. Money is in integer cents, every sum made exactly and rounded once.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "statement_run/statement_history.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"

namespace tallyhand::statement_run {

// The overview of the current period in `currency` (already resolved to the label's); null
// when there is no current period. Fails with the first failure of a loader or reader.
std::expected<nlohmann::json, periods::PeriodsError> statements_overview(store::WorkspaceDb& db,
                                                                         const store::BlobStore& blobs,
                                                                         std::string_view currency);

// The summary of the issued period `period`, with the overview's report rows and history.
std::expected<nlohmann::json, periods::PeriodsError> run_summary_view(store::WorkspaceDb& db,
                                                                      const store::BlobStore& blobs,
                                                                      const base::Period& period,
                                                                      nlohmann::json report_rows,
                                                                      const StatementHistory& history);

// Whether a period beginning in `first` leaves the calendar grid of the period length `length`
// (a length other than 1, 3, 6 or 12 reads as 6).
bool is_transitional(std::uint32_t length, base::YearMonthParts first);

}  // namespace tallyhand::statement_run
