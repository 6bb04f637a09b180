#include "periods/authored.hpp"

namespace tallyhand::periods {

std::expected<void, PeriodsError> commit_authored(store::WorkspaceDb& db, const Authoring& authoring,
                                                  std::string_view action, std::span<const store::RowChange> changes) {
  auto committed = store::commit_changes(db, authoring.identity, store::Stream::authored, authoring.author, action,
                                         authoring.time_ms, changes);
  if (!committed) return std::unexpected(PeriodsError::from_commit(std::move(committed.error())));
  return {};
}

std::expected<store::WriteTransaction, PeriodsError> begin_guarded_write(store::WorkspaceDb& db) {
  auto transaction = store::WriteTransaction::begin(db);
  if (!transaction) return std::unexpected(PeriodsError::from_store(std::move(transaction.error())));
  return std::move(*transaction);
}

std::expected<void, PeriodsError> commit_authored_in(store::WriteTransaction transaction, const Authoring& authoring,
                                                     std::span<const store::Action> actions) {
  auto committed = store::commit_actions_in(transaction, authoring.identity, store::Stream::authored,
                                            authoring.author, authoring.time_ms, actions);
  if (!committed) return std::unexpected(PeriodsError::from_commit(std::move(committed.error())));
  if (auto done = transaction.commit(); !done) return std::unexpected(PeriodsError::from_store(std::move(done.error())));
  return {};
}

std::expected<void, PeriodsError> commit_authored_in(store::WriteTransaction transaction, const Authoring& authoring,
                                                     std::string_view action, std::span<const store::RowChange> changes) {
  const store::Action actions[] = {{action, changes}};
  return commit_authored_in(std::move(transaction), authoring, actions);
}

}  // namespace tallyhand::periods
