// The 24-word recovery phrase and the recovery kit's keys.
//
// The phrase encodes 32 bytes of entropy (drawn fresh when a workspace is founded) and an 8-bit
// checksum as 24 BIP-39 English words. It is never stored: from it come the recovery kit's
// Ed25519 signing key and X25519 key pair, which open the recovery wrap kept beside every
// backup. Both are derive_key of the entropy with the salt "recovery" and the labels
// "recovery/signing" and "recovery/encryption".
//
// All functions are reentrant. Only parse_recovery_phrase can fail.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "crypto/error.hpp"
#include "crypto/hpke.hpp"
#include "crypto/key.hpp"
#include "crypto/sign.hpp"

namespace tallyhand::crypto {

inline constexpr std::size_t kRecoveryWordCount = 24;
inline constexpr std::string_view kRecoverySalt = "recovery";
inline constexpr std::string_view kRecoverySigningLabel = "recovery/signing";
inline constexpr std::string_view kRecoveryEncryptionLabel = "recovery/encryption";

// A valid 24-word phrase, held as its 32 bytes of entropy (which the words and checksum are a
// function of). Move-only; the entropy is wiped when the phrase is released.
class RecoveryPhrase {
 public:
  static RecoveryPhrase from_entropy(std::span<const std::uint8_t, 32> entropy) {
    return RecoveryPhrase(base::SecretKey32::copy_of(entropy));
  }
  const base::SecretKey32& entropy() const noexcept { return entropy_; }

 private:
  explicit RecoveryPhrase(base::SecretKey32 entropy) noexcept : entropy_(std::move(entropy)) {}
  base::SecretKey32 entropy_;
};

// The phrase's 24 words in order (views into the built-in word list).
std::vector<std::string_view> mnemonic_words(const RecoveryPhrase& phrase);

// Reads a typed phrase: white space of any kind and amount between words, any letter case.
// bad_phrase for every invalid text (a word not in the list or abbreviated, a wrong word count,
// a wrong checksum, a valid BIP-39 phrase of fewer than 24 words), with no hint of which.
std::expected<RecoveryPhrase, CryptoError> parse_recovery_phrase(std::string_view text);

// derive_key of the phrase's entropy with the label and the salt "recovery".
SymmetricKey recovery_key(const RecoveryPhrase& phrase, std::string_view label);

// The recovery kit's signing key: signing_key_from_seed of recovery_key(phrase, "recovery/signing").
SigningKey recovery_signing_key(const RecoveryPhrase& phrase);

// The recovery kit's key pair: encryption_key_from_seed of recovery_key(phrase, "recovery/encryption").
EncryptionKeyPair recovery_encryption_key(const RecoveryPhrase& phrase);

}  // namespace tallyhand::crypto
