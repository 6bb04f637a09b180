#include "workspace/error.hpp"

namespace tallyhand::workspace {

WorkspaceError WorkspaceError::sync_failed(std::string description) {
  WorkspaceError error(Kind::sync_failed);
  error.description_ = std::move(description);
  return error;
}

WorkspaceError WorkspaceError::store_failed(std::string description) {
  WorkspaceError error(Kind::store_failed);
  error.description_ = std::move(description);
  return error;
}

WorkspaceError WorkspaceError::store_failed(store::StoreError store_error) {
  WorkspaceError error(Kind::store_failed);
  error.description_ = store_error.message();
  error.store_error_ = std::move(store_error);
  return error;
}

WorkspaceError WorkspaceError::vault_failed(VaultError vault_error) {
  WorkspaceError error(Kind::vault_failed);
  error.vault_error_ = std::move(vault_error);
  return error;
}

WorkspaceError WorkspaceError::crypto_failed(crypto::CryptoError crypto_error) {
  WorkspaceError error(Kind::crypto_failed);
  error.crypto_error_ = crypto_error;
  return error;
}

WorkspaceError WorkspaceError::file_failed(base::FileError file_error, std::string description) {
  WorkspaceError error(Kind::file_failed);
  error.file_error_ = std::move(file_error);
  error.description_ = std::move(description);
  return error;
}

std::string WorkspaceError::describe() const {
  std::string out(message());
  if (!description_.empty()) out += ": " + description_;
  if (file_error_) out += ": " + file_error_->message();
  return out;
}

std::string_view WorkspaceError::message() const noexcept {
  switch (kind_) {
    case Kind::workspace_exists: return "a workspace already exists in this folder";
    case Kind::no_workspace: return "the folder holds no workspace";
    case Kind::entry_missing: return "a vault entry is missing or not valid";
    case Kind::sync_failed: return "the sync failed";
    case Kind::wrong_words: return "the recovery phrase does not open this backup";
    case Kind::vault_failed: return vault_error_ ? vault_error_->message() : "the vault failed";
    case Kind::store_failed: return "the workspace store failed";
    case Kind::crypto_failed:
      return crypto_error_ ? crypto_error_->message() : std::string_view("a cryptographic operation failed");
    case Kind::file_failed: return "a file operation failed";
  }
  return "the workspace failed";
}

}  // namespace tallyhand::workspace
