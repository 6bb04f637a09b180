/*
 * Pins the word list to one digest from two sides, the data file in the source tree and the array
 * compiled into the library, and then checks the lookup against that array. Both digests are
 * compared with the same constant, so a change to one copy alone fails its own test.
 */
#include "crypto/word_list.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "test_bytes.hpp"
#include "tests/support/test_paths.hpp"

namespace tallyhand::crypto {
namespace {

// SHA-256 of the BIP-39 English list as published (2048 lines, each ending in "\n").
constexpr const char* kListSha256 = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda";

std::string sha256_hex(const std::string& text) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return testing::to_hex(digest);
}

TEST(WordList, SourceFileIsThePublishedList) {
  // Binary mode keeps the line ends as stored; a translated line end would change the digest.
  std::ifstream file(tallyhand::test::source_dir() + "/libs/crypto/data/bip39-english.txt", std::ios::binary);
  ASSERT_TRUE(file.is_open());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sha256_hex(text), kListSha256);
}

TEST(WordList, BuiltInListIsThePublishedList) {
  std::string text;
  // Rebuilds the text of the file, where a line feed follows each word.
  for (std::string_view word : bip39_english_words()) text.append(word).push_back('\n');
  EXPECT_EQ(sha256_hex(text), kListSha256);
}

TEST(WordList, LooksUpOnlyWholeLowerCaseWords) {
  EXPECT_EQ(bip39_word_index("abandon"), 0);
  EXPECT_EQ(bip39_word_index("zoo"), 2047);
  EXPECT_EQ(bip39_word_index("legal"), 1019);
  for (std::string_view word : bip39_english_words()) {
    const auto index = bip39_word_index(word);
    ASSERT_TRUE(index.has_value()) << word;
    EXPECT_EQ(bip39_english_words()[*index], word);
  }
  // Near misses: cut short, lengthened, in other case or with a space at one end.
  for (const char* not_a_word : {"", "aban", "abando", "abandons", "Abandon", "ABANDON", "zoo ", " zoo", "zzz", "a"}) {
    EXPECT_FALSE(bip39_word_index(not_a_word).has_value()) << '"' << not_a_word << '"';
  }
}

}  // namespace
}  // namespace tallyhand::crypto
