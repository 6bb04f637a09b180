#include "store/transaction.hpp"

#include <sqlite3.h>

#include <utility>

namespace tallyhand::store {

std::expected<WriteTransaction, StoreError> WriteTransaction::begin(WorkspaceDb& db) {
  if (auto begun = db.execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  return WriteTransaction(db);
}

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

WriteTransaction::~WriteTransaction() { rollback_if_open(); }

std::expected<void, StoreError> WriteTransaction::commit() {
  if (db_ == nullptr) return std::unexpected(StoreError::database("no transaction is open", SQLITE_MISUSE));
  auto committed = db_->execute("COMMIT");
  if (!committed) rollback_if_open();
  db_ = nullptr;
  return committed;
}

void WriteTransaction::rollback_if_open() noexcept {
  if (db_ == nullptr) return;
  sqlite3* connection = db_->connection();
  if (sqlite3_get_autocommit(connection) == 0) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  db_ = nullptr;
}

}  // namespace tallyhand::store
