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

// Founds a workspace in `folder`, in this order:
//  1. "workspace.db" or "vault.bin" already there: workspace_exists, nothing touched;
//  2. the folder is made with its parents and made private (file_failed);
//  3. a new recovery phrase (32 random bytes), then the epoch-1 workspace key (32) and the
//     workspace id (16) are drawn (crypto_failed);
//  4. create_vault writes the founding entries (a root key is stored in the keychain when it
//     holds none); then the wrap is sealed (crypto_failed) and "recovery/sign-public" of the
//     phrase and "recovery/wrap" are added (vault_failed);
//  5. "recovery.wrap" is written (file_failed);
//  6. "workspace.db" is created, keyed with the vault's "database-key" and migrated, and closed
//     (vault_failed, entry_missing, store_failed);
//  7. the folder is made private again, so the new files get 0600 (file_failed);
//  8. load_workspace opens it.
// Nothing made before a failure is removed: a later call answers workspace_exists once the vault
// or the database is there. Every key copy is wiped when it is no longer needed. Two calls on one
// folder at the same time are not kept apart here; the caller serialises them.
std::expected<FoundedWorkspace, WorkspaceError> found_workspace(const std::filesystem::path& folder,
                                                                const RootKeyStore& keychain);

}  // namespace tallyhand::workspace
