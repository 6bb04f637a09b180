#include "crypto/random.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "crypto/hpke.hpp"
#include "crypto/invite.hpp"
#include "crypto/seal.hpp"

namespace tallyhand::crypto {
namespace {

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

TEST(Random, FillsRequestsLongerThanOneSystemCall) {
  // getentropy() serves at most 256 bytes a call; every 256-byte stretch must be filled.
  std::vector<std::uint8_t> bytes(1000);
  ASSERT_TRUE(fill_random(bytes).has_value());
  for (std::size_t start = 0; start < bytes.size(); start += 256) {
    const std::size_t length = std::min<std::size_t>(256, bytes.size() - start);
    EXPECT_FALSE(all_zero(std::span(bytes).subspan(start, length))) << start;
  }
}

TEST(Random, KeysAndIdsDiffer) {
  const auto a = random_key(), b = random_key();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(*a == *b);
  const auto x = random_id(), y = random_id();
  ASSERT_TRUE(x && y);
  EXPECT_NE(*x, *y);
}

TEST(Random, WipeKeyZeroesAllBytes) {
  auto key = random_key();
  ASSERT_TRUE(key.has_value());
  wipe_key(*key);
  EXPECT_TRUE(all_zero(key->bytes()));
}

TEST(Random, AFailingSourceFailsEveryDrawWithNoPartialOutput) {
  const SymmetricKey key;
  const X25519PublicKey recipient = encryption_key_from_seed(key.bytes()).public_key();
  std::vector<std::uint8_t> buffer(300, 0xff);
  {
    detail::ScopedRandomFailureForTesting failing;
    const auto is_random_failed = [](const CryptoError& e) { return e.kind() == CryptoError::Kind::random_failed; };
    ASSERT_FALSE(fill_random(buffer).has_value());
    EXPECT_TRUE(all_zero(buffer));
    EXPECT_TRUE(is_random_failed(random_key().error()));
    EXPECT_TRUE(is_random_failed(random_id().error()));
    EXPECT_TRUE(is_random_failed(InviteSecret::random().error()));
    EXPECT_TRUE(is_random_failed(seal(key, {}, buffer).error()));
    EXPECT_TRUE(is_random_failed(seal_aes_gcm(key, {}, buffer).error()));
    EXPECT_TRUE(is_random_failed(hpke_seal(recipient, {}, buffer).error()));
  }
  EXPECT_TRUE(random_key().has_value());
}

TEST(CryptoError, EveryKindHasItsFixedMessage) {
  using Kind = CryptoError::Kind;
  const std::pair<Kind, std::string_view> messages[] = {
      {Kind::random_failed, "the system could not provide random bytes"},
      {Kind::open_failed, "the data could not be opened"},
      {Kind::malformed_data, "the data is too short or malformed"},
      {Kind::bad_signature, "the signature is not valid"},
      {Kind::bad_key, "the key is not valid"},
      {Kind::bad_phrase, "the recovery phrase is not valid"},
  };
  for (const auto& [kind, message] : messages) {
    EXPECT_EQ(CryptoError(kind).message(), message);
    std::string text = "vault: ";
    CryptoError(kind).append_to(text);
    EXPECT_EQ(text, "vault: " + std::string(message));
  }
}

}  // namespace
}  // namespace tallyhand::crypto
