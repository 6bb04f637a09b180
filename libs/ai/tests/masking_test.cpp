/*
 * Checks the masking of personal numbers in a text, where bank accounts, payment cards and
 * national ids have their letters and digits replaced by X. Spaces, dashes and all other bytes
 * stay, so the length does not change. Two tables pair inputs with expected outputs and counts,
 * and a last test repeats the pattern over a long text.
 */
#include <gtest/gtest.h>

#include <string>

#include "ai/masking.hpp"

namespace tallyhand::ai {
namespace {

// The counts default to zero, so a row that names none also asserts that nothing was counted.
struct Case {
  const char* input;
  const char* output;  // nullptr: unchanged
  std::uint64_t ibans = 0;
  std::uint64_t cards = 0;
  std::uint64_t ids = 0;
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const MaskedText masked = mask_personal_data(c.input);
    const std::string expected = c.output ? c.output : c.input;
    EXPECT_EQ(masked.text, expected);
    // Equal length in bytes keeps every offset in the masked text valid for the original too.
    EXPECT_EQ(masked.text.size(), std::string_view(c.input).size());
    EXPECT_EQ(masked.ibans, c.ibans);
    EXPECT_EQ(masked.cards, c.cards);
    EXPECT_EQ(masked.ids, c.ids);
  }
}

TEST(AiMasking, IdentifiersAndTheirChecks) {
  // Most rows come in pairs, one that passes its check and one that just misses it. For 1 23 45 67
  // 891 234 the remainder by 97 is 33 and 97 - 33 = 64, so 64 is masked and 65 is not. 823 456 785
  // has a correct check digit but stays because of its first digit. The expiry date after a card
  // and the EUR after an IBAN must not be drawn into the number.
  expect_cases({
      {"FR76 3000 6000 0112 3456 7890 189", "XXXX XXXX XXXX XXXX XXXX XXXX XXX", 1},
      {"FR76 3000 6000 0112 3456 7890 188", nullptr},
      {"FR76 3000 6000 0112 3456 7890 189 EUR", "XXXX XXXX XXXX XXXX XXXX XXXX XXX EUR", 1},
      {"IBAN FR76 3000 6000 0112 3456 7890 189", "IBAN XXXX XXXX XXXX XXXX XXXX XXXX XXX", 1},
      {"iban: FR76 3000 6000 0112 3456 7890 189", "iban: XXXX XXXX XXXX XXXX XXXX XXXX XXX", 1},
      {"FR7630006000011234567890189", "XXXXXXXXXXXXXXXXXXXXXXXXXXX", 1},
      {"4111 1111 1111 1111 12 2029", "XXXX XXXX XXXX XXXX 12 2029", 0, 1},
      {"4111-1111-1111-1112", nullptr},
      {"1 23 45 67 891 234 64", "X XX XX XX XXX XXX XX", 0, 0, 1},
      {"1 23 45 67 891 234 65", nullptr},
      {"123-45-6789", "XXX-XX-XXXX", 0, 0, 1},
      {"000-12-3456", nullptr},
      {"666-12-3456", nullptr},
      {"900-12-3456", nullptr},
      {"123-00-4567", nullptr},
      {"123-45-0000", nullptr},
      {"123 456 782", "XXX XXX XXX", 0, 0, 1},
      {"823 456 785", nullptr},
      {"023 456 783", nullptr},
      {"AB123456C", "XXXXXXXXX", 0, 0, 1},
      {"AB 12 34 56 C", "XX XX XX XX X", 0, 0, 1},
      {"GB123456A", nullptr},
      {"DA123456A", nullptr},
      {"AB123456E", nullptr},
      {"Tel. +33 6 12 34 56 78", nullptr},
      {"no capitals, no digits here", nullptr},
      {"", nullptr},
      {"\xC3\x89T\xC3\x89 4111111111111111 \xE2\x82\xAC", "\xC3\x89T\xC3\x89 XXXXXXXXXXXXXXXX \xE2\x82\xAC", 0, 1},
  });
}

// Nothing that leaves the computer carries one of these identifiers, however it is written:
// small letters are compared as capitals, and the Canadian number is also found ungrouped.
TEST(AiMasking, SmallLettersAndUngroupedCanadianNumbers) {
  // For 123456782 every second digit is doubled and its digits added, which gives 40, a multiple
  // of ten; ending in 3 it gives 41 and stays. 823456785 gives 50 but is left alone for its first
  // digit, as in the grouped form.
  expect_cases({
      {"fr76 3000 6000 0112 3456 7890 189", "XXXX XXXX XXXX XXXX XXXX XXXX XXX", 1},
      {"iban fr7630006000011234567890189.", "iban XXXXXXXXXXXXXXXXXXXXXXXXXXX.", 1},
      {"ab123456c", "XXXXXXXXX", 0, 0, 1},
      {"123456782", "XXXXXXXXX", 0, 0, 1},
      {"SIN 123456782, thanks", "SIN XXXXXXXXX, thanks", 0, 0, 1},
      {"823456785", nullptr},
      {"123456783", nullptr},
      // The US number has no check digit: ungrouped it is any nine-digit number and stays.
      {"123456789", nullptr},
      {"gb123456a", nullptr},
  });
}

TEST(AiMasking, KeepsLengthAndOtherBytesInLongText) {
  std::string text;
  // The comma and the full stop follow the numbers directly, so each match has to end exactly at
  // its last digit, 200 times over.
  for (int i = 0; i < 200; ++i) text += "Paiement sur FR76 3000 6000 0112 3456 7890 189, carte 4111 1111 1111 1111. ";
  const MaskedText masked = mask_personal_data(text);
  ASSERT_EQ(masked.text.size(), text.size());
  EXPECT_EQ(masked.ibans, 200u);
  EXPECT_EQ(masked.cards, 200u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte may either stay as it was or become X; no other change is allowed.
    if (masked.text[i] != text[i]) {
      ASSERT_EQ(masked.text[i], 'X') << i;
    }
  }
  // 3000 occurs only inside the IBANs, so finding it would mean that one was left readable.
  EXPECT_EQ(masked.text.find("3000"), std::string::npos);
}

}  // namespace
}  // namespace tallyhand::ai
