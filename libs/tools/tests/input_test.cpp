/*
 * Pins down how the JSON text given to a tool turns into typed records, and what is refused on the
 * way. Text first goes through parse_input_json, which refuses malformed JSON and repeated keys;
 * the json value it returns then goes to a reader such as read_row_input, which gives back the
 * record or an error. Two tests call read_record directly with their own Field tables, so that the
 * presence and unknown-key rules show without a particular record around them. The rest covers
 * single values: enums, calendar days, months, languages and currencies.
 */
#include "tools/input.hpp"

#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "tools/mapping_records.hpp"
#include "tools/row_records.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

// EXPECT and not ASSERT, because a fatal assertion returns void and cannot stand in a function
// with a result. Text that fails to parse marks the test failed and comes back as a null json, so
// a refusal test cannot pass merely because its text was malformed.
json parsed(std::string_view text) {
  auto value = parse_input_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json();
}

TEST(ReadRecord, AcceptsTheObjectAndTheArrayForm) {
  for (const std::string_view text : {R"({"table":"track","row":"t-1"})", R"(["track","t-1"])"}) {
    auto row = read_row_input(parsed(text));
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(row.has_value()) << text << ": " << row.error();
    EXPECT_EQ(row->table, "track");
    EXPECT_EQ(row->row, "t-1");
  }
}

TEST(ReadRecord, RefusesWhatDoesNotFitTheRecord) {
  // Each text is well-formed JSON, so the refusal has to come from read_row_input and not from the
  // parser.
  const std::vector<std::string_view> refused{
      "null", "true", "5", R"("track")",                   // not an object or an array
      "{}", R"({"table":"track"})",                         // a required field missing
      R"({"table":"track","row":"t-1","extra":1})",        // an unknown key beside valid fields
      R"({"Table":"track","row":"t-1"})",                   // keys are case-sensitive
      R"(["track"])", R"(["track","t-1","x"])",            // too short, too long
      R"({"table":5,"row":"t-1"})", R"({"table":"track","row":null})",  // wrong type, null required
  };
  for (const std::string_view text : refused) EXPECT_FALSE(read_row_input(parsed(text)).has_value()) << text;
}

TEST(ReadRecord, OptionalFieldsMayBeAbsentOrNull) {
  // In the array form a field left off the end counts as absent, so [] reads like {}. The row
  // record refuses a short array only because its fields are required.
  for (const std::string_view text : {"{}", "[]", R"({"table":null,"row":null,"limit":null})", "[null,null,null]"}) {
    auto history = read_history_input(parsed(text));
    ASSERT_TRUE(history.has_value()) << text << ": " << history.error();
    EXPECT_FALSE(history->table || history->row || history->limit) << text;
  }
  // The event's value is a plain json and not an optional, so leaving it out reads as json null.
  auto event = read_event_input(parsed(R"(["statement:st-1","sent"])"));
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(event->value.is_null());
  auto search = read_search_input(parsed(R"(["tour"])"));
  ASSERT_TRUE(search.has_value());
  EXPECT_FALSE(search->limit.has_value());
}

TEST(ReadRecord, NullablePresenceTellsNullFromAbsent) {
  // Two levels keep the cases apart: an empty optional means the callback never ran, an optional
  // holding json null means it ran and was given null.
  std::optional<json> signed_value;
  const Field fields[] = {{"signed", Presence::nullable, [&](const json& value) -> std::expected<void, ReadFailure> {
                             signed_value = value;
                             return {};
                           }}};
  ASSERT_TRUE(read_record("AmendInput", json::object(), fields).has_value());
  EXPECT_FALSE(signed_value.has_value());
  // A braced pair that begins with a string becomes an object member in nlohmann json, so this
  // value is an object whose one key holds null.
  ASSERT_TRUE(read_record("AmendInput", json{{"signed", nullptr}}, fields).has_value());
  ASSERT_TRUE(signed_value.has_value());
  EXPECT_TRUE(signed_value->is_null());
}

