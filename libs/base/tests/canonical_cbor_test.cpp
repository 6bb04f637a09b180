// Encodings checked against the examples of RFC 8949 appendix A and section 4.2.1.
#include "base/canonical_cbor.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tallyhand::base::CborError;
using tallyhand::base::CborValue;
using tallyhand::base::CborWriter;
using tallyhand::base::decode_cbor;
using tallyhand::base::decode_cbor_prefix;
using tallyhand::base::encode_canonical_cbor;
using tallyhand::base::encode_cbor;

std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(CanonicalCbor, WritesIntegersWithTheShortestHead) {
  struct Case {
    std::int64_t value;
    const char* hex;
  };
  const Case cases[] = {{0, "00"},           {23, "17"},          {24, "1818"},
                        {100, "1864"},       {1000, "1903e8"},    {1000000, "1a000f4240"},
                        {1000000000000, "1b000000e8d4a51000"},    {-1, "20"},
                        {-10, "29"},         {-100, "3863"},      {-1000, "3903e7"},
                        {std::numeric_limits<std::int64_t>::min(), "3b7fffffffffffffff"}};
  for (const Case& c : cases) EXPECT_EQ(hex(CborWriter().integer(c.value).take()), c.hex) << c.value;
  EXPECT_EQ(hex(CborWriter().unsigned_integer(std::numeric_limits<std::uint64_t>::max()).take()),
            "1bffffffffffffffff");
  EXPECT_EQ(hex(CborWriter().negative_integer(std::numeric_limits<std::uint64_t>::max()).take()),
            "3bffffffffffffffff");  // -2^64
}

TEST(CanonicalCbor, WritesFloatsInTheShortestExactWidth) {
  struct Case {
    double value;
    const char* hex;
  };
  const Case cases[] = {{0.0, "f90000"},
                        {-0.0, "f98000"},
                        {1.0, "f93c00"},
                        {1.1, "fb3ff199999999999a"},
                        {1.5, "f93e00"},
                        {65504.0, "f97bff"},
                        {100000.0, "fa47c35000"},
                        {3.4028234663852886e+38, "fa7f7fffff"},
                        {1.0e+300, "fb7e37e43c8800759c"},
                        {5.960464477539063e-8, "f90001"},
                        {0.00006103515625, "f90400"},
                        {-4.0, "f9c400"},
                        {-4.1, "fbc010666666666666"},
                        {INFINITY, "f97c00"},
                        {-INFINITY, "f9fc00"},
                        {NAN, "f97e00"}};
  for (const Case& c : cases) {
    const auto bytes = CborWriter().floating(c.value).take();
    EXPECT_EQ(hex(bytes), c.hex) << c.value;
    auto back = decode_cbor(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, CborValue::floating(c.value));
    EXPECT_EQ(std::signbit(back->as_double()), std::signbit(c.value));
  }
}

TEST(CanonicalCbor, WritesStringsArraysMapsTagsAndSimpleValues) {
  EXPECT_EQ(hex(CborWriter().bytes({}).take()), "40");
  EXPECT_EQ(hex(CborWriter().bytes(unhex("01020304")).take()), "4401020304");
  EXPECT_EQ(hex(CborWriter().text("").take()), "60");
  EXPECT_EQ(hex(CborWriter().text("IETF").take()), "6449455446");
  EXPECT_EQ(hex(CborWriter().text("\"\\").take()), "62225c");
  EXPECT_EQ(hex(CborWriter().text("\xC3\xBC").take()), "62c3bc");
  EXPECT_EQ(hex(CborWriter().text("\xE6\xB0\xB4").take()), "63e6b0b4");
  EXPECT_EQ(hex(CborWriter().boolean(false).boolean(true).null().take()), "f4f5f6");

  using A = CborValue::Array;
  auto u = [](std::uint64_t v) { return CborValue::unsigned_integer(v); };
  EXPECT_EQ(hex(encode_cbor(CborValue::array({}))), "80");
  EXPECT_EQ(hex(encode_cbor(CborValue::array(A{u(1), CborValue::array({u(2), u(3)}), CborValue::array({u(4), u(5)})}))),
            "8301820203820405");
  A twenty_five;
  for (std::uint64_t i = 1; i <= 25; ++i) twenty_five.push_back(u(i));
  EXPECT_EQ(hex(encode_cbor(CborValue::array(twenty_five))),
            "98190102030405060708090a0b0c0d0e0f101112131415161718181819");
  EXPECT_EQ(hex(encode_cbor(CborValue::map({}))), "a0");
  EXPECT_EQ(hex(encode_cbor(CborValue::map({{CborValue::text("a"), u(1)},
                                            {CborValue::text("b"), CborValue::array({u(2), u(3)})}}))),
            "a26161016162820203");
  EXPECT_EQ(hex(encode_cbor(CborValue::tagged(1, u(1363896240)))), "c11a514b67b0");
}

