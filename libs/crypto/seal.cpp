/*
 * Encrypts byte strings into self-contained boxes and opens them again, in two parallel pairs: one
 * on libsodium, one on OpenSSL's EVP interface. Both sealing functions allocate the whole box
 * first, draw the nonce straight into its front and write ciphertext and tag behind it. Both
 * opening functions check the length before cutting the box into views, and return plaintext only
 * after the tag has matched. Refused input comes back as a CryptoError, while an unexpected
 * OpenSSL failure goes to detail::fatal.
 */
#include "crypto/seal.hpp"

#include <algorithm>
#include <array>

#include <openssl/evp.h>
#include <sodium.h>

#include "crypto/fatal.hpp"
#include "crypto/random.hpp"

namespace tallyhand::crypto {
namespace {

// libsodium takes nonce, key and output as bare pointers without lengths, so a constant that
// disagreed with the library would make it read or write past a buffer. These checks turn such a
// mismatch into a build error.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kSealNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kSealTagSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == SymmetricKey::kSize);

CryptoError error(CryptoError::Kind kind) { return CryptoError(kind); }

// OpenSSL's EVP update functions take int lengths; feed them at most this much at a time.
constexpr std::size_t kEvpChunk = std::size_t{1} << 30;

// Owns one EVP context for the length of a call, so every return path frees it. Copying is deleted
// because two owners would free the same pointer twice.
class CipherContext {
 public:
  CipherContext() : ctx_(EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr) detail::fatal("OpenSSL could not allocate a cipher context");
  }
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx_); }  // clears the key schedule
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  EVP_CIPHER_CTX* ctx_;
};

// Wraps EVP calls whose failure is no normal outcome of the input; they return 1 on success. The
// final decryption step is tested separately, since a wrong tag is an ordinary result there.
void require(int openssl_result) {
  if (openssl_result != 1) detail::fatal("AES-256-GCM failed inside OpenSSL");
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CryptoError> seal(const SymmetricKey& key,
                                                           std::span<const std::uint8_t> associated_data,
                                                           std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() >= kSealPlaintextLimit) return std::unexpected(error(CryptoError::Kind::open_failed));
  base::ensure_sodium();

  // Sized once and not resized afterwards, because nonce is a view into this storage. A 5-byte
  // plaintext gives 45 bytes: nonce at 0 to 23, ciphertext at 24 to 28, tag at 29 to 44.
  std::vector<std::uint8_t> box(kSealOverhead + plaintext.size());
  const auto nonce = std::span(box).first<kSealNonceSize>();
  if (auto filled = fill_random(nonce); !filled) return std::unexpected(filled.error());

  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(box.data() + kSealNonceSize, &written, plaintext.data(),
                                             plaintext.size(), associated_data.data(), associated_data.size(),
                                             nullptr, nonce.data(), key.bytes().data());
  return box;
}

std::expected<base::Secret, CryptoError> open_sealed(const SymmetricKey& key,
                                                     std::span<const std::uint8_t> associated_data,
                                                     std::span<const std::uint8_t> box) {
  // Must come before the slicing below, which needs at least a nonce and a tag. A box of exactly
  // 40 bytes passes and stands for an empty plaintext.
  if (box.size() < kSealOverhead) return std::unexpected(error(CryptoError::Kind::malformed_data));
  base::ensure_sodium();

  const auto nonce = box.first<kSealNonceSize>();
  const auto sealed = box.subspan(kSealNonceSize);  // ciphertext then tag
  base::Secret plaintext(sealed.size() - kSealTagSize);
  unsigned long long written = 0;
  // libsodium checks the tag in constant time before it decrypts anything.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.mutable_bytes().data(), &written, nullptr, sealed.data(),
                                                 sealed.size(), associated_data.data(), associated_data.size(),
                                                 nonce.data(), key.bytes().data()) != 0) {
    return std::unexpected(error(CryptoError::Kind::open_failed));
  }
  return plaintext;
}

