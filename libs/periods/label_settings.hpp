// The program level a workspace requires, read from and written to the rows of table "setting"
// whose id is "workspace.needs." followed by a level number (group "value": {"v": feature}).
//
// Computers of one workspace may run different versions of the program. Whoever writes data
// that older versions would misread records, in the shared workspace, the lowest level able to
// read it; every computer reads the highest recorded level before it acts. Nothing here writes:
// a requirement is returned as a change that the caller commits with the data that needs it, in
// the same transaction. The only failures are the store's, returned unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "store/commit.hpp"
#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::periods {

// The level every workspace has without any requirement row.
inline constexpr std::uint32_t kBaseLevel = 1;
// The highest level this program understands; a workspace that requires more was written by a
// newer program, and this one refuses to change it.
inline constexpr std::uint32_t kSupportedLevel = 4;

// The level of a setting row id "workspace.needs." followed by an optional "+" and at least one
// decimal digit, nothing else, fitting 32 bits ("+3" and "03" are 3); nothing for any other id.
std::optional<std::uint32_t> workspace_needs_level(std::string_view row_id) noexcept;

// The highest level recorded by the "workspace.needs.<N>" rows of table "setting", rows marked
// deleted included (a requirement is never withdrawn); kBaseLevel when there is none. Ids that
// do not read as a level are ignored. One query.
std::expected<std::uint32_t, store::StoreError> workspace_needs(store::WorkspaceDb& db);

// Nothing when the workspace already records `level` or a higher one; otherwise the put of
// setting "workspace.needs.<level>" (level in decimal, no leading zeros) with the group
// "value" = {"v": feature}. Lower requirement rows are left as they are.
std::expected<std::optional<store::RowChange>, store::StoreError> require_workspace_feature(
    store::WorkspaceDb& db, std::uint32_t level, std::string_view feature);

}  // namespace tallyhand::periods