TEST(CanonicalCbor, KeepsMapOrderOrSortsKeysByTheirEncodedBytes) {
  // RFC 8949 section 4.2.1: 10, 100, -1, "z", "aa", [100], [-1], false.
  const CborValue::Map entries = {
      {CborValue::boolean(false), CborValue::unsigned_integer(8)},
      {CborValue::text("aa"), CborValue::unsigned_integer(5)},
      {CborValue::array({CborValue::integer(-1)}), CborValue::unsigned_integer(7)},
      {CborValue::unsigned_integer(100), CborValue::unsigned_integer(2)},
      {CborValue::text("z"), CborValue::unsigned_integer(4)},
      {CborValue::integer(-1), CborValue::unsigned_integer(3)},
      {CborValue::array({CborValue::unsigned_integer(100)}), CborValue::unsigned_integer(6)},
      {CborValue::unsigned_integer(10), CborValue::unsigned_integer(1)},
  };
  EXPECT_EQ(hex(encode_canonical_cbor(CborValue::map(entries))),
            "a8" "0a01" "186402" "2003" "617a04" "62616105" "81186406" "812007" "f408");
  // Without sorting, the entries stay in the order given.
  EXPECT_EQ(hex(encode_cbor(CborValue::map(entries))).substr(0, 10), "a8f4086261");
}

TEST(CanonicalCbor, ReadsWhatItWritesAndReencodesToTheSameBytes) {
  const char* samples[] = {"00", "1bffffffffffffffff", "3bffffffffffffffff", "4401020304", "63e6b0b4",
                           "8301820203820405", "a26161016162820203", "c11a514b67b0", "f4", "f6", "f7",
                           "f820", "fb7e37e43c8800759c",
                           "86" "01" "0a" "50" "00112233445566778899aabbccddeeff" "68617574686f726564" "f6" "80"};
  for (const char* sample : samples) {
    const auto bytes = unhex(sample);
    auto value = decode_cbor(bytes);
    ASSERT_TRUE(value.has_value()) << sample;
    EXPECT_EQ(hex(encode_cbor(*value)), sample);
  }
}

