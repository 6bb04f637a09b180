// Prepared SQL statements on a workspace connection, and the connection's cache of them.
//
// `Statement` owns one prepared statement. Binding never fails on the spot: the first failed
// bind is kept and reported by the next `step`, so that a query reads as one chain of binds and
// one checked step. Column accessors read the current row; the views they return stay valid
// until the next step, reset or destruction.
//
// `StatementCache` keeps prepared statements by their SQL text so that readers called once per
// record do not compile their query every time. `lease` hands out a statement that is idle (or
// prepares a new one); the lease resets it, clears its bindings and gives it back when it ends.
// A statement is never handed out twice at once, so a caller that leases the same text while an
// earlier lease lives simply gets a second statement.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tallyhand::store {

class Statement {
 public:
  Statement() noexcept = default;
  // Compiles the first statement of `sql`; anything after it is ignored.
  static std::expected<Statement, StoreError> prepare(sqlite3* connection, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2 ...). Texts and blobs are copied by SQLite.
  Statement& bind_text(int index, std::string_view text);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);
  Statement& bind_int(int index, std::int64_t value);
  Statement& bind_null(int index);

  // Advances to the next result row: true when one is ready, false when the statement is done.
  std::expected<bool, StoreError> step();
  // Steps through to the end, for statements whose rows are not wanted.
  std::expected<void, StoreError> run();

  // Columns of the current row, numbered from 0. A NULL reads as 0 or empty.
  std::int64_t column_int(int column) const;
  std::string_view column_text(int column) const;
  std::span<const std::uint8_t> column_blob(int column) const;
  bool column_is_null(int column) const;

  // Makes the statement ready to run again, without bindings.
  void reset();

  sqlite3_stmt* handle() const noexcept { return statement_; }

 private:
  Statement(sqlite3* connection, sqlite3_stmt* statement) noexcept : connection_(connection), statement_(statement) {}
  void note_bind(int rc);

  sqlite3* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  int bind_error_ = 0;  // SQLITE_OK
};

class StatementCache;

// A statement borrowed from a StatementCache; it goes back, reset, when the lease ends.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() noexcept { return statement_; }
  Statement* operator->() noexcept { return &statement_; }

 private:
  friend class StatementCache;
  CachedStatement(StatementCache* cache, std::string sql, Statement statement) noexcept
      : cache_(cache), sql_(std::move(sql)), statement_(std::move(statement)) {}

  StatementCache* cache_;
  std::string sql_;
  Statement statement_;
};

class StatementCache {
 public:
  explicit StatementCache(sqlite3* connection) noexcept : connection_(connection) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The cache must outlive every lease it handed out.
  std::expected<CachedStatement, StoreError> lease(std::string_view sql);

  // Finalizes every idle statement.
  void clear() noexcept;

 private:
  friend class CachedStatement;
  void give_back(std::string sql, Statement statement) noexcept;

  // Distinct statement texts kept; beyond that a returned statement is finalized.
  static constexpr std::size_t kCapacity = 64;

  sqlite3* connection_;
  std::unordered_map<std::string, std::vector<Statement>> idle_;
};

}  // namespace tallyhand::store
