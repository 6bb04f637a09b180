// Restoring a workspace from a backup file and its recovery phrase into an empty folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "workspace/error.hpp"
#include "workspace/open.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::workspace {

// Builds a complete workspace in `folder` from `backup_file` (with the "recovery.wrap" beside it)
// and the typed phrase, then opens it with load_workspace. In this order:
//  1. "workspace.db" or "vault.bin" already in the folder: workspace_exists, nothing read;
//  2. open_recovery_wrap (wrong_words, file_failed), before anything is written;
//  3. the folder is made private (file_failed);
//  4. create_vault with the unwrapped key and id and fresh device material: this computer gets
//     its own database key, device id, seeds and incarnation (the backup carries another
//     computer's chain of operations, which this one must not continue);
//  5. "recovery/sign-public" from the phrase and "recovery/wrap", the wrap that opened, are
//     added (vault_failed);
//  6. the backup's database is written to "workspace.db" under the new database key and its
//     blobs into "blobs" (store_failed; entry_missing if the database key is not in the vault);
//  7. the wrap that opened in step 2 is written into the folder (file_failed).
// Nothing is cleaned up after a failure from step 3 on: the caller restores into a fresh sibling
// folder and removes it when this fails. The same root key seals the new vault as every other of
// the user, so the folder can be moved over the live one afterwards.
std::expected<OpenWorkspace, WorkspaceError> restore_from_backup(const std::filesystem::path& folder,
                                                                 const RootKeyStore& keychain,
                                                                 const std::filesystem::path& backup_file,
                                                                 std::string_view phrase);

// Where a restore of the workspace folder stopped, so that the caller can answer its own code.
struct FolderRestoreError {
  enum class Step {
    words,   // the phrase or the wrap beside the backup (check_recovery_words)
    unpack,  // restore_from_backup into the sibling folder
    place,   // the sibling folder could not take the workspace folder's place
    open,    // the restored folder, in place, does not open (load_workspace)
  };
  Step step;
  WorkspaceError error;
};

// Restores the workspace folder `folder` from `backup_file` with the phrase, never leaving an
// incomplete folder in its place, whatever happens (a failure, a kill):
//  1. the words are checked against the wrap and the backup before anything is written;
//  2. what killed foundings, joins and restores left beside the folder is removed
//     (remove_half_made_siblings: never a sibling another process still holds, never a link);
//  3. the backup is unpacked into the sibling "workspace-restoring-<n>", locked while it is built
//     and removed when that fails; `n` is the caller's time in seconds;
//  4. the old folder, when it holds anything, moves aside to "workspace-locked-<n>" (an empty
//     one is removed), and the sibling is renamed to `folder`; when that rename fails the old
//     folder is moved back;
//  5. the restored folder is opened.
// Only the renames of step 4 touch `folder`, so it always holds either the old workspace or the
// complete restored one.
std::expected<OpenWorkspace, FolderRestoreError> restore_workspace_folder(const std::filesystem::path& folder,
                                                                          const RootKeyStore& keychain,
                                                                          const std::filesystem::path& backup_file,
                                                                          std::string_view phrase, std::uint64_t n);

}  // namespace tallyhand::workspace
