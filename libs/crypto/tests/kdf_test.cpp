#include "crypto/kdf.hpp"

#include <gtest/gtest.h>

#include "crypto/bytes.hpp"
#include "test_bytes.hpp"

namespace tallyhand::crypto {
namespace {

using testing::ascii;
using testing::from_hex;
using testing::to_hex;

SymmetricKey key_of(std::uint8_t first) {
  SymmetricKey key;
  for (std::size_t i = 0; i < 32; ++i) key.mutable_bytes()[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

// RFC 5869 Appendix A, test cases 1 and 3 (the second exercises empty salt and empty info,
// which OpenSSL mishandles when they are passed as empty parameters).
struct Rfc5869Case {
  const char* name;
  const char* ikm;
  const char* salt;
  const char* info;
  const char* prk;
  const char* okm;
};

TEST(Hkdf, MatchesRfc5869Vectors) {
  const Rfc5869Case cases[] = {
      {"A.1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.3", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Rfc5869Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ikm = from_hex(c.ikm), salt = from_hex(c.salt), info = from_hex(c.info);
    EXPECT_EQ(to_hex(hkdf_extract(salt, ikm).bytes()), c.prk);
    std::vector<std::uint8_t> okm(42);
    hkdf(salt, ikm, info, okm);
    EXPECT_EQ(to_hex(okm), c.okm);
  }
}

TEST(Hkdf, EmptyInputKeyingMaterialIsAllowed) {
  std::vector<std::uint8_t> okm(42);
  hkdf({}, {}, {}, okm);
  // HMAC-SHA-256 computed independently for salt, ikm and info all empty.
  EXPECT_EQ(to_hex(okm), "eb70f01dede9afafa449eee1b1286504e1f62388b3f7dd4f956697b0e828fe181e59c2ec0fe6e7e7ac26");
}

TEST(DeriveKey, IsHkdfWithThePrefixedLabelAsInfo) {
  const SymmetricKey input = key_of(0);
  const auto salt = ascii("some salt");
  std::vector<std::uint8_t> expected(32);
  hkdf(salt, input.bytes(), ascii("veldmark/v1/batch/42"), expected);
  EXPECT_EQ(to_hex(derive_key(input, "batch/42", salt).bytes()), to_hex(expected));
  // Computed independently (Python hmac): key 00..1f, label "vault", empty salt.
  EXPECT_EQ(to_hex(derive_key(input, "vault", {}).bytes()),
            "a43fbfd0d267150009844662d505a4078ffc62f49bc4286ed4ea2d387fd7f4fc");
}

TEST(DeriveKey, EmptySaltEqualsThirtyTwoZeroBytes) {
  const SymmetricKey input = key_of(7);
  const std::vector<std::uint8_t> zeros(32, 0);
  EXPECT_EQ(derive_key(input, "blob-name", {}), derive_key(input, "blob-name", zeros));
}

TEST(DeriveKey, IsDeterministicAndChangesWithEveryInput) {
  const SymmetricKey input = key_of(1);
  const auto salt = ascii("salt-bytes");
  const SymmetricKey reference = derive_key(input, "backup", salt);
  EXPECT_EQ(derive_key(input, "backup", salt), reference);

  EXPECT_FALSE(derive_key(key_of(2), "backup", salt) == reference) << "input key";
  EXPECT_FALSE(derive_key(input, "backup ", salt) == reference) << "trailing space in the label";
  EXPECT_FALSE(derive_key(input, "Backup", salt) == reference) << "label case";
  EXPECT_FALSE(derive_key(input, "backup", ascii("salt-bytez")) == reference) << "salt";
  EXPECT_FALSE(derive_key(input, "backup", {}) == reference) << "no salt";
}

}  // namespace
}  // namespace tallyhand::crypto
