#include "base/tests/required_tool.hpp"
#include "crypto/phrase.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "crypto/invite.hpp"
#include "crypto/random.hpp"
#include "crypto/recovery.hpp"
#include "test_bytes.hpp"

namespace tallyhand::crypto {
namespace {

using testing::from_hex;
using testing::to_hex;

std::string joined(const std::vector<std::string_view>& words) { return join_phrase_words(words); }

TEST(SplitPhraseWords, SplitsOnEveryUnicodeWhiteSpace) {
  const char* const white_space[] = {
      "\t", "\n", "\v", "\f", "\r", " ",
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
  };
  for (const char* space : white_space) {
    SCOPED_TRACE(to_hex(testing::ascii(space)));
    const std::string text = std::string(space) + "one" + space + space + "two" + space;
    EXPECT_EQ(split_phrase_words(text), (std::vector<std::string_view>{"one", "two"}));
  }
}

TEST(SplitPhraseWords, KeepsEverythingElseInsideWords) {
  struct Row {
    std::string text;
    std::vector<std::string_view> words;
  };
  const Row rows[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"single", {"single"}},
      {"  lead and trail  ", {"lead", "and", "trail"}},
      // Not white space: zero-width space U+200B, word joiner U+2060, BOM U+FEFF, U+180E.
      {"a\u200Bb c\u2060d e\uFEFFf g\u180Eh", {"a\u200Bb", "c\u2060d", "e\uFEFFf", "g\u180Eh"}},
      // Invalid UTF-8 and a truncated sequence stay in the word; an overlong space is no space.
      {"x\xC0\xA0y \xE2\x80", {"x\xC0\xA0y", "\xE2\x80"}},
      {"\xE2\xE2\x80\x80z", {"\xE2", "z"}},
      {"caf\u00E9 na\u00EFve", {"caf\u00E9", "na\u00EFve"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(to_hex(testing::ascii(row.text)));
    EXPECT_EQ(split_phrase_words(row.text), row.words);
  }
}

TEST(JoinPhraseWords, UsesSingleSpacesOnly) {
  EXPECT_EQ(joined({}), "");
  EXPECT_EQ(joined({"one"}), "one");
  EXPECT_EQ(joined({"one", "two", "three"}), "one two three");
}

// The BIP-39 reference vectors (Trezor's python-mnemonic vectors.json, English).
struct Vector {
  const char* entropy;
  const char* words;
};
const Vector kVectors[] = {
    {"00000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank yellow"},
    {"80808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
    {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
    {"9e885d952ad362caeb4efe34a8e91bd2", "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon art"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
     "winner thank year wave sausage worth title"},
    {"8080808080808080808080808080808080808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
     "letter advice cage absurd amount doctor acoustic bless"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote"},
    {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
     "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
     "maple dilemma loan word shrug inflict delay length"},
    // 20, 24 and 28 bytes: lengths the program does not use, which the reader still accepts.
    {"808080808080808080808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
     "letter always"},
};

TEST(Bip39, MatchesTheReferenceVectorsBothWays) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.entropy);
    const auto entropy = from_hex(v.entropy);
    EXPECT_EQ(joined(bip39_phrase_words(entropy)), v.words);
    const auto read = read_bip39_phrase(v.words);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(to_hex(read->bytes()), v.entropy);

    if (entropy.size() == 16) {
      EXPECT_EQ(joined(short_code_words(std::span(entropy).first<16>())), v.words);
    }
    if (entropy.size() == 32) {
      EXPECT_EQ(joined(mnemonic_words(RecoveryPhrase::from_entropy(std::span(entropy).first<32>()))), v.words);
    }
  }
}

TEST(Bip39, ReaderRefusesWrongCountsWordsAndChecksums) {
  const std::string twelve = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  const char* const refused[] = {
      "",
      "legal winner thank year wave sausage worth useful legal winner thank",              // 11 words
      "legal winner thank year wave sausage worth useful legal winner thank yellow zoo",  // 13 words
      "legal winner thank year wave sausage worth useful legal winner thank year",        // checksum
      "lega winner thank year wave sausage worth useful legal winner thank yellow",       // abbreviated
      "legal winn thank year wave sausage worth useful legal winner thank yellow",        // four letters
      "legal winner thank year wave sausage worth useful legal winner thank yellows",     // longer
      "legal winner thank year wave sausage worth useful legal winner thank yellowish",   // beyond 8 letters
      "legal winner thank year wave sausage worth useful legal winner thank yel-low",
      "légal winner thank year wave sausage worth useful legal winner thank yellow",      // other letter
  };
  ASSERT_TRUE(read_bip39_phrase(twelve).has_value());
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    const auto read = read_bip39_phrase(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), CryptoError::Kind::bad_phrase);
  }
}

TEST(Bip39, ReaderLowerCasesWithTheUnicodeMapping) {
  const std::string plain =
      "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
      "maple dilemma loan word shrug inflict delay length";
  const std::string expected = "68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c";
  // KELVIN SIGN lower-cases to "k".
  std::string kelvin = plain;
  kelvin.replace(kelvin.find("book"), 4, "BOO\u212A");
  ASSERT_TRUE(read_bip39_phrase(kelvin).has_value());
  EXPECT_EQ(to_hex(read_bip39_phrase(kelvin)->bytes()), expected);
  // LATIN CAPITAL LETTER I WITH DOT ABOVE lower-cases to "i" and a combining dot: no list word.
  std::string dotted = plain;
  dotted.replace(dotted.find("private"), 7, "PR\u0130VATE");
  EXPECT_FALSE(read_bip39_phrase(dotted).has_value());
}

// Compares with the reference implementation when Debian's python3-mnemonic is installed.
TEST(Bip39, AgreesWithPythonMnemonicOnRandomEntropy) {
  const char* const python = "/usr/bin/python3";
  TALLYHAND_REQUIRE_TOOL(std::filesystem::exists(python) &&
                             std::system("/usr/bin/python3 -c 'import mnemonic' >/dev/null 2>&1") == 0,
                         "python3-mnemonic is not installed (scripts/setup installs it)");
  std::vector<std::string> entropies;
  for (int i = 0; i < 16; ++i) {
    std::vector<std::uint8_t> entropy(i % 2 == 0 ? 16 : 32);
    ASSERT_TRUE(fill_random(entropy).has_value());
    entropies.push_back(to_hex(entropy));
  }
  std::string command = std::string(python) +
                        " -c 'import sys; from mnemonic import Mnemonic; m = Mnemonic(\"english\"); "
                        "[print(m.to_mnemonic(bytes.fromhex(h))) for h in sys.argv[1:]]'";
  for (const std::string& hex : entropies) command += " " + hex;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  ASSERT_EQ(pclose(pipe), 0);

  std::string expected;
  for (const std::string& hex : entropies) expected += joined(bip39_phrase_words(from_hex(hex))) + "\n";
  EXPECT_EQ(output, expected);
}

}  // namespace
}  // namespace tallyhand::crypto
