#include "base/blake3.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.hpp"

namespace tallyhand::base {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

std::array<std::uint8_t, 32> key_of(std::string_view text) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size() && i < text.size(); ++i) key[i] = static_cast<std::uint8_t>(text[i]);
  return key;
}

TEST(Blake3, HashesKnownTexts) {
  EXPECT_EQ(blake3_hex(std::string_view("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blake3_hex(std::string_view("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  EXPECT_EQ(hex_encode(blake3_hash(std::string_view("abc"))), blake3_hex(std::string_view("abc")));
}

// Feeding the input in pieces must give the one-shot answer wherever the pieces are cut,
// in particular around the 64-byte block and 1024-byte chunk boundaries.
TEST(Blake3, IncrementalInputMatchesOneShotAtEverySplit) {
  const auto input = pattern(4097);
  const auto key = key_of("whats the Elvish word for friend");
  const Blake3Digest plain = blake3_hash(input);
  const Blake3Digest keyed = blake3_keyed_hash(key, input);
  const Blake3Digest derived = blake3_derive_key("tallyhand test context", input);
  for (std::size_t split : {0u, 1u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 2048u, 4096u, 4097u}) {
    const std::span<const std::uint8_t> all(input);
    Blake3Hasher h;
    h.update(all.first(split)).update(all.subspan(split));
    EXPECT_EQ(h.finalize(), plain) << split;
    EXPECT_EQ(Blake3Hasher::keyed(key).update(all.first(split)).update(all.subspan(split)).finalize(), keyed) << split;
    EXPECT_EQ(Blake3Hasher::derive_key("tallyhand test context").update(all.first(split)).update(all.subspan(split)).finalize(),
              derived)
        << split;
  }
  // Byte by byte, too.
  Blake3Hasher bytewise;
  for (std::uint8_t b : input) bytewise.update(std::span<const std::uint8_t>(&b, 1));
  EXPECT_EQ(bytewise.finalize(), plain);
}

TEST(Blake3, TheThreeModesGiveDifferentDigests) {
  const auto input = pattern(100);
  const Blake3Digest plain = blake3_hash(input);
  const Blake3Digest keyed = blake3_keyed_hash(key_of("k"), input);
  const Blake3Digest other_key = blake3_keyed_hash(key_of("j"), input);
  const Blake3Digest derived = blake3_derive_key("context a", input);
  const Blake3Digest other_context = blake3_derive_key("context b", input);
  EXPECT_NE(plain, keyed);
  EXPECT_NE(keyed, other_key);
  EXPECT_NE(plain, derived);
  EXPECT_NE(derived, other_context);
}

TEST(Blake3, ContextIsTakenWholeIncludingBytesAfterANul) {
  // The context is passed with its length, not as a C string that would stop at the NUL.
  const auto input = pattern(10);
  EXPECT_NE(blake3_derive_key(std::string_view("ctx\0a", 5), input), blake3_derive_key(std::string_view("ctx\0b", 5), input));
}

TEST(Blake3, ExtendedOutputBeginsWithTheStandardDigest) {
  Blake3Hasher h;
  h.update(std::string_view("abc"));
  const Blake3Digest standard = h.finalize();
  const std::vector<std::uint8_t> long_output = h.finalize(131);
  ASSERT_EQ(long_output.size(), 131u);
  EXPECT_TRUE(std::equal(standard.begin(), standard.end(), long_output.begin()));
  // A shorter request is a prefix of a longer one.
  const std::vector<std::uint8_t> short_output = h.finalize(7);
  EXPECT_TRUE(std::equal(short_output.begin(), short_output.end(), long_output.begin()));
  EXPECT_TRUE(h.finalize(0).empty());
}

TEST(Blake3, FinalizeLeavesTheStateForMoreInput) {
  Blake3Hasher h;
  h.update(std::string_view("ab"));
  EXPECT_EQ(h.finalize(), blake3_hash(std::string_view("ab")));
  EXPECT_EQ(h.finalize(), blake3_hash(std::string_view("ab")));
  h.update(std::string_view("c"));
  EXPECT_EQ(h.finalize(), blake3_hash(std::string_view("abc")));
}

TEST(Blake3, CopyForksAndResetKeepsTheMode) {
  const auto key = key_of("k");
  Blake3Hasher h = Blake3Hasher::keyed(key);
  h.update(std::string_view("common "));
  Blake3Hasher fork = h;
  h.update(std::string_view("left"));
  fork.update(std::string_view("right"));
  EXPECT_EQ(h.finalize(), blake3_keyed_hash(key, std::vector<std::uint8_t>{'c', 'o', 'm', 'm', 'o', 'n', ' ', 'l', 'e', 'f', 't'}));
  EXPECT_NE(h.finalize(), fork.finalize());

  h.reset();
  h.update(std::string_view("x"));
  EXPECT_EQ(h.finalize(), blake3_keyed_hash(key, std::vector<std::uint8_t>{'x'}));
}

}  // namespace
}  // namespace tallyhand::base
