// X25519 key pairs and HPKE (RFC 9180) for sealing short secrets to a recipient's public key.
//
// One fixed configuration: mode base (no pre-shared key), KEM DHKEM(X25519, HKDF-SHA256)
// (0x0020), KDF HKDF-SHA256 (0x0001), AEAD ChaCha20-Poly1305 (0x0003), empty associated data,
// one message per context (sequence number 0). A message is
//   offset 0: enc, the sender's 32-byte ephemeral X25519 public key
//   offset 32: ciphertext (as long as the plaintext)
//   offset 32 + n: 16-byte Poly1305 tag
// so n + 48 bytes. Info strings in use: "veldmark/v1/recovery-wrap/" + workspace id (the
// recovery wrap) and "veldmark/v1/keyring/" + workspace id + epoch + device id (keyrings).
//
// Stateless and reentrant; an EncryptionKeyPair may be read by several threads at once.
// Cost: two X25519 operations and nine HKDF calls a message, about 100 microseconds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "base/secret.hpp"
#include "crypto/error.hpp"

namespace tallyhand::crypto {

using X25519PublicKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kHpkeEncSize = 32;
inline constexpr std::size_t kHpkeTagSize = 16;
inline constexpr std::size_t kHpkeOverhead = kHpkeEncSize + kHpkeTagSize;  // 48
// Plaintexts of this many bytes (2^38 - 64) or more are refused.
inline constexpr std::uint64_t kHpkePlaintextLimit = 274'877'906'880;

// An X25519 key pair: the secret key as DeriveKeyPair gives it (unclamped; X25519 clamps when it
// multiplies) and its public key. Move-only; the secret key is wiped when the pair is released.
class EncryptionKeyPair {
 public:
  const base::SecretKey32& secret_key() const noexcept { return secret_key_; }
  const X25519PublicKey& public_key() const noexcept { return public_key_; }

 private:
  friend EncryptionKeyPair encryption_key_from_seed(std::span<const std::uint8_t, 32> seed);
  EncryptionKeyPair(base::SecretKey32 secret_key, const X25519PublicKey& public_key) noexcept
      : secret_key_(std::move(secret_key)), public_key_(public_key) {}

  base::SecretKey32 secret_key_;
  X25519PublicKey public_key_;
};

// RFC 9180 DeriveKeyPair of DHKEM(X25519, HKDF-SHA256) with the seed as input keying material.
// Never fails.
EncryptionKeyPair encryption_key_from_seed(std::span<const std::uint8_t, 32> seed);

// Single-shot SealBase to the recipient's public key: enc, ciphertext, tag. random_failed when
// the random source fails; open_failed when the public key gives the all-zero shared value (a
// point of small order) or the plaintext is at or above kHpkePlaintextLimit.
std::expected<std::vector<std::uint8_t>, CryptoError> hpke_seal(std::span<const std::uint8_t, 32> recipient_public_key,
                                                                std::span<const std::uint8_t> info,
                                                                std::span<const std::uint8_t> plaintext);

// Single-shot OpenBase. Only the pair's secret key is read (the public key is recomputed from
// it). malformed_data for a message under 32 bytes; open_failed for everything else that goes
// wrong (under 48 bytes, all-zero shared value, wrong key or info, changed bytes), so a wrong
// recovery phrase and a damaged recovery wrap look the same. The plaintext (message size - 48
// bytes) comes back in a wiping buffer.
std::expected<base::Secret, CryptoError> hpke_open(const EncryptionKeyPair& recipient,
                                                   std::span<const std::uint8_t> info,
                                                   std::span<const std::uint8_t> message);

}  // namespace tallyhand::crypto
