#include "store/db.hpp"

#include <sqlite3.h>

#include <atomic>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "store/schema.hpp"

namespace tallyhand::store {

namespace {

// 1 for the first handle of the process, then one more for each.
std::uint64_t next_handle_serial() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

struct WorkspaceDb::Impl {
  Impl(std::filesystem::path p, sqlite3* c)
      : path(std::move(p)), connection(c), cache(c), serial(next_handle_serial()) {}
  ~Impl() {
    cache.clear();  // statements first: the connection closes only once they are finalized
    sqlite3_close_v2(connection);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::filesystem::path path;
  sqlite3* connection;
  StatementCache cache;
  std::uint64_t serial;
};

namespace {

// Owns a connection until it is handed to a WorkspaceDb.
struct ConnectionGuard {
  sqlite3* connection;
  ~ConnectionGuard() { sqlite3_close_v2(connection); }
  sqlite3* release() noexcept { return std::exchange(connection, nullptr); }
};

// How long a statement that meets another handle's lock retries before it fails.
constexpr int kBusyTimeoutMs = 15000;

constexpr std::string_view kConnectionSettings =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = FULL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA secure_delete = ON;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA busy_timeout = 15000;";

std::expected<void, StoreError> exec(sqlite3* connection, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(connection, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  StoreError error = message != nullptr ? StoreError::database(message, sqlite3_extended_errcode(connection))
                                        : StoreError::database(connection);
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

std::expected<void, StoreError> exec(sqlite3* connection, std::string_view sql) {
  return exec(connection, std::string(sql).c_str());
}

void rollback_if_open(sqlite3* connection) {
  if (sqlite3_get_autocommit(connection) == 0) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::expected<std::int64_t, StoreError> query_int(sqlite3* connection, std::string_view sql) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(StoreError::database("the query returned no row", SQLITE_ERROR));
  return statement->column_int(0);
}

std::expected<std::uint32_t, StoreError> read_user_version(sqlite3* connection) {
  auto version = query_int(connection, "PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  // SQLite keeps the header field as a signed 32-bit number; its bits are the version.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(*version));
}

std::expected<void, StoreError> run_migration(sqlite3* connection, std::uint32_t number, std::string_view sql) {
  if (auto begun = exec(connection, "BEGIN DEFERRED"); !begun) return begun;
  auto applied = exec(connection, sql);
  if (applied) applied = exec(connection, fmt::format("PRAGMA user_version={}", number));
  if (!applied) {
    rollback_if_open(connection);
    return applied;
  }
  if (auto committed = exec(connection, "COMMIT"); !committed) {
    rollback_if_open(connection);
    return committed;
  }
  return {};
}

std::expected<void, StoreError> migrate(sqlite3* connection) {
  auto version = read_user_version(connection);
  if (!version) return std::unexpected(version.error());
  if (*version > kSchemaVersion) return std::unexpected(StoreError::newer_schema(*version, kSchemaVersion));
  const auto texts = migrations();
  for (std::uint32_t m = *version + 1; m <= kSchemaVersion; ++m) {
    if (auto done = run_migration(connection, m, texts[m - 1]); !done) return done;
  }
  return {};
}

// Without SQLITE_OPEN_URI: the path is always a plain file name, so a name that begins with
// "file:" cannot make SQLite open another file than the one whose existence was checked.
std::expected<sqlite3*, StoreError> open_connection(const std::filesystem::path& path) {
  sqlite3* connection = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &connection,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    StoreError error = StoreError::database(connection);
    sqlite3_close_v2(connection);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(connection, 1);
  return connection;
}

}  // namespace

// ---- KeyPragma ----

KeyPragma::KeyPragma(DatabaseKey key) {
  constexpr std::string_view kPrefix = "PRAGMA main.key = \"x'";
  constexpr std::string_view kSuffix = "'\";";
  constexpr char kDigits[] = "0123456789abcdef";
  size_ = kPrefix.size() + 2 * key.size() + kSuffix.size();
  // Written in place: no temporary text of the key is ever made.
  buffer_ = std::make_unique<char[]>(size_ + 1);
  char* out = buffer_.get();
  for (char c : kPrefix) *out++ = c;
  for (std::uint8_t b : key) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 0x0F];
  }
  for (char c : kSuffix) *out++ = c;
  *out = '\0';
}

KeyPragma::~KeyPragma() { wipe(); }

void KeyPragma::wipe() noexcept {
  // Through a volatile pointer, so that the stores are not dropped as dead before the release.
  volatile char* text = buffer_.get();
  for (std::size_t i = 0; i < size_; ++i) text[i] = '0';
}

// ---- WorkspaceDb ----

WorkspaceDb::WorkspaceDb(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
WorkspaceDb::WorkspaceDb(WorkspaceDb&&) noexcept = default;
WorkspaceDb& WorkspaceDb::operator=(WorkspaceDb&&) noexcept = default;
WorkspaceDb::~WorkspaceDb() = default;

const std::filesystem::path& WorkspaceDb::path() const noexcept { return impl_->path; }

sqlite3* WorkspaceDb::connection() const noexcept { return impl_->connection; }

std::expected<void, StoreError> WorkspaceDb::execute(std::string_view sql) { return exec(impl_->connection, sql); }

std::expected<Statement, StoreError> WorkspaceDb::prepare(std::string_view sql) {
  return Statement::prepare(impl_->connection, sql);
}

std::expected<CachedStatement, StoreError> WorkspaceDb::cached(std::string_view sql) { return impl_->cache.lease(sql); }

std::expected<std::uint32_t, StoreError> WorkspaceDb::user_version() { return read_user_version(impl_->connection); }

std::expected<std::optional<DataState>, StoreError> WorkspaceDb::data_state() {
  if (sqlite3_get_autocommit(impl_->connection) == 0) return std::nullopt;
  const auto pragma = [this](std::string_view sql) -> std::expected<std::int64_t, StoreError> {
    auto statement = cached(sql);
    if (!statement) return std::unexpected(statement.error());
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StoreError::database("the query returned no row", SQLITE_ERROR));
    return (*statement)->column_int(0);
  };
  DataState state;
  state.handle = impl_->serial;
  state.changes = sqlite3_total_changes64(impl_->connection);
  auto data_version = pragma("PRAGMA data_version");
  if (!data_version) return std::unexpected(data_version.error());
  state.data_version = *data_version;
  auto schema_version = pragma("PRAGMA schema_version");
  if (!schema_version) return std::unexpected(schema_version.error());
  state.schema_version = *schema_version;
  return state;
}

std::expected<WorkspaceDb, StoreError> prepare_workspace_db(std::filesystem::path path, sqlite3* connection,
                                                            DatabaseKey key) {
  ConnectionGuard guard{connection};
  // Before the first read of the file: another handle may hold a lock on it (a writer, a
  // checkpoint, another open), and the key check below must wait for it as every statement
  // does, not fail as a wrong key.
  sqlite3_busy_timeout(connection, kBusyTimeoutMs);
  // SQLCipher logs a failed page check (a wrong key) to stderr; the caller gets wrong_key instead.
  sqlite3_exec(connection, "PRAGMA cipher_log_level = NONE", nullptr, nullptr, nullptr);

  {
    KeyPragma pragma(key);
    auto keyed = exec(connection, pragma.text().data());
    pragma.wipe();
    if (!keyed) return std::unexpected(keyed.error());
  }

  // The key pragma itself always succeeds; a wrong key shows at the first read of the file, as
  // "not a database". Any other failure of that read (a lock held too long, an I/O error) is
  // the database's own error.
  if (auto checked = query_int(connection, "SELECT count(*) FROM sqlite_master"); !checked) {
    if ((checked.error().database_code() & 0xFF) == SQLITE_NOTADB) return std::unexpected(StoreError::wrong_key());
    return std::unexpected(checked.error());
  }

  if (auto configured = exec(connection, kConnectionSettings); !configured) {
    return std::unexpected(configured.error());
  }
  if (auto migrated = migrate(connection); !migrated) return std::unexpected(migrated.error());

  return WorkspaceDb(std::make_unique<WorkspaceDb::Impl>(std::move(path), guard.release()));
}

std::expected<WorkspaceDb, StoreError> open_workspace_db(const std::filesystem::path& path, DatabaseKey key) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::unexpected(StoreError::no_database());
  // SQLite takes an empty file for a new database and would found an empty workspace in it:
  // only creating makes a database. An existing file of no bytes (a truncated database) is not
  // a database, and is refused as such before anything is written.
  if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, ec) == 0 && !ec) {
    return std::unexpected(StoreError::wrong_key());
  }
  auto connection = open_connection(path);
  if (!connection) return std::unexpected(connection.error());
  return prepare_workspace_db(path, *connection, key);
}

std::expected<WorkspaceDb, StoreError> create_workspace_db(const std::filesystem::path& path, DatabaseKey key) {
  // Not following links: a link, even a dangling one, is something at the path.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!ec && std::filesystem::exists(status)) return std::unexpected(StoreError::already_exists());
  auto connection = open_connection(path);
  if (!connection) return std::unexpected(connection.error());
  return prepare_workspace_db(path, *connection, key);
}

}  // namespace tallyhand::store
