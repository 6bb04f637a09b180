/*
 * Turns recovery phrases into words and back, and derives the kit's keys from their entropy. Both
 * key functions go through recovery_key and differ in label, so one phrase yields two separate
 * seeds, and the same phrase gives the same keys again.
 */
#include "crypto/recovery.hpp"

#include "crypto/bytes.hpp"
#include "crypto/kdf.hpp"
#include "crypto/phrase.hpp"

namespace tallyhand::crypto {

std::vector<std::string_view> mnemonic_words(const RecoveryPhrase& phrase) {
  return bip39_phrase_words(phrase.entropy().bytes());
}

std::expected<RecoveryPhrase, CryptoError> parse_recovery_phrase(std::string_view text) {
  const std::expected<base::Secret, CryptoError> entropy = read_bip39_phrase(text);
  if (!entropy) return std::unexpected(entropy.error());
  // A valid 12-word phrase gets this far with 16 bytes; first<32>() below needs the full 32 that
  // 24 words give.
  if (entropy->size() != 32) return std::unexpected(CryptoError(CryptoError::Kind::bad_phrase));
  return RecoveryPhrase::from_entropy(entropy->bytes().first<32>());
}

SymmetricKey recovery_key(const RecoveryPhrase& phrase, std::string_view label) {
  return derive_key(phrase.entropy(), label, text_bytes(kRecoverySalt));
}

SigningKey recovery_signing_key(const RecoveryPhrase& phrase) {
  const SymmetricKey seed = recovery_key(phrase, kRecoverySigningLabel);
  return signing_key_from_seed(seed.bytes());
}

EncryptionKeyPair recovery_encryption_key(const RecoveryPhrase& phrase) {
  const SymmetricKey input = recovery_key(phrase, kRecoveryEncryptionLabel);
  return encryption_key_from_seed(input.bytes());
}

}  // namespace tallyhand::crypto
