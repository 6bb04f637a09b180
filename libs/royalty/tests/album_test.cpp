/*
 * Pins how an album line's net and quantity are divided among its tracks, down to the last decimal
 * place. split_album_line works on the distinct tracks in byte order; split_decimal_evenly cuts a
 * value into parts that add up to it exactly, and rotate_parts moves the parts along so that the
 * row number decides which track gets the odd unit. The tests compare text where the number of
 * places matters, since Decimal equality looks at the value alone.
 */
#include "royalty/album.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "royalty/snapshot.hpp"

namespace tallyhand::royalty {
namespace {

using testing::dec;

std::vector<std::string> texts(const std::vector<base::Decimal>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(v.to_string());
  return out;
}

// Four entries hold three distinct tracks. At 8 places, 10 leaves one unit over, which starts on
// part 0; row 7 moves it by 7 mod 3 = 1 place to B. The quantity's odd 0.01 moves the same way, so
// B holds both larger shares.
TEST(SplitAlbumLine, SharesTenOverThreeTracksRotatedByTheRow) {
  const std::vector<std::string> tracks = {"B", "A", "C", "A"};
  const auto shares = split_album_line(dec("10"), dec("1"), 7, tracks);
  ASSERT_TRUE(shares);
  ASSERT_EQ(shares->size(), 3u);
  const std::vector<AlbumShare> expected = {
      {"A", dec("3.33333333"), dec("0.33")},
      {"B", dec("3.33333334"), dec("0.34")},
      {"C", dec("3.33333333"), dec("0.33")},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*shares)[i].track, expected[i].track);
    EXPECT_EQ((*shares)[i].net.to_string(), expected[i].net.to_string());
    EXPECT_EQ((*shares)[i].quantity.to_string(), expected[i].quantity.to_string());
  }
}

TEST(SplitAlbumLine, SingleDistinctTrackTakesTheWholeAtTheMinimumScales) {
  const std::vector<std::string> tracks = {"T", "T"};
  const auto shares = split_album_line(dec("12.5"), dec("3"), 1, tracks);
  ASSERT_TRUE(shares);
  ASSERT_EQ(shares->size(), 1u);
  EXPECT_EQ((*shares)[0].net.to_string(), "12.50000000");
  EXPECT_EQ((*shares)[0].quantity.to_string(), "3.00");
}

TEST(SplitAlbumLine, NoTrackGivesNoShareAndCaseMatters) {
  EXPECT_TRUE(split_album_line(dec("1"), dec("1"), 0, {})->empty());
  const std::vector<std::string> tracks = {"a", "A"};
  const auto shares = split_album_line(dec("1"), dec("1"), 0, tracks);
  ASSERT_EQ(shares->size(), 2u);
  EXPECT_EQ((*shares)[0].track, "A");
  EXPECT_EQ((*shares)[1].track, "a");
}

// Leftover units go to the first parts and carry the value's sign. A value finer than min_scale
// keeps its own places, because cutting it to 8 would lose part of it.
TEST(SplitDecimalEvenly, KeepsTheValueExactlyAndItsSign) {
  struct Case {
    const char* value;
    std::size_t parts;
    int min_scale;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"-0.00000001", 3, 8, {"-0.00000001", "0.00000000", "0.00000000"}},
      {"12.345", 2, 8, {"6.17250000", "6.17250000"}},
      {"0.0000000001", 3, 8, {"0.0000000001", "0.0000000000", "0.0000000000"}},  // 10 places stay 10
      {"1.0000000000000000000000000001", 2, 8, {"0.5000000000000000000000000001", "0.5000000000000000000000000000"}},
      {"7", 1, 2, {"7.00"}},
      {"-10", 4, 2, {"-2.50", "-2.50", "-2.50", "-2.50"}},
  };
  for (const Case& c : cases) {
    const auto parts = split_decimal_evenly(dec(c.value), c.parts, c.min_scale);
    ASSERT_TRUE(parts) << c.value;
    EXPECT_EQ(texts(*parts), c.expected) << c.value;
    base::Decimal sum;
    for (const auto& p : *parts) sum = *sum.add(p);
    EXPECT_EQ(sum, dec(c.value)) << c.value;
  }
}

TEST(SplitDecimalEvenly, NeverWritesANegativeZero) {
  const auto parts = split_decimal_evenly(dec("-0.00000001"), 3, 8);
  ASSERT_TRUE(parts);
  EXPECT_EQ((*parts)[0].to_string(), "-0.00000001");
  for (std::size_t i = 1; i < parts->size(); ++i) {
    EXPECT_EQ((*parts)[i].to_string(), "0.00000000");
    EXPECT_EQ(decimal_text((*parts)[i], 2), "0.00");
  }
  // Rounded to cents even the non-zero share loses its sign.
  EXPECT_EQ(decimal_text((*parts)[0], 2), "0.00");
}

TEST(SplitDecimalEvenly, AMagnitudeBeyondTheMantissaIsAnOverflow) {
  // 79228162514264337593543950335 cannot be written with 8 places in 96 bits.
  const auto parts = split_decimal_evenly(dec("79228162514264337593543950335"), 2, 8);
  // The result carries an error instead of parts: writing the value with fewer places than asked
  // is not a fallback.
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().kind(), base::DecimalError::Kind::overflow);
}

TEST(RotateParts, MovesPartJToJPlusK) {
  const std::vector<base::Decimal> parts = {dec("1"), dec("2"), dec("3")};
  EXPECT_EQ(texts(rotate_parts(parts, 0)), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(texts(rotate_parts(parts, 1)), (std::vector<std::string>{"3", "1", "2"}));
  EXPECT_EQ(texts(rotate_parts(parts, 2)), (std::vector<std::string>{"2", "3", "1"}));
  EXPECT_EQ(texts(rotate_parts(parts, 3)), (std::vector<std::string>{"1", "2", "3"}));  // a multiple of n
  // With no parts there is no length to take the rotation modulo, so the empty list has to come
  // back as it is.
  EXPECT_TRUE(rotate_parts({}, 5).empty());
}

}  // namespace
}  // namespace tallyhand::royalty
