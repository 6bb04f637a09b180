#include "periods/authored.hpp"

namespace tallyhand::periods {

std::expected<void, PeriodsError> commit_authored(store::WorkspaceDb& db, const Authoring& authoring,
                                                  std::string_view action, std::span<const store::RowChange> changes) {
  auto committed = store::commit_changes(db, authoring.identity, store::Stream::authored, authoring.author, action,
                                         authoring.time_ms, changes);
  if (!committed) return std::unexpected(PeriodsError::from_commit(std::move(committed.error())));
  return {};
}

}  // namespace tallyhand::periods
