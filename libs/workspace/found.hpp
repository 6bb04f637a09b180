// Founding a new workspace in a folder: the whole road from an empty folder to an open
// workspace and the recovery phrase that the user is shown once.
#pragma once

#include <expected>
#include <filesystem>

#include "crypto/recovery.hpp"
#include "workspace/error.hpp"
#include "workspace/open.hpp"
#include "workspace/vault.hpp"

namespace tallyhand::workspace {

struct FoundedWorkspace {
  OpenWorkspace workspace;
  // Kept nowhere: the caller shows its words (crypto::mnemonic_words) and releases it.
  crypto::RecoveryPhrase phrase;
};

// Founds a workspace at `folder`, built beside it in "workspace-founding-<16 hex>" (sibling.hpp)
// and moved into place in one rename once it opens, so that the folder never holds half a
// workspace. In this order:
//  1. "workspace.db" or "vault.bin" already there: workspace_exists, nothing touched;
//  2. the sibling is made, locked, and made private (file_failed);
//  3. a new recovery phrase (32 random bytes), then the epoch-1 workspace key (32) and the
//     workspace id (16) are drawn (crypto_failed);
//  4. create_vault writes the founding entries (a root key is stored in the keychain when it
//     holds none); then the wrap is sealed (crypto_failed) and "recovery/sign-public" of the
//     phrase and "recovery/wrap" are added (vault_failed);
//  5. "recovery.wrap" is written (file_failed);
//  6. "workspace.db" is created, keyed with the vault's "database-key" and migrated, with the
//     device-local note that the recovery words are not confirmed yet (recovery_confirmation.hpp),
//     and closed (vault_failed, entry_missing, store_failed);
//  7. the sibling is made private again, so the new files get 0600 (file_failed);
//  8. load_workspace opens it there; then it takes the folder's place (an empty folder there is
//     removed, one holding anything else moves aside to "workspace-locked-<16 hex>"; a workspace
//     that appeared there meanwhile is workspace_exists), and load_workspace opens it in place.
// A failure removes the sibling; a kill leaves it to remove_half_made_siblings. Every key copy is
// wiped when it is no longer needed. Two foundings at once (two processes) build two siblings:
// the first to place its own wins, the second answers workspace_exists.
std::expected<FoundedWorkspace, WorkspaceError> found_workspace(const std::filesystem::path& folder,
                                                                const RootKeyStore& keychain);

}  // namespace tallyhand::workspace
