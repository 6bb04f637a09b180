/*
 * Follows report bytes on their way to UTF-8 text. decode_report_text lets a byte order mark
 * decide, then takes valid UTF-8 as it is, and otherwise relies on a detected legacy encoding. The
 * other tests call the pieces directly: decoding with a given encoding, looking up a label, and
 * decoding by the code page number of an old workbook. Bytes that fit no character turn into
 * U+FFFD instead of failing the call.
 */
#include "reports/charset.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace tallyhand::reports {
namespace {

using testing::Bytes;
using testing::bytes_of;

// U+FFFD written as its three UTF-8 bytes, since decoded text is compared byte by byte.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Charset, ByteOrderMarksDecideAndAreDropped) {
  EXPECT_EQ(decode_report_text(Bytes{0xEF, 0xBB, 0xBF, 'a', ';', 'b'}), "a;b");
  // The same two marks in swapped order pick the byte order: E9 00 is U+00E9 here, and 20 AC is
  // U+20AC in the next line.
  EXPECT_EQ(decode_report_text(Bytes{0xFF, 0xFE, 'a', 0, 0xE9, 0}), "a\xC3\xA9");
  EXPECT_EQ(decode_report_text(Bytes{0xFE, 0xFF, 0, 'a', 0x20, 0xAC}), "a\xE2\x82\xAC");
  // An invalid byte after a UTF-8 mark becomes U+FFFD; nothing is detected.
  EXPECT_EQ(decode_report_text(Bytes{0xEF, 0xBB, 0xBF, 'a', 0xE9, 'b'}), "a" + kReplacement + "b");
}

// Validity as UTF-8 is tested before any guess at a legacy encoding, so such text comes back byte
// for byte.
TEST(Charset, ValidUtf8IsTakenUnchanged) {
  const std::string text = "Titre;Montant\nÉté;1,5\n";
  EXPECT_EQ(decode_report_text(bytes_of(text)), text);
  // UTF-16 without a mark whose bytes are valid UTF-8 stays UTF-8, NULs and all.
  EXPECT_EQ(decode_report_text(Bytes{'a', 0, 'b', 0}), std::string("a\0b\0", 4));
}

// One U+FFFD stands for the longest run that could still have begun a character. E2 82 is such a
// run and gives one. After ED only 80 to 9F may follow, so in ED A0 80 no two bytes belong
// together and each gives its own, three in all.
TEST(Charset, Utf8DecoderReplacesEachMaximalInvalidSubsequence) {
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{0x80}, kReplacement},
      {{0xC3}, kReplacement},                            // truncated at the end
      {{0xE2, 0x82}, kReplacement},                      // one maximal subpart
      {{0xE2, 0x82, 'x'}, kReplacement + "x"},           // the byte that did not fit is kept
      {{0xED, 0xA0, 0x80}, kReplacement + kReplacement + kReplacement},  // a surrogate
      {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {{0xF5, 'a'}, kReplacement + "a"},
      {{0xC0, 0xAF}, kReplacement + kReplacement},       // overlong
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(decode(Encoding::utf8, bytes), text);
  EXPECT_FALSE(is_valid_utf8(Bytes{0xED, 0xA0, 0x80}));
  // The only non-ASCII character comes last, so the check has to stay right after a long ASCII
  // run.
  EXPECT_TRUE(is_valid_utf8(bytes_of("plain ASCII text that is longer than eight bytes é")));
}

