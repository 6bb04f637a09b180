#include "crypto/sign.hpp"

#include <algorithm>

#include <sodium.h>

namespace tallyhand::crypto {
namespace {

static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SEEDBYTES == 32 && crypto_sign_BYTES == 64);

// libsodium's secret key form: seed then public key. Lives only for one call and is wiped.
class ExpandedKey {
 public:
  explicit ExpandedKey(const SigningKey& key) noexcept {
    std::ranges::copy(key.seed().bytes(), bytes_);
    std::ranges::copy(key.public_key(), bytes_ + 32);
  }
  ~ExpandedKey() { sodium_memzero(bytes_, sizeof bytes_); }
  ExpandedKey(const ExpandedKey&) = delete;
  ExpandedKey& operator=(const ExpandedKey&) = delete;
  const unsigned char* data() const noexcept { return bytes_; }

 private:
  unsigned char bytes_[crypto_sign_SECRETKEYBYTES];
};

bool equals(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) { return std::ranges::equal(a, b); }

}  // namespace

SigningKey signing_key_from_seed(std::span<const std::uint8_t, 32> seed) {
  base::ensure_sodium();
  PublicKey public_key{};
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  // libsodium expands the seed with SHA-512, clamps the scalar and multiplies the base point;
  // the 64-byte output is seed then public key.
  crypto_sign_seed_keypair(public_key.data(), secret, seed.data());
  sodium_memzero(secret, sizeof secret);
  return SigningKey(base::SecretKey32::copy_of(seed), public_key);
}

std::vector<std::uint8_t> context_message(std::string_view context, std::span<const std::uint8_t> message) {
  const auto length = static_cast<std::uint32_t>(context.size());
  std::vector<std::uint8_t> framed;
  framed.reserve(4 + context.size() + message.size());
  framed.push_back(static_cast<std::uint8_t>(length >> 24));
  framed.push_back(static_cast<std::uint8_t>(length >> 16));
  framed.push_back(static_cast<std::uint8_t>(length >> 8));
  framed.push_back(static_cast<std::uint8_t>(length));
  framed.insert(framed.end(), context.begin(), context.end());
  framed.insert(framed.end(), message.begin(), message.end());
  return framed;
}

Signature sign_with_context(const SigningKey& key, std::string_view context, std::span<const std::uint8_t> message) {
  return detail::ed25519_sign(key, context_message(context, message));
}

std::expected<void, CryptoError> verify_with_context(std::span<const std::uint8_t, 32> public_key,
                                                     std::string_view context, std::span<const std::uint8_t> message,
                                                     std::span<const std::uint8_t, 64> signature) {
  return detail::ed25519_verify(public_key, context_message(context, message), signature);
}

namespace detail {

Signature ed25519_sign(const SigningKey& key, std::span<const std::uint8_t> bytes) {
  base::ensure_sodium();
  const ExpandedKey secret(key);
  Signature signature{};
  // Deterministic RFC 8032 signing; libsodium wipes its expanded secret and nonce.
  crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), secret.data());
  return signature;
}

std::expected<void, CryptoError> ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                                                std::span<const std::uint8_t> bytes,
                                                std::span<const std::uint8_t, 64> signature) {
  base::ensure_sodium();
  if (!is_canonical_point(public_key)) return std::unexpected(CryptoError(CryptoError::Kind::bad_key));
  // libsodium's verification is the strict one: it refuses an S that is not below the group
  // order, an R or public key of small order and a non-canonical public key, then compares the
  // encoding of [S]B - [k]A with R byte for byte (an R that is no point can never match).
  if (crypto_sign_verify_detached(signature.data(), bytes.data(), bytes.size(), public_key.data()) != 0) {
    return std::unexpected(CryptoError(CryptoError::Kind::bad_signature));
  }
  return {};
}

bool is_canonical_point(std::span<const std::uint8_t, 32> encoding) {
  base::ensure_sodium();
  // The field prime p = 2^255 - 19 and p - 1, little-endian; y is the encoding without its top
  // bit, which is the sign of x.
  static constexpr std::array<std::uint8_t, 32> kPrime = {
      0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  static constexpr std::array<std::uint8_t, 32> kPrimeMinusOne = {
      0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  static constexpr std::array<std::uint8_t, 32> kOne = {1};

  std::array<std::uint8_t, 32> y{};
  std::ranges::copy(encoding, y.begin());
  y[31] &= 0x7f;
  const bool x_negative = (encoding[31] & 0x80) != 0;

  // y must be below p: compare as little-endian numbers, most significant byte first.
  if (!std::lexicographical_compare(y.rbegin(), y.rend(), kPrime.rbegin(), kPrime.rend())) return false;
  // x = 0 exactly when y = 1 or y = -1, and zero has no negative form.
  if (x_negative && (equals(y, kOne) || equals(y, kPrimeMinusOne))) return false;
  // Whether x exists for this y: libsodium's point addition decodes its operands and refuses
  // an encoding with no square root for x^2 = (y^2 - 1) / (d y^2 + 1).
  unsigned char sum[32];
  return crypto_core_ed25519_add(sum, encoding.data(), encoding.data()) == 0;
}

}  // namespace detail

}  // namespace tallyhand::crypto
