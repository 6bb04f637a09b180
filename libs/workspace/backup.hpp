// Writing a backup of an open workspace folder, as the backup command does: the backup file with
// the workspace's recovery wrap beside it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "workspace/error.hpp"
#include "workspace/open.hpp"

namespace tallyhand::workspace {

// Writes the backup of `open` to `file` (store::write_backup), created at `created` seconds since
// 1970:
//  1. the folder of `file` and the workspace's "scratch" are made with any missing parents; each
//     must be a real folder of this user's (a link is refused, never followed);
//  2. "scratch" is held for the whole run (base::hold_own_folder), so that another handle
//     opening the workspace meanwhile does not empty it; the database copy and the container
//     are staged there under 16 random hexadecimal digits and removed afterwards, whatever the
//     outcome;
//  3. the backup is written to "<file>.partial", created afresh (never through a link), and
//     verified whole;
//  4. before it takes its final name, the workspace's "recovery.wrap" is copied beside it
//     crash-safely (temporary sibling, sync, rename), so that a final backup never stands
//     without its wrap, even when the run is killed. A wrap that does not read as this
//     workspace's is refused, the backup is not written and the copy beside older backups is
//     kept: it must be 96 bytes naming the workspace's id and equal the wrap the vault keeps
//     ("recovery/wrap"), or, in a vault without one, equal a wrap of this workspace that lies
//     beside the backup already;
//  5. the partial file is renamed to `file`.
// Errors: store_failed (with the StoreError of the write, or a description for a folder or a
// refused wrap, which names the wrap and why), file_failed (the wrap cannot be read or copied),
// crypto_failed (random bytes).
// On failure `file` is untouched and the partial file removed.
std::expected<void, WorkspaceError> write_workspace_backup(OpenWorkspace& open, const std::filesystem::path& file,
                                                           std::uint64_t created);

}  // namespace tallyhand::workspace