TEST(ReadRecord, SkipsUnknownKeysOnlyWhenTheRecordSaysSo) {
  std::string artist;
  const Field fields[] = {{"artist", Presence::required, [&](const json& value) -> std::expected<void, ReadFailure> {
                             artist = value.get<std::string>();
                             return {};
                           }}};
  const json value{{"artist", "Ana"}, {"comment", "x"}};
  // Refusing is the default: without UnknownKeys::skip the comment key fails the whole read,
  // although artist is valid.
  EXPECT_FALSE(read_record("TheirStatement", value, fields).has_value());
  ASSERT_TRUE(read_record("TheirStatement", value, fields, UnknownKeys::skip).has_value());
  EXPECT_EQ(artist, "Ana");
}

TEST(ReadRecord, NumbersMustBeWholeAndInRange) {
  // The limit ends at 2^32 - 1, so 4294967295 passes and 4294967296 does not. 1.0 is refused
  // although its value is whole, because the parser stores it as a floating-point number.
  const std::vector<std::pair<std::string_view, bool>> limits{
      {R"({"query":"a","limit":0})", true},           {R"({"query":"a","limit":4294967295})", true},
      {R"({"query":"a","limit":4294967296})", false}, {R"({"query":"a","limit":-1})", false},
      {R"({"query":"a","limit":1.0})", false},        {R"({"query":"a","limit":1.5})", false},
      {R"({"query":"a","limit":"5"})", false},
  };
  for (const auto& [text, accepted] : limits) EXPECT_EQ(read_search_input(parsed(text)).has_value(), accepted) << text;

  // value_or(0) turns a failed read into a plain mismatch. The number is 2^64 - 1, which would be
  // lost if it passed through a signed type.
  EXPECT_EQ(read_size(json(18446744073709551615ull), "start").value_or(0), 18446744073709551615ull);
  // A negative number must be refused and not wrap round to a huge size.
  EXPECT_FALSE(read_size(json(-1), "start").has_value());
  // The lowest 64-bit integer is written as a subtraction because 9223372036854775808 does not fit
  // long long before the minus is applied. The check after it takes 2^63, one past the highest.
  EXPECT_EQ(read_i64(json(-9223372036854775807ll - 1), "cents").value_or(0), -9223372036854775807ll - 1);
  EXPECT_FALSE(read_i64(json(9223372036854775808ull), "cents").has_value());
}

TEST(ReadRecord, MessagesNameAWholeNumberPastTheRangeAsSuch) {
  // nlohmann's parser stores an integer too long for 64 bits as a double, the same type as 1.0 and
  // 1.5. The first two cases require the message to call such a number whole all the same.
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {R"({"query":"a","limit":18446744073709551616})",
       "limit: expected a whole number from 0 to 4294967295, found a whole number past the 64-bit range"},
      {R"({"query":"a","limit":-99999999999999999999})",
       "limit: expected a whole number from 0 to 4294967295, found a whole number past the 64-bit range"},
      {R"({"query":"a","limit":1.5})", "limit: expected a whole number from 0 to 4294967295, found a floating-point number"},
      {R"({"query":"a","limit":1.0})", "limit: expected a whole number from 0 to 4294967295, found a floating-point number"},
  };
  for (const auto& [text, message] : cases) {
    const auto read = read_search_input(parsed(text));
    ASSERT_FALSE(read.has_value()) << text;
    // A search and not an equality, so the error may carry other text around this message.
    EXPECT_NE(read.error().find(message), std::string::npos) << read.error();
  }
}

