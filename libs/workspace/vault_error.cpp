/*
 * Builds vault errors that carry a kind plus the detail belonging to it, and turns the kind into a
 * fixed text. Each factory fills just the detail field of its own kind, so look at the kind before
 * reading a detail.
 */
#include "workspace/vault_error.hpp"

namespace tallyhand::workspace {

VaultError VaultError::keychain(std::string keychain_message) {
  VaultError error(Kind::keychain);
  error.keychain_message_ = std::move(keychain_message);
  return error;
}

VaultError VaultError::file(base::FileError file_error) {
  VaultError error(Kind::file);
  error.file_error_ = std::move(file_error);
  return error;
}

VaultError VaultError::crypto(crypto::CryptoError crypto_error) {
  VaultError error(Kind::crypto);
  error.crypto_error_ = crypto_error;
  return error;
}

// The keychain's own message and the file error are not part of this text; only a crypto error
// supplies its own wording.
std::string_view VaultError::message() const noexcept {
  switch (kind_) {
    case Kind::keychain: return "the keychain refused or failed";
    case Kind::key_missing: return "the keychain holds no root key for the vault";
    case Kind::cannot_open: return "the vault cannot be opened with the root key";
    case Kind::malformed: return "the vault or its root key is malformed";
    case Kind::file: return "the vault file could not be read or written";
    case Kind::crypto:
      return crypto_error_ ? crypto_error_->message() : std::string_view("a cryptographic operation failed");
  }
  return "the vault cannot be opened with the root key";
}

}  // namespace tallyhand::workspace
