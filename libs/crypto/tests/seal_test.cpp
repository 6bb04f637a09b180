#include "crypto/seal.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/bytes.hpp"
#include "crypto/random.hpp"
#include "test_bytes.hpp"

namespace tallyhand::crypto {
namespace {

using testing::ascii;
using testing::from_hex;
using testing::to_hex;
using testing::array_from_hex;

const std::vector<std::uint8_t> kVaultData = ascii("veldmark-vault-1");

SymmetricKey test_key(std::uint8_t fill) {
  SymmetricKey key;
  for (auto& b : key.mutable_bytes()) b = fill;
  return key;
}

std::vector<std::uint8_t> plain(std::span<const std::uint8_t> secret) { return {secret.begin(), secret.end()}; }

TEST(Seal, OpensTheDraftXChaChaVector) {
  // draft-irtf-cfrg-xchacha-03, Appendix A.3.1, laid out as a box: nonce, ciphertext, tag.
  SymmetricKey key;
  for (std::size_t i = 0; i < 32; ++i) key.mutable_bytes()[i] = static_cast<std::uint8_t>(0x80 + i);
  const auto box = from_hex(
      "404142434445464748494a4b4c4d4e4f5051525354555657"
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
      "ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
      "21f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49");
  const auto opened = open_sealed(key, from_hex("50515253c0c1c2c3c4c5c6c7"), box);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(plain(opened->bytes()),
            ascii("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
                  "sunscreen would be it."));
}

TEST(Seal, RoundTripsAndAddsFortyBytes) {
  const SymmetricKey key = test_key(0x11);
  for (std::size_t size : {0, 1, 15, 16, 17, 1000, 65536}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> message(size);
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>(i * 7);
    const auto box = seal(key, kVaultData, message);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->size(), size + kSealOverhead);
    const auto opened = open_sealed(key, kVaultData, *box);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(plain(opened->bytes()), message);
  }
}

TEST(Seal, UsesAFreshNonceEveryTime) {
  const SymmetricKey key = test_key(0x22);
  const auto message = ascii("same plaintext");
  const auto first = seal(key, kVaultData, message);
  const auto second = seal(key, kVaultData, message);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_NE(std::vector(first->begin(), first->begin() + 24), std::vector(second->begin(), second->begin() + 24));
  EXPECT_TRUE(open_sealed(key, kVaultData, *first).has_value());
  EXPECT_TRUE(open_sealed(key, kVaultData, *second).has_value());
}

TEST(Seal, ShortBoxesAreMalformedAndRandomOnesDoNotOpen) {
  const SymmetricKey key = test_key(0x33);
  EXPECT_EQ(open_sealed(key, kVaultData, {}).error().kind(), CryptoError::Kind::malformed_data);
  EXPECT_EQ(open_sealed(key, kVaultData, std::vector<std::uint8_t>(39, 1)).error().kind(),
            CryptoError::Kind::malformed_data);
  std::vector<std::uint8_t> random_box(40);
  ASSERT_TRUE(fill_random(random_box).has_value());
  EXPECT_EQ(open_sealed(key, kVaultData, random_box).error().kind(), CryptoError::Kind::open_failed);
}

TEST(Seal, AnyChangeMakesTheBoxFailToOpen) {
  const SymmetricKey key = test_key(0x44);
  const auto message = ascii("the workspace's secrets");
  const std::vector<std::uint8_t> box = *seal(key, kVaultData, message);

  struct Change {
    const char* what;
    std::size_t flip_bit;  // bit index into the box, or SIZE_MAX for none
    std::vector<std::uint8_t> associated_data;
    std::uint8_t key_fill;
  };
  const std::size_t tag_start = box.size() - 16;
  const Change changes[] = {
      {"first nonce bit", 0, kVaultData, 0x44},
      {"last nonce bit", 24 * 8 - 1, kVaultData, 0x44},
      {"ciphertext bit", 24 * 8 + 3, kVaultData, 0x44},
      {"tag bit", tag_start * 8 + 5, kVaultData, 0x44},
      {"last tag bit", box.size() * 8 - 1, kVaultData, 0x44},
      {"associated data", SIZE_MAX, ascii("veldmark-vault-2"), 0x44},
      {"no associated data", SIZE_MAX, {}, 0x44},
      {"key", SIZE_MAX, kVaultData, 0x45},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    std::vector<std::uint8_t> changed = box;
    if (change.flip_bit != SIZE_MAX) changed[change.flip_bit / 8] ^= static_cast<std::uint8_t>(1 << (change.flip_bit % 8));
    const auto opened = open_sealed(test_key(change.key_fill), change.associated_data, changed);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), CryptoError::Kind::open_failed);
  }
  EXPECT_TRUE(open_sealed(key, kVaultData, box).has_value());
}

