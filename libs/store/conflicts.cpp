#include "store/conflicts.hpp"

#include <sqlite3.h>

namespace tallyhand::store {

std::expected<std::vector<ConflictRow>, StoreError> list_conflicts(WorkspaceDb& db) {
  auto statement = db.cached(
      "SELECT tbl, row_id, grp, kind, loser_value FROM ws_conflict ORDER BY tbl, row_id, grp, loser_op");
  if (!statement) return std::unexpected(statement.error());
  std::vector<ConflictRow> conflicts;
  sqlite3_stmt* handle = (*statement)->handle();
  for (;;) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    for (int column = 0; column < 4; ++column) {
      if (sqlite3_column_type(handle, column) != SQLITE_TEXT) {
        return std::unexpected(StoreError::database("a conflict column is not text", SQLITE_MISMATCH));
      }
    }
    ConflictRow conflict{std::string((*statement)->column_text(0)), std::string((*statement)->column_text(1)),
                         std::string((*statement)->column_text(2)), std::string((*statement)->column_text(3)),
                         std::nullopt};
    const int value_type = sqlite3_column_type(handle, 4);
    if (value_type == SQLITE_TEXT) {
      conflict.loser_value = std::string((*statement)->column_text(4));
    } else if (value_type != SQLITE_NULL) {
      return std::unexpected(StoreError::database("a conflict's losing value is not text", SQLITE_MISMATCH));
    }
    conflicts.push_back(std::move(conflict));
  }
  return conflicts;
}

}  // namespace tallyhand::store
