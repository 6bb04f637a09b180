/*
 * Draws random bytes from the operating system in chunks and builds keys and ids on top of that
 * one loop. A per-thread flag, set by the scoped test object, makes the loop fail as if the system
 * call had.
 */
#include "crypto/random.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include <sodium.h>

namespace tallyhand::crypto {
namespace {

// getentropy() refuses requests above 256 bytes.
constexpr std::size_t kMaxEntropyRequest = 256;

thread_local bool random_fails_for_testing = false;

}  // namespace

std::expected<void, CryptoError> fill_random(std::span<std::uint8_t> out) {
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t chunk = std::min(kMaxEntropyRequest, out.size() - done);
    if (random_fails_for_testing || ::getentropy(out.data() + done, chunk) != 0) {
      // Clears the whole request, including chunks already filled: if the second chunk of 300
      // bytes fails, the first 256 are wiped too.
      sodium_memzero(out.data(), out.size());
      return std::unexpected(CryptoError(CryptoError::Kind::random_failed));
    }
    done += chunk;
  }
  return {};
}

std::expected<SymmetricKey, CryptoError> random_key() {
  SymmetricKey key;
  if (auto filled = fill_random(key.mutable_bytes()); !filled) return std::unexpected(filled.error());
  return key;
}

std::expected<RandomId, CryptoError> random_id() {
  RandomId id{};
  if (auto filled = fill_random(id); !filled) return std::unexpected(filled.error());
  return id;
}

namespace detail {

// Keeping the earlier value lets scopes nest: when an inner one ends, the outer one's failure
// stays in force.
ScopedRandomFailureForTesting::ScopedRandomFailureForTesting() noexcept : previous_(random_fails_for_testing) {
  random_fails_for_testing = true;
}

ScopedRandomFailureForTesting::~ScopedRandomFailureForTesting() { random_fails_for_testing = previous_; }

}  // namespace detail

}  // namespace tallyhand::crypto
