// Closings, deal counters, pot closings, pins and text sets, read from values as the store
// hands them back.
#include "terms/closings.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terms_test_support.hpp"

namespace tallyhand::terms {
namespace {

using nlohmann::json;

base::Decimal dec(std::string_view text) { return *base::Decimal::parse(text); }

// A valid closing in object form that the tests change member by member. Altering it also alters
// the case tables built on it.
json closing() {
  return json{{"account", "a1"},
              {"through", {{"year", 2024}, {"month", 6}}},
              {"unrecouped", "120.00"},
              {"carried", "0"},
              {"counters", json::array({json{{"deal", "d1"}, {"value", "1500"}}})}};
}

using testing::with;
using testing::without;

using testing::as_stored;

TEST(ClosingsTest, ClosingsReadFromBothFormsAndWriteBack) {
  const auto read = read_closing(as_stored(closing()));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->account, "a1");
  EXPECT_EQ(read->through, (YearMonth{2024, 6}));
  // The text is compared, not just the value, so that the places are pinned as well: 120.00 must
  // not come back as 120.
  EXPECT_EQ(read->unrecouped.to_string(), "120.00");
  EXPECT_EQ(read->carried.to_string(), "0");
  EXPECT_EQ(read->counters, (std::vector<DealCounter>{{"d1", dec("1500")}}));

  // In the positional form order replaces names: account, through, unrecouped, carried, counters.
  // The month inside is positional too, as year then month.
  const auto positional =
      read_closing(as_stored(json::array({"a1", json::array({2024, 6}), "120.00", "0", json::array()})));
  ASSERT_TRUE(positional.has_value());
  EXPECT_TRUE(positional->counters.empty());

  // An empty list is a valid value, whereas leaving the member out is refused as missing.
  const auto empty_counters = read_closing(as_stored(with(closing(), "counters", json::array())));
  ASSERT_TRUE(empty_counters.has_value());
  EXPECT_TRUE(empty_counters->counters.empty());

  // A negative amount, a value with three places and a zero counter go through the writer and
  // back, so the round trip covers sign and scale besides the plain case.
  const Closing written{"a2", {2023, 12}, dec("-3.10"), dec("7.500"), {{"d1", dec("1.0")}, {"d2", dec("0")}}};
  const auto back = read_closing(as_stored(closing_to_json(written)));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, written);
  EXPECT_EQ(back->carried.to_string(), "7.500");
}

TEST(ClosingsTest, EachMalformedClosingIsRefusedWithItsMessage) {
  struct Case {
    json value;
    RecordError::Kind kind;
    std::string detail;
  };
  // The detail depends on the kind: the missing member's name, the expected type, the text that is
  // no decimal, or the expected length. With both "account" and "carried" gone, "account" is the
  // one reported. Four elements in the positional form are answered with the five expected, while
  // a sixth element has its own wording.
  const std::vector<Case> cases = {
      {without(closing(), "counters"), RecordError::Kind::missing_member, "counters"},
      {without(without(closing(), "carried"), "account"), RecordError::Kind::missing_member, "account"},
      {with(closing(), "unrecouped", 0), RecordError::Kind::wrong_type, "a decimal number as a string"},
      {with(closing(), "carried", "none"), RecordError::Kind::bad_decimal, "none"},
      {with(closing(), "account", 1), RecordError::Kind::wrong_type, "a string"},
      {with(closing(), "counters", json{{"deal", "d1"}, {"value", "1"}}), RecordError::Kind::wrong_type, "a sequence"},
      {with(closing(), "counters", json::array({json::array({"d1"})})), RecordError::Kind::wrong_length,
       "struct DealCounter with 2 elements"},
      {with(closing(), "counters", json::array({json{{"deal", "d1"}}})), RecordError::Kind::missing_member, "value"},
      {json::array({"a1", json::array({2024, 6}), "1", "0"}), RecordError::Kind::wrong_length,
       "struct Closing with 5 elements"},
      {json::array({"a1", json::array({2024, 6}), "1", "0", json::array(), 1}), RecordError::Kind::wrong_length,
       "fewer elements in array"},
      {json("a1"), RecordError::Kind::wrong_type, "struct Closing"},
  };
  for (const auto& c : cases) {
    const auto read = read_closing(as_stored(c.value));
    // Stops the test when a value was read after all, because the error looked at next exists only
    // for a refused reading.
    ASSERT_FALSE(read.has_value()) << c.value;
    EXPECT_EQ(read.error().kind(), c.kind) << c.value << ": " << read.error().message();
    EXPECT_EQ(read.error().detail(), c.detail) << c.value;
  }
  // Month 13 has the right type and shape, so this pins the range check, and the whole message
  // because it quotes the offending number.
  EXPECT_EQ(read_closing(as_stored(with(closing(), "through", json{{"year", 2024}, {"month", 13}})))
                .error()
                .message(),
            "a month is 1 to 12, got 13");
}

