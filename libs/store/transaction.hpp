// A write transaction on a workspace connection that is rolled back unless it was committed.
//
// `begin` runs "BEGIN IMMEDIATE", which takes the database's write lock at once: two writers on
// different handles never interleave their reads and writes, and a writer that finds the lock
// taken waits for the connection's busy timeout before it fails. Every way out of the writer's
// function that does not reach `commit` (an error value returned early, a failed statement)
// runs "ROLLBACK" from the destructor, so nothing of a half-done write stays.
#pragma once

#include <expected>

#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::store {

class WriteTransaction {
 public:
  // "BEGIN IMMEDIATE"; fails with the database's error (also when the connection is already
  // inside a transaction).
  static std::expected<WriteTransaction, StoreError> begin(WorkspaceDb& db);

  WriteTransaction(WriteTransaction&& other) noexcept;
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  // Rolls back when the transaction is still open; a failing rollback is dropped.
  ~WriteTransaction();

  // "COMMIT". When it fails and the connection is still inside the transaction, the transaction
  // is rolled back and the commit's error returned. Call at most once.
  std::expected<void, StoreError> commit();

  // The connection the transaction is open on; null once it was committed or moved from.
  WorkspaceDb* db() const noexcept { return db_; }

 private:
  explicit WriteTransaction(WorkspaceDb& db) noexcept : db_(&db) {}
  void rollback_if_open() noexcept;

  WorkspaceDb* db_;
};

}  // namespace tallyhand::store
