// Fixed keys and ids for the sync tests.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/hpke.hpp"
#include "crypto/key.hpp"
#include "crypto/sign.hpp"
#include "sync/wire.hpp"

namespace tallyhand::sync::testing {

inline std::array<std::uint8_t, 32> seed_of(std::uint8_t tag) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(tag);
  // Tag 5 gives ee and then 31 bytes of 05, which differs from the 32 bytes of 05 in key_of(5).
  seed[0] = 0xee;
  return seed;
}
inline crypto::SigningKey signing_key(std::uint8_t tag) { return crypto::signing_key_from_seed(seed_of(tag)); }
inline crypto::EncryptionKeyPair wrap_key(std::uint8_t tag) {
  auto seed = seed_of(tag);
  // Keeps this seed apart from the signing seed: tag 5 gives ee 77 05 here and ee 05 05 there. Tag
  // 0x77 would make them equal.
  seed[1] = 0x77;
  return crypto::encryption_key_from_seed(seed);
}
inline Id16 id_of(std::uint8_t tag) {
  Id16 id{};
  id.fill(tag);
  return id;
}
inline crypto::SymmetricKey key_of(std::uint8_t tag) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(tag);
  return crypto::SymmetricKey::copy_of(bytes);
}

}  // namespace tallyhand::sync::testing
