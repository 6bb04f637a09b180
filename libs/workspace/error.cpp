#include "workspace/error.hpp"

namespace tallyhand::workspace {

WorkspaceError WorkspaceError::sync_failed(std::string description) {
  WorkspaceError error(Kind::SyncFailed);
  error.description_ = std::move(description);
  return error;
}

WorkspaceError WorkspaceError::store_failed(std::string description) {
  WorkspaceError error(Kind::StoreFailed);
  error.description_ = std::move(description);
  return error;
}

WorkspaceError WorkspaceError::store_failed(store::StoreError store_error) {
  WorkspaceError error(Kind::StoreFailed);
  error.description_ = store_error.message();
  error.store_error_ = std::move(store_error);
  return error;
}

WorkspaceError WorkspaceError::vault_failed(VaultError vault_error) {
  WorkspaceError error(Kind::VaultFailed);
  error.vault_error_ = std::move(vault_error);
  return error;
}

WorkspaceError WorkspaceError::crypto_failed(crypto::CryptoError crypto_error) {
  WorkspaceError error(Kind::CryptoFailed);
  error.crypto_error_ = crypto_error;
  return error;
}

WorkspaceError WorkspaceError::file_failed(base::FileError file_error) {
  WorkspaceError error(Kind::FileFailed);
  error.file_error_ = std::move(file_error);
  return error;
}

std::string_view WorkspaceError::message() const noexcept {
  switch (kind_) {
    case Kind::WorkspaceExists: return "a workspace already exists in this folder";
    case Kind::NoWorkspace: return "the folder holds no workspace";
    case Kind::EntryMissing: return "a vault entry is missing or not valid";
    case Kind::SyncFailed: return "the sync failed";
    case Kind::WrongWords: return "the recovery phrase does not open this backup";
    case Kind::VaultFailed: return vault_error_ ? vault_error_->message() : "the vault failed";
    case Kind::StoreFailed: return "the workspace store failed";
    case Kind::CryptoFailed:
      return crypto_error_ ? crypto_error_->message() : std::string_view("a cryptographic operation failed");
    case Kind::FileFailed: return "a file operation failed";
  }
  return "the workspace failed";
}

}  // namespace tallyhand::workspace
