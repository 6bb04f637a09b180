// WorkspaceError: the error of the workspace-folder operations and of the vault entry
// operations (workspace/vault_entries.hpp). The commands turn its kinds into the page's codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "crypto/error.hpp"
#include "store/error.hpp"
#include "workspace/vault_error.hpp"

namespace tallyhand::workspace {

class WorkspaceError {
 public:
  enum class Kind {
    WorkspaceExists,  // the target folder of a restore already holds a workspace
    NoWorkspace,      // the folder holds no "vault.bin"
    EntryMissing,     // a needed vault entry is absent, of the wrong length, or not a valid epoch name
    SyncFailed,       // a failure of the sync and membership layer; carries its description
    WrongWords,       // the recovery phrase is not valid or does not open the recovery wrap and backup
    VaultFailed,      // carries the VaultError
    StoreFailed,      // a failure of the workspace store; carries the StoreError
    CryptoFailed,     // carries the CryptoError
    FileFailed,       // carries the file-system error
  };

  static WorkspaceError workspace_exists() { return WorkspaceError(Kind::WorkspaceExists); }
  static WorkspaceError no_workspace() { return WorkspaceError(Kind::NoWorkspace); }
  static WorkspaceError entry_missing() { return WorkspaceError(Kind::EntryMissing); }
  static WorkspaceError wrong_words() { return WorkspaceError(Kind::WrongWords); }
  static WorkspaceError sync_failed(std::string description);
  static WorkspaceError store_failed(std::string description);
  // Carries the store's error; its message is also kept as the description.
  static WorkspaceError store_failed(store::StoreError error);
  static WorkspaceError vault_failed(VaultError error);
  static WorkspaceError crypto_failed(crypto::CryptoError error);
  static WorkspaceError file_failed(base::FileError error);

  Kind kind() const noexcept { return kind_; }

  // A fixed English text per kind; for VaultFailed and CryptoFailed the carried error's text.
  std::string_view message() const noexcept;

  const std::optional<VaultError>& vault_error() const noexcept { return vault_error_; }
  const std::optional<crypto::CryptoError>& crypto_error() const noexcept { return crypto_error_; }
  const std::optional<base::FileError>& file_error() const noexcept { return file_error_; }
  // The store's error (StoreFailed made from one).
  const std::optional<store::StoreError>& store_error() const noexcept { return store_error_; }
  // The description carried by SyncFailed and StoreFailed (empty otherwise).
  const std::string& description() const noexcept { return description_; }

 private:
  explicit WorkspaceError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<VaultError> vault_error_;
  std::optional<crypto::CryptoError> crypto_error_;
  std::optional<base::FileError> file_error_;
  std::optional<store::StoreError> store_error_;
  std::string description_;
};

}  // namespace tallyhand::workspace
