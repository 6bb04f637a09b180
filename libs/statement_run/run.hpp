// The statement run: issuing every statement of one accounting period at once, and its preview.
//
// `run_statements` checks that the period may be issued, gathers the period's reports and run
// inputs, has the engine compute every account, lays out one PDF per account, stores each PDF and
// snapshot as a blob and commits one "statement" row per account and one "statement_run" row,
// then freezes them in a second action. `preview_statements` is the same pipeline without the
// checks and without storing anything.
//
// Issuing writes in two actions, the puts ("statements.issue") and then the freezes
// ("statements.freeze"). Every id is derived from the content (the run id from the period, a
// statement id from its account, run and snapshot hash), so when the second action fails the
// rows stay unfrozen, every reader passes them over (only frozen runs and statements are
// issued), and a new run of the same period writes the same rows again and freezes them. When
// the new run computes other statements (a contract was amended in between), its issue action
// also deletes the unfrozen statement rows of the run that it does not write again, and their
// blobs are unpinned unless another row names them. The blobs are recorded, pinned, once the
// action that references them is committed; the files a run wrote are removed again when it
// fails before that, so a failed run leaves no blob that no row names.
//
// The checks that the period is still open (its run row not frozen, no issued run overlapping
// it, the label currency) are made again inside the transaction of each of the two actions: of
// two runs of one period at once, the one that commits second answers already issued.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/month.hpp"
#include "periods/error.hpp"
#include "royalty/outcome.hpp"
#include "royalty/problem.hpp"
#include "statement/statement_document.hpp"
#include "statement/typesetter.hpp"
#include "statement_run/engine_call.hpp"
#include "statement_run/preview_cache.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/read.hpp"

namespace tallyhand::statement_run {

struct IssueRequest {
  std::string currency;  // the run's currency, already compared with the label currency
  base::Period period;
  statement::DocDate issued_on;
  std::uint64_t now = 0;  // the operation's clock, ms since 1970, for the commits
  statement::Language language = statement::Language::french;
  bool example = false;
};

// Who issues: the workspace, its blobs, the device that signs and the acting user.
struct Issuer {
  store::WorkspaceDb& db;
  const store::BlobStore& blobs;
  const store::DeviceIdentity& identity;
  const store::OpAuthor& author;
  statement::Typesetter& typesetter = statement::shared_typesetter();
  // The typesetters that lay the statements out at once. None: the program's pool when
  // `typesetter` is the shared one, else `typesetter` alone.
  statement::TypesetterPool* typesetters = nullptr;
};

// What the run did: the statement row ids written, in the engine's order; or, with nothing
// stored, why the engine could not compute the period.
struct IssueResult {
  std::vector<std::string> issued;
  std::optional<royalty::RoyaltyError> blocked;
};

// Issues the period. Fails with "this period is already issued: corrections are new statements"
// when its run row is frozen (before anything else), with the refusals "period_overlaps_issued",
// "not_the_current_period" and "currency_changed" (in that order), and with every failure of the
// loaders, the layout, the blob store and the commits.
std::expected<IssueResult, periods::PeriodsError> run_statements(const Issuer& issuer, const IssueRequest& request);

// The engine's result over the period's reports and run inputs; stores nothing and makes none of
// the run's checks. A copy of `shared_preview`'s.
std::expected<EngineResult, periods::PeriodsError> preview_statements(store::WorkspaceDb& db,
                                                                      const store::BlobStore& blobs,
                                                                      const base::Period& period,
                                                                      std::string_view currency);

// The same result, shared with the process's preview cache (statement_run/preview_cache.hpp):
// the one kept when the handle's data state, the blob store, the period and the currency are
// those it was computed under, else computed and kept. Computed and not kept while a transaction
// is open on the handle, when the state cannot be read, when it moved during the computation,
// and when the loading failed (the failure is answered). The preview must go on reading nothing
// but the rows and the blobs (no clock, no file of the machine): nothing else moves the state.
std::expected<SharedPreview, periods::PeriodsError> shared_preview(
    store::WorkspaceDb& db, const store::BlobStore& blobs, const base::Period& period, std::string_view currency,
    PreviewCache& cache = PreviewCache::process());

// "run-YYYY-MM-YYYY-MM": run-2024-03-2024-08 for March to August 2024.
std::string run_id(const base::Period& period);

// The statements in ascending byte order of their account ids.
std::vector<const royalty::StatementFigures*> statement_order(std::span<const royalty::StatementFigures> statements);

// "YYYY-MM-NNN": the period's last month and the account's 1-based position in `order`, three
// digits; an account not in the order gets position 1.
std::string statement_number(base::YearMonthParts last_month, std::span<const royalty::StatementFigures* const> order,
                             std::string_view account);

// The first 32 hex digits of BLAKE3("statement/v1\n{account}\n{run}\n{snapshot hash}").
std::string statement_row_id(std::string_view account, std::string_view run, std::string_view snapshot_hash);

// The "name" text of the row's "identity" group; nothing when the group, the key or a text is
// missing.
std::optional<std::string> account_name_of_row(const store::RowView& row);

// The text with each of " * / : < > ? \ | and NUL replaced by "-".
std::string safe_file_name(std::string_view text);

}  // namespace tallyhand::statement_run
