/*
 * Checks white space, trimming, lower casing and UTF-16 conversion on UTF-8 text, with ICU as the
 * reference for white space.
 */
#include "reports/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace tallyhand::reports {
namespace {

TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters in their own right, so they are skipped.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Unicode, TrimRemovesEveryWhiteSpaceCharacterAtBothEnds) {
  std::string all;
  // U+3000 is the highest white space character, so the loop gathers them all.
  for (char32_t c = 0; c <= 0x3000; ++c) {
    if (is_white_space(c)) append_utf8(all, c);
  }
  EXPECT_EQ(trim_white_space(all + "a b" + all), "a b");
  EXPECT_EQ(trim_white_space("  Total\xC2\xA0"), "Total");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // U+200B is not white space
  EXPECT_EQ(trim_white_space("\xE2\x80\x8A"), "");                       // U+200A is
  EXPECT_EQ(trim_white_space("é "), "é");
  EXPECT_TRUE(is_blank(" \t\r\n\xE3\x80\x80"));
  EXPECT_FALSE(is_blank("\x01"));
}

TEST(Unicode, LowerCaseIsFullUnicodeLowerCasing) {
  EXPECT_EQ(lower_case("Report.CSV"), "report.csv");
  EXPECT_EQ(lower_case("ÉTÉ.XLSX"), "été.xlsx");
  // Three bytes become one, so lower casing can change a text's length.
  EXPECT_EQ(lower_case("\xE2\x84\xAA"), "k");  // KELVIN SIGN
}

TEST(Unicode, Utf16ToUtf8) {
  EXPECT_EQ(utf8_from_utf16(u"a\u00e9\u20ac"), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(utf8_from_utf16(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const std::u16string lone{u'a', char16_t{0xD800}, u'b'};
  // An unpaired surrogate becomes U+FFFD; the literal is split so that ‹b› is not read as a hex
  // digit.
  EXPECT_EQ(utf8_from_utf16(lone), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace tallyhand::reports
