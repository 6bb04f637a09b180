// The nesting limit of JSON text from outside the program.
#include "base/json_text.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/record_reader.hpp"

namespace tallyhand::base {
namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonText, ReadsUpTo127LevelsAndRefusesThe128th) {
  EXPECT_FALSE(json_nests_too_deep(nested(127)));
  EXPECT_TRUE(json_nests_too_deep(nested(128)));
  EXPECT_FALSE(parse_json_text(nested(127)).is_discarded());
  EXPECT_TRUE(parse_json_text(nested(128)).is_discarded());
  // Objects and arrays count alike; brackets inside strings (escaped quotes included) do not.
  EXPECT_TRUE(json_nests_too_deep("{\"a\":" + nested(127) + "}"));
  const std::string in_strings = "[\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"]";
  EXPECT_FALSE(json_nests_too_deep(in_strings));
  EXPECT_FALSE(parse_json_text(in_strings).is_discarded());
  // Closing brackets give their levels back.
  EXPECT_FALSE(json_nests_too_deep("[" + nested(100) + "," + nested(100) + "]"));
}

// 300,000 levels in 600 KB: refused at once, before the parser builds anything.
TEST(JsonText, AHugeNestingIsRefusedBeforeParsing) {
  const std::string deep = nested(300'000);
  EXPECT_TRUE(parse_json_text(deep).is_discarded());
  auto strict = parse_json_refusing_repeated_keys(deep);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().kind, JsonRefusal::Kind::too_deep);
  const std::vector<std::uint8_t> bytes(deep.begin(), deep.end());
  EXPECT_TRUE(parse_json_text(bytes).is_discarded());
}

// Members left out wherever they stand, everything else as the whole reading gives it; text that
// is not JSON, or nests too deep, is refused all the same.
TEST(JsonText, MembersCanBeLeftOutAsTheTextIsRead) {
  const auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  constexpr std::string_view kLeftOut[] = {"rows", "notes"};
  const std::string text =
      R"({"statement":{"due":"1.00","rows":[[1,2],[3,4]],"deeper":{"notes":["a"],"kept":true}},"rows":7})";
  EXPECT_EQ(parse_json_text(bytes(text), kLeftOut),
            nlohmann::json::parse(R"({"statement":{"due":"1.00","deeper":{"kept":true}}})"));
  EXPECT_EQ(parse_json_text(bytes(text), {}), nlohmann::json::parse(text));
  EXPECT_TRUE(parse_json_text(bytes(R"({"rows":[1,2)"), kLeftOut).is_discarded());
  EXPECT_TRUE(parse_json_text(bytes("{\"rows\":" + nested(200) + "}"), kLeftOut).is_discarded());
}

}  // namespace
}  // namespace tallyhand::base
