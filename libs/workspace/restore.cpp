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

void remove_all_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool is_real_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

bool is_empty_folder(const fs::path& path) {
  std::error_code error;
  if (!is_real_folder(path)) return false;
  const bool empty = fs::is_empty(path, error);
  return !error && empty;
}

constexpr std::string_view kRestoringPrefix = "workspace-restoring-";

// Removes the sibling folders that killed restores left: real folders named by the prefix and
// digits only. remove_all removes links inside without following them.
void remove_leftover_restores(const fs::path& parent) {
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kRestoringPrefix) || name.size() == kRestoringPrefix.size()) continue;
    const std::string_view digits = std::string_view(name).substr(kRestoringPrefix.size());
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (is_real_folder(it->path())) remove_all_quietly(it->path());
  }
}

// Step 4: makes room for the restored folder. Gives whether the old folder was moved to
// `locked`, or false on a failure to move it.
std::expected<bool, WorkspaceError> clear_workspace_place(const fs::path& folder, const fs::path& locked) {
  if (!entry_exists(folder)) return false;
  std::error_code error;
  if (is_empty_folder(folder) && fs::remove(folder, error)) return false;
  fs::rename(folder, locked, error);
  if (error) return std::unexpected(WorkspaceError::store_failed("the workspace folder cannot be moved aside: " + error.message()));
  return true;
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
  remove_leftover_restores(parent);
  const fs::path restoring = parent / fmt::format("{}{}", kRestoringPrefix, n);
  const fs::path locked = parent / fmt::format("workspace-locked-{}", n);
  if (entry_exists(restoring)) {
    return stopped(Step::unpack, WorkspaceError::store_failed("the restore's folder is taken: " + restoring.string()));
  }

  {
    auto unpacked = restore_from_backup(restoring, keychain, backup_file, phrase);
    if (!unpacked) {
      remove_all_quietly(restoring);
      return stopped(Step::unpack, std::move(unpacked.error()));
    }
    // Closed here: the folder is about to move under it.
  }

  const auto moved_aside = clear_workspace_place(folder, locked);
  if (!moved_aside) {
    remove_all_quietly(restoring);
    return stopped(Step::place, std::move(moved_aside.error()));
  }
  std::error_code renamed;
  fs::rename(restoring, folder, renamed);
  if (renamed) {
    remove_all_quietly(restoring);
    if (*moved_aside) {
      std::error_code ignored;
      fs::rename(locked, folder, ignored);
    }
    return stopped(Step::place, WorkspaceError::store_failed("the restored folder cannot take its place: " + renamed.message()));
  }

  auto opened = load_workspace(folder, keychain);
  if (!opened) return stopped(Step::open, std::move(opened.error()));
  return std::move(*opened);
}

}  // namespace tallyhand::workspace