// Opens a portal box with OpenSSL directly: the first 12 bytes nonce, the last 16 tag.
std::optional<std::vector<std::uint8_t>> openssl_open_aes_gcm(const SymmetricKey& key, std::span<const std::uint8_t> ad,
                                                      std::span<const std::uint8_t> box) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<std::uint8_t> out(box.size() - 28);
  int n = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes().data(), box.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, out.data(), &n, box.data() + 12, static_cast<int>(out.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(box.data() + box.size() - 16)) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + out.size(), &n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

TEST(SealAesGcm, IsAes256GcmWithNonceFirstAndTagLast) {
  const SymmetricKey key = test_key(0x55);
  const auto ad = ascii("portal/v1");
  for (std::size_t size : {0, 1, 100}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> message(size, 0x5a);
    const auto box = seal_aes_gcm(key, ad, message);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->size(), size + 28);
    EXPECT_EQ(openssl_open_aes_gcm(key, ad, *box), message);
    EXPECT_FALSE(openssl_open_aes_gcm(key, ascii("portal/v2"), *box).has_value());
  }
  const auto first = *seal_aes_gcm(key, ad, ascii("x"));
  const auto second = *seal_aes_gcm(key, ad, ascii("x"));
  EXPECT_NE(std::vector(first.begin(), first.begin() + 12), std::vector(second.begin(), second.begin() + 12));
}

TEST(OpenAesGcm, OpensThePublishedGcmTestVectorAndRefusesEveryChange) {
  // McGrew and Viega, "The Galois/Counter Mode of Operation", test case 16 (AES-256, 96-bit IV,
  // associated data), laid out as a box: nonce, ciphertext, tag.
  const auto key_bytes = array_from_hex<32>("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const SymmetricKey key = SymmetricKey::copy_of(key_bytes);
  const auto ad = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const auto box = from_hex(
      "cafebabefacedbaddecaf888"
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
      "abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b");
  const auto opened = open_aes_gcm(key, ad, box);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(to_hex(plain(opened->bytes())),
            "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0"
            "de657ba637b39");

  for (std::size_t bit = 0; bit < box.size() * 8; bit += 29) {
    std::vector<std::uint8_t> changed = box;
    changed[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    const auto refused = open_aes_gcm(key, ad, changed);
    ASSERT_FALSE(refused.has_value()) << bit;
    EXPECT_EQ(refused.error().kind(), CryptoError::Kind::open_failed);
  }
  EXPECT_FALSE(open_aes_gcm(key, ascii("other"), box).has_value());
  EXPECT_FALSE(open_aes_gcm(test_key(1), ad, box).has_value());

  // Our own boxes open, the empty plaintext included; a box without room for nonce and tag is
  // malformed.
  for (std::size_t size : {0, 1, 100}) {
    const std::vector<std::uint8_t> message(size, 0x33);
    const auto sealed = *seal_aes_gcm(key, ad, message);
    EXPECT_EQ(plain(open_aes_gcm(key, ad, sealed)->bytes()), message);
  }
  const auto short_box = open_aes_gcm(key, ad, std::vector<std::uint8_t>(27, 0));
  ASSERT_FALSE(short_box.has_value());
  EXPECT_EQ(short_box.error().kind(), CryptoError::Kind::malformed_data);
}

}  // namespace
}  // namespace tallyhand::crypto
