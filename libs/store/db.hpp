// The workspace database: one SQLCipher file, encrypted page by page under a 32-byte raw key,
// opened (or created), keyed, checked, configured and migrated to the current schema.
//
// Every handle on the file goes through the same preparation:
// 1. keying with the raw key (no passphrase derivation); the keying statement's text is
//    overwritten before its memory is released;
// 2. the key check: the first read of the file fails under a wrong key (wrong_key);
// 3. the connection settings: WAL journal, synchronous FULL, foreign keys on, secure delete,
//    temporary storage in memory, and a busy timeout of 15 s when another handle holds a lock;
// 4. the version check: a file written by a newer schema is refused before anything is written
//    to its tables (newer_schema);
// 5. the migrations from the file's version to kSchemaVersion, each in its own transaction, so
//    that a failed migration leaves the file at the version of the last one that committed and
//    the next open carries on from there.
//
// A WorkspaceDb holds one connection opened without SQLite's own mutex: it serves one thread at
// a time. Handles on the same file meet only through the database's locks. Dropping the handle
// closes the connection.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/error.hpp"
#include "store/statement.hpp"

struct sqlite3;

namespace tallyhand::store {

// The database key: exactly 32 bytes.
using DatabaseKey = std::span<const std::uint8_t, 32>;

// What a handle can tell of the rows it reads, cheaply: two states read on the same handle are
// equal only if no row of its database changed in between, through this handle or any other
// connection to the file (another handle, another process). Equal states mean unchanged rows;
// unequal ones do not mean changed rows (a write that stored the same values, a rolled-back
// transaction, a write into an attached database all count as changes).
struct DataState {
  // Unique to the handle for the life of the process (a closed handle's connection pointer may
  // be reused by the next one; this never is).
  std::uint64_t handle = 0;
  // The rows this connection inserted, updated or deleted (sqlite3_total_changes64), triggers
  // and foreign key actions included.
  std::int64_t changes = 0;
  // "PRAGMA data_version": moves with every commit of another connection to the file.
  std::int64_t data_version = 0;
  // "PRAGMA schema_version": moves with every change of the schema, this connection's own too.
  std::int64_t schema_version = 0;

  friend bool operator==(const DataState&, const DataState&) = default;
};

class WorkspaceDb {
 public:
  WorkspaceDb(WorkspaceDb&&) noexcept;
  WorkspaceDb& operator=(WorkspaceDb&&) noexcept;
  ~WorkspaceDb();

  // The path the caller passed when opening.
  const std::filesystem::path& path() const noexcept;
  // The SQLCipher connection, for the store's own statements.
  sqlite3* connection() const noexcept;

  // Runs a batch of statements (no parameters, rows ignored).
  std::expected<void, StoreError> execute(std::string_view sql);
  // Compiles a statement for one use.
  std::expected<Statement, StoreError> prepare(std::string_view sql);
  // A statement from the connection's cache (store/statement.hpp); for queries run once per
  // record. The lease must end before the handle is dropped.
  std::expected<CachedStatement, StoreError> cached(std::string_view sql);
  // Runs a cached statement once, after `bind(Statement&)` has bound its parameters; for
  // inserts and updates whose rows are not read.
  template <typename Bind>
  std::expected<void, StoreError> run_cached(std::string_view sql, Bind&& bind) {
    auto statement = cached(sql);
    if (!statement) return std::unexpected(statement.error());
    bind(**statement);
    return (*statement)->run();
  }

  // "PRAGMA user_version", read as an unsigned 32-bit number.
  std::expected<std::uint32_t, StoreError> user_version();

  // The handle's data state now (DataState above), for keeping what was computed from the rows
  // until they change. None while a transaction is open on the handle: what it reads then may
  // still be rolled back, which no counter undoes. Two statements, each a short read.
  //
  // What escapes the counters, none of which this program does to a workspace database: writes
  // through incremental blob handles (sqlite3_blob_write), a backup or deserialization into this
  // connection (sqlite3_backup_*, sqlite3_deserialize), savepoints rolled back inside an open
  // transaction (covered by the rule above), and "PRAGMA user_version" or "application_id" set
  // on this connection (header fields, not rows).
  std::expected<std::optional<DataState>, StoreError> data_state();

 private:
  struct Impl;
  explicit WorkspaceDb(std::unique_ptr<Impl> impl) noexcept;
  friend std::expected<WorkspaceDb, StoreError> prepare_workspace_db(std::filesystem::path path, sqlite3* connection,
                                                                     DatabaseKey key);

  std::unique_ptr<Impl> impl_;
};

// Opens the database file at `path`, which must exist (no_database otherwise); nothing is
// created. An older file is migrated to kSchemaVersion.
std::expected<WorkspaceDb, StoreError> open_workspace_db(const std::filesystem::path& path, DatabaseKey key);

// Creates a new database file at `path`, which must not exist (already_exists when anything is
// there, a file or a folder, and nothing is touched), and migrates it to kSchemaVersion.
std::expected<WorkspaceDb, StoreError> create_workspace_db(const std::filesystem::path& path, DatabaseKey key);

// Keys, checks, configures and migrates a freshly opened connection, taking ownership of it
// (it is closed on failure). The last step of both functions above.
std::expected<WorkspaceDb, StoreError> prepare_workspace_db(std::filesystem::path path, sqlite3* connection,
                                                            DatabaseKey key);

// The keying statement `PRAGMA main.key = "x'<64 lower-case hex digits>'";` for a raw key. Its
// text lives only in this object's buffer; `wipe` (and the destructor) overwrite the whole text
// with '0' characters before the memory is released. Never copy the text out.
class KeyPragma {
 public:
  explicit KeyPragma(DatabaseKey key);
  KeyPragma(const KeyPragma&) = delete;
  KeyPragma& operator=(const KeyPragma&) = delete;
  ~KeyPragma();

  std::string_view text() const noexcept { return {buffer_.get(), size_}; }
  void wipe() noexcept;

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t size_;
};

}  // namespace tallyhand::store