// The array form of the mapping choices keeps the order of their first eleven members; the
// members added since (territory, channel, usage, visible rows only) follow them.
TEST(ReadRecord, MappingChoicesReadInTheirArrayForm) {
  // Counting from 0, the distributor is at index 0, the header row at 2, the refund types at 9 and
  // the decimal style at 10. A member inserted among these would shift each one after it and
  // misread arrays already written in this form.
  const json eleven = parsed(R"(["Believe", 0, 2, {"net": 3, "isrc": 0}, "year_month", "2024-03", "EUR", true,
                                 false, ["Refund"], "comma"])");
  auto choices = read_mapping_choices(eleven, "choices");
  ASSERT_TRUE(choices.has_value()) << choices.error();
  EXPECT_EQ(choices->distributor, "Believe");
  EXPECT_EQ(choices->header_row, 2u);
  EXPECT_EQ(choices->refunds, std::vector<std::string>{"Refund"});
  EXPECT_EQ(choices->decimal, reports::DecimalStyle::comma);
  // The array ends before this member, and its absence reads as false.
  EXPECT_FALSE(choices->visible_rows_only);

  json fifteen = eleven;
  // These land at indexes 11 to 14. The null holds the place of usage, so that true reaches
  // visible_rows_only.
  for (const json& more : {json("FR"), json("streaming"), json(nullptr), json(true)}) fifteen.push_back(more);
  choices = read_mapping_choices(fifteen, "choices");
  ASSERT_TRUE(choices.has_value()) << choices.error();
  EXPECT_EQ(choices->territory, "FR");
  EXPECT_TRUE(choices->channel.has_value());
  EXPECT_TRUE(choices->visible_rows_only);
  EXPECT_EQ(choices->decimal, reports::DecimalStyle::comma);

  // The object form reads the same whatever the order of its members.
  choices = read_mapping_choices(parsed(R"({"visible_rows_only": true, "decimal": "point", "distributor": "B",
                                            "header_row": 0, "columns": {}, "date_format": "year_month",
                                            "net_of_distributor_fee": false, "after_distributor_splits": false})"),
                                 "choices");
  ASSERT_TRUE(choices.has_value()) << choices.error();
  EXPECT_TRUE(choices->visible_rows_only);
  EXPECT_EQ(choices->decimal, reports::DecimalStyle::point);
}

TEST(ReadRecord, NestedRecordsFollowTheSameRules) {
  EXPECT_TRUE(read_put_input(parsed(R"({"act":"a","changes":[]})")).has_value());
  // Both levels may use the array form: the outer array is act and changes, the inner one table,
  // row and groups.
  EXPECT_TRUE(read_put_input(parsed(R"(["a",[["track","t-1",{"identity":{}}]]])")).has_value());
  // The refusals break one rule each inside a change: groups missing, an unknown key, groups as an
  // array. The last gives changes itself as an object.
  EXPECT_FALSE(read_put_input(parsed(R"({"act":"a","changes":[{"table":"track","row":"t-1"}]})")).has_value());
  EXPECT_FALSE(read_put_input(parsed(R"({"act":"a","changes":[{"table":"track","row":"t-1","groups":{},"x":1}]})"))
                   .has_value());
  EXPECT_FALSE(read_put_input(parsed(R"({"act":"a","changes":[{"table":"track","row":"t-1","groups":[]}]})"))
                   .has_value());
  EXPECT_FALSE(read_put_input(parsed(R"({"act":"a","changes":{}})")).has_value());
}