TEST(ClosingsTest, PotClosingListsReadMixedFormsAndStopAtTheFirstBadElement) {
  // The form is decided for each element, so one list may hold a positional closing beside one
  // with named members.
  const json mixed = json::array({json::array({"p1", json::array({2024, 6}), "40.00"}),
                                  json{{"pot", "p2"}, {"through", {{"year", 2024}, {"month", 5}}}, {"deficit", "0"}}});
  const auto read = read_pot_closing(as_stored(mixed));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, (std::vector<PotClosing>{{"p1", {2024, 6}, dec("40.00")}, {"p2", {2024, 5}, dec("0")}}));
  // Whatever mix of forms was read, writing the list and reading it again must give equal closings
  // in the same order.
  EXPECT_EQ(read_pot_closing(as_stored(pot_closings_to_json(*read))).value(), *read);

  struct Case {
    json value;
    RecordError::Kind kind;
    std::string detail;
  };
  // A lone object is not taken as a list of one. A fault inside an element refuses the whole list,
  // and the detail describes the element's fault without its position. The deficit 40 fails
  // because decimals must be text, even where the number would be exact.
  const std::vector<Case> cases = {
      {json{{"pot", "p1"}}, RecordError::Kind::wrong_type, "a sequence"},
      {json::array({json::array({"p1", json::array({2024, 6})})}), RecordError::Kind::wrong_length,
       "struct PotClosing with 3 elements"},
      {json::array({json{{"pot", "p1"}, {"through", json::array({2024, 6})}}}), RecordError::Kind::missing_member,
       "deficit"},
      {json::array({json::array({"p1", json::array({2024, 6}), 40})}), RecordError::Kind::wrong_type,
       "a decimal number as a string"},
      {json::array({"p1"}), RecordError::Kind::wrong_type, "struct PotClosing"},
  };
  for (const auto& c : cases) {
    const auto refused = read_pot_closing(as_stored(c.value));
    ASSERT_FALSE(refused.has_value()) << c.value;
    EXPECT_EQ(refused.error().kind(), c.kind) << c.value;
    EXPECT_EQ(refused.error().detail(), c.detail) << c.value;
  }
}

TEST(ClosingsTest, CounterListsReadInOrderAndWriteBack) {
  // With d2 ahead of d1, a reader that sorted by deal would fail the comparison.
  const std::vector<DealCounter> counters = {{"d2", dec("3")}, {"d1", dec("1.50")}};
  const auto read = read_deal_counter(as_stored(deal_counters_to_json(counters)));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, counters);
  // These braces build the object {"d1": "1"} and not a list, so the outer shape is refused.
  EXPECT_EQ(read_deal_counter(as_stored(json{{"d1", "1"}})).error().detail(), "a sequence");
}

TEST(ClosingsTest, TextSetsAndPinsNeverFail) {
  // The second "b" merges into the first, and the number 7 is dropped without refusing the rest.
  EXPECT_EQ(read_string_set(as_stored(json::array({"b", "a", "b", 7}))), (TextSet{"a", "b"}));
  EXPECT_TRUE(read_string_set(as_stored(json{{"a", "b"}})).empty());
  EXPECT_EQ(read_string_set(as_stored(string_set_to_json({"r2", "r1"}))), (TextSet{"r1", "r2"}));

  // Empty pins must be written as an object; a default json value is null and would give "null"
  // here.
  EXPECT_EQ(as_stored(pins_to_json({})).dump(), "{}");
  // 4294967295 is the largest unsigned 32-bit value and must survive the round trip, as must 0.
  const Pins pins = {{"units", 0}, {"royalty", 4294967295u}};
  EXPECT_EQ(read_pins(as_stored(pins_to_json(pins))), pins);
  // Bad entries are skipped one by one, so "a" survives its neighbours: a negative number, text, a
  // fraction, and 4294967296, which is one past the 32-bit range.
  EXPECT_EQ(read_pins(as_stored(json{{"a", 3}, {"b", -1}, {"c", "3"}, {"d", 1.5}, {"e", 4294967296LL}})),
            (Pins{{"a", 3}}));
  EXPECT_TRUE(read_pins(as_stored(json::array({1, 2}))).empty());
}

}  // namespace
}  // namespace tallyhand::terms