std::expected<std::vector<std::uint8_t>, CryptoError> seal_aes_gcm(const SymmetricKey& key,
                                                                   std::span<const std::uint8_t> associated_data,
                                                                   std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() > kAesGcmPlaintextLimit || associated_data.size() > kAesGcmAssociatedDataLimit) {
    return std::unexpected(error(CryptoError::Kind::open_failed));
  }
  std::vector<std::uint8_t> box(kAesGcmOverhead + plaintext.size());
  const auto nonce = std::span(box).first<kAesGcmNonceSize>();
  if (auto filled = fill_random(nonce); !filled) return std::unexpected(filled.error());

  CipherContext ctx;
  // The nonce length is not set explicitly because 12 bytes is OpenSSL's default for GCM.
  require(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()));
  int written = 0;
  for (std::size_t done = 0; done < associated_data.size(); done += kEvpChunk) {
    const std::size_t chunk = std::min(kEvpChunk, associated_data.size() - done);
    // A null output pointer marks the input as associated data. All of it has to go in before the
    // first plaintext byte.
    require(EVP_EncryptUpdate(ctx.get(), nullptr, &written, associated_data.data() + done, static_cast<int>(chunk)));
  }
  std::uint8_t* out = box.data() + kAesGcmNonceSize;
  for (std::size_t done = 0; done < plaintext.size(); done += kEvpChunk) {
    const std::size_t chunk = std::min(kEvpChunk, plaintext.size() - done);
    // GCM works as a stream: each update writes as many bytes as it reads, so out + done stays in
    // step with the input. A plaintext of 2^30 + 5 bytes takes two passes, of 2^30 and 5 bytes; an
    // empty one takes none.
    require(EVP_EncryptUpdate(ctx.get(), out + done, &written, plaintext.data() + done, static_cast<int>(chunk)));
  }
  // Writes no further bytes in GCM but completes the tag, which can be fetched only after this
  // step.
  require(EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &written));
  require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                              out + plaintext.size()));
  return box;
}

std::expected<base::Secret, CryptoError> open_aes_gcm(const SymmetricKey& key,
                                                      std::span<const std::uint8_t> associated_data,
                                                      std::span<const std::uint8_t> box) {
  if (box.size() < kAesGcmOverhead) return std::unexpected(error(CryptoError::Kind::malformed_data));
  // Cannot wrap below zero after the length check above. A 33-byte box gives size 5: nonce at 0 to
  // 11, ciphertext at 12 to 16, tag at 17 to 32.
  const std::size_t size = box.size() - kAesGcmOverhead;
  if (size > kAesGcmPlaintextLimit || associated_data.size() > kAesGcmAssociatedDataLimit) {
    return std::unexpected(error(CryptoError::Kind::open_failed));
  }
  const auto nonce = box.first<kAesGcmNonceSize>();
  const auto ciphertext = box.subspan(kAesGcmNonceSize, size);
  const auto tag = box.last<kAesGcmTagSize>();

  CipherContext ctx;
  require(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()));
  int written = 0;
  for (std::size_t done = 0; done < associated_data.size(); done += kEvpChunk) {
    const std::size_t chunk = std::min(kEvpChunk, associated_data.size() - done);
    require(EVP_DecryptUpdate(ctx.get(), nullptr, &written, associated_data.data() + done, static_cast<int>(chunk)));
  }
  base::Secret plaintext(size);
  std::uint8_t* out = plaintext.mutable_bytes().data();
  for (std::size_t done = 0; done < size; done += kEvpChunk) {
    const std::size_t chunk = std::min(kEvpChunk, size - done);
    // These bytes are not authenticated yet, so they stay in the local buffer until the final step
    // has accepted the tag.
    require(EVP_DecryptUpdate(ctx.get(), out + done, &written, ciphertext.data() + done, static_cast<int>(chunk)));
  }
  // OpenSSL takes the expected tag through a non-const pointer but does not write it.
  std::array<std::uint8_t, kAesGcmTagSize> expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize), expected.data()));
  // The final step compares the tags (CRYPTO_memcmp, constant time) and fails on a mismatch.
  if (EVP_DecryptFinal_ex(ctx.get(), out + size, &written) != 1) {
    plaintext.clear();
    return std::unexpected(error(CryptoError::Kind::open_failed));
  }
  return plaintext;
}

}  // namespace tallyhand::crypto
