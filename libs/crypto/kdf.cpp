#include "crypto/kdf.hpp"

#include <string>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "crypto/bytes.hpp"
#include "crypto/fatal.hpp"

namespace tallyhand::crypto {
namespace {

constexpr std::size_t kHashLength = 32;
constexpr std::size_t kMaxExpandLength = 255 * kHashLength;

// OpenSSL failing inside HKDF means a broken or exhausted process (no memory, no provider).
[[noreturn]] void hkdf_broken() { detail::fatal("HKDF-SHA-256 failed inside OpenSSL"); }

EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) hkdf_broken();
  return kdf;
}

OSSL_PARAM octets(const char* name, std::span<const std::uint8_t> bytes) {
  // OpenSSL refuses (silently) an octet string whose pointer is null, even at length zero,
  // which is what an empty span may carry; give it a valid address instead.
  static const std::uint8_t empty = 0;
  const void* data = bytes.empty() ? &empty : bytes.data();
  return OSSL_PARAM_construct_octet_string(name, const_cast<void*>(data), bytes.size());
}

// One HKDF run in the given OpenSSL mode. Empty salt and info are left out rather than passed
// empty: HKDF's defaults for them are exactly the RFC's empty values.
void run_hkdf(int mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
              std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  char digest[] = "SHA256";
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, key);
  if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  if (!info.empty()) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  params[n] = OSSL_PARAM_construct_end();

  // The context copies key, salt and info and clears them when freed.
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(hkdf_algorithm());
  if (ctx == nullptr) hkdf_broken();
  const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) hkdf_broken();
}

}  // namespace

SymmetricKey derive_key(const SymmetricKey& input_key, std::string_view label, std::span<const std::uint8_t> salt) {
  std::string info;
  info.reserve(kKeyInfoPrefix.size() + label.size());
  info.append(kKeyInfoPrefix).append(label);

  SymmetricKey out;
  run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, input_key.bytes(), salt, text_bytes(info), out.mutable_bytes());
  return out;
}

SymmetricKey hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  SymmetricKey prk;
  run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, prk.mutable_bytes());
  return prk;
}

void hkdf_expand(const SymmetricKey& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  if (out.size() > kMaxExpandLength) detail::fatal("HKDF-Expand asked for more than 8160 bytes");
  if (out.empty()) return;
  run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk.bytes(), {}, info, out);
}

void hkdf(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> info,
          std::span<std::uint8_t> out) {
  const SymmetricKey prk = hkdf_extract(salt, ikm);
  hkdf_expand(prk, info, out);
}

}  // namespace tallyhand::crypto
