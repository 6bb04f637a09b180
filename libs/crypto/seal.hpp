// Sealing and opening byte strings under a symmetric key.
//
// `seal` makes a box with XChaCha20-Poly1305 (libsodium):
//   offset 0: 24-byte nonce, fresh random bytes for every box
//   offset 24: ciphertext (as long as the plaintext)
//   offset 24 + n: 16-byte Poly1305 tag
// so a box is n + 40 bytes long. The associated data is authenticated but not stored: both ends
// pass the same bytes ("veldmark-vault-1" for the vault file, the encoded header of a batch).
//
// `seal_aes_gcm` makes the portal's box with AES-256-GCM (OpenSSL): 12-byte random nonce,
// ciphertext, 16-byte tag; n + 28 bytes; `open_aes_gcm` opens such a box (the artists'
// questions come back sealed this way).
//
// All functions are stateless and reentrant. Cost on one core: about 1 GB/s for
// XChaCha20-Poly1305 and 3 GB/s for AES-256-GCM with AES instructions, plus one random draw
// (a system call, about 1.5 microseconds) per seal; see bench/crypto_bench.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "base/secret.hpp"
#include "crypto/error.hpp"
#include "crypto/key.hpp"

namespace tallyhand::crypto {

inline constexpr std::size_t kSealNonceSize = 24;
inline constexpr std::size_t kSealTagSize = 16;
inline constexpr std::size_t kSealOverhead = kSealNonceSize + kSealTagSize;  // 40
// Plaintexts of this many bytes (2^38 - 64) or more are refused by `seal`.
inline constexpr std::uint64_t kSealPlaintextLimit = 274'877'906'880;

inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;
inline constexpr std::size_t kAesGcmOverhead = kAesGcmNonceSize + kAesGcmTagSize;  // 28
// AES-256-GCM refuses associated data longer than 2^36 bytes and plaintexts longer than
// 2^36 - 32 bytes (the most its 32-bit block counter covers, NIST SP 800-38D).
inline constexpr std::uint64_t kAesGcmAssociatedDataLimit = 68'719'476'736;
inline constexpr std::uint64_t kAesGcmPlaintextLimit = 68'719'476'736 - 32;

// Seals the plaintext: nonce, ciphertext, tag. random_failed when the random source fails,
// open_failed for a plaintext at or above kSealPlaintextLimit.
std::expected<std::vector<std::uint8_t>, CryptoError> seal(const SymmetricKey& key,
                                                           std::span<const std::uint8_t> associated_data,
                                                           std::span<const std::uint8_t> plaintext);

// Opens a box made by `seal` with the same key and associated data. malformed_data for a box
// shorter than 40 bytes; open_failed for every box that does not authenticate (wrong key,
// different associated data, any changed byte), checked in constant time before anything is
// decrypted, so no unauthenticated byte is ever returned. The plaintext (box size - 40 bytes)
// comes back in a wiping buffer, as it is often a secret.
std::expected<base::Secret, CryptoError> open_sealed(const SymmetricKey& key,
                                                     std::span<const std::uint8_t> associated_data,
                                                     std::span<const std::uint8_t> box);

// Seals with AES-256-GCM (96-bit random nonce, 128-bit tag): nonce, ciphertext, tag.
// random_failed when the random source fails; open_failed beyond the limits above.
std::expected<std::vector<std::uint8_t>, CryptoError> seal_aes_gcm(const SymmetricKey& key,
                                                                   std::span<const std::uint8_t> associated_data,
                                                                   std::span<const std::uint8_t> plaintext);

// Opens a box made by `seal_aes_gcm` (or by the portal page in the same form) with the same key
// and associated data. malformed_data for a box shorter than 28 bytes; open_failed for every
// box that does not authenticate (wrong key, different associated data, any changed byte) or
// lies beyond the limits above. OpenSSL compares the tag in constant time; the plaintext is
// released only after the tag matched, in a wiping buffer.
std::expected<base::Secret, CryptoError> open_aes_gcm(const SymmetricKey& key,
                                                      std::span<const std::uint8_t> associated_data,
                                                      std::span<const std::uint8_t> box);

}  // namespace tallyhand::crypto
