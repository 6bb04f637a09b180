#include "workspace/restore.hpp"

#include <string>
#include <utility>

#include "crypto/recovery.hpp"
#include "store/backup.hpp"
#include "store/blob.hpp"
#include "workspace/layout.hpp"
#include "workspace/recovery_wrap.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::workspace {
namespace {

std::unexpected<WorkspaceError> vault_failed(VaultError error) {
  return std::unexpected(WorkspaceError::vault_failed(std::move(error)));
}

// Adds "recovery/sign-public" to the new vault and unpacks the backup into the folder: steps 5
// and 6. The vault read here, the blob store and the database key are released (and wiped)
// when this returns.
std::expected<void, WorkspaceError> unpack_backup(const std::filesystem::path& folder, const RootKeyStore& keychain,
                                                  const std::filesystem::path& backup_file,
                                                  const crypto::RecoveryPhrase& phrase,
                                                  const crypto::SymmetricKey& workspace_key) {
  const std::filesystem::path path = vault_path(folder);
  VaultLock lock(path);
  auto vault = read_vault(path, keychain);
  if (!vault) return vault_failed(std::move(vault.error()));
  const crypto::PublicKey sign_public = crypto::recovery_signing_key(phrase).public_key();
  if (auto written = write_vault(*vault, {VaultChange::set(std::string(kRecoverySignPublicEntry), sign_public)});
      !written) {
    return vault_failed(std::move(written.error()));
  }

  auto blobs = store::open_blob_store(blobs_path(folder), workspace_key);
  if (!blobs) return std::unexpected(WorkspaceError::store_failed(std::move(blobs.error())));
  auto database_key = read_entry_32(*vault, kDatabaseKeyEntry);
  if (!database_key) return std::unexpected(std::move(database_key.error()));

  auto restored = store::restore_backup(backup_file, workspace_key, database_path(folder), database_key->bytes(),
                                        *blobs, scratch_path(folder));
  crypto::wipe_key(*database_key);
  if (!restored) return std::unexpected(WorkspaceError::store_failed(std::move(restored.error())));
  return {};
}

}  // namespace

std::expected<OpenWorkspace, WorkspaceError> restore_from_backup(const std::filesystem::path& folder,
                                                                 const RootKeyStore& keychain,
                                                                 const std::filesystem::path& backup_file,
                                                                 std::string_view phrase_text) {
  if (entry_exists(database_path(folder)) || entry_exists(vault_path(folder))) {
    return std::unexpected(WorkspaceError::workspace_exists());
  }

  auto unwrapped = open_recovery_wrap(backup_file, phrase_text);
  if (!unwrapped) return std::unexpected(std::move(unwrapped.error()));
  auto phrase = crypto::parse_recovery_phrase(phrase_text);
  if (!phrase) return std::unexpected(WorkspaceError::wrong_words());

  if (auto made = make_private_dir(folder); !made) {
    return std::unexpected(WorkspaceError::file_failed(std::move(made.error())));
  }
  if (auto created = create_vault(folder, keychain, unwrapped->workspace_key, unwrapped->workspace_id, std::nullopt);
      !created) {
    return std::unexpected(std::move(created.error()));
  }
  if (auto unpacked = unpack_backup(folder, keychain, backup_file, *phrase, unwrapped->workspace_key); !unpacked) {
    return std::unexpected(std::move(unpacked.error()));
  }
  crypto::wipe_key(unwrapped->workspace_key);

  if (auto copied = workspace::copy_file(recovery_wrap_beside(backup_file), recovery_wrap_path(folder)); !copied) {
    return std::unexpected(WorkspaceError::file_failed(std::move(copied.error())));
  }
  return load_workspace(folder, keychain);
}

}  // namespace tallyhand::workspace