// D83D DE00 is a surrogate pair and joins into U+1F600. A high surrogate followed by an ordinary
// unit is replaced alone and that unit is kept, so damage does not swallow the next character.
TEST(Charset, Utf16DecoderReplacesUnpairedSurrogatesAndAnOddByte) {
  EXPECT_EQ(decode(Encoding::utf16_le, Bytes{0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(decode(Encoding::utf16_le, Bytes{0x3D, 0xD8, 'a', 0}), kReplacement + "a");
  EXPECT_EQ(decode(Encoding::utf16_le, Bytes{0x00, 0xDC}), kReplacement);
  EXPECT_EQ(decode(Encoding::utf16_le, Bytes{'a', 0, 'b'}), "a" + kReplacement);
}

// Labels match whatever their case and outer spaces. Several names share one decoder: ISO-8859-1
// and ASCII both mean windows-1252, and utf-16 without a byte order means little-endian. An
// unknown label gives nullopt, not a default.
TEST(Charset, LabelsResolveAsTheEncodingStandardDoes) {
  EXPECT_EQ(encoding_for_label("ISO-8859-1"), Encoding::windows1252);
  EXPECT_EQ(encoding_for_label(" ascii "), Encoding::windows1252);
  EXPECT_EQ(encoding_for_label("latin1"), Encoding::windows1252);
  EXPECT_EQ(encoding_for_label("ISO-8859-9"), Encoding::windows1254);
  EXPECT_EQ(encoding_for_label("TIS-620"), Encoding::windows874);
  EXPECT_EQ(encoding_for_label("GB2312"), Encoding::gbk);
  EXPECT_EQ(encoding_for_label("SHIFT_JIS"), Encoding::shift_jis);
  EXPECT_EQ(encoding_for_label("utf-16"), Encoding::utf16_le);
  EXPECT_EQ(encoding_for_label("MAC-CENTRALEUROPE"), std::nullopt);
  EXPECT_EQ(encoding_name(Encoding::windows1252), "windows-1252");
}

TEST(Charset, SingleByteTablesFollowTheStandard) {
  // windows-1252: the euro sign, and the five unassigned bytes as C1 controls.
  EXPECT_EQ(decode(Encoding::windows1252, Bytes{0x80, 0x81, 0x9D, 0xE9}),
            "\xE2\x82\xAC\xC2\x81\xC2\x9D\xC3\xA9");
  EXPECT_EQ(decode(Encoding::windows1255, Bytes{0xCA}), "\xD6\xBA");    // U+05BA
  EXPECT_EQ(decode(Encoding::windows1255, Bytes{0xD9}), kReplacement);  // unassigned
  EXPECT_EQ(decode(Encoding::koi8_u, Bytes{0xAE, 0xBE}), "\xD1\x9E\xD0\x8E");
  // An unassigned byte is replaced alone; the Thai letter U+0E01 after it still decodes.
  EXPECT_EQ(decode(Encoding::windows874, Bytes{0xDB, 0xA1}), kReplacement + "\xE0\xB8\x81");
  EXPECT_EQ(decode(Encoding::iso8859_16, Bytes{0xA4, 0xAA}), "\xE2\x82\xAC\xC8\x98");
  EXPECT_EQ(decode(Encoding::iso8859_3, Bytes{0xA5}), kReplacement);
  EXPECT_EQ(decode(Encoding::macintosh, Bytes{0xDB}), "\xE2\x82\xAC");
}

// The expected texts are written as plain characters, so these comparisons hold only while this
// source is saved and compiled as UTF-8.
TEST(Charset, MultiByteEncodingsDecodeThroughIcu) {
  EXPECT_EQ(decode(Encoding::shift_jis, Bytes{0x93, 0x8C, 0x8B, 0x9E}), "東京");
  EXPECT_EQ(decode(Encoding::gbk, Bytes{0xB1, 0xB1, 0xBE, 0xA9}), "北京");
  EXPECT_EQ(decode(Encoding::euc_kr, Bytes{0xC7, 0xD1}), "한");
  // A lead byte without a valid trail byte: one U+FFFD, and the ASCII byte is kept.
  EXPECT_EQ(decode(Encoding::shift_jis, Bytes{0x93, ' ', 'a'}), kReplacement + " a");
}

TEST(Charset, Windows1252FrenchReportIsDetected) {
  const Bytes file = testing::fixture("french_cp1252.csv");
  // If the fixture were ever saved again as UTF-8, the text checks below would pass without any
  // detection, so the test stops here first.
  ASSERT_FALSE(is_valid_utf8(file));
  const std::string text = decode_report_text(file);
  EXPECT_NE(text.find("Été à Paris;Hélène Ségara"), std::string::npos);
  // The œ tells windows-1252 from true ISO-8859-1, where its byte 9C is a control character.
  EXPECT_NE(text.find("Cœur de pirate;Béatrice"), std::string::npos);
  EXPECT_EQ(text.find(kReplacement), std::string::npos);
}

TEST(Charset, OtherLegacyEncodingsAreDetected) {
  // Three Cyrillic lines in windows-1251.
  const Bytes cp1251 = {
      0xCF, 0xF0, 0xEE, 0xE4, 0xE0, 0xE6, 0xE8, 0x20, 0xE7, 0xE0, 0x20, 0xFF, 0xED, 0xE2, 0xE0,
      0xF0, 0xFC, 0x3B, 0x20, 0xE8, 0xF1, 0xEF, 0xEE, 0xEB, 0xED, 0xE8, 0xF2, 0xE5, 0xEB, 0xFC,
      0x3B, 0x20, 0xF1, 0xF3, 0xEC, 0xEC, 0xE0, 0x0A, 0xCF, 0xE5, 0xF1, 0xED, 0xFF, 0x20, 0xEE,
      0x20, 0xEB, 0xFE, 0xE1, 0xE2, 0xE8, 0x3B, 0x20, 0xC8, 0xE2, 0xE0, 0xED, 0x20, 0xCF, 0xE5,
      0xF2, 0xF0, 0xEE, 0xE2, 0x0A, 0xC7, 0xE8, 0xEC, 0xED, 0xE8, 0xE9, 0x20, 0xE2, 0xE5, 0xF7,
      0xE5, 0xF0, 0x3B, 0x20, 0xC0, 0xED, 0xED, 0xE0, 0x20, 0xD1, 0xEC, 0xE8, 0xF0, 0xED, 0xEE,
      0xE2, 0xE0, 0x0A};
  // Detection is checked alone first, so a failure shows whether the guess or the decoding after
  // it went wrong.
  EXPECT_EQ(detect_encoding(cp1251), Encoding::windows1251);
  EXPECT_NE(decode_report_text(cp1251).find("Продажи за январь"), std::string::npos);
}

// The page number really selects the table: é is 82 in page 850, 8E in page 10000 and E9 in page
// 1252.
TEST(Charset, CodePagesOfOldWorkbooks) {
  EXPECT_EQ(decode_code_page(1251, Bytes{0xCF, 0xF0}), "Пр");
  EXPECT_EQ(decode_code_page(850, Bytes{0x82}), "é");
  EXPECT_EQ(decode_code_page(10000, Bytes{0x8E}), "é");
  EXPECT_EQ(decode_code_page(1252, Bytes{0xE9}), "é");
  EXPECT_EQ(decode_code_page(4321, Bytes{0xE9}), "é");  // unknown: windows-1252
}

}  // namespace
}  // namespace tallyhand::reports