TEST(CanonicalCbor, ReadsIndefiniteLengthsAndLongHeads) {
  auto bytes = decode_cbor(unhex("5f42010243030405ff"));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(hex(bytes->as_bytes()), "0102030405");

  auto text = decode_cbor(unhex("7f657374726561646d696e67ff"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->as_text(), "streaming");

  auto array = decode_cbor(unhex("9f018202039f0405ffff"));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(hex(encode_cbor(*array)), "8301820203820405");

  auto map = decode_cbor(unhex("bf61610161629f0203ffff"));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(hex(encode_cbor(*map)), "a26161016162820203");

  // A head longer than needed is read, and written back in its shortest form.
  auto long_head = decode_cbor(unhex("1b0000000000000017"));
  ASSERT_TRUE(long_head.has_value());
  EXPECT_EQ(long_head->number(), 23u);
  EXPECT_EQ(hex(encode_cbor(*long_head)), "17");
}

TEST(CanonicalCbor, RefusesDataThatIsNotOneWellFormedItem) {
  struct Case {
    const char* hex;
    CborError::Kind kind;
  };
  const Case cases[] = {
      {"", CborError::Kind::truncated},
      {"1a0000", CborError::Kind::truncated},
      {"43010203" "00" "ff", CborError::Kind::trailing_bytes},
      {"4501", CborError::Kind::truncated},
      {"83010203" "04", CborError::Kind::trailing_bytes},
      {"8301", CborError::Kind::truncated},
      {"9bffffffffffffffff00", CborError::Kind::truncated},  // a count the input cannot hold
      {"bbffffffffffffffff00", CborError::Kind::truncated},
      {"1c", CborError::Kind::malformed},                    // reserved additional information
      {"ff", CborError::Kind::malformed},                    // a break outside an indefinite item
      {"1f", CborError::Kind::malformed},                    // no indefinite integers
      {"f818", CborError::Kind::malformed},                  // a simple value below 32 in two bytes
      {"5f6161ff", CborError::Kind::malformed},              // a text chunk in a byte string
      {"5f5f4101ffff", CborError::Kind::malformed},          // nested indefinite chunks
      {"61ff", CborError::Kind::invalid_text},
      {"62c0af", CborError::Kind::invalid_text},             // overlong
      {"9f01", CborError::Kind::truncated},
  };
  for (const Case& c : cases) {
    auto value = decode_cbor(unhex(c.hex));
    ASSERT_FALSE(value.has_value()) << c.hex;
    EXPECT_EQ(value.error().kind(), c.kind) << c.hex;
    EXPECT_FALSE(value.error().message().empty());
  }
}

TEST(CanonicalCbor, PrefixReadingLeavesTheRestAlone) {
  auto prefix = decode_cbor_prefix(unhex("8201020304"));
  ASSERT_TRUE(prefix.has_value());
  EXPECT_EQ(prefix->size, 3u);
  EXPECT_EQ(prefix->value.as_array().size(), 2u);
}

TEST(CanonicalCbor, LimitsNestingTo256ContainersByDefault) {
  auto nested = [](std::size_t depth, std::uint8_t container) {
    std::vector<std::uint8_t> bytes(depth, container);
    bytes.push_back(0x00);
    if (container == 0xA1) {  // a map needs a key before each value
      bytes.clear();
      for (std::size_t i = 0; i < depth; ++i) {
        bytes.push_back(0xA1);
        bytes.push_back(0x00);
      }
      bytes.push_back(0x00);
    }
    return bytes;
  };
  for (std::uint8_t container : {std::uint8_t{0x81}, std::uint8_t{0xA1}, std::uint8_t{0xC1}}) {
    EXPECT_TRUE(decode_cbor(nested(256, container)).has_value()) << int(container);
    auto too_deep = decode_cbor(nested(257, container));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().kind(), CborError::Kind::too_deep);
  }
  EXPECT_FALSE(decode_cbor(nested(3, 0x81), 2).has_value());
  EXPECT_TRUE(decode_cbor(nested(2, 0x81), 2).has_value());
}

TEST(CanonicalCbor, ValuesCompareByStructure) {
  EXPECT_EQ(CborValue::integer(-5), CborValue::negative_integer(4));
  EXPECT_NE(CborValue::integer(5), CborValue::negative_integer(5));
  EXPECT_NE(CborValue::text("a"), CborValue::bytes(std::vector<std::uint8_t>{'a'}));
  EXPECT_TRUE(CborValue().is_null());
  EXPECT_TRUE(CborValue::boolean(true).as_bool());
  EXPECT_TRUE(CborValue::text("x").tagged_item().is_null());
}

}  // namespace
