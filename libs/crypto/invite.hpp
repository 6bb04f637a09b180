// Invite codes: the 16-byte invite secret of a device invitation, shown as 12 BIP-39 English
// words, and the values derived from it.
//
// invite_subkey(secret, purpose, data) = BLAKE3 keyed hash of the data under
// k = BLAKE3 derive-key("veldmark/v1/invite/" + purpose, secret). Purposes in use:
//   "id"      over the 6 bytes "invite": the invitation's name at the relay (invite_id);
//   "join"    over the joining computer's device id, Ed25519 and X25519 public keys (80 bytes);
//   "welcome" over the workspace id, genesis value, joining device id and wrapped key bytes.
//
// All functions are reentrant; only parse_invite_code can fail.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/error.hpp"

namespace tallyhand::crypto {

inline constexpr std::string_view kInviteContextPrefix = "veldmark/v1/invite/";
inline constexpr std::size_t kInviteWordCount = 12;

using InviteValue = std::array<std::uint8_t, 32>;

// An invite secret: 16 bytes, wiped when released. Move-only.
class InviteSecret {
 public:
  static constexpr std::size_t kSize = 16;

  // 16 bytes from the random source (random_failed when it fails).
  static std::expected<InviteSecret, CryptoError> random();
  static InviteSecret copy_of(std::span<const std::uint8_t, kSize> bytes) noexcept;

  InviteSecret(InviteSecret&& other) noexcept;
  InviteSecret& operator=(InviteSecret&& other) noexcept;
  InviteSecret(const InviteSecret&) = delete;
  InviteSecret& operator=(const InviteSecret&) = delete;
  ~InviteSecret();

  std::span<const std::uint8_t, kSize> bytes() const noexcept { return bytes_; }

 private:
  InviteSecret() noexcept = default;
  std::array<std::uint8_t, kSize> bytes_{};
};

// Overwrites the 16 bytes with zeros in place, through writes the compiler may not remove.
void wipe_invite_secret(std::span<std::uint8_t, 16> secret) noexcept;

// The 12 words of the 16 bytes (entropy and a 4-bit checksum), as views into the word list.
std::vector<std::string_view> short_code_words(std::span<const std::uint8_t, 16> bytes);

// Reads typed invite words: split, lower-cased, read as a BIP-39 English phrase with its
// checksum, and accepted only with exactly 16 bytes of entropy (12 words). bad_phrase otherwise;
// callers answer with their own error.
std::expected<InviteSecret, CryptoError> parse_invite_code(std::string_view text);

// 32 bytes bound to the secret, the purpose and the data (see above).
InviteValue invite_subkey(std::span<const std::uint8_t, 16> secret, std::string_view purpose,
                          std::span<const std::uint8_t> data);

// invite_subkey(secret, "id", "invite").
InviteValue invite_id(std::span<const std::uint8_t, 16> secret);

}  // namespace tallyhand::crypto
