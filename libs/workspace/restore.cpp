#include "workspace/restore.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "crypto/recovery.hpp"
#include "store/backup.hpp"
#include "store/blob.hpp"
#include "workspace/layout.hpp"
#include "workspace/recovery_wrap.hpp"
#include "workspace/sibling.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::workspace {
namespace {

std::unexpected<WorkspaceError> vault_failed(VaultError error) {
  return std::unexpected(WorkspaceError::vault_failed(std::move(error)));
}

// Adds "recovery/sign-public" and "recovery/wrap" (the wrap that the words opened) to the new
// vault and unpacks the backup into the folder: steps 5 and 6. The vault read here, the blob store and the database key are released (and wiped)
// when this returns.
std::expected<void, WorkspaceError> unpack_backup(const std::filesystem::path& folder, const RootKeyStore& keychain,
                                                  const std::filesystem::path& backup_file,
                                                  const crypto::RecoveryPhrase& phrase,
                                                  const UnwrappedWorkspaceKey& unwrapped) {
  const crypto::SymmetricKey& workspace_key = unwrapped.workspace_key;
  const std::filesystem::path path = vault_path(folder);
  VaultLock lock(path);
  auto vault = read_vault(path, keychain);
  if (!vault) return vault_failed(std::move(vault.error()));
  const crypto::PublicKey sign_public = crypto::recovery_signing_key(phrase).public_key();
  if (auto written = write_vault(*vault, {VaultChange::set(std::string(kRecoverySignPublicEntry), sign_public),
                                          VaultChange::set(std::string(kRecoveryWrapEntry), unwrapped.wrap)});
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
  if (auto unpacked = unpack_backup(folder, keychain, backup_file, *phrase, *unwrapped); !unpacked) {
    return std::unexpected(std::move(unpacked.error()));
  }
  crypto::wipe_key(unwrapped->workspace_key);

  // The very bytes that opened, not a second read of the file beside the backup.
  if (auto written = write_file(recovery_wrap_path(folder), unwrapped->wrap); !written) {
    return std::unexpected(WorkspaceError::file_failed(std::move(written.error())));
  }
  return load_workspace(folder, keychain);
}

namespace {

namespace fs = std::filesystem;
using Step = FolderRestoreError::Step;

std::unexpected<FolderRestoreError> stopped(Step step, WorkspaceError error) {
  return std::unexpected(FolderRestoreError{step, std::move(error)});
}

}  // namespace

std::expected<OpenWorkspace, FolderRestoreError> restore_workspace_folder(const fs::path& folder,
                                                                          const RootKeyStore& keychain,
                                                                          const fs::path& backup_file,
                                                                          std::string_view phrase, std::uint64_t n) {
  if (auto checked = check_recovery_words(backup_file, phrase); !checked) {
    return stopped(Step::words, std::move(checked.error()));
  }
  const fs::path parent = folder.parent_path();
  remove_half_made_siblings(folder);
  // Locked while it is built, so that a start of the program meanwhile leaves it alone; removed
  // with everything in it by every failure below.
  auto restoring = SiblingFolder::make_at(parent / fmt::format("workspace-restoring-{}", n));
  if (!restoring) return stopped(Step::unpack, std::move(restoring.error()));

  {
    auto unpacked = restore_from_backup(restoring->path(), keychain, backup_file, phrase);
    if (!unpacked) return stopped(Step::unpack, std::move(unpacked.error()));
    // Closed here: the folder is about to move under it.
  }

  if (auto placed = restoring->place(folder, parent / fmt::format("workspace-locked-{}", n),
                                     SiblingFolder::Over::anything);
      !placed) {
    return stopped(Step::place, std::move(placed.error()));
  }

  auto opened = load_workspace(folder, keychain);
  if (!opened) return stopped(Step::open, std::move(opened.error()));
  return std::move(*opened);
}

}  // namespace tallyhand::workspace
