/*
 * Zeroes the caller's key through sodium_memzero, which the optimiser may not drop.
 */
#include "crypto/key.hpp"

#include <sodium.h>

namespace tallyhand::crypto {

void wipe_key(SymmetricKey& key) noexcept {
  const auto bytes = key.mutable_bytes();
  sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace tallyhand::crypto
