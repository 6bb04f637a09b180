// Walking the rows of one table as the statement readers do: every id the store lists (rows not
// marked deleted, in ascending id order), read one by one; an id whose row is gone by the time it
// is read is passed over. A store failure ends the walk as the `Store` periods error.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "periods/error.hpp"
#include "store/db.hpp"
#include "store/read.hpp"

namespace tallyhand::statement_run {

// Calls `visit(id, row)` for every listed row of `table`, frozen or not, in row id order; the
// first failure `visit` returns ends the walk with it.
template <class Visit>
std::expected<void, periods::PeriodsError> for_each_row(store::WorkspaceDb& db, std::string_view table, Visit&& visit) {
  auto ids = store::list_row_ids(db, table);
  if (!ids) return std::unexpected(periods::PeriodsError::from_store(std::move(ids.error())));
  for (const std::string& id : *ids) {
    auto row = store::read_row(db, table, id);
    if (!row) return std::unexpected(periods::PeriodsError::from_store(std::move(row.error())));
    if (!*row) continue;
    if (auto done = visit(id, **row); !done) return done;
  }
  return {};
}

}  // namespace tallyhand::statement_run
