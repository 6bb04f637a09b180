#include "workspace/open.hpp"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "base/folders.hpp"
#include "crypto/random.hpp"
#include "workspace/layout.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::workspace {
namespace {

std::unexpected<WorkspaceError> store_failed(store::StoreError error) {
  return std::unexpected(WorkspaceError::store_failed(std::move(error)));
}

std::string workspace_key_entry(std::uint32_t epoch) { return std::string(kWorkspaceKeyPrefix) + std::to_string(epoch); }

// The device's ids and key pairs, steps 9 and 10 of load_workspace.
struct DeviceEntries {
  Id16 workspace_id{};
  Id16 device_id{};
  Id16 incarnation{};
  crypto::SigningKey signing_key;
  crypto::EncryptionKeyPair encryption_key;
};

std::expected<DeviceEntries, WorkspaceError> read_device_entries(const Vault& vault) {
  auto workspace_id = read_entry_16(vault, kWorkspaceIdEntry);
  if (!workspace_id) return std::unexpected(std::move(workspace_id.error()));
  auto device_id = read_entry_16(vault, kDeviceIdEntry);
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  auto incarnation = read_entry_16(vault, kDeviceIncarnationEntry);
  if (!incarnation) return std::unexpected(std::move(incarnation.error()));
  // The seeds wipe themselves when these go out of scope, whichever way this returns.
  auto signing_seed = read_entry_32(vault, kDeviceSigningSeedEntry);
  if (!signing_seed) return std::unexpected(std::move(signing_seed.error()));
  auto encryption_seed = read_entry_32(vault, kDeviceEncryptionSeedEntry);
  if (!encryption_seed) return std::unexpected(std::move(encryption_seed.error()));

  DeviceEntries entries{*workspace_id, *device_id, *incarnation, crypto::signing_key_from_seed(signing_seed->bytes()),
                        crypto::encryption_key_from_seed(encryption_seed->bytes())};
  crypto::wipe_key(*signing_seed);
  crypto::wipe_key(*encryption_seed);
  return entries;
}

}  // namespace

std::expected<OpenWorkspace, WorkspaceError> load_workspace(const std::filesystem::path& folder,
                                                            const RootKeyStore& keychain) {
  const std::filesystem::path vault_file = vault_path(folder);
  struct stat info {};
  if (::stat(vault_file.c_str(), &info) != 0) return std::unexpected(WorkspaceError::no_workspace());

  // Released (and wiped, root key included) on every way out of this function.
  auto vault = read_vault(vault_file, keychain);
  if (!vault) return std::unexpected(WorkspaceError::vault_failed(std::move(vault.error())));

  auto workspace_key = read_entry_32(*vault, workspace_key_entry(1));
  if (!workspace_key) return std::unexpected(std::move(workspace_key.error()));
  auto database_key = read_entry_32(*vault, kDatabaseKeyEntry);
  if (!database_key) return std::unexpected(std::move(database_key.error()));

  auto database = store::open_workspace_db(database_path(folder), database_key->bytes());
  crypto::wipe_key(*database_key);
  if (!database) return store_failed(std::move(database.error()));

  auto blobs = store::open_blob_store(blobs_path(folder), *workspace_key);
  if (!blobs) return store_failed(std::move(blobs.error()));
  if (auto cleared = store::clear_blob_tmp(blobs->dir()); !cleared) return store_failed(std::move(cleared.error()));
  // What killed backups left in "scratch" goes too, unless a backup of another handle is under
  // way (it holds the folder). A link there is left alone, never followed; housekeeping that
  // fails does not keep the workspace closed.
  (void)base::empty_own_folder_unless_held(scratch_path(folder));

  // Tightening the permissions is a protection, not a condition of the open: a folder whose
  // modes cannot be changed (another owner's file left inside, say) still opens.
  (void)make_private_dir(folder);

  auto device = read_device_entries(*vault);
  if (!device) return std::unexpected(std::move(device.error()));

  std::optional<std::vector<std::uint8_t>> recovery_wrap;
  if (const auto kept = vault->find(kRecoveryWrapEntry)) recovery_wrap.emplace(kept->begin(), kept->end());

  return OpenWorkspace{folder,
                       std::move(*database),
                       std::move(*blobs),
                       device->workspace_id,
                       device->device_id,
                       device->incarnation,
                       std::move(*workspace_key),
                       std::move(device->signing_key),
                       std::move(device->encryption_key),
                       std::move(recovery_wrap)};
}

std::expected<void, WorkspaceError> create_vault(const std::filesystem::path& folder, const RootKeyStore& keychain,
                                                 const crypto::SymmetricKey& workspace_key, const Id16& workspace_id,
                                                 const std::optional<DeviceSeeds>& seeds) {
  const auto random_failed = [](crypto::CryptoError error) {
    return std::unexpected(WorkspaceError::crypto_failed(error));
  };

  crypto::SymmetricKey signing_seed;
  crypto::SymmetricKey encryption_seed;
  Id16 device_id{};
  if (seeds) {
    signing_seed = crypto::SymmetricKey::copy_of(seeds->signing_seed.bytes());
    encryption_seed = crypto::SymmetricKey::copy_of(seeds->encryption_seed.bytes());
    device_id = seeds->device_id;
  } else {
    auto drawn_signing = crypto::random_key();
    if (!drawn_signing) return random_failed(drawn_signing.error());
    auto drawn_encryption = crypto::random_key();
    if (!drawn_encryption) return random_failed(drawn_encryption.error());
    auto drawn_id = crypto::random_id();
    if (!drawn_id) return random_failed(drawn_id.error());
    signing_seed = std::move(*drawn_signing);
    encryption_seed = std::move(*drawn_encryption);
    device_id = *drawn_id;
  }

  const std::filesystem::path path = vault_path(folder);
  VaultLock lock(path);  // from the read to the rename, so no other writer's entry is undone
  auto vault = read_vault(path, keychain);
  if (!vault) return std::unexpected(WorkspaceError::vault_failed(std::move(vault.error())));

  auto database_key = crypto::random_key();
  if (!database_key) return random_failed(database_key.error());
  auto incarnation = crypto::random_id();
  if (!incarnation) return random_failed(incarnation.error());

  const VaultChange changes[] = {
      VaultChange::set(std::string(kDatabaseKeyEntry), database_key->bytes()),
      VaultChange::set(workspace_key_entry(1), workspace_key.bytes()),
      VaultChange::set(std::string(kDeviceSigningSeedEntry), signing_seed.bytes()),
      VaultChange::set(std::string(kDeviceEncryptionSeedEntry), encryption_seed.bytes()),
      VaultChange::set(std::string(kWorkspaceIdEntry), workspace_id),
      VaultChange::set(std::string(kDeviceIdEntry), device_id),
      VaultChange::set(std::string(kDeviceIncarnationEntry), *incarnation),
  };
  crypto::wipe_key(*database_key);
  crypto::wipe_key(signing_seed);
  crypto::wipe_key(encryption_seed);
  if (auto written = write_vault(*vault, changes); !written) {
    return std::unexpected(WorkspaceError::vault_failed(std::move(written.error())));
  }
  return {};
}

store::DeviceIdentity device_identity(const OpenWorkspace& open) {
  return store::DeviceIdentity{crypto::signing_key_from_seed(open.signing_key.seed().bytes()), open.workspace_id,
                               open.device_id, open.incarnation, {}};
}

}  // namespace tallyhand::workspace
