/*
 * Checks HPKE from the inside out: first key derivation, encapsulation, key schedule and one
 * sealed message against published vectors, then the behaviour of hpke_seal and hpke_open on
 * generated messages. The vector tests pass the sender's seed in explicitly, which makes sealing
 * repeatable, while hpke_seal is expected to give a different message each time. A message is laid
 * out as a 32-byte enc, the ciphertext and a 16-byte tag, and the lengths and offsets in the tests
 * follow from that.
 */
#include "crypto/hpke.hpp"

#include <gtest/gtest.h>

#include "crypto/hpke_internal.hpp"
#include "test_bytes.hpp"

namespace tallyhand::crypto {
namespace {

using testing::array_from_hex;
using testing::ascii;
using testing::from_hex;
using testing::to_hex;

// RFC 9180 Appendix A.2.1: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20Poly1305, base mode.
namespace rfc {
constexpr const char* kInfo = "4f6465206f6e2061204772656369616e2055726e";
// Names ending in E or Em belong to the sender's ephemeral key pair, those ending in R or Rm to
// the recipient's. The Ikm values are the seeds from which both pairs are derived.
constexpr const char* kIkmE = "909a9b35d3dc4713a5e72a4da274b55d3d3821a37e5d099e74a647db583a904b";
constexpr const char* kPkEm = "1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a";
constexpr const char* kSkEm = "f4ec9b33b792c372c1d2c2063507b684ef925b8c75a42dbcbf57d63ccd381600";
constexpr const char* kIkmR = "1ac01f181fdf9f352797655161c58b75c656a6cc2716dcb66372da835542e1df";
constexpr const char* kPkRm = "4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a";
constexpr const char* kSkRm = "8057991eef8f1f1af18f4a9491d16a1ce333f695d4db8e38da75975c4478e0fb";
constexpr const char* kSharedSecret = "0bb6202e9deea7bd6d04b1f90d84b28bfff86969887a6487502c23681ad6ccda";
constexpr const char* kKey = "ad2744de8e17f4ebba575b3f5f5a8fa1f69c2a07f6e7500bc60ca6e3e3ec1c91";
constexpr const char* kBaseNonce = "5c4d98150661b848853b547f";
constexpr const char* kExporterSecret = "a3b191af09f9883c5e9c636b55b6a1e038ec9e5ff6a8d290d9e4e875da01443a";
constexpr const char* kPlaintext = "4265617574792069732074727574682c20747275746820626561757479";
constexpr const char* kAad0 = "436f756e742d30";
// Covers 29 plaintext bytes and the 16-byte tag, 45 bytes in all. At sequence number zero the
// nonce is the base nonce itself.
constexpr const char* kCiphertext0 =
    "1c5250d8034ec2b784ba2cfd69dbdb8af406cfe3ff938e131f0def8c8b60b4db21993c62ce81883d2dd1b51a28";
}  // namespace rfc

// Shows that encryption_key_from_seed is the RFC's DeriveKeyPair with the seed as input keying
// material. The later tests rely on this to rebuild the recipient from its seed.
TEST(HpkeVectors, DeriveKeyPairMatches) {
  const EncryptionKeyPair ephemeral = encryption_key_from_seed(array_from_hex<32>(rfc::kIkmE));
  EXPECT_EQ(to_hex(ephemeral.secret_key().bytes()), rfc::kSkEm);
  EXPECT_EQ(to_hex(ephemeral.public_key()), rfc::kPkEm);
  const EncryptionKeyPair recipient = encryption_key_from_seed(array_from_hex<32>(rfc::kIkmR));
  EXPECT_EQ(to_hex(recipient.secret_key().bytes()), rfc::kSkRm);
  EXPECT_EQ(to_hex(recipient.public_key()), rfc::kPkRm);
}

TEST(HpkeVectors, EncapsulationAndKeyScheduleMatch) {
  // With the ephemeral seed fixed, enc has to be the RFC's ephemeral public key.
  const auto encapsulation = detail::hpke_encap(array_from_hex<32>(rfc::kIkmE), array_from_hex<32>(rfc::kPkRm));
  ASSERT_TRUE(encapsulation.has_value());
  EXPECT_EQ(to_hex(encapsulation->enc), rfc::kPkEm);
  EXPECT_EQ(to_hex(encapsulation->shared_secret.bytes()), rfc::kSharedSecret);

  const EncryptionKeyPair recipient = encryption_key_from_seed(array_from_hex<32>(rfc::kIkmR));
  // The recipient reaches the same shared secret from enc and its own key pair, so the schedule
  // below holds for both sides although it is fed from the sender's.
  const auto decapsulated = detail::hpke_decap(encapsulation->enc, recipient);
  ASSERT_TRUE(decapsulated.has_value());
  EXPECT_EQ(to_hex(decapsulated->bytes()), rfc::kSharedSecret);

  const detail::HpkeKeySchedule schedule = detail::hpke_key_schedule(encapsulation->shared_secret, from_hex(rfc::kInfo));
  EXPECT_EQ(to_hex(schedule.key.bytes()), rfc::kKey);
  EXPECT_EQ(to_hex(schedule.base_nonce), rfc::kBaseNonce);
  EXPECT_EQ(to_hex(schedule.exporter_secret.bytes()), rfc::kExporterSecret);
}

TEST(HpkeVectors, SealAndOpenOfSequenceZeroMatch) {
  const auto message = detail::hpke_seal_with(array_from_hex<32>(rfc::kIkmE), array_from_hex<32>(rfc::kPkRm),
                                              from_hex(rfc::kInfo), from_hex(rfc::kAad0), from_hex(rfc::kPlaintext));
  ASSERT_TRUE(message.has_value());
  // The whole message is enc followed by the ciphertext, 32 + 45 = 77 bytes here.
  EXPECT_EQ(to_hex(*message), std::string(rfc::kPkEm) + rfc::kCiphertext0);

  const EncryptionKeyPair recipient = encryption_key_from_seed(array_from_hex<32>(rfc::kIkmR));
  const auto opened = detail::hpke_open_with(recipient, from_hex(rfc::kInfo), from_hex(rfc::kAad0), *message);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(to_hex(opened->bytes()), rfc::kPlaintext);
  // The program's own messages carry no associated data, so the RFC's message does not open.
  EXPECT_EQ(hpke_open(recipient, from_hex(rfc::kInfo), *message).error().kind(), CryptoError::Kind::open_failed);
}

// The stranger is simply a second valid key pair, built from the RFC's ephemeral seed. Fixed seeds
// keep the keys the same in every run, so only the sealing itself varies.
class Hpke : public ::testing::Test {
 protected:
  const EncryptionKeyPair recipient = encryption_key_from_seed(array_from_hex<32>(rfc::kIkmR));
  const EncryptionKeyPair stranger = encryption_key_from_seed(array_from_hex<32>(rfc::kIkmE));
  // A recovery-wrap info: the prefix then a 16-byte workspace id.
  const std::vector<std::uint8_t> info = [] {
    auto bytes = ascii("veldmark/v1/recovery-wrap/");
    bytes.insert(bytes.end(), 16, 0x42);
    return bytes;
  }();
  const std::vector<std::uint8_t> workspace_key = std::vector<std::uint8_t>(32, 0x5e);
};

// The size is 32 bytes of enc, 32 of ciphertext and 16 of tag. Sealing the same input twice has to
// give different messages, and both must still open to the same key.
TEST_F(Hpke, SealsThirtyTwoBytesIntoEightyFreshEachTime) {
  const auto first = hpke_seal(recipient.public_key(), info, workspace_key);
  const auto second = hpke_seal(recipient.public_key(), info, workspace_key);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 80u);
  EXPECT_NE(*first, *second);
  for (const auto& message : {*first, *second}) {
    const auto opened = hpke_open(recipient, info, message);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(std::vector(opened->bytes().begin(), opened->bytes().end()), workspace_key);
  }
}

TEST_F(Hpke, OpenRefusesShortDamagedAndMisaddressedMessages) {
  const std::vector<std::uint8_t> message = *hpke_seal(recipient.public_key(), info, workspace_key);
  std::vector<std::uint8_t> other_info = info;
  // One changed bit in the last byte, 0x42 to 0x43, is enough: info enters the key schedule, so
  // the recipient derives another key and the tag does not match.
  other_info.back() ^= 1;

  struct Row {
    const char* what;
    std::vector<std::uint8_t> message;
    // Points at a fixture member, which outlives the table.
    const EncryptionKeyPair* pair;
    std::vector<std::uint8_t> info;
    CryptoError::Kind expected;
  };
  const auto first = [&](std::size_t n) { return std::vector(message.begin(), message.begin() + static_cast<long>(n)); };
  // Offsets in the 80-byte message: 0 to 31 are enc, 32 to 63 ciphertext, 64 to 79 tag. The rows
  // flip a bit at 0, 40 and 79, one in each part.
  const auto flipped = [&](std::size_t at) {
    std::vector<std::uint8_t> changed = message;
    changed[at] ^= 0x01;
    return changed;
  };
  // The error kind changes at 32 bytes: anything shorter cannot hold enc and is malformed_data.
  // From 32 to 47 bytes enc is complete but the tag is not, and that already counts as
  // open_failed, the same kind as a wrong key or a damaged byte.
  const Row rows[] = {
      {"empty", {}, &recipient, info, CryptoError::Kind::malformed_data},
      {"31 bytes", first(31), &recipient, info, CryptoError::Kind::malformed_data},
      {"32 bytes", first(32), &recipient, info, CryptoError::Kind::open_failed},
      {"40 bytes", first(40), &recipient, info, CryptoError::Kind::open_failed},
      {"47 bytes", first(47), &recipient, info, CryptoError::Kind::open_failed},
      {"other info", message, &recipient, other_info, CryptoError::Kind::open_failed},
      {"empty info", message, &recipient, {}, CryptoError::Kind::open_failed},
      {"other key pair", message, &stranger, info, CryptoError::Kind::open_failed},
      {"changed enc", flipped(0), &recipient, info, CryptoError::Kind::open_failed},
      {"changed ciphertext", flipped(40), &recipient, info, CryptoError::Kind::open_failed},
      {"changed tag", flipped(79), &recipient, info, CryptoError::Kind::open_failed},
      {"enc of small order (all zero)", [&] {
         // Replaces enc alone and keeps ciphertext and tag. X25519 with an all-zero public key
         // gives an all-zero result whatever the secret key.
         std::vector<std::uint8_t> m = message;
         std::fill(m.begin(), m.begin() + 32, 0);
         return m;
       }(), &recipient, info, CryptoError::Kind::open_failed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto opened = hpke_open(*row.pair, row.info, row.message);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), row.expected);
  }
}

// X25519 secret scalars are multiples of 8, so a point whose order divides 8 always yields the
// all-zero result, and the shared secret would no longer depend on the ephemeral key. Sealing has
// to report an error instead of returning a message.
TEST_F(Hpke, SealRefusesRecipientKeysOfSmallOrder) {
  const X25519PublicKey small_order_keys[] = {
      {},                                                                              // 0
      array_from_hex<32>("0100000000000000000000000000000000000000000000000000000000000000"),  // 1
      array_from_hex<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p - 1
      array_from_hex<32>("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),  // order 8
  };
  for (const X25519PublicKey& key : small_order_keys) {
    SCOPED_TRACE(to_hex(key));
    const auto message = hpke_seal(key, info, workspace_key);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().kind(), CryptoError::Kind::open_failed);
  }
}

// The smallest message that can open: 32 bytes of enc and 16 of tag with nothing between them. The
// empty info is valid too, as long as both sides pass it.
TEST_F(Hpke, EmptyPlaintextGivesFortyEightBytes) {
  const auto message = hpke_seal(recipient.public_key(), {}, {});
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->size(), kHpkeOverhead);
  const auto opened = hpke_open(recipient, {}, *message);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

}  // namespace
}  // namespace tallyhand::crypto
