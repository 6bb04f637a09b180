/*
 * Seals a short message to an X25519 public key and opens it with the matching secret key. Sealing
 * derives an ephemeral key pair from random bytes, combines it with the recipient's key into a
 * shared secret, expands that into an AEAD key and nonce, and encrypts once. Opening reaches the
 * same shared secret from the enc bytes at the front of the message and runs the same key
 * schedule. The public functions only supply the randomness and empty associated data; the work is
 * in the detail functions, which keep no state between calls.
 */
#include "crypto/hpke.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include <sodium.h>

#include "crypto/bytes.hpp"
#include "crypto/hpke_internal.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"

namespace tallyhand::crypto {
namespace {

using base::Secret;
using base::SecretKey32;
using Bytes = std::span<const std::uint8_t>;

// The fixed 32, 16 and 12 byte buffers below are handed to libsodium as bare pointers, so a size
// that differs must stop the build.
static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == 32);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == kHpkeTagSize);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == 12);

constexpr std::string_view kLabelPrefix = "HPKE-v1";
// "KEM" || kem_id for the KEM's own derivations.
constexpr std::array<std::uint8_t, 5> kKemSuite = {'K', 'E', 'M', 0x00, 0x20};
// "HPKE" || kem_id || kdf_id || aead_id for the key schedule.
constexpr std::array<std::uint8_t, 10> kHpkeSuite = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x03};
constexpr std::uint8_t kModeBase = 0x00;

