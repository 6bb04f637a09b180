// Stored adjustments as the store hands them back: both forms, each refusal, and the written
// form read back.
#include "terms/stored_adjustment.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terms_test_support.hpp"

namespace tallyhand::terms {
namespace {

using nlohmann::json;
using testing::as_stored;

// Meant for literals that parse, since the result is dereferenced without being tested.
base::Decimal dec(std::string_view text) { return *base::Decimal::parse(text); }

// The number is not checked, which lets the refusal test below build a period ending in month 13.
json month(int year, int number) { return json{{"year", year}, {"month", number}}; }
json period(int from_month, int to_month) {
  return json{{"from", month(2024, from_month)}, {"to", month(2024, to_month)}};
}

// A complete, valid adjustment with all eight members set, the optional ones included. The tests
// take members away or replace them to get their cases.
json adjustment() {
  return json{{"id", "adj1"},         {"target", {{"account", "a1"}}}, {"of_period", period(1, 6)},
              {"of_statement", "s1"}, {"of_number", "2024-007"},       {"earned", "12.50"},
              {"deficit", "0"},       {"counters", json::array({json{{"deal", "d1"}, {"value", "3"}}})}};
}

using testing::with;
using testing::without;

TEST(StoredAdjustmentTest, StoredAdjustmentsReadFromBothForms) {
  const auto read = read_stored_adjustment(as_stored(adjustment()));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->id, "adj1");
  EXPECT_EQ(read->target, (LedgerTarget{LedgerTarget::Kind::account, "a1"}));
  EXPECT_EQ(read->of_period, (base::Period{{2024, 1}, {2024, 6}}));
  EXPECT_EQ(read->of_statement, "s1");
  EXPECT_EQ(read->of_number, "2024-007");
  EXPECT_EQ(read->earned.to_string(), "12.50");
  EXPECT_EQ(read->counters, (std::vector<DealCounter>{{"d1", dec("3")}}));

  // An optional member may be null or absent with the same result: "of_number" is null and
  // "of_statement" is removed, and both read as empty. Missing counters give an empty list, not an
  // error.
  const auto bare = read_stored_adjustment(
      as_stored(without(without(with(adjustment(), "of_number", nullptr), "of_statement"), "counters")));
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->of_statement.has_value());
  EXPECT_FALSE(bare->of_number.has_value());
  EXPECT_TRUE(bare->counters.empty());

  // The array form may leave out the counters at its end, but the two nulls must stay to hold the
  // places of of_statement and of_number. The double braces make {"pot": "p1"} an object, because
  // nlohmann::json turns a list of pairs that start with a string into one.
  const json seven = json::array({"adj2", {{"pot", "p1"}}, period(1, 6), nullptr, nullptr, "0", "4.00"});
  const auto positional = read_stored_adjustment(as_stored(seven));
  ASSERT_TRUE(positional.has_value()) << positional.error().message();
  EXPECT_EQ(positional->target, (LedgerTarget{LedgerTarget::Kind::pot, "p1"}));
  EXPECT_TRUE(positional->counters.empty());
  json eight = seven;
  // The eighth element is the list of counters, and a counter may itself be an array of deal and
  // value.
  eight.push_back(json::array({json::array({"d1", "1"})}));
  EXPECT_EQ(read_stored_adjustment(as_stored(eight)).value().counters.size(), 1u);
}

// Only kind and detail are compared here. With "deficit" and "id" both missing the error names
// "id", the earlier field. A month of 13 inside the period comes through as bad_value with an
// empty detail.
TEST(StoredAdjustmentTest, EachMalformedStoredAdjustmentIsRefused) {
  struct Case {
    json value;
    RecordError::Kind kind;
    std::string detail;
  };
  // One element more than the eight that the reader knows. The surplus is refused, not ignored.
  json nine = json::array({"a", {{"pot", "p1"}}, period(1, 6), nullptr, nullptr, "0", "4", json::array(), 1});
  // Six elements are too few even without counters, yet the detail speaks of 8, the full length,
  // although seven are enough to read.
  const std::vector<Case> cases = {
      {without(adjustment(), "earned"), RecordError::Kind::missing_member, "earned"},
      {without(without(adjustment(), "deficit"), "id"), RecordError::Kind::missing_member, "id"},
      {without(adjustment(), "of_period"), RecordError::Kind::missing_member, "of_period"},
      {with(adjustment(), "id", 1), RecordError::Kind::wrong_type, "a string"},
      {with(adjustment(), "target", "account"), RecordError::Kind::wrong_type, "a variant with its id"},
      {with(adjustment(), "of_statement", 5), RecordError::Kind::wrong_type, "a string or null"},
      {with(adjustment(), "earned", 12.5), RecordError::Kind::wrong_type, "a decimal number as a string"},
      {with(adjustment(), "counters", json::object()), RecordError::Kind::wrong_type, "a sequence"},
      {with(adjustment(), "of_period", period(1, 13)), RecordError::Kind::bad_value, ""},
      {json::array({"a", {{"pot", "p1"}}, period(1, 6), nullptr, nullptr, "0"}), RecordError::Kind::wrong_length,
       "struct StoredAdjustment with 8 elements"},
      {nine, RecordError::Kind::wrong_length, "fewer elements in array"},
      {json("adj1"), RecordError::Kind::wrong_type, "struct StoredAdjustment"},
  };
  for (const auto& c : cases) {
    const auto read = read_stored_adjustment(as_stored(c.value));
    ASSERT_FALSE(read.has_value()) << c.value;
    EXPECT_EQ(read.error().kind(), c.kind) << c.value << ": " << read.error().message();
    EXPECT_EQ(read.error().detail(), c.detail) << c.value;
  }
}

TEST(StoredAdjustmentTest, StoredAdjustmentsWriteBack) {
  // The statement is left empty while the number is set, so the round trip covers an optional in
  // each state. The negative and zero-padded decimals go through it too.
  const StoredAdjustment adjustment{"adj9", {LedgerTarget::Kind::pot, "p2"}, {{2023, 7}, {2023, 12}}, std::nullopt,
                                    "12",   dec("-0.10"),                    dec("5.000"), {{"d3", dec("2")}}};
  const json written = as_stored(stored_adjustment_to_json(adjustment));
  // An empty optional is written as an explicit null and not left out. at() throws when the key is
  // absent, so this line checks that the member is there as well.
  EXPECT_TRUE(written.at("of_statement").is_null());
  EXPECT_EQ(read_stored_adjustment(written).value(), adjustment);
}

}  // namespace
}  // namespace tallyhand::terms
