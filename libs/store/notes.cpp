/*
 * Reads, writes and deletes single rows of local_note by key, each through a statement obtained
 * from the database's cache. A failure to get or run the statement comes back as a StoreError,
 * while a missing key does not count as one.
 */
#include "store/notes.hpp"

#include <sqlite3.h>

namespace tallyhand::store {

std::expected<std::optional<std::string>, StoreError> get_note(WorkspaceDb& db, std::string_view key) {
  auto statement = db.cached("SELECT value FROM local_note WHERE key = ?1");
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, key);
  auto row = (*statement)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  // The type is checked before the text is fetched, because SQLite would silently convert a number
  // or blob to text. A NULL value is refused here as well.
  if (sqlite3_column_type((*statement)->handle(), 0) != SQLITE_TEXT) {
    return std::unexpected(StoreError::database("a note's value is not text", SQLITE_MISMATCH));
  }
  return std::string((*statement)->column_text(0));
}

std::expected<void, StoreError> set_note(WorkspaceDb& db, std::string_view key, std::string_view value) {
  // One upsert covers both cases, so no prior read is needed; excluded.value is the value the
  // insert tried to store.
  auto statement = db.cached(
      "INSERT INTO local_note (key, value) VALUES (?1, ?2) "
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, key).bind_text(2, value);
  return (*statement)->run();
}

std::expected<void, StoreError> remove_note(WorkspaceDb& db, std::string_view key) {
  auto statement = db.cached("DELETE FROM local_note WHERE key = ?1");
  if (!statement) return std::unexpected(statement.error());
  (*statement)->bind_text(1, key);
  return (*statement)->run();
}

}  // namespace tallyhand::store
