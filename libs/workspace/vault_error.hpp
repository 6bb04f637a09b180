// VaultError: the error of the vault file and of the keychain item that holds its root key.
//
// `message()` is a fixed English text per kind. What a kind carries (the keychain's own text,
// the file-system error, the crypto error) is for diagnostics; the keychain's text in
// particular is never shown to the user or written to a log, and no key material is ever in
// an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "crypto/error.hpp"

namespace tallyhand::workspace {

class VaultError {
 public:
  enum class Kind {
    keychain,     // the keychain failed or refused; carries the keychain's message
    key_missing,  // the vault file exists but the keychain holds no root key
    cannot_open,  // the file is too short, or does not open under the root key
    malformed,    // the vault text is not what the vault writes, or the keychain's data is not 32 bytes
    file,         // reading the file, or writing, syncing or renaming its replacement; carries the error
    crypto,       // no random bytes, or sealing failed; carries the CryptoError
  };

  static VaultError keychain(std::string keychain_message);
  static VaultError key_missing() { return VaultError(Kind::key_missing); }
  static VaultError cannot_open() { return VaultError(Kind::cannot_open); }
  static VaultError malformed() { return VaultError(Kind::malformed); }
  static VaultError file(base::FileError error);
  static VaultError crypto(crypto::CryptoError error);

  Kind kind() const noexcept { return kind_; }

  // "the keychain refused or failed", "the keychain holds no root key for the vault",
  // "the vault cannot be opened with the root key", "the vault or its root key is malformed",
  // "the vault file could not be read or written"; for Crypto the CryptoError's own message.
  std::string_view message() const noexcept;

  // The keychain's own text (Keychain only; empty otherwise). Never shown or logged.
  const std::string& keychain_message() const noexcept { return keychain_message_; }
  // The file-system error (File only).
  const std::optional<base::FileError>& file_error() const noexcept { return file_error_; }
  // The crypto error (Crypto only).
  const std::optional<crypto::CryptoError>& crypto_error() const noexcept { return crypto_error_; }

 private:
  explicit VaultError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string keychain_message_;
  std::optional<base::FileError> file_error_;
  std::optional<crypto::CryptoError> crypto_error_;
};

}  // namespace tallyhand::workspace
