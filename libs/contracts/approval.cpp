#include "contracts/approval.hpp"

#include <algorithm>

namespace tallyhand::contracts {

store::RowChange approve_version(const std::string& row_id, const store::Groups& groups) {
  return store::RowChange::freeze("deal_version", row_id, store::content_hash(groups));
}

std::expected<void, periods::PeriodsError> commit_and_approve(const Writer& writer,
                                                              store::WriteTransaction transaction,
                                                              std::string_view action,
                                                              std::span<const store::RowChange> changes,
                                                              std::span<const store::RowChange> approvals) {
  std::vector<store::Action> actions{{action, changes}};
  if (!approvals.empty()) actions.push_back({"contract.approve", approvals});
  return periods::commit_authored_in(std::move(transaction), {writer.identity, writer.author, writer.time_ms},
                                     actions);
}

std::expected<bool, periods::PeriodsError> tracks_known(store::WorkspaceDb& db, std::span<const std::string> tracks) {
  auto ids = store::list_row_ids(db, "track");
  if (!ids) return std::unexpected(periods::PeriodsError::from_store(std::move(ids.error())));
  return std::all_of(tracks.begin(), tracks.end(),
                     [&](const std::string& track) { return std::binary_search(ids->begin(), ids->end(), track); });
}

base::Decimal ten_thousandths(std::uint32_t value) { return *base::Decimal::from_parts(value, 4, false); }

}  // namespace tallyhand::contracts
