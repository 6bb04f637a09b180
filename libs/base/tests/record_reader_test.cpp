// The one record reader: both forms, the presence rules, unknown keys, the two orders of the
// array length check, and the strict parse that refuses repeated keys. Each case names which
// builder worded its refusal, so the wording stays the caller's.
#include "base/record_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tallyhand::base {
namespace {

using nlohmann::json;

// Refusals as texts that say which builder made them.
struct Messages {
  using Error = std::string;
  Error not_a_record(const json& value) const { return "not a record: " + value.dump(); }
  Error wrong_length(std::size_t count) const { return "length " + std::to_string(count); }
  Error unknown_key(std::string_view key) const { return "unknown " + std::string(key); }
  Error missing(const RecordField& field) const { return "missing " + std::string(field.key); }
};

// Builders without the optional two: no array form, unknown keys always skipped.
struct ObjectOnlyMessages {
  using Error = std::string;
  Error not_a_record(const json&) const { return "not an object"; }
  Error missing(const RecordField& field) const { return "missing " + std::string(field.key); }
};

constexpr RecordField kFields[] = {{"a"}, {"b", Presence::optional}, {"c", Presence::nullable}};

// What was read, field by field, or the refusal. A field reader refuses the text "bad".
template <typename M = Messages>
std::string read(const json& value, const RecordForm& form, const M& messages = M{}) {
  std::string seen;
  const auto read_field = [&](std::size_t i, const json& field) -> std::expected<void, std::string> {
    if (field == "bad") return std::unexpected(std::string("bad ") + std::string(form.fields[i].key));
    seen += std::string(form.fields[i].key) + "=" + field.dump() + " ";
    return {};
  };
  const auto result = read_record(value, form, messages, read_field);
  return result ? seen : "error: " + result.error();
}

RecordForm form(UnknownKeys unknown = UnknownKeys::skip, ArrayForm array = {}) { return {kFields, unknown, array}; }

TEST(RecordReader, ObjectsReadTheirFieldsInKeyOrderWithThePresenceRules) {
  struct Case {
    json value;
    std::string read;
  };
  const std::vector<Case> cases = {
      {json{{"a", 1}, {"b", 2}, {"c", 3}}, "a=1 b=2 c=3 "},
      {json{{"c", 3}, {"a", 1}}, "a=1 c=3 "},
      {json{{"a", nullptr}}, "a=null "},                     // required: null reaches the reader
      {json{{"a", 1}, {"b", nullptr}}, "a=1 "},              // optional: null is not given
      {json{{"a", 1}, {"c", nullptr}}, "a=1 c=null "},       // nullable: null reaches the reader
      {json{{"a", 1}, {"z", 9}}, "a=1 "},                    // unknown keys skipped
      {json{{"b", 2}}, "error: missing a"},                  // the first required field not given
      {json{{"a", "bad"}, {"z", 9}}, "error: bad a"},        // the first failing field ends it
      {json("a"), "error: not a record: \"a\""},
      {json(nullptr), "error: not a record: null"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.value, form()), c.read) << c.value;
}

TEST(RecordReader, UnknownKeysAreRefusedWhereTheRecordSaysSo) {
  EXPECT_EQ(read(json{{"a", 1}, {"z", 9}}, form(UnknownKeys::refuse)), "error: unknown z");
  // A key before the unknown one in the object's order is read first.
  EXPECT_EQ(read(json{{"a", "bad"}, {"z", 9}}, form(UnknownKeys::refuse)), "error: bad a");
  // Builders that cannot word the refusal skip unknown keys.
  EXPECT_EQ(read(json{{"a", 1}, {"z", 9}}, form(UnknownKeys::refuse), ObjectOnlyMessages{}), "a=1 ");
}

TEST(RecordReader, ArraysHoldTheFieldsInOrderWithinTheirBounds) {
  const ArrayForm length_first{true, 1, 3, true};
  EXPECT_EQ(read(json::array({1, 2, 3}), form(UnknownKeys::skip, length_first)), "a=1 b=2 c=3 ");
  EXPECT_EQ(read(json::array({1, nullptr}), form(UnknownKeys::skip, length_first)), "a=1 ");
  EXPECT_EQ(read(json::array({1, 2, 3, 4}), form(UnknownKeys::skip, length_first)), "error: length 4");
  EXPECT_EQ(read(json::array({"bad", 2, 3, 4}), form(UnknownKeys::skip, length_first)), "error: length 4");
  EXPECT_EQ(read(json::array(), form(UnknownKeys::skip, length_first)), "error: length 0");

  // Checked after the elements: an element's own error comes first, then the length.
  const ArrayForm length_after{true, 3, 3, false};
  EXPECT_EQ(read(json::array({"bad", 2}), form(UnknownKeys::skip, length_after)), "error: bad a");
  EXPECT_EQ(read(json::array({1, 2}), form(UnknownKeys::skip, length_after)), "error: length 2");
  EXPECT_EQ(read(json::array({1, 2, 3, 4}), form(UnknownKeys::skip, length_after)), "error: length 4");

  // An array shorter than the required fields, with no lower bound: the field is missing.
  EXPECT_EQ(read(json::array(), form(UnknownKeys::skip, {true, 0, 3, true})), "error: missing a");

  // No array form: an array is not a record, whichever builders there are.
  EXPECT_EQ(read(json::array({1}), form(UnknownKeys::skip, {false})), "error: not a record: [1]");
  EXPECT_EQ(read(json::array({1}), form(), ObjectOnlyMessages{}), "error: not an object");
}

TEST(RecordReader, TheStrictParseRefusesRepeatedKeysAtAnyDepth) {
  const std::string nested = R"({"a":1,"b":[{"a":2}]})";
  EXPECT_EQ(parse_json_refusing_repeated_keys(nested).value(), json::parse(nested));
  EXPECT_TRUE(parse_json_refusing_repeated_keys(R"([{"a":1},{"a":2}])").has_value());
  for (const char* text : {R"({"a":1,"a":2})", R"({"x":{"k":1,"k":1}})", R"([{"a":{"b":1,"c":2,"b":3}}])"}) {
    const auto parsed = parse_json_refusing_repeated_keys(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().kind, JsonRefusal::Kind::repeated_key) << text;
  }
  EXPECT_EQ(parse_json_refusing_repeated_keys(R"({"x":{"k":1,"k":1}})").error().key, "k");
  EXPECT_EQ(parse_json_refusing_repeated_keys("{").error().kind, JsonRefusal::Kind::not_json);
}

}  // namespace
}  // namespace tallyhand::base
