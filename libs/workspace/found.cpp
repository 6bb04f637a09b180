#include "workspace/found.hpp"

#include <string>
#include <utility>

#include "crypto/random.hpp"
#include "store/db.hpp"
#include "store/notes.hpp"
#include "workspace/layout.hpp"
#include "workspace/recovery_confirmation.hpp"
#include "workspace/recovery_wrap.hpp"
#include "workspace/sibling.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::workspace {
namespace {

std::unexpected<WorkspaceError> vault_failed(VaultError error) {
  return std::unexpected(WorkspaceError::vault_failed(std::move(error)));
}

std::expected<void, WorkspaceError> make_private(const std::filesystem::path& folder) {
  if (auto made = make_private_dir(folder); !made) {
    return std::unexpected(WorkspaceError::file_failed(std::move(made.error())));
  }
  return {};
}

// Keeps the recovery kit's signing public key and the wrap in the vault.
std::expected<void, WorkspaceError> add_recovery_entries(const std::filesystem::path& folder,
                                                         const RootKeyStore& keychain,
                                                         const crypto::RecoveryPhrase& phrase,
                                                         std::span<const std::uint8_t> wrap) {
  const std::filesystem::path path = vault_path(folder);
  VaultLock lock(path);
  auto vault = read_vault(path, keychain);
  if (!vault) return vault_failed(std::move(vault.error()));
  const crypto::PublicKey sign_public = crypto::recovery_signing_key(phrase).public_key();
  if (auto written = write_vault(*vault, {VaultChange::set(std::string(kRecoverySignPublicEntry), sign_public),
                                          VaultChange::set(std::string(kRecoveryWrapEntry), wrap)});
      !written) {
    return vault_failed(std::move(written.error()));
  }
  return {};
}

std::expected<void, WorkspaceError> create_database(const std::filesystem::path& folder,
                                                    const RootKeyStore& keychain) {
  auto vault = read_vault(vault_path(folder), keychain);
  if (!vault) return vault_failed(std::move(vault.error()));
  auto database_key = read_entry_32(*vault, kDatabaseKeyEntry);
  if (!database_key) return std::unexpected(std::move(database_key.error()));
  auto database = store::create_workspace_db(database_path(folder), database_key->bytes());
  crypto::wipe_key(*database_key);
  if (!database) return std::unexpected(WorkspaceError::store_failed(std::move(database.error())));
  // Written with the founding: until the page says the words were shown, they may never have been.
  if (auto noted = store::set_note(*database, kRecoveryUnconfirmedNote, "founded"); !noted) {
    return std::unexpected(WorkspaceError::store_failed(std::move(noted.error())));
  }
  return {};  // the connection closes here
}

// Builds the whole workspace in `folder` (the sibling) and gives its phrase.
std::expected<crypto::RecoveryPhrase, WorkspaceError> found_in(const std::filesystem::path& folder,
                                                               const RootKeyStore& keychain) {
  if (auto made = make_private(folder); !made) return std::unexpected(std::move(made.error()));

  auto entropy = crypto::random_key();
  if (!entropy) return std::unexpected(WorkspaceError::crypto_failed(entropy.error()));
  crypto::RecoveryPhrase phrase = crypto::RecoveryPhrase::from_entropy(entropy->bytes());
  crypto::wipe_key(*entropy);
  auto workspace_key = crypto::random_key();
  if (!workspace_key) return std::unexpected(WorkspaceError::crypto_failed(workspace_key.error()));
  auto workspace_id = crypto::random_id();
  if (!workspace_id) return std::unexpected(WorkspaceError::crypto_failed(workspace_id.error()));

  if (auto created = create_vault(folder, keychain, *workspace_key, *workspace_id, std::nullopt); !created) {
    return std::unexpected(std::move(created.error()));
  }
  auto wrap = make_recovery_wrap(phrase, *workspace_key, *workspace_id);
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  if (auto added = add_recovery_entries(folder, keychain, phrase, *wrap); !added) {
    return std::unexpected(std::move(added.error()));
  }
  if (auto written = write_file(recovery_wrap_path(folder), *wrap); !written) {
    return std::unexpected(WorkspaceError::file_failed(std::move(written.error())));
  }
  crypto::wipe_key(*workspace_key);
  if (auto created = create_database(folder, keychain); !created) return std::unexpected(std::move(created.error()));
  if (auto made = make_private(folder); !made) return std::unexpected(std::move(made.error()));
  // Complete only once it opens.
  if (auto opened = load_workspace(folder, keychain); !opened) return std::unexpected(std::move(opened.error()));
  return phrase;
}

}  // namespace

std::expected<FoundedWorkspace, WorkspaceError> found_workspace(const std::filesystem::path& folder,
                                                                const RootKeyStore& keychain) {
  if (entry_exists(database_path(folder)) || entry_exists(vault_path(folder))) {
    return std::unexpected(WorkspaceError::workspace_exists());
  }
  auto sibling = SiblingFolder::make(folder, "founding");
  if (!sibling) return std::unexpected(std::move(sibling.error()));
  auto phrase = found_in(sibling->path(), keychain);
  if (!phrase) return std::unexpected(std::move(phrase.error()));
  if (auto placed = sibling->place(folder, aside_path(folder), SiblingFolder::Over::no_workspace); !placed) {
    return std::unexpected(std::move(placed.error()));
  }
  auto workspace = load_workspace(folder, keychain);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return FoundedWorkspace{std::move(*workspace), std::move(*phrase)};
}

}  // namespace tallyhand::workspace
