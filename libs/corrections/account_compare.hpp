// The account, pot and line side of the comparison of a recomputed run with the issued one:
// which accounts' statements moved and by how much, which pots' deficits moved, and how many
// report lines changed hands. Each only reads.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/month.hpp"
#include "corrections/computed_statement.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "royalty/outcome.hpp"
#include "store/blob.hpp"
#include "store/db.hpp"
#include "terms/closings.hpp"

namespace tallyhand::corrections {

// What the account comparison reads besides the workspace.
struct AccountsBasis {
  const royalty::RoyaltyOutcome& outcome;
  const periods::StatementHistory& history;
  const periods::IssuedStatements& issued;
  std::string_view run;
  base::Period period;
  std::span<const terms::Closing> prior_closings;  // the closings the period opened with
  bool next_statement = false;
  // Reissue: the accounts whose statement is issued again even when its figures did not move
  // (a statement built on a replaced version, which a new version mends).
  std::set<std::string> forced = {};
};

struct AccountsComparison {
  std::vector<AccountCorrection> accounts;  // in the outcome's order
  std::uint64_t unchanged = 0;
};

// The run's statement of every account: of the run's statements that no statement replaces,
// the one of the highest version, then the greatest id.
std::map<std::string, const periods::IssuedStatement*> statements_by_account(const periods::IssuedStatements& issued,
                                                                             std::string_view run);

// For each account statement of the outcome, in order, the figures before (the issued
// statement's snapshot; zeros without one) and after, and the counters that moved. Reissue: an
// account moved when the statements differ (money or quantities), or, without an issued
// statement, when the recomputed one states anything; it carries "stated", "due now" and
// "over-stated" from the recomputed settlement. Next statement: the adjustment is the change of
// "earned" less what the run's earlier corrections already carried for the account; when
// counters moved, the later statement in which a step is crossed differently. An account that
// did not move and has no counter change counts in `unchanged`. Fails with the failures of
// reading snapshots and names.
std::expected<AccountsComparison, periods::PeriodsError> compare_accounts(store::WorkspaceDb& db,
                                                                          const store::BlobStore& blobs,
                                                                          const AccountsBasis& basis);

// The pots whose deficit moved, in the outcome's order: before = the run's closing of the pot
// (`run_closings`; without one, the recomputed opening deficit less what it adjusted) plus the
// pot adjustments of the run's earlier corrections; after = the recomputed closing deficit.
// Fails with the store's failure of reading a pot's name.
std::expected<std::vector<statement::PotChange>, periods::PeriodsError> compare_pots(
    store::WorkspaceDb& db, const royalty::RoyaltyOutcome& outcome, std::span<const terms::PotClosing> run_closings,
    statement_run::CorrectionRefs earlier);

// One report line as (report id, row number).
using LineRef = std::pair<std::string, std::uint32_t>;

// The lines whose owners differ between the issue and the recomputation, counting only lines of
// `counted_reports`. A line's owners are the accounts whose provenance names it, and "left out"
// when the run left it out: issued side from the snapshots of the run's statements (`issued`,
// their "provenance" [{"report", "rows": [[first, last], ...]}]) and `left_out`; recomputed
// side from the outcome. Fails with the failure of reading a snapshot.
std::expected<std::uint64_t, periods::PeriodsError> count_changed_lines(
    const store::BlobStore& blobs, std::span<const periods::IssuedStatement* const> issued,
    std::span<const LineRef> left_out, const royalty::RoyaltyOutcome& outcome,
    const std::set<std::string>& counted_reports);

}  // namespace tallyhand::corrections
