#include "crypto/invite.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "crypto/bytes.hpp"
#include "crypto/phrase.hpp"
#include "test_bytes.hpp"

namespace tallyhand::crypto {
namespace {

using testing::ascii;
using testing::to_hex;

constexpr std::array<std::uint8_t, 16> kSecret = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(InviteValues, MatchB3sum) {
  // Computed with b3sum: the key is `b3sum --derive-key "veldmark/v1/invite/<purpose>"` of the
  // 16 secret bytes, then `b3sum --keyed` of the data under it.
  EXPECT_EQ(to_hex(invite_id(kSecret)), "e21aa4691a4c4c89a5be42a2a3cfc179ae4f84da5e0b790300e421cf7cae076b");
  EXPECT_EQ(to_hex(invite_subkey(kSecret, "join", ascii("xyz"))),
            "f1d66a20e94eab989712fa6a9b68fc36b4c54a8bb191f97892c81ce334ea453c");
  EXPECT_EQ(to_hex(invite_subkey(kSecret, "welcome", ascii("xyz"))),
            "1ded1b5f2e8ccee09d4feaba49b4e1c5ba694e785aa95ca88032e04b1f4a3b04");
  EXPECT_EQ(invite_id(kSecret), invite_subkey(kSecret, "id", ascii("invite")));
}

TEST(InviteSecret, WipesWhenToldAndWhenMoved) {
  std::array<std::uint8_t, 16> raw = kSecret;
  wipe_invite_secret(raw);
  EXPECT_TRUE(std::ranges::all_of(raw, [](std::uint8_t b) { return b == 0; }));

  InviteSecret secret = InviteSecret::copy_of(kSecret);
  InviteSecret moved = std::move(secret);
  EXPECT_TRUE(std::ranges::all_of(secret.bytes(), [](std::uint8_t b) { return b == 0; }));  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(std::ranges::equal(moved.bytes(), kSecret));
}

TEST(InviteCode, RoundTripsThroughItsTwelveWords) {
  const auto secret = InviteSecret::random();
  ASSERT_TRUE(secret.has_value());
  const std::vector<std::string_view> words = short_code_words(secret->bytes());
  ASSERT_EQ(words.size(), kInviteWordCount);
  const std::string typed = "  " + join_phrase_words(words) + "\n";
  std::string upper = typed;
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  for (const std::string& text : {typed, upper}) {
    const auto read = parse_invite_code(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(std::ranges::equal(read->bytes(), secret->bytes()));
  }
}

TEST(InviteCode, AcceptsOnlyTwelveWordPhrases) {
  const char* const refused[] = {
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",  // checksum
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art",  // 24 words
      "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
      "letter always",  // 18 words
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_invite_code(text).error().kind(), CryptoError::Kind::bad_phrase);
  }
  EXPECT_TRUE(parse_invite_code(
                  "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about")
                  .has_value());
}

TEST(InviteValues, PurposesAndDataSeparateTheValues) {
  const auto data = ascii("device id and keys");
  EXPECT_NE(invite_subkey(kSecret, "join", data), invite_subkey(kSecret, "welcome", data));
  EXPECT_NE(invite_subkey(kSecret, "join", data), invite_subkey(kSecret, "join", ascii("device id and keyz")));
  std::array<std::uint8_t, 16> other = kSecret;
  other[15] ^= 1;
  EXPECT_NE(invite_id(kSecret), invite_id(other));
}

}  // namespace
}  // namespace tallyhand::crypto
