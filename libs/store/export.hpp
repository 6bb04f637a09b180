// An encrypted copy of an open workspace database in a new file, under another 32-byte raw key,
// made with SQLCipher's export function. The caller picks which tables keep their rows by a
// table-name prefix:
//   "ws_"  (backups):  the replicated tables with their rows; every "local_" table exists but is
//                      empty, the full-text index included;
//   ""     (restores): a complete copy.
// The copy has the source's schema and user_version, and opens with open_workspace_db and the
// new key. Rows removed from the copy leave nothing readable in its free pages or in the
// full-text index's segments (secure delete, and an index rebuilt from nothing), so no mail or
// document text of this computer travels inside a backup. The source is not changed.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "store/db.hpp"
#include "store/error.hpp"

namespace tallyhand::store {

// Writes the copy to `target`. already_exists when anything is at that path (nothing is written);
// bad_backup "the path is not valid text" when the path is not UTF-8; database for any database
// failure, after which the target may exist and be incomplete (callers write into temporary
// places of their own and remove them).
std::expected<void, StoreError> export_database(WorkspaceDb& source, const std::filesystem::path& target,
                                                DatabaseKey key, std::string_view keep_prefix);

}  // namespace tallyhand::store