TEST(ReadEnum, TakesATextOrAnObjectWithOneNullKey) {
  // The object form stands for the text only with exactly one key whose value is null. A bare null
  // is no decision, and names are case-sensitive.
  const std::vector<std::pair<std::string_view, std::optional<Decision>>> cases{
      {R"("accepted")", Decision::accepted},   {R"({"accepted":null})", Decision::accepted},
      {R"("open")", Decision::open},           {R"({"dismissed":null})", Decision::dismissed},
      {R"({"accepted":1})", std::nullopt},     {"{}", std::nullopt},
      {R"({"accepted":null,"open":null})", std::nullopt},
      {R"("Accepted")", std::nullopt},         {"1", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [decision, expected] : cases) {
    // Doubled braces print as single ones and the middle pair takes the decision, so the text
    // "open" gives {"id":"s-1","decision":"open"}.
    auto read = read_decide_input(parsed(fmt::format(R"({{"id":"s-1","decision":{}}})", decision)));
    ASSERT_EQ(read.has_value(), expected.has_value()) << decision;
    // The assertion above also passes when both sides are empty, and then neither may be
    // dereferenced.
    if (read) {
      EXPECT_EQ(read->decision, *expected) << decision;
    }
  }
}

TEST(ReadCalendarDay, TakesExactlyThreeIntegersInRange) {
  // 31 February is accepted: the reader checks the shape and the range of each number, not whether
  // the day exists.
  auto day = read_calendar_day(json::array({2026, 2, 31}), "opened_on");
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(day->year, 2026);
  EXPECT_EQ(day->day, 31);
  // A negative year, month 0 and day 255 pass; below, month 256 and year 2147483648, one past the
  // 32-bit signed maximum, do not.
  EXPECT_TRUE(read_calendar_day(json::array({-5, 0, 255}), "d").has_value());
  for (const json& refused : {json::array({2026, 1}), json::array({2026, 1, 1, 1}), json::array({2026, 256, 1}),
                              json::array({2147483648ll, 1, 1}), json::array({2026, "1", 1}), json("2026-01-01")}) {
    EXPECT_FALSE(read_calendar_day(refused, "d").has_value()) << refused.dump();
  }
}

TEST(SharedChecks, Months) {
  // Leading zeros and a plus sign are accepted in either part, a minus sign or a space in neither.
  // The month must come out from 1 to 12, and the year must fit a 32-bit signed integer.
  const std::vector<std::pair<std::string_view, std::optional<base::YearMonthParts>>> cases{
      {"2026-12", base::YearMonthParts{2026, 12}}, {"2026-1", base::YearMonthParts{2026, 1}},
      {"2026-001", base::YearMonthParts{2026, 1}}, {"2026-+3", base::YearMonthParts{2026, 3}},
      {"-5-06", std::nullopt},                   {"+2026-01", base::YearMonthParts{2026, 1}},
      {"2026-13", std::nullopt},  {"2026-0", std::nullopt},     {"2026/01", std::nullopt},
      {"202601", std::nullopt},   {" 2026-01", std::nullopt},   {"2026-01-15", std::nullopt},
      {"", std::nullopt},         {"-2026-01", std::nullopt},   {"2026-", std::nullopt},
      {"2026- 1", std::nullopt},  {"2147483648-01", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto month = parse_month(text);
    ASSERT_EQ(month.has_value(), expected.has_value()) << '"' << text << '"';
    if (month) {
      EXPECT_EQ(*month, *expected) << text;
    } else {
      // One message serves for a wrong shape, a month out of range and a year too large.
      EXPECT_EQ(month.error().text(), "a month is written 2026-01");
    }
  }
  auto pair = parse_month_pair("2026-13", "x");
  ASSERT_FALSE(pair.has_value());
  EXPECT_EQ(pair.error().text(), "a month is written 2026-01");
}

TEST(SharedChecks, LanguagesAndCurrencies) {
  // An absent language means French, while the empty string below is refused: absent and empty are
  // different inputs.
  EXPECT_EQ(parse_language(std::nullopt).value(), Language::french);
  EXPECT_EQ(parse_language("fr").value(), Language::french);
  EXPECT_EQ(parse_language("en").value(), Language::english);
  for (const std::string_view refused : {"EN", "Fr", "fr ", ""}) {
    auto language = parse_language(std::string(refused));
    ASSERT_FALSE(language.has_value()) << refused;
    EXPECT_EQ(language.error().text(), "language is fr or en");
  }
  EXPECT_EQ(check_input_currency("USD").value(), "USD");
  // Length and alphabet both count: "U$D" has three characters but not three capitals.
  for (const std::string_view refused : {"usd", "US", "USDX", "U$D", ""}) {
    auto currency = check_input_currency(refused);
    ASSERT_FALSE(currency.has_value()) << refused;
    EXPECT_EQ(currency.error().text(), "a currency is three capitals");
  }
}

TEST(ParseInputJson, RefusesMalformedTextAndRepeatedKeysAtAnyDepth) {
  // A repeated key is refused even when both values are equal. nlohmann's own parsing would accept
  // it and keep a single value without a word.
  for (const std::string_view refused :
       {R"({"table":"track")", "", "{'a':1}", R"({"a":1,"a":1})", R"({"x":[{"b":1,"b":2}]})", R"([{"c":{"d":1,"d":1}}])"}) {
    auto value = parse_input_json(refused);
    ASSERT_FALSE(value.has_value()) << refused;
    EXPECT_EQ(tool_error_code(value.error()), "bad_input");
  }
  // The same key in two different objects is no repetition.
  EXPECT_TRUE(parse_input_json(R"([{"a":1},{"a":2},{"x":{"a":3}}])").has_value());
  // A bare null is valid JSON at this stage; it is the record readers that refuse it where they
  // need an object or an array.
  EXPECT_TRUE(parse_input_json("null").has_value());
}

}  // namespace
}  // namespace tallyhand::tools
