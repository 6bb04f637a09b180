// The random source of the crypto layer, and of every random value the program's own code draws
// (keys, salts, nonces, ids, seeds): the operating system's getentropy(), asked for at most 256
// bytes a call until the request is filled. A failing call ends the request with random_failed;
// nothing is retried and no other source is used.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "crypto/error.hpp"
#include "crypto/key.hpp"

namespace tallyhand::crypto {

// A 16-byte random identifier (device ids, workspace ids, invite secrets).
using RandomId = std::array<std::uint8_t, 16>;

// Fills `out` from the random source. On failure `out` is all zeros (no partial output).
std::expected<void, CryptoError> fill_random(std::span<std::uint8_t> out);

// 32 random bytes as a key.
std::expected<SymmetricKey, CryptoError> random_key();

// 16 random bytes. Whoever uses them as a secret (an invite secret) wipes them when done.
std::expected<RandomId, CryptoError> random_id();

namespace detail {
// While one of these lives, every request to the random source on this thread fails, so tests
// can drive the random_failed paths. Not for use outside tests.
class ScopedRandomFailureForTesting {
 public:
  ScopedRandomFailureForTesting() noexcept;
  ~ScopedRandomFailureForTesting();
  ScopedRandomFailureForTesting(const ScopedRandomFailureForTesting&) = delete;
  ScopedRandomFailureForTesting& operator=(const ScopedRandomFailureForTesting&) = delete;

 private:
  bool previous_;
};
}  // namespace detail

}  // namespace tallyhand::crypto
