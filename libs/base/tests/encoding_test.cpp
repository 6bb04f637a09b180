/*
 * Checks that hex and base64 text turns into bytes and back without loss, and that the decoders
 * refuse malformed text with the right error kind. Each refusal table pairs a text with one kind,
 * so it also fixes which fault is reported when a text has several. The cases share no state and
 * can run in any order.
 */
#include "base/encoding.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tallyhand::base {
namespace {

using Kind = EncodingError::Kind;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> every_byte_value() {
  std::vector<std::uint8_t> bytes(256);
  // The counter is an int because an eight-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

TEST(Hex, EncodesLowerCaseAndDecodesBothCases) {
  EXPECT_EQ(hex_encode(std::string_view("")), "");
  EXPECT_EQ(hex_encode(std::string_view("foobar")), "666f6f626172");
  const std::vector<std::uint8_t> high = {0x00, 0xab, 0xcd, 0xef, 0xff};
  EXPECT_EQ(hex_encode(high), "00abcdefff");
  EXPECT_EQ(hex_decode("00abcdefff"), high);
  EXPECT_EQ(hex_decode("00ABCDEFFF"), high);
  EXPECT_EQ(hex_decode("00AbCdEfFf"), high);
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});

  const auto all = every_byte_value();
  EXPECT_EQ(hex_decode(hex_encode(all)), all);
}

// Length outranks characters: "12 34" has five characters, one of them a space, and is reported
// for its length, while "12\n3" has four and fails on the newline. The two NUL bytes need their
// explicit length, since a plain literal would stop at the first and become the empty text, which
// decodes.
TEST(Hex, RefusesOddLengthsAndForeignCharacters) {
  const struct {
    std::string text;
    Kind kind;
  } cases[] = {
      {"abc", Kind::bad_length}, {"a", Kind::bad_length},      {"zz", Kind::bad_character},
      {"0x12", Kind::bad_character}, {"12 34", Kind::bad_length}, {"12\n3", Kind::bad_character},
      {"1234 ", Kind::bad_length}, {"12-3", Kind::bad_character}, {"g0", Kind::bad_character},
      {std::string("\0\0", 2), Kind::bad_character}, {"\xc3\xa9", Kind::bad_character},
  };
  for (const auto& c : cases) {
    const auto decoded = hex_decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().kind(), c.kind) << c.text;
  }
}

TEST(Hex, DecodesIntoAFixedBufferOfExactlyItsLength) {
  std::array<std::uint8_t, 32> key{};
  const std::string text = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  ASSERT_TRUE(hex_decode_to(text, key).has_value());
  for (int i = 0; i < 32; ++i) EXPECT_EQ(key[i], i);

  // 62 and 66 digits stand for 31 and 33 bytes. Both counts are even, so only the mismatch with
  // the 32-byte buffer can cause the refusal.
  EXPECT_EQ(hex_decode_to(text.substr(2), key).error().kind(), Kind::bad_length);
  EXPECT_EQ(hex_decode_to(text + "00", key).error().kind(), Kind::bad_length);
}

TEST(Hex, MessagesNeverRepeatTheText) {
  // The text may be a key: the message names a position only.
  const auto decoded = hex_decode("5ec2e7a1b2c3d4zz");
  ASSERT_FALSE(decoded.has_value());
  // Positions count from 1: fourteen digits precede the first "z".
  EXPECT_EQ(decoded.error().message(), "character 15 of the hex text is not a hex digit");
  EXPECT_EQ(decoded.error().message().find("5ec2"), std::string::npos);
}

// RFC 4648, section 10.
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(std::string_view(c.bytes)), c.text);
    EXPECT_EQ(base64_decode(c.text), bytes_of(c.bytes)) << c.text;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryPaddingLength) {
  const auto all = every_byte_value();
  // Divided by 3, the sizes 253, 254 and 255 leave 1, 2 and 0, which gives "==", "=" and no
  // padding; 256 brings in the last value, 0xff.
  for (std::size_t size : {253u, 254u, 255u, 256u}) {
    const std::vector<std::uint8_t> bytes(all.begin(), all.begin() + size);
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(base64_decode(text), bytes) << size;
  }
  // "+" and "/" are the standard alphabet's last two digits.
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
}

// Here too the length is judged first: nine characters with a newline are bad_length, eight with a
// space are bad_character. In "Zh==" the "h" is 100001: two bits complete the byte, and the other
// four, 0001, would have to be zero.
TEST(Base64, RefusesAnythingTheEncoderWouldNotWrite) {
  const struct {
    std::string text;
    Kind kind;
  } cases[] = {
      {"Zg", Kind::bad_length},            // padding missing
      {"Zg=", Kind::bad_length},           // padding short
      {"Zg===", Kind::bad_length},         // padding too long
      {"Zm9vYg", Kind::bad_length},
      {"Zg======", Kind::bad_padding},     // a multiple of 4, but three or more "="
      {"====", Kind::bad_padding},
      {"Z===", Kind::bad_padding},
      {"Zh==", Kind::bad_padding},         // "h" leaves a bit set after the one byte
      {"Zm9=", Kind::bad_padding},         // "9" leaves a bit set after the two bytes
      {"Zg==Zg==", Kind::bad_character},   // padding in the middle
      {"Zm9v\nYmFy", Kind::bad_length},
      {"Zm9v YmF", Kind::bad_character},
      {"Zm9-", Kind::bad_character},       // URL-safe alphabet
      {"Zm9_", Kind::bad_character},
      {"Zm9\xc3", Kind::bad_character},
  };
  for (const auto& c : cases) {
    const auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().kind(), c.kind) << c.text;
  }
}

}  // namespace
}  // namespace tallyhand::base
