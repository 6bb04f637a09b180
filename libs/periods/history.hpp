// The statement history: what has already been issued, loaded afresh from the workspace rows
// by every operation that needs it (nothing is cached between calls).
//
//   load_runs_and_corrections   the frozen runs, the issued corrections and the open ones
//   load_issued_statements      the frozen statements, and which statements replace which
//
// The loaders read every live row of their tables through the store's row listing and row
// reader, one read per id, and rebuild the whole structure; they never write. Rows that are
// not frozen are not issued and do not appear, except as open corrections.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "periods/error.hpp"
#include "periods/stored_runs.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "store/read.hpp"

namespace tallyhand::periods {

struct StatementHistory {
  std::map<std::string, StoredRun> runs;  // frozen runs by run id
  // Issued corrections, by run id, then number, then correction id.
  std::vector<IssuedCorrection> corrections;
  // Open corrections, by correction id.
  std::vector<OpenCorrection> open_corrections;
};

struct IssuedStatements {
  std::map<std::string, IssuedStatement> statements;  // frozen statements by id
  // For every id that some statement names in "replaces", the ids of those statements in
  // ascending byte order. The replaced id need not be a key of `statements`.
  std::map<std::string, std::vector<std::string>> replaced_by;
};

// Loads the history. Fails with the store's error (as `Store`), or with the unreadable-row
// error of:
// - a frozen "statement_run" row whose "run" group is missing or has no readable "period";
// - a frozen "correction" row with a readable period whose "route" is not exactly "reissue" or
//   "next_statement", or whose "adjustments" is present but not an array of readable stored
//   adjustments.
// Correction rows without a "correction" group or without a readable "period" are left out.
// One failing row fails the whole load: no partial history is returned.
std::expected<StatementHistory, PeriodsError> load_runs_and_corrections(store::WorkspaceDb& db);

// Loads the issued statements. A statement without an issue day of its own takes the
// "issued_on" of its run when that run row is frozen and carries one. Rows that are not frozen
// or have no "statement" group are left out; no row is refused for its content, so the only
// failure is the store's.
std::expected<IssuedStatements, store::StoreError> load_issued_statements(store::WorkspaceDb& db);

// True when some issued statement names `id` in "replaces".
bool is_replaced(const IssuedStatements& issued, std::string_view id);

// Whether `id` stands for a past statement brought in by the history import: yes, without any
// read, for an id that begins with "imported"; otherwise yes exactly when the "statement" row
// of that id is frozen and its group's "imported" is the JSON value true.
std::expected<bool, store::StoreError> is_imported_statement(store::WorkspaceDb& db, std::string_view id);

// The same test on a row already read, frozen or not: nothing when the row has no "statement"
// group; otherwise whether the group's "imported" is the JSON value true.
std::optional<bool> statement_row_imported(store::RowView row);

// The issued corrections of the run `run_id` (compared byte for byte), in the list's order.
// The pointers point into `corrections`.
std::vector<const IssuedCorrection*> records_matching_key(const std::vector<IssuedCorrection>& corrections,
                                                          std::string_view run_id);

}  // namespace tallyhand::periods
