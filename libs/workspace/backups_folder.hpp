// The folder of the label's backups: the file names the backup command gives ("veldmark-<created
// seconds>.vmk"), the newest backup found there, and the thinning out of older backups of one
// workspace after each new one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/error.hpp"
#include "workspace/open.hpp"

namespace tallyhand::workspace {

// "veldmark-" + the created time in decimal seconds + ".vmk".
std::string backup_file_name(std::uint64_t created);

// The created time a backup's file name carries: "veldmark-", a decimal unsigned 64-bit number
// (at least one digit, an optional leading "+", nothing else) and ".vmk"; none for any other
// name, a number that does not fit 64 bits or an extension in other letter cases.
std::optional<std::uint64_t> parse_backup_file_name(std::string_view name);

// The largest created time among the names of `folder` that parse; none when the folder cannot
// be listed or no name parses. Headers are not read: backups of other workspaces count too.
std::optional<std::uint64_t> newest_backup(const std::filesystem::path& folder);

// Removes the backups of `workspace_id` in `folder` that the retention rule no longer keeps, at
// the time `now` (seconds). The candidates are the regular files named "<something>.vmk" whose
// first 69 bytes are a backup header of format 1 naming the workspace; other entries are never
// touched. Newest first (ties by path), each takes a bucket by its age: under 7 days the day of
// its created time, under 35 days its week, under 400 days its 30-day month, all counted from
// 1970; older ones have none. The first of a bucket stays, later ones and those without a bucket
// are removed, except the newest candidate, which always stays. A folder that cannot be listed
// or a file that cannot be removed: store_failed with a description.
std::expected<void, WorkspaceError> prune_backups(const std::filesystem::path& folder,
                                                  const Id16& workspace_id, std::uint64_t now);

// Writes a backup of `open` into `folder` as backup_file_name(created) (write_workspace_backup,
// the recovery wrap beside it), then prunes the folder. The backup stays when pruning fails.
std::expected<std::filesystem::path, WorkspaceError> back_up_into(OpenWorkspace& open,
                                                                  const std::filesystem::path& folder,
                                                                  std::uint64_t created);

}  // namespace tallyhand::workspace
