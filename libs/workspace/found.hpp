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
//  1. "workspace.db" or "vault.bin" already there: WorkspaceExists, nothing touched;
//  2. the folder is made with its parents and made private (FileFailed);
//  3. a new recovery phrase (32 random bytes), then the epoch-1 workspace key (32) and the
//     workspace id (16) are drawn (CryptoFailed);
//  4. create_vault writes the founding entries (a root key is stored in the keychain when it
//     holds none); then "recovery/sign-public" of the phrase is added (VaultFailed);
//  5. "recovery.wrap" is written (CryptoFailed, FileFailed);
//  6. "workspace.db" is created, keyed with the vault's "database-key" and migrated, and closed
//     (VaultFailed, EntryMissing, StoreFailed);
//  7. the folder is made private again, so the new files get 0600 (FileFailed);
//  8. load_workspace opens it.
// Nothing made before a failure is removed: a later call answers WorkspaceExists once the vault
// or the database is there. Every key copy is wiped when it is no longer needed. Two calls on one
// folder at the same time are not kept apart here; the caller serialises them.
std::expected<FoundedWorkspace, WorkspaceError> found_workspace(const std::filesystem::path& folder,
                                                                const RootKeyStore& keychain);

}  // namespace tallyhand::workspace
