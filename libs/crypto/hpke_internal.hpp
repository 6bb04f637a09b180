// The steps of HPKE base mode, separately callable so that known-answer tests (RFC 9180
// Appendix A.2, whose suite is ours) can fix the ephemeral key material and check each
// intermediate value. The program itself uses only hpke_seal and hpke_open.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/secret.hpp"
#include "crypto/error.hpp"
#include "crypto/hpke.hpp"

namespace tallyhand::crypto::detail {

struct HpkeEncapsulation {
  base::SecretKey32 shared_secret;
  X25519PublicKey enc;  // the ephemeral public key
};

// Encap with the ephemeral key pair DeriveKeyPair(ikm_e); nothing when the recipient's public
// key gives the all-zero shared value.
std::optional<HpkeEncapsulation> hpke_encap(std::span<const std::uint8_t, 32> ikm_e,
                                            std::span<const std::uint8_t, 32> recipient_public_key);

// Decap; nothing for the all-zero shared value.
std::optional<base::SecretKey32> hpke_decap(std::span<const std::uint8_t, 32> enc, const EncryptionKeyPair& recipient);

// The outputs of the key schedule; all three are wiped when released.
struct HpkeKeySchedule {
  HpkeKeySchedule() = default;
  HpkeKeySchedule(HpkeKeySchedule&&) = default;
  ~HpkeKeySchedule();

  base::SecretKey32 key;
  std::array<std::uint8_t, 12> base_nonce{};
  base::SecretKey32 exporter_secret;
};

// KeySchedule of mode base: empty psk and psk_id, the caller's info.
HpkeKeySchedule hpke_key_schedule(const base::SecretKey32& shared_secret, std::span<const std::uint8_t> info);

// SealBase and OpenBase with the ephemeral key material and associated data given.
std::expected<std::vector<std::uint8_t>, CryptoError> hpke_seal_with(std::span<const std::uint8_t, 32> ikm_e,
                                                                     std::span<const std::uint8_t, 32> recipient_public_key,
                                                                     std::span<const std::uint8_t> info,
                                                                     std::span<const std::uint8_t> associated_data,
                                                                     std::span<const std::uint8_t> plaintext);
std::expected<base::Secret, CryptoError> hpke_open_with(const EncryptionKeyPair& recipient,
                                                        std::span<const std::uint8_t> info,
                                                        std::span<const std::uint8_t> associated_data,
                                                        std::span<const std::uint8_t> message);

}  // namespace tallyhand::crypto::detail
