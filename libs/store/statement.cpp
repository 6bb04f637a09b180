/*
 * Wraps SQLite's prepared statements in an owning type and reuses them through a cache keyed by
 * SQL text. A lease takes an idle statement out of the cache or compiles one, the caller binds and
 * steps it, and the end of the lease resets it and puts it back. Ownership passes by move
 * throughout, with a null handle marking a statement that has been moved from. Every statement
 * must be finalized before its connection can close, including those idle in the cache.
 */
#include "store/statement.hpp"

#include <sqlite3.h>

#include <climits>
#include <new>

namespace tallyhand::store {

std::expected<Statement, StoreError> Statement::prepare(sqlite3* connection, std::string_view sql) {
  // The length is passed on as an int; a larger size could turn negative, which SQLite takes to
  // mean "read up to the first zero byte".
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(StoreError::database("string or blob too big", SQLITE_TOOBIG));
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return std::unexpected(StoreError::database(connection));
  }
  // SQLite reports success but gives no statement for text that is empty or only a comment.
  if (statement == nullptr) return std::unexpected(StoreError::database("not an SQL statement", SQLITE_MISUSE));
  return Statement(connection, statement);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), statement_(other.statement_), bind_error_(other.bind_error_) {
  other.statement_ = nullptr;
}

// The old statement is finalized before the new one is taken over; without the self-check,
// assigning an object to itself would destroy the statement it keeps.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    connection_ = other.connection_;
    statement_ = other.statement_;
    bind_error_ = other.bind_error_;
    other.statement_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

// Only the first error is kept, as later ones may merely follow from it; reset clears it.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

Statement& Statement::bind_text(int index, std::string_view text) {
  note_bind(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A null pointer would bind NULL; an empty blob must stay a blob.
  static const std::uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  note_bind(sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_int(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(statement_, index, value));
  return *this;
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(statement_, index));
  return *this;
}

std::expected<bool, StoreError> Statement::step() {
  // A statement with a failed bind must not run, since the parameter would keep its earlier value
  // or be NULL.
  if (bind_error_ != SQLITE_OK) {
    return std::unexpected(StoreError::database(sqlite3_errstr(bind_error_), bind_error_));
  }
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(StoreError::database(connection_));
}

std::expected<void, StoreError> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(statement_, column); }

std::string_view Statement::column_text(int column) const {
  // The text is fetched before its length: this call may convert the value, and
  // sqlite3_column_bytes then counts the converted form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::span<const std::uint8_t> Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  // SQLite also returns a null pointer for a blob of length zero, so only column_is_null tells an
  // empty blob from NULL.
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

bool Statement::column_is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

// sqlite3_reset keeps the bindings, so they are cleared separately and the next user starts with
// NULL parameters. Its result only repeats the error of the last step and is not needed here.
void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  bind_error_ = SQLITE_OK;
}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : cache_(other.cache_), sql_(std::move(other.sql_)), statement_(std::move(other.statement_)) {
  other.cache_ = nullptr;
}

// A lease that was moved from has no cache and gives nothing back.
CachedStatement::~CachedStatement() {
  if (cache_ != nullptr && statement_.handle() != nullptr) cache_->give_back(std::move(sql_), std::move(statement_));
}

std::expected<CachedStatement, StoreError> StatementCache::lease(std::string_view sql) {
  std::string key(sql);
  // A text can be present with an empty list, when all its statements are leased out.
  if (auto found = idle_.find(key); found != idle_.end() && !found->second.empty()) {
    Statement statement = std::move(found->second.back());
    found->second.pop_back();
    return CachedStatement(this, std::move(key), std::move(statement));
  }
  auto statement = Statement::prepare(connection_, sql);
  if (!statement) return std::unexpected(statement.error());
  return CachedStatement(this, std::move(key), std::move(*statement));
}

// The statement is held by value, so each path that does not store it finalizes it on return.
void StatementCache::give_back(std::string sql, Statement statement) noexcept {
  statement.reset();
  // Given back as an operation that ran out of memory unwinds, too: a statement that finds no room
  // in the cache is finalized here rather than end the program.
  try {
    auto found = idle_.find(sql);
    if (found == idle_.end()) {
      // The limit counts texts, not statements. A text keeps its entry while its statements are
      // leased, so with 64 texts known a 65th is not kept until clear empties the map.
      if (idle_.size() >= kCapacity) return;  // the statement is finalized here
      found = idle_.emplace(std::move(sql), std::vector<Statement>{}).first;
    }
    found->second.push_back(std::move(statement));
  } catch (const std::bad_alloc&) {
  }
}

// Leased statements are not in the map, so they are untouched and enter it again when their leases
// end.
void StatementCache::clear() noexcept { idle_.clear(); }

}  // namespace tallyhand::store
