/*
 * Checks Ed25519 signing from three sides: published vectors, the frame that binds a context to a
 * message, and the inputs that strict verification must refuse. The vector table comes first
 * because later tests draw on it for their keys. The framing test fixes the bytes that
 * context_message produces, and the fixture tests then show that sign_with_context signs those
 * bytes. The refusal table alters the key, R or S of a good signature, one at a time, so that each
 * expected error has one cause.
 */
#include "crypto/sign.hpp"

#include <gtest/gtest.h>

#include "crypto/bytes.hpp"
#include "test_bytes.hpp"

namespace tallyhand::crypto {
namespace {

using testing::array_from_hex;
using testing::ascii;
using testing::from_hex;
using testing::to_hex;

// RFC 8032 section 7.1, tests 1, 2, 3 and SHA(abc).
struct Rfc8032Case {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};
// The order matters: the fixture signs with the seed of row 0, and the test of a foreign key uses
// the seed of row 1.
const Rfc8032Case kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, MatchesRfc8032Vectors) {
  for (const Rfc8032Case& c : kRfc8032) {
    SCOPED_TRACE(c.public_key);
    const SigningKey key = signing_key_from_seed(array_from_hex<32>(c.seed));
    EXPECT_EQ(to_hex(key.public_key()), c.public_key);
    const auto message = from_hex(c.message);
    // Ed25519 signing has no random input, so the whole signature can be compared with the
    // published one.
    EXPECT_EQ(to_hex(detail::ed25519_sign(key, message)), c.signature);
    EXPECT_TRUE(detail::ed25519_verify(key.public_key(), message, array_from_hex<64>(c.signature)).has_value());
  }
}

TEST(ContextMessage, IsBigEndianLengthContextThenMessage) {
  // The length 2 takes four bytes, 00000002, then come 6f70 for "op" and 6d21 for "m!".
  EXPECT_EQ(to_hex(context_message("op", ascii("m!"))), "000000026f70" "6d21");
  EXPECT_EQ(to_hex(context_message("", {})), "00000000");
  // 300 is 0x012c, so the length fills two bytes and their order shows in the first eight hex
  // digits.
  const std::string long_context(300, 'c');
  EXPECT_EQ(to_hex(context_message(long_context, {})).substr(0, 8), "0000012c");
}

class SignWithContext : public ::testing::Test {
 protected:
  const SigningKey key = signing_key_from_seed(array_from_hex<32>(kRfc8032[0].seed));
  const std::vector<std::uint8_t> op_id = std::vector<std::uint8_t>(32, 0xab);
};

TEST_F(SignWithContext, SignsTheFramedMessageDeterministically) {
  const Signature signature = sign_with_context(key, "op", op_id);
  EXPECT_EQ(signature, sign_with_context(key, "op", op_id));
  EXPECT_EQ(signature, detail::ed25519_sign(key, context_message("op", op_id)));
  EXPECT_TRUE(verify_with_context(key.public_key(), "op", op_id, signature).has_value());
}

TEST_F(SignWithContext, ASignatureHoldsOnlyForItsContextMessageAndKey) {
  const Signature signature = sign_with_context(key, "op", op_id);
  std::vector<std::uint8_t> changed = op_id;
  // Flips the lowest bit of the last byte, 0xab to 0xaa: a change of one bit must already break
  // the signature.
  changed[31] ^= 1;
  const SigningKey other = signing_key_from_seed(array_from_hex<32>(kRfc8032[1].seed));
  EXPECT_EQ(verify_with_context(key.public_key(), "batch", op_id, signature).error().kind(),
            CryptoError::Kind::bad_signature);
  EXPECT_EQ(verify_with_context(key.public_key(), "op", changed, signature).error().kind(),
            CryptoError::Kind::bad_signature);
  EXPECT_EQ(verify_with_context(other.public_key(), "op", op_id, signature).error().kind(),
            CryptoError::Kind::bad_signature);
  // The raw message without the frame is not what was signed either.
  EXPECT_FALSE(detail::ed25519_verify(key.public_key(), op_id, signature).has_value());
}

// Strict decoding and verification: each row changes the public key or the signature of a
// valid "op" signature and names the one error it must give.
TEST_F(SignWithContext, RefusesWhatStrictVerificationRefuses) {
  const Signature valid = sign_with_context(key, "op", op_id);
  // A signature is R, 32 bytes, followed by S, 32 bytes, both little-endian.
  const std::string valid_r = to_hex(std::span(valid).first<32>());
  const std::string valid_s = to_hex(std::span(valid).last<32>());
  const std::string public_key = to_hex(key.public_key());
  // S + L for the signature above, computed independently: reduces to the valid S modulo L.
  const auto s_plus_l = [&] {
    // Adds L to S byte by byte from the low end. A low byte of 0x20 plus 0xed gives 0x10d: 0x0d is
    // kept and 1 is carried. A valid S is below L, and L is little more than 2^252, so the sum
    // fits in 32 bytes and no carry is left at the end.
    Signature s = valid;
    unsigned carry = 0;
    const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    for (std::size_t i = 0; i < 32; ++i) {
      const unsigned sum = s[32 + i] + order[i] + carry;
      s[32 + i] = static_cast<std::uint8_t>(sum);
      carry = sum >> 8;
    }
    // Skips the 64 hex digits of R, which the addition left alone.
    return to_hex(s).substr(64);
  }();

  struct Row {
    const char* what;
    std::string public_key;
    std::string r;
    std::string s;
    CryptoError::Kind expected;
  };
  // The keys below are y in little-endian order with the sign of x in the top bit of the last
  // byte. The field prime p is 2^255 - 19, which is ed, then thirty bytes ff, then 7f. With the
  // same tail, ee in the first byte is therefore p + 1, and ec is p - 1, that is -1.
  const std::string zeros31 = "00000000000000000000000000000000000000000000000000000000000000";
  const std::string ff30 = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
  const Row rows[] = {
      // Public keys that do not decode.
      {"key: y = 2 has no x", "02" + zeros31, valid_r, valid_s, CryptoError::Kind::bad_key},
      {"key: y = p + 3, non-canonical form of a point", "f0" + ff30 + "7f", valid_r, valid_s,
       CryptoError::Kind::bad_key},
      {"key: y = p + 1, non-canonical identity", "ee" + ff30 + "7f", valid_r, valid_s, CryptoError::Kind::bad_key},
      {"key: y = 2^255 - 1", "ff" + ff30 + "7f", valid_r, valid_s, CryptoError::Kind::bad_key},
      {"key: x = 0 with the sign bit set (y = 1)", "01" + zeros31.substr(0, 60) + "80", valid_r, valid_s,
       CryptoError::Kind::bad_key},
      {"key: x = 0 with the sign bit set (y = -1)", "ec" + ff30 + "ff", valid_r, valid_s, CryptoError::Kind::bad_key},
      // Public keys that decode but are refused.
      {"key: identity", "01" + zeros31, valid_r, valid_s, CryptoError::Kind::bad_signature},
      {"key: point of order 2 (y = -1)", "ec" + ff30 + "7f", valid_r, valid_s, CryptoError::Kind::bad_signature},
      {"key: point of order 4 (y = 0)", "00" + zeros31, valid_r, valid_s, CryptoError::Kind::bad_signature},
      {"key: point of order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", valid_r, valid_s,
       CryptoError::Kind::bad_signature},
      {"key: y = 3, a valid point but not the signer", "03" + zeros31, valid_r, valid_s,
       CryptoError::Kind::bad_signature},
      // Signatures refused under the right key.
      {"S + L, which reduces to the valid S", public_key, valid_r, s_plus_l, CryptoError::Kind::bad_signature},
      {"S with its top bit set", public_key, valid_r, valid_s.substr(0, 62) + "8" + valid_s.substr(63),
       CryptoError::Kind::bad_signature},
      {"S = L", public_key, valid_r, "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010",
       CryptoError::Kind::bad_signature},
      {"R of order 1 (identity)", public_key, "01" + zeros31, valid_s, CryptoError::Kind::bad_signature},
      {"R of order 8", public_key, "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", valid_s,
       CryptoError::Kind::bad_signature},
      {"R that is no point", public_key, "02" + zeros31, valid_s, CryptoError::Kind::bad_signature},
      {"R changed by one bit", public_key, valid_r.substr(0, 63) + (valid_r[63] == '0' ? "1" : "0"), valid_s,
       CryptoError::Kind::bad_signature},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // array_from_hex turns text of the wrong length into zeros, so a mistyped key would otherwise
    // be refused for a reason the row does not name.
    ASSERT_EQ(row.public_key.size(), 64u);
    const auto signature = array_from_hex<64>(row.r + row.s);
    const auto result = verify_with_context(array_from_hex<32>(row.public_key), "op", op_id, signature);
    // error() may be read only when there is no value, so a row that verifies ends the test here.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), row.expected);
  }
  // The unchanged signature still verifies, which shows that the refusals above come from each
  // row's change.
  EXPECT_TRUE(verify_with_context(key.public_key(), "op", op_id, valid).has_value());
}

// Bit 7 of the last byte is the sign of x. The curve equation holds x squared, so -x lies on the
// curve as well: the last byte 1a of the first row becomes 9a and must still be accepted.
TEST(CanonicalPoint, AcceptsEveryRfcPublicKeyAndBothSignsOfAPoint) {
  for (const Rfc8032Case& c : kRfc8032) {
    auto encoding = array_from_hex<32>(c.public_key);
    EXPECT_TRUE(detail::is_canonical_point(encoding)) << c.public_key;
    encoding[31] ^= 0x80;  // the same y with the other x
    EXPECT_TRUE(detail::is_canonical_point(encoding)) << c.public_key;
  }
}

}  // namespace
}  // namespace tallyhand::crypto
