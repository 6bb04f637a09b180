/*
 * Creates, reads and wipes 16-byte invite secrets and derives 32-byte values from them. A secret
 * comes from the random source, from a copy of given bytes or from typed words; invite_subkey then
 * turns it into a key for one purpose and hashes the data under that key.
 */
#include "crypto/invite.hpp"

#include <algorithm>
#include <string>

#include <sodium.h>

#include "base/blake3.hpp"
#include "base/secret.hpp"
#include "crypto/bytes.hpp"
#include "crypto/phrase.hpp"
#include "crypto/random.hpp"

namespace tallyhand::crypto {

std::expected<InviteSecret, CryptoError> InviteSecret::random() {
  InviteSecret secret;
  if (auto filled = fill_random(secret.bytes_); !filled) return std::unexpected(filled.error());
  return secret;
}

InviteSecret InviteSecret::copy_of(std::span<const std::uint8_t, kSize> bytes) noexcept {
  InviteSecret secret;
  std::ranges::copy(bytes, secret.bytes_.begin());
  return secret;
}

// Moving an array copies it, so the source is wiped to leave one live copy.
InviteSecret::InviteSecret(InviteSecret&& other) noexcept : bytes_(other.bytes_) { wipe_invite_secret(other.bytes_); }

InviteSecret& InviteSecret::operator=(InviteSecret&& other) noexcept {
  // Without this check a self-move would wipe the secret it should keep.
  if (this != &other) {
    bytes_ = other.bytes_;
    wipe_invite_secret(other.bytes_);
  }
  return *this;
}

InviteSecret::~InviteSecret() { wipe_invite_secret(bytes_); }

void wipe_invite_secret(std::span<std::uint8_t, 16> secret) noexcept { sodium_memzero(secret.data(), secret.size()); }

std::vector<std::string_view> short_code_words(std::span<const std::uint8_t, 16> bytes) {
  return bip39_phrase_words(bytes);
}

std::expected<InviteSecret, CryptoError> parse_invite_code(std::string_view text) {
  const std::expected<base::Secret, CryptoError> entropy = read_bip39_phrase(text);
  if (!entropy) return std::unexpected(entropy.error());
  // A valid phrase may have another length: 24 words carry 32 bytes.
  if (entropy->size() != InviteSecret::kSize) return std::unexpected(CryptoError(CryptoError::Kind::bad_phrase));
  return InviteSecret::copy_of(entropy->bytes().first<InviteSecret::kSize>());
}

InviteValue invite_subkey(std::span<const std::uint8_t, 16> secret, std::string_view purpose,
                          std::span<const std::uint8_t> data) {
  std::string context(kInviteContextPrefix);
  context.append(purpose);
  base::Blake3Digest key = base::blake3_derive_key(context, secret);
  const InviteValue value = base::blake3_keyed_hash(key, data);
  // The derived key would allow values for any data under this purpose, so it is wiped.
  sodium_memzero(key.data(), key.size());
  return value;
}

InviteValue invite_id(std::span<const std::uint8_t, 16> secret) { return invite_subkey(secret, "id", text_bytes("invite")); }

}  // namespace tallyhand::crypto
