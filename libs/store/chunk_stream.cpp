/*
 * Seals and opens one chunk at a time with libsodium: both directions build the same nonce from
 * the file's prefix, the chunk's index and the last flag, so a chunk opens only under the position
 * and flag it was sealed with.
 */
#include "store/chunk_stream.hpp"

#include <sodium.h>

#include <array>
#include <cstring>

namespace tallyhand::store {
namespace {

// The 5 bytes after the prefix are the index's four and the last flag's one, which chunk_nonce
// writes at fixed offsets.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNoncePrefixSize + 5);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kChunkTagSize);

using Nonce = std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES>;

Nonce chunk_nonce(NoncePrefix prefix, std::uint32_t index, bool last) {
  Nonce nonce{};
  std::memcpy(nonce.data(), prefix.data(), kNoncePrefixSize);
  // Most significant byte first: index 258 gives the bytes 0, 0, 1, 2.
  nonce[19] = static_cast<std::uint8_t>(index >> 24);
  nonce[20] = static_cast<std::uint8_t>(index >> 16);
  nonce[21] = static_cast<std::uint8_t>(index >> 8);
  nonce[22] = static_cast<std::uint8_t>(index);
  nonce[23] = last ? 1 : 0;
  return nonce;
}

}  // namespace

void seal_chunk(const crypto::SymmetricKey& key, NoncePrefix prefix, std::uint32_t index, bool last,
                std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext,
                std::uint8_t* out) {
  base::ensure_sodium();
  const Nonce nonce = chunk_nonce(prefix, index, last);
  unsigned long long written = 0;
  // Cannot fail for plaintexts this short.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out, &written, plaintext.data(), plaintext.size(), associated_data.data(),
                                             associated_data.size(), nullptr, nonce.data(), key.bytes().data());
}

bool open_chunk(const crypto::SymmetricKey& key, NoncePrefix prefix, std::uint32_t index, bool last,
                std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> sealed,
                std::uint8_t* out) {
  // Too short to hold a tag: returns with `out` untouched, and keeps the size of the wipe below
  // from wrapping around zero.
  if (sealed.size() < kChunkTagSize) return false;
  base::ensure_sodium();
  const Nonce nonce = chunk_nonce(prefix, index, last);
  unsigned long long written = 0;
  // libsodium checks the tag before it decrypts anything.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out, &written, nullptr, sealed.data(), sealed.size(),
                                                 associated_data.data(), associated_data.size(), nonce.data(),
                                                 key.bytes().data()) != 0) {
    // Wipes just the plaintext's length, so a sealed chunk of 16 bytes wipes nothing.
    sodium_memzero(out, sealed.size() - kChunkTagSize);
    return false;
  }
  return true;
}

}  // namespace tallyhand::store
