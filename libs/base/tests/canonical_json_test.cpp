#include "base/canonical_json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using tallyhand::base::canonical_json;
using tallyhand::base::canonical_json_number;

TEST(CanonicalJson, SortsKeysByBytesAtEveryLevelAndWritesNoWhitespace) {
  const json value = json::parse(R"( { "b" : 1, "a" : { "d" : [ true, false ], "c" : null },
                                       "\u00e9" : 2, "z" : 3, "A" : 4, "aa" : 5 } )");
  // "é" is 0xC3 0xA9, after every ASCII key; upper case sorts before lower case.
  EXPECT_EQ(canonical_json(value), "{\"A\":4,\"a\":{\"c\":null,\"d\":[true,false]},\"aa\":5,\"b\":1,\"z\":3,"
                                   "\"\xC3\xA9\":2}");
  EXPECT_EQ(canonical_json(json::object()), "{}");
  EXPECT_EQ(canonical_json(json::array()), "[]");
  EXPECT_EQ(canonical_json(json::parse(R"({"x":1})")), R"({"x":1})");
}

TEST(CanonicalJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const std::string raw = std::string("q\" b\\ s/ t\t n\n r\r b\b f\f ") + '\x01' + '\x1f' + '\x7f' +
                          " \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5";
  EXPECT_EQ(canonical_json(json(raw)),
            "\"q\\\" b\\\\ s/ t\\t n\\n r\\r b\\b f\\f \\u0001\\u001f\x7f \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\"");
  EXPECT_EQ(canonical_json(json(std::string(1, '\0'))), "\"\\u0000\"");
  // A key is a string like any other.
  EXPECT_EQ(canonical_json(json::object({{"a\tb", 1}})), "{\"a\\tb\":1}");
}

TEST(CanonicalJson, ReplacesBytesOutsideValidUtf8) {
  EXPECT_EQ(canonical_json(json(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(canonical_json(json(std::string("\xC0\xAF"))), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");  // overlong "/"
  EXPECT_EQ(canonical_json(json(std::string("\xED\xA0\x80"))),                               // a surrogate
            "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(canonical_json(json(std::string("x\xE2\x82"))), "\"x\xEF\xBF\xBD\xEF\xBF\xBD\"");  // cut short
}

TEST(CanonicalJson, WritesIntegersInPlainDecimal) {
  EXPECT_EQ(canonical_json(json(0)), "0");
  EXPECT_EQ(canonical_json(json(-1)), "-1");
  EXPECT_EQ(canonical_json(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(canonical_json(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(canonical_json(json::parse("[12,-7,1.0]")), "[12,-7,1.0]");
}

TEST(CanonicalJson, WritesFloatsInTheShortestFormWithAPointOrAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e21, "1e21"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {12.34, "12.34"},
      {0.3, "0.3"},
      {2.0 / 3.0, "0.6666666666666666"},
      {12345600.0, "12345600.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {123456789012345.6, "123456789012345.6"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-1e100, "-1e100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_json_number(c.value), c.text) << c.text;
    EXPECT_EQ(canonical_json(json(c.value)), c.text) << c.text;
    if (c.value != 0) {
      EXPECT_EQ(json::parse(c.text).get<double>(), c.value) << c.text;
    }
  }
  EXPECT_EQ(canonical_json(json(std::nan(""))), "null");
  EXPECT_EQ(canonical_json(json(std::numeric_limits<double>::infinity())), "null");
}

TEST(CanonicalJson, IsTheSameWhateverTheInputSpacingAndKeyOrder) {
  const json a = json::parse(R"({"n":{"y":[1,{"q":"\/","p":2}],"x":"\u00e9"},"m":0.50})");
  const json b = json::parse("{ \"m\" : 5e-1 , \"n\" : { \"x\" : \"\xC3\xA9\" , \"y\" : [ 1 , { \"p\" : 2 , \"q\" : \"/\" } ] } }");
  EXPECT_EQ(canonical_json(a), canonical_json(b));
  EXPECT_EQ(canonical_json(a), "{\"m\":0.5,\"n\":{\"x\":\"\xC3\xA9\",\"y\":[1,{\"p\":2,\"q\":\"/\"}]}}");
  // The canonical text reads back to the same value.
  EXPECT_EQ(json::parse(canonical_json(a)), a);
}

TEST(CanonicalJson, WritesByteStringsAsArraysOfBytes) {
  EXPECT_EQ(canonical_json(json::binary({0, 7, 255})), "[0,7,255]");
}

TEST(CanonicalJson, WritesDeeplyNestedValuesWithoutRecursion) {
  constexpr int kDepth = 200000;
  json value = json::object({{"leaf", 1}});
  for (int i = 0; i < kDepth; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  const std::string text = canonical_json(value);
  EXPECT_EQ(text.size(), 2u * kDepth + std::string(R"({"leaf":1})").size());
  EXPECT_EQ(text.substr(kDepth - 1, 12), R"([{"leaf":1}])");
}

}  // namespace
