// Restoring a workspace from a backup file and its recovery phrase into an empty folder.
#pragma once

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
//  5. "recovery/sign-public" from the phrase is added (vault_failed);
//  6. the backup's database is written to "workspace.db" under the new database key and its
//     blobs into "blobs" (store_failed; entry_missing if the database key is not in the vault);
//  7. the wrap is copied into the folder (file_failed).
// Nothing is cleaned up after a failure from step 3 on: the caller restores into a fresh sibling
// folder and removes it when this fails. The same root key seals the new vault as every other of
// the user, so the folder can be moved over the live one afterwards.
std::expected<OpenWorkspace, WorkspaceError> restore_from_backup(const std::filesystem::path& folder,
                                                                 const RootKeyStore& keychain,
                                                                 const std::filesystem::path& backup_file,
                                                                 std::string_view phrase);

}  // namespace tallyhand::workspace
