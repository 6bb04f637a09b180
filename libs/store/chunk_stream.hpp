// The chunked authenticated encryption that blob files and backup files share: the STREAM
// construction over XChaCha20-Poly1305. The plaintext is cut into chunks of 65,536 bytes (the
// last one shorter); chunk i is sealed under one key with the 24-byte nonce
//   19-byte prefix drawn for the file | i as 32-bit big-endian | 1 for the last chunk, else 0
// and the file's associated data, and stored as ciphertext followed by its 16-byte tag. The last
// flag in the nonce makes a stream cut at a chunk boundary, or extended after its last chunk,
// fail to open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/key.hpp"

namespace tallyhand::store {

inline constexpr std::size_t kChunkPlainSize = 65'536;
inline constexpr std::size_t kChunkTagSize = 16;
inline constexpr std::size_t kChunkSealedSize = kChunkPlainSize + kChunkTagSize;  // 65,552
inline constexpr std::size_t kNoncePrefixSize = 19;

using NoncePrefix = std::span<const std::uint8_t, kNoncePrefixSize>;

// Seals `plaintext` (at most kChunkPlainSize bytes) as chunk `index` into `out`, which must hold
// plaintext.size() + kChunkTagSize bytes. `out` may be the same memory as `plaintext`.
void seal_chunk(const crypto::SymmetricKey& key, NoncePrefix prefix, std::uint32_t index, bool last,
                std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext,
                std::uint8_t* out);

// Opens the sealed chunk (at least kChunkTagSize bytes) into `out`, which must hold
// sealed.size() - kChunkTagSize bytes. False when the tag does not verify; `out` is then zeroed,
// so no unauthenticated byte is left in it.
[[nodiscard]] bool open_chunk(const crypto::SymmetricKey& key, NoncePrefix prefix, std::uint32_t index, bool last,
                              std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> sealed,
                              std::uint8_t* out);

}  // namespace tallyhand::store
