// Key derivation: every key bound to one use (a file, a batch, a purpose) is HKDF-SHA-256 of a
// 32-byte key, a salt and the info text "veldmark/v1/" followed by the use's label.
//
// Labels in use: "vault", "blob", "blob-name", "backup", "batch/" + batch id, "recovery/signing",
// "recovery/encryption". The root key, the database key, epoch keys, device seeds and portal
// keys are drawn at random instead (random_key), never derived.
//
// Also the HKDF-SHA-256 building blocks (RFC 5869) that HPKE composes. All of these are
// stateless and cannot fail; each call runs the whole HKDF (nothing is cached). Cost: a few
// microseconds.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/key.hpp"

namespace tallyhand::crypto {

// The 12 ASCII bytes that start every derivation's info string.
inline constexpr std::string_view kKeyInfoPrefix = "veldmark/v1/";

// HKDF-SHA-256 with the salt as extract key (any length; empty is the same as 32 zero bytes),
// the input key as input keying material and info = "veldmark/v1/" followed directly by the
// label's bytes (no separator, length or terminator); 32 bytes out.
SymmetricKey derive_key(const SymmetricKey& input_key, std::string_view label, std::span<const std::uint8_t> salt);

// HKDF-Extract: the 32-byte pseudorandom key HMAC-SHA-256(salt, ikm). Empty salt and empty
// input are allowed.
SymmetricKey hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);

// HKDF-Expand: fills `out` (at most 255 * 32 = 8160 bytes) from the pseudorandom key and info.
void hkdf_expand(const SymmetricKey& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

// Extract then expand, as RFC 5869 defines HKDF.
void hkdf(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> info,
          std::span<std::uint8_t> out);

}  // namespace tallyhand::crypto
