// The reconciliation of the label's own past statements: one past period rebuilt from the
// reports and contracts now in the workspace, the label's figures put beside the rebuilt ones
// artist by artist, and the likely cause of every difference named. It compares and suggests;
// only `record_reconciliation` writes, and only the summary.
//
// The label's statements come typed in, from a statement file (its first table, headed in
// English or French), or both: typed statements first, then the file's rows. A statement names
// its account by the account's name or id, folded (case, the French accents, punctuation);
// of two accounts whose names fold alike, the one with the greater id is reached.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "periods/authored.hpp"
#include "periods/error.hpp"
#include "reports/statement_comparison.hpp"
#include "royalty/problem.hpp"
#include "reports/statement_figures.hpp"
#include "statement/reconciliation_doc.hpp"
#include "store/commit.hpp"

namespace tallyhand::store {
class BlobStore;
class WorkspaceDb;
}  // namespace tallyhand::store

namespace tallyhand::imports {

struct ReconcileRequest {
  base::Period period;
  std::string currency;                      // the label currency
  std::vector<reports::StatedRow> typed;     // in input order, figures as typed
  std::optional<std::vector<std::uint8_t>> file;  // the statement file's bytes, when a path was given
  std::optional<reports::FigureColumns> mapping;  // the caller's columns of the file
  statement::ReconciliationDocOptions document;   // language, date, example flag of the report
};

// What went wrong with a row (or the header) of the statement file.
struct FileProblem {
  enum class Kind : std::uint8_t { no_artist_column, bad_number, no_artist, duplicate_artist, other_period };
  Kind kind = Kind::no_artist_column;
  std::uint32_t row = 0;                             // the table row, the header being row 1
  reports::FigureKind column = reports::FigureKind::gross;  // bad_number only

  friend bool operator==(const FileProblem&, const FileProblem&) = default;
};

std::string_view file_problem_code(FileProblem::Kind kind);

struct Reconciliation {
  reports::ComparisonSummary comparison;
  std::vector<FileProblem> problems;  // the rows' in row order, then "other_period" in row order
  std::optional<reports::FigureColumns> mapping;  // the columns used; none without file or mapping
  std::map<std::string, std::string> deal_accounts;  // deal id -> account, of the run's deals
};

struct Blocked {
  std::vector<std::string> blockers;  // one text per problem that stops the rebuild
  // The problems behind the texts, in the same order; empty when a figure too large to compute
  // stopped the rebuild (the one text then says so).
  std::vector<royalty::RoyaltyProblem> problems;
};
struct Unreadable {};
struct AlreadyIssued {};

using ReconcileOutcome = std::variant<Reconciliation, Blocked, Unreadable, AlreadyIssued>;

// Rebuilds the period and compares. Only reads. The outcome is `AlreadyIssued` when the period's
// own statement run is frozen, `Unreadable` when a file was given that gives no table, `Blocked`
// when the rebuild has problems; failures are the store's and unreadable rows.
std::expected<ReconcileOutcome, periods::PeriodsError> reconcile_statements(store::WorkspaceDb& db,
                                                                            const store::BlobStore& blobs,
                                                                            const ReconcileRequest& request);

// The report of the answers: {"period", "currency", "summary", "artists", "problems",
// "mapping"}, amounts in cents, rates in ten-thousandths, each cause with its sentences in
// French and English.
nlohmann::json reconciliation_json(const Reconciliation& reconciliation);

// Who records, and when.
using ReconciliationWriter = periods::Writer;

// The "reconciliation" row of the period ("run-YYYY-MM-YYYY-MM"), group "result" with the
// counters, the exact total gap and the number of artists: one put in the action
// "reconciliation.record". A refused or failed commit writes nothing.
std::expected<void, periods::PeriodsError> record_reconciliation(const ReconciliationWriter& writer,
                                                                 const base::Period& period,
                                                                 const Reconciliation& reconciliation);

// "run-" followed by the period's first and last month, each "YYYY-MM", joined by "-".
std::string period_row_id(const base::Period& period);

}  // namespace tallyhand::imports
