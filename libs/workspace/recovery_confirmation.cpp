#include "workspace/recovery_confirmation.hpp"

#include <string>
#include <utility>
#include <vector>

#include "crypto/random.hpp"
#include "store/notes.hpp"
#include "workspace/layout.hpp"
#include "workspace/recovery_wrap.hpp"
#include "workspace/vault_entries.hpp"

namespace tallyhand::workspace {

std::expected<bool, WorkspaceError> recovery_words_unconfirmed(OpenWorkspace& open) {
  auto note = store::get_note(open.database, kRecoveryUnconfirmedNote);
  if (!note) return std::unexpected(WorkspaceError::store_failed(std::move(note.error())));
  return note->has_value();
}

std::expected<void, WorkspaceError> confirm_recovery_words(OpenWorkspace& open) {
  if (auto removed = store::remove_note(open.database, kRecoveryUnconfirmedNote); !removed) {
    return std::unexpected(WorkspaceError::store_failed(std::move(removed.error())));
  }
  return {};
}

std::expected<bool, WorkspaceError> holds_only_founding(OpenWorkspace& open) {
  if (entry_exists(open.folder / kLinkedMarkerName)) return false;
  auto statement = open.database.prepare("SELECT EXISTS (SELECT 1 FROM ws_op)");
  if (!statement) return std::unexpected(WorkspaceError::store_failed(std::move(statement.error())));
  auto row = statement->step();
  if (!row) return std::unexpected(WorkspaceError::store_failed(std::move(row.error())));
  return *row && statement->column_int(0) == 0;
}

std::expected<crypto::RecoveryPhrase, WorkspaceError> renew_recovery_phrase(OpenWorkspace& open,
                                                                            const RootKeyStore& keychain) {
  auto entropy = crypto::random_key();
  if (!entropy) return std::unexpected(WorkspaceError::crypto_failed(entropy.error()));
  crypto::RecoveryPhrase phrase = crypto::RecoveryPhrase::from_entropy(entropy->bytes());
  crypto::wipe_key(*entropy);
  auto wrap = make_recovery_wrap(phrase, open.workspace_key, open.workspace_id);
  if (!wrap) return std::unexpected(std::move(wrap.error()));
  {
    const std::filesystem::path path = vault_path(open.folder);
    VaultLock lock(path);
    auto vault = read_vault(path, keychain);
    if (!vault) return std::unexpected(WorkspaceError::vault_failed(std::move(vault.error())));
    std::vector<VaultChange> changes;
    changes.push_back(VaultChange::set(std::string(kRecoveryWrapEntry), *wrap));
    // A chain founded with the old key keeps naming it: the recovery kit's key cannot change.
    if (!vault->find(kChainGenesisEntry)) {
      changes.push_back(VaultChange::set(std::string(kRecoverySignPublicEntry),
                                         crypto::recovery_signing_key(phrase).public_key()));
    }
    if (auto written = write_vault(*vault, changes); !written) {
      return std::unexpected(WorkspaceError::vault_failed(std::move(written.error())));
    }
  }
  if (auto written = write_file(recovery_wrap_path(open.folder), *wrap); !written) {
    return std::unexpected(WorkspaceError::file_failed(std::move(written.error())));
  }
  open.recovery_wrap = std::move(*wrap);
  return phrase;
}

}  // namespace tallyhand::workspace