// May reallocate while it grows, so it is meant for public parts only.
std::vector<std::uint8_t> concat(std::initializer_list<Bytes> parts) {
  std::vector<std::uint8_t> out;
  for (Bytes part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Like concat, for parts that include secret input keying material.
Secret concat_secret(std::initializer_list<Bytes> parts) {
  // The size is summed first so that the buffer is filled in one pass; a growing vector could
  // leave copies of the secret in freed memory.
  std::size_t size = 0;
  for (Bytes part : parts) size += part.size();
  Secret out(size);
  auto cursor = out.mutable_bytes().begin();
  for (Bytes part : parts) cursor = std::ranges::copy(part, cursor).out;
  return out;
}

// LabeledExtract(salt, label, ikm) = Extract(salt, "HPKE-v1" || suite_id || label || ikm)
SecretKey32 labeled_extract(Bytes suite, Bytes salt, std::string_view label, Bytes ikm) {
  // The suite and label are part of the hashed input, so extracts made for different steps from
  // the same input stay unrelated.
  const Secret labeled_ikm = concat_secret({text_bytes(kLabelPrefix), suite, text_bytes(label), ikm});
  return hkdf_extract(salt, labeled_ikm.bytes());
}

// LabeledExpand(prk, label, info, L) = Expand(prk, I2OSP(L, 2) || "HPKE-v1" || suite_id || label || info, L)
void labeled_expand(Bytes suite, const SecretKey32& prk, std::string_view label, Bytes info,
                    std::span<std::uint8_t> out) {
  // The output length goes in as two big-endian bytes: 32 becomes 00 20 and the 12-byte nonce 00
  // 0c. Asking for another length therefore changes all of the output, not just where it ends.
  const std::array<std::uint8_t, 2> length = {static_cast<std::uint8_t>(out.size() >> 8),
                                              static_cast<std::uint8_t>(out.size())};
  const std::vector<std::uint8_t> labeled_info = concat({length, text_bytes(kLabelPrefix), suite, text_bytes(label), info});
  hkdf_expand(prk, labeled_info, out);
}

X25519PublicKey x25519_public_key(const SecretKey32& secret_key) {
  X25519PublicKey public_key{};
  crypto_scalarmult_base(public_key.data(), secret_key.bytes().data());
  return public_key;
}

// X25519(secret, peer); nothing when the result is all zeros (the peer key has small order).
std::optional<SecretKey32> x25519(const SecretKey32& secret_key, std::span<const std::uint8_t, 32> peer) {
  SecretKey32 shared;
  // crypto_scalarmult reports the all-zero result through its return value, so this check must
  // stay: such a result does not depend on the secret key.
  if (crypto_scalarmult(shared.mutable_bytes().data(), secret_key.bytes().data(), peer.data()) != 0) return std::nullopt;
  return shared;
}

// DeriveKeyPair of DHKEM(X25519, HKDF-SHA256): the secret key only.
SecretKey32 derive_secret_key(Bytes ikm) {
  const SecretKey32 dkp_prk = labeled_extract(kKemSuite, {}, "dkp_prk", ikm);
  SecretKey32 secret_key;
  labeled_expand(kKemSuite, dkp_prk, "sk", {}, secret_key.mutable_bytes());
  return secret_key;
}

// ExtractAndExpand(dh, kem_context) of DHKEM.
SecretKey32 extract_and_expand(const SecretKey32& dh, Bytes kem_context) {
  // The raw X25519 result is never used as a key itself; it is extracted first and then bound to
  // both public keys through kem_context.
  const SecretKey32 eae_prk = labeled_extract(kKemSuite, {}, "eae_prk", dh.bytes());
  SecretKey32 shared_secret;
  labeled_expand(kKemSuite, eae_prk, "shared_secret", kem_context, shared_secret.mutable_bytes());
  return shared_secret;
}

CryptoError open_failed() { return CryptoError(CryptoError::Kind::open_failed); }

}  // namespace

EncryptionKeyPair encryption_key_from_seed(std::span<const std::uint8_t, 32> seed) {
  // libsodium has to be initialised before the scalar multiplication below.
  base::ensure_sodium();
  SecretKey32 secret_key = derive_secret_key(seed);
  // Must come before the return, which moves secret_key away.
  const X25519PublicKey public_key = x25519_public_key(secret_key);
  return EncryptionKeyPair(std::move(secret_key), public_key);
}

std::expected<std::vector<std::uint8_t>, CryptoError> hpke_seal(std::span<const std::uint8_t, 32> recipient_public_key,
                                                                std::span<const std::uint8_t> info,
                                                                std::span<const std::uint8_t> plaintext) {
  // Each message needs fresh bytes here. The key and nonce follow entirely from ikm_e, the
  // recipient key and info, so a repeat would encrypt two messages under the same key and nonce.
  SecretKey32 ikm_e;
  if (auto filled = fill_random(ikm_e.mutable_bytes()); !filled) return std::unexpected(filled.error());
  return detail::hpke_seal_with(ikm_e.bytes(), recipient_public_key, info, {}, plaintext);
}

std::expected<base::Secret, CryptoError> hpke_open(const EncryptionKeyPair& recipient,
                                                   std::span<const std::uint8_t> info,
                                                   std::span<const std::uint8_t> message) {
  return detail::hpke_open_with(recipient, info, {}, message);
}

namespace detail {

// base_nonce is a plain array and is not wiped by itself, unlike the SecretKey32 members.
HpkeKeySchedule::~HpkeKeySchedule() { sodium_memzero(base_nonce.data(), base_nonce.size()); }

std::optional<HpkeEncapsulation> hpke_encap(std::span<const std::uint8_t, 32> ikm_e,
                                            std::span<const std::uint8_t, 32> recipient_public_key) {
  // hpke_seal_with and hpke_open_with rely on this call, here and in hpke_decap, for their own
  // later use of libsodium.
  base::ensure_sodium();
  const SecretKey32 secret_e = derive_secret_key(ikm_e);
  const X25519PublicKey enc = x25519_public_key(secret_e);
  const std::optional<SecretKey32> dh = x25519(secret_e, recipient_public_key);
  if (!dh) return std::nullopt;
  // The order is enc, then the recipient's key, and hpke_decap must build the same 64 bytes or the
  // two sides get different secrets.
  const std::vector<std::uint8_t> kem_context = concat({enc, recipient_public_key});
  return HpkeEncapsulation{extract_and_expand(*dh, kem_context), enc};
}

std::optional<base::SecretKey32> hpke_decap(std::span<const std::uint8_t, 32> enc, const EncryptionKeyPair& recipient) {
  base::ensure_sodium();
  const std::optional<SecretKey32> dh = x25519(recipient.secret_key(), enc);
  if (!dh) return std::nullopt;
  // Recomputed rather than read from the pair, so the context always matches the secret key in
  // use.
  const X25519PublicKey recipient_public_key = x25519_public_key(recipient.secret_key());
  const std::vector<std::uint8_t> kem_context = concat({enc, recipient_public_key});
  return extract_and_expand(*dh, kem_context);
}

HpkeKeySchedule hpke_key_schedule(const base::SecretKey32& shared_secret, std::span<const std::uint8_t> info) {
  // The empty psk_id is still hashed; leaving it out would change the context and every value
  // derived from it.
  const SecretKey32 psk_id_hash = labeled_extract(kHpkeSuite, {}, "psk_id_hash", {});
  const SecretKey32 info_hash = labeled_extract(kHpkeSuite, {}, "info_hash", info);
  const std::array<std::uint8_t, 1> mode = {kModeBase};
  // 65 bytes: the mode byte and two 32-byte hashes. Through info_hash a different info gives a
  // different key and nonce, which is why opening with the wrong info fails.
  const Secret key_schedule_context = concat_secret({mode, psk_id_hash.bytes(), info_hash.bytes()});
  // The shared secret takes the salt position, and the input keying material is the empty
  // pre-shared key.
  const SecretKey32 secret = labeled_extract(kHpkeSuite, shared_secret.bytes(), "secret", {});

  HpkeKeySchedule schedule;
  labeled_expand(kHpkeSuite, secret, "key", key_schedule_context.bytes(), schedule.key.mutable_bytes());
  labeled_expand(kHpkeSuite, secret, "base_nonce", key_schedule_context.bytes(), schedule.base_nonce);
  labeled_expand(kHpkeSuite, secret, "exp", key_schedule_context.bytes(), schedule.exporter_secret.mutable_bytes());
  return schedule;
}

std::expected<std::vector<std::uint8_t>, CryptoError> hpke_seal_with(std::span<const std::uint8_t, 32> ikm_e,
                                                                     std::span<const std::uint8_t, 32> recipient_public_key,
                                                                     std::span<const std::uint8_t> info,
                                                                     std::span<const std::uint8_t> associated_data,
                                                                     std::span<const std::uint8_t> plaintext) {
  const std::optional<HpkeEncapsulation> encapsulation = hpke_encap(ikm_e, recipient_public_key);
  if (!encapsulation) return std::unexpected(open_failed());
  // Checked before the message buffer is allocated.
  if (plaintext.size() >= kHpkePlaintextLimit) return std::unexpected(open_failed());
  const HpkeKeySchedule schedule = hpke_key_schedule(encapsulation->shared_secret, info);

  // A 32-byte plaintext gives 80 bytes: enc at 0 to 31, ciphertext at 32 to 63 and the tag at 64
  // to 79. An empty plaintext gives 48.
  std::vector<std::uint8_t> message(kHpkeOverhead + plaintext.size());
  std::ranges::copy(encapsulation->enc, message.begin());
  unsigned long long written = 0;
  // The one message of the context has sequence number 0, so its nonce is the base nonce.
  crypto_aead_chacha20poly1305_ietf_encrypt(message.data() + kHpkeEncSize, &written, plaintext.data(), plaintext.size(),
                                            associated_data.data(), associated_data.size(), nullptr,
                                            schedule.base_nonce.data(), schedule.key.bytes().data());
  return message;
}

std::expected<base::Secret, CryptoError> hpke_open_with(const EncryptionKeyPair& recipient,
                                                        std::span<const std::uint8_t> info,
                                                        std::span<const std::uint8_t> associated_data,
                                                        std::span<const std::uint8_t> message) {
  // first<kHpkeEncSize>() below requires at least 32 bytes.
  if (message.size() < kHpkeEncSize) return std::unexpected(CryptoError(CryptoError::Kind::malformed_data));
  const std::optional<SecretKey32> shared_secret = hpke_decap(message.first<kHpkeEncSize>(), recipient);
  if (!shared_secret) return std::unexpected(open_failed());
  const HpkeKeySchedule schedule = hpke_key_schedule(*shared_secret, info);
  // Must precede the subtraction below: a 40-byte message leaves 8 bytes after enc, and 8 - 16
  // would wrap around to a huge size.
  if (message.size() < kHpkeOverhead) return std::unexpected(open_failed());

  const auto sealed = message.subspan(kHpkeEncSize);  // ciphertext then tag
  Secret plaintext(sealed.size() - kHpkeTagSize);
  unsigned long long written = 0;
  // A nonzero result means the tag did not match, whether through a wrong key, other info or
  // changed bytes; the buffer is then dropped and no plaintext is returned.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.mutable_bytes().data(), &written, nullptr, sealed.data(),
                                                sealed.size(), associated_data.data(), associated_data.size(),
                                                schedule.base_nonce.data(), schedule.key.bytes().data()) != 0) {
    return std::unexpected(open_failed());
  }
  return plaintext;
}

}  // namespace detail

}  // namespace tallyhand::crypto
