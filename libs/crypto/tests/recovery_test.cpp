#include "crypto/recovery.hpp"

#include <gtest/gtest.h>

#include "crypto/phrase.hpp"
#include "test_bytes.hpp"

namespace tallyhand::crypto {
namespace {

using testing::array_from_hex;
using testing::to_hex;

// A BIP-39 reference vector of 32 bytes.
constexpr const char* kEntropy = "68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c";
constexpr const char* kWords =
    "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
    "maple dilemma loan word shrug inflict delay length";

std::string entropy_hex(const std::expected<RecoveryPhrase, CryptoError>& phrase) {
  return phrase ? to_hex(phrase->entropy().bytes()) : "error: " + std::string(phrase.error().message());
}

TEST(ParseRecoveryPhrase, AcceptsAnyCaseAndWhiteSpace) {
  const char* const typed[] = {
      kWords,
      "HAMSTER DIAGRAM PRIVATE DUTCH CAUSE DELAY PRIVATE MEAT SLIDE TODDLER RAZOR BOOK HAPPY FANCY GOSPEL TENNIS "
      "MAPLE DILEMMA LOAN WORD SHRUG INFLICT DELAY LENGTH",
      "  Hamster\tdiagram\n\nprivate  dutch\r\ncause delay private meat slide toddler razor book happy fancy gospel "
      "tennis maple dilemma loan word shrug inflict delay length\n",
      "hamster\u00A0diagram\u3000private\u2003dutch cause delay private meat slide toddler razor book happy fancy "
      "gospel tennis maple dilemma loan word shrug inflict delay length",
  };
  for (const char* text : typed) {
    SCOPED_TRACE(text);
    EXPECT_EQ(entropy_hex(parse_recovery_phrase(text)), kEntropy);
  }
}

TEST(ParseRecoveryPhrase, RefusesEverythingButAValidTwentyFourWordPhrase) {
  std::string cut = kWords;
  cut.replace(cut.find("hamster"), 7, "hams");
  std::string swapped = kWords;  // two words exchanged: same words, wrong checksum
  swapped.replace(swapped.find("hamster diagram"), 15, "diagram hamster");
  const std::string refused[] = {
      "",
      "legal winner thank year wave sausage worth useful legal winner thank yellow",  // a valid 12-word phrase
      "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
      "letter always",  // a valid 18-word phrase
      cut,
      swapped,
      std::string(kWords) + " abandon",
      std::string(kWords).substr(0, std::string(kWords).rfind(' ')),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    const auto phrase = parse_recovery_phrase(text);
    ASSERT_FALSE(phrase.has_value());
    EXPECT_EQ(phrase.error().kind(), CryptoError::Kind::bad_phrase);
    EXPECT_EQ(phrase.error().message(), "the recovery phrase is not valid");
  }
}

TEST(RecoveryKeys, MatchAnIndependentComputation) {
  // Computed with Python (hmac, hashlib and the cryptography package's Ed25519 and X25519):
  // HKDF-SHA-256 of the entropy, salt "recovery", info "veldmark/v1/recovery/signing" or
  // "veldmark/v1/recovery/encryption"; then the Ed25519 public key of the first and the RFC 9180
  // DeriveKeyPair of the second.
  const RecoveryPhrase phrase = RecoveryPhrase::from_entropy(array_from_hex<32>(kEntropy));
  EXPECT_EQ(to_hex(recovery_key(phrase, "recovery/signing").bytes()),
            "f3ffb80b58916380613130b33d917ceea09b7c7d745d431d5befc82357b1936d");
  EXPECT_EQ(to_hex(recovery_key(phrase, "recovery/encryption").bytes()),
            "c8b2ca5f28ec0b5077931b8d3640646c275d338ac8e8ee60493b8381e2015663");
  EXPECT_EQ(to_hex(recovery_signing_key(phrase).public_key()),
            "0f68c26d782e4ffb4ea1a6059691f765e68201661c79500bb033ba0c2f560375");
  const EncryptionKeyPair pair = recovery_encryption_key(phrase);
  EXPECT_EQ(to_hex(pair.secret_key().bytes()), "b202c4eb188a41636bae006ad2034fa515246319245154e33b1d0604e404faf6");
  EXPECT_EQ(to_hex(pair.public_key()), "1c84da45c609d41c7836e746a953478bffca582fd7d970f239682be71ba2a10a");
}

TEST(RecoveryKeys, ATypedPhraseGivesTheSameKeysEveryTime) {
  const auto typed = parse_recovery_phrase(kWords);
  const auto shouted = parse_recovery_phrase(
      "HAMSTER DIAGRAM PRIVATE DUTCH CAUSE DELAY PRIVATE MEAT SLIDE TODDLER RAZOR BOOK HAPPY FANCY GOSPEL TENNIS "
      "MAPLE DILEMMA LOAN WORD SHRUG INFLICT DELAY LENGTH");
  ASSERT_TRUE(typed && shouted);
  EXPECT_EQ(recovery_signing_key(*typed).public_key(), recovery_signing_key(*shouted).public_key());
  EXPECT_EQ(recovery_encryption_key(*typed).public_key(), recovery_encryption_key(*shouted).public_key());
  EXPECT_EQ(join_phrase_words(mnemonic_words(*typed)), kWords);
}

}  // namespace
}  // namespace tallyhand::crypto
