// Approval of new deal versions: a change of terms is committed as one action and every new
// version it writes is frozen by a second action, "contract.approve". Both are ops of one store
// transaction (`store::commit_actions`): the statement run only ever sees approved versions,
// and a failure of either action leaves neither behind, so retrying the same request is safe.
// Also the two checks of the form that creation and amendment share.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"
#include "contracts/outcome.hpp"
#include "periods/error.hpp"
#include "store/commit.hpp"
#include "store/read.hpp"

namespace tallyhand::contracts {

// The freeze of the "deal_version" row `row_id` at the content hash of `groups`.
store::RowChange approve_version(const std::string& row_id, const store::Groups& groups);

// Commits `changes` as the action `action` and then `approvals` (none: no second action) as
// "contract.approve", with the writer's author and time, inside `transaction`, then commits the
// transaction: all or nothing. The contract operations begin the transaction before their
// first check, so that what they check (no track in two contracts, the deal's current version)
// still holds when they commit, whoever else writes at the same time.
std::expected<void, periods::PeriodsError> commit_and_approve(const Writer& writer,
                                                              store::WriteTransaction transaction,
                                                              std::string_view action,
                                                              std::span<const store::RowChange> changes,
                                                              std::span<const store::RowChange> approvals);

// Whether every requested track is a live row of table "track"; a store failure otherwise.
std::expected<bool, periods::PeriodsError> tracks_known(store::WorkspaceDb& db, std::span<const std::string> tracks);

// The decimal of a fraction in ten-thousandths (1500 gives 0.1500).
base::Decimal ten_thousandths(std::uint32_t value);

}  // namespace tallyhand::contracts
