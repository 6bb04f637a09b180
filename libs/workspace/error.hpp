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
    workspace_exists,  // the target folder of a restore already holds a workspace
    no_workspace,      // the folder holds no "vault.bin"
    entry_missing,     // a needed vault entry is absent, of the wrong length, or not a valid epoch name
    sync_failed,       // a failure of the sync and membership layer; carries its description
    wrong_words,       // the recovery phrase is not valid or does not open the recovery wrap and backup
    vault_failed,      // carries the VaultError
    store_failed,      // a failure of the workspace store; carries the StoreError
    crypto_failed,     // carries the CryptoError
    file_failed,       // carries the file-system error
  };

  static WorkspaceError workspace_exists() { return WorkspaceError(Kind::workspace_exists); }
  static WorkspaceError no_workspace() { return WorkspaceError(Kind::no_workspace); }
  static WorkspaceError entry_missing() { return WorkspaceError(Kind::entry_missing); }
  static WorkspaceError wrong_words() { return WorkspaceError(Kind::wrong_words); }
  static WorkspaceError sync_failed(std::string description);
  static WorkspaceError store_failed(std::string description);
  // Carries the store's error; its message is also kept as the description.
  static WorkspaceError store_failed(store::StoreError error);
  static WorkspaceError vault_failed(VaultError error);
  static WorkspaceError crypto_failed(crypto::CryptoError error);
  // `description` says what the file was for, when the file error's path alone does not.
  static WorkspaceError file_failed(base::FileError error, std::string description = {});

  Kind kind() const noexcept { return kind_; }

  // A fixed English text per kind; for vault_failed and crypto_failed the carried error's text.
  std::string_view message() const noexcept;
  // The message followed by what the error carries, each after ": ": the description, then the
  // file error's message (which names the file). For people reading a failure, not for codes:
  //   a file operation failed: the backup has no "recovery.wrap" beside it: cannot open
  //   "/b/recovery.wrap": No such file or directory
  std::string describe() const;

  const std::optional<VaultError>& vault_error() const noexcept { return vault_error_; }
  const std::optional<crypto::CryptoError>& crypto_error() const noexcept { return crypto_error_; }
  const std::optional<base::FileError>& file_error() const noexcept { return file_error_; }
  // The store's error (store_failed made from one).
  const std::optional<store::StoreError>& store_error() const noexcept { return store_error_; }
  // The description carried by sync_failed, store_failed and file_failed (empty otherwise).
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
