// Ed25519 signing under a named context.
//
// Every signature covers a framed message: the context's length as an unsigned 32-bit
// big-endian number, the context's ASCII bytes, then the message. A signature made under one
// context therefore never verifies under another. Contexts in use: "op", "batch", "membership",
// "relay-request".
//
// Signatures are pure Ed25519 (RFC 8032: neither the prehashed nor the context variant), 64
// bytes: R then S. Verification is strict: S must be below the group order, R and the public
// key must not have small order, and the public key must be a canonical encoding of a curve
// point; the equation checked is [S]B = R + [k]A with the signature's R compared byte for byte.
//
// Stateless and reentrant; a SigningKey may be read by several threads at once. Cost: tens of
// microseconds a signature or a verification (see bench/crypto_bench.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "crypto/error.hpp"

namespace tallyhand::crypto {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// An Ed25519 key: the 32-byte secret seed and the public key computed from it once. Move-only;
// the seed is wiped when the key is released.
class SigningKey {
 public:
  const base::SecretKey32& seed() const noexcept { return seed_; }
  const PublicKey& public_key() const noexcept { return public_key_; }

 private:
  friend SigningKey signing_key_from_seed(std::span<const std::uint8_t, 32> seed);
  SigningKey(base::SecretKey32 seed, const PublicKey& public_key) noexcept
      : seed_(std::move(seed)), public_key_(public_key) {}

  base::SecretKey32 seed_;
  PublicKey public_key_;
};

// RFC 8032 key generation from a 32-byte seed. The expanded secret is wiped. Never fails.
SigningKey signing_key_from_seed(std::span<const std::uint8_t, 32> seed);

// The framed message: 4-byte big-endian context length, context, message.
std::vector<std::uint8_t> context_message(std::string_view context, std::span<const std::uint8_t> message);

// Signs the framed message. Deterministic: the same key, context and message give the same 64
// bytes. Never fails.
Signature sign_with_context(const SigningKey& key, std::string_view context, std::span<const std::uint8_t> message);

// Success when the signature is valid for the framed message under the public key. bad_key when
// the public key is not the canonical encoding of a curve point; bad_signature for every other
// rejection (small-order key or R, S not below the group order, a wrong signature).
std::expected<void, CryptoError> verify_with_context(std::span<const std::uint8_t, 32> public_key,
                                                     std::string_view context, std::span<const std::uint8_t> message,
                                                     std::span<const std::uint8_t, 64> signature);

namespace detail {

// Raw Ed25519 over the bytes as given (no framing), for known-answer tests and the framed
// functions above.
Signature ed25519_sign(const SigningKey& key, std::span<const std::uint8_t> bytes);
std::expected<void, CryptoError> ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                                                std::span<const std::uint8_t> bytes,
                                                std::span<const std::uint8_t, 64> signature);

// Whether the 32 bytes are the canonical encoding of a point of the curve (RFC 8032 decoding:
// y below the field prime, x recoverable, and no sign bit on x = 0). Says nothing of the order.
bool is_canonical_point(std::span<const std::uint8_t, 32> encoding);

}  // namespace detail

}  // namespace tallyhand::crypto
