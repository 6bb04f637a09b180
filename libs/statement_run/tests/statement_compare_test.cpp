// Comparing an issued account object with a recomputed one: figures as numbers, breakdown rows
// as sorted canonical texts, money before quantities.
#include "statement_run/statement_compare.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;

// The royalty stays at 1 whatever the base is; the comparison does not recompute rows, so they
// need not add up. Quantity comes last with a default because just one test varies it.
json row(const char* track, const char* base, const char* quantity = "1.00000000") {
  return {{"track", track},         {"part", "track"},  {"channel", "streaming"}, {"territory", "home"},
          {"rate", "0.10000000"},   {"abattement", nullptr}, {"quantity", quantity}, {"base", base},
          {"royalty", "1.00000000"}};
}

// Every figure here is 0 or 1. Tests rely on that when they change a figure to 2 and expect a
// difference.
json account(json breakdown = json::array()) {
  return {{"earned", "1.00000000"}, {"recouped", "0.00000000"}, {"unrecouped_close", "0.00000000"},
          {"payable", "1.00"},      {"due", "1.00"},            {"carried", "0.00"},
          {"breakdown", std::move(breakdown)}};
}

TEST(StatementCompare, CanonicalValues) {
  struct Case {
    json value;
    json canonical;
  };
  // A text that reads as a decimal becomes its shortest form, even one that looks like an
  // identifier: "007" turns into "7". Numbers, booleans and null stay as they are. An object is
  // normalised member by member, but the texts inside an array are left alone, so "1.0" keeps its
  // zero there.
  const Case cases[] = {
      {json("10.00"), json("10")},
      {json("10"), json("10")},
      {json("0.50"), json("0.5")},
      {json("-0.00"), json("0")},
      {json("007"), json("7")},
      {json("T-7"), json("T-7")},
      {json("1.5e2"), json("150")},
      {json(""), json("")},
      {json(10.5), json(10.5)},
      {json(3), json(3)},
      {json(nullptr), json(nullptr)},
      {json(true), json(true)},
      {json::array({"1.0", "x"}), json::array({"1.0", "x"})},
      {json{{"label", "A"}, {"multiplier", "0.50000000"}}, json{{"label", "A"}, {"multiplier", "0.5"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_value(c.value), c.canonical) << c.value.dump();
}

TEST(StatementCompare, RowTextsIgnoreOrderScaleAndKeyOrderButKeepDuplicates) {
  const auto texts = breakdown_row_texts(json{{"breakdown", json::array({row("t2", "10.00"), row("007", "5")})}},
                                         kMoneyColumns);
  ASSERT_EQ(texts.size(), 2u);
  // The texts are sorted as texts, not by amount: "10" comes before "5" because the character 1 is
  // lower than 5. Quantity is absent since kMoneyColumns does not name it.
  EXPECT_EQ(texts[0],
            R"({"abattement":null,"base":"10","channel":"streaming","rate":"0.1","royalty":"1","territory":"home","track":"t2"})");
  EXPECT_EQ(texts[1],
            R"({"abattement":null,"base":"5","channel":"streaming","rate":"0.1","royalty":"1","territory":"home","track":"7"})");

  // An element that is not an object gives a row of nulls; a member it lacks is null.
  const auto odd = breakdown_row_texts(json{{"breakdown", json::array({3, json{{"track", "t"}}})}}, kBreakdownColumns);
  ASSERT_EQ(odd.size(), 2u);
  // The object was second in the input but sorts first: up to the track both texts are equal, and
  // there the quote of "t" is lower than the n of null.
  EXPECT_EQ(odd[0],
            R"({"abattement":null,"base":null,"channel":null,"quantity":null,"rate":null,"royalty":null,"territory":null,"track":"t"})");

  // A breakdown that is an object counts as no rows, even though it looks like a row itself.
  for (const json& none : {json(nullptr), json::object(), json{{"breakdown", json{{"track", "t"}}}}}) {
    EXPECT_TRUE(breakdown_row_texts(none, kBreakdownColumns).empty()) << none.dump();
  }

  const json a = account(json::array({row("t1", "10.00"), row("t2", "5.00")}));
  EXPECT_FALSE(statements_differ(a, account(json::array({row("t2", "5"), row("t1", "10")}))));
  // Rows are compared with their number of occurrences: a second, identical t2 row is a change of
  // money just as a missing one is.
  EXPECT_TRUE(money_differs(a, account(json::array({row("t1", "10.00"), row("t2", "5.00"), row("t2", "5.00")}))));
  EXPECT_TRUE(money_differs(a, account(json::array({row("t1", "10.00")}))));
  // A JSON number is compared as it is, without decimal normalisation.
  json number = row("t1", "10.00");
  // The canonical text of one row has "base":"10" and of the other "base":10, so they differ
  // although the amounts are equal.
  number["base"] = 10;
  EXPECT_TRUE(money_differs(account(json::array({row("t1", "10")})), account(json::array({number}))));
}

TEST(StatementCompare, FiguresAreComparedAsNumbers) {
  const json a = account();
  json b = a;
  // Only the scale changes here, "1.00000000" to "1.0" and "1.00" to "1", so the amounts remain
  // equal.
  b["earned"] = "1.0";
  b["payable"] = "1";
  EXPECT_FALSE(money_differs(a, b));

  // "payable" of 0.00 equals an absent one; an unreadable figure is zero too.
  json zero = account();
  zero["payable"] = "0.00";
  json absent = account();
  absent.erase("payable");
  EXPECT_FALSE(statements_differ(zero, absent));
  absent["payable"] = 0;  // a JSON number is no figure
  EXPECT_FALSE(statements_differ(zero, absent));

  // Runs over the key list itself, so a figure added to it is covered at once. The value 2 differs
  // from whatever account() holds, and also from the zero that a missing key would read as.
  for (std::string_view key : kStatementFigureKeys) {
    json changed = a;
    changed[std::string(key)] = "2";
    EXPECT_TRUE(money_differs(a, changed)) << key;
  }
}

TEST(StatementCompare, AChangeOfQuantityAloneIsNoChangeOfMoney) {
  // The two rows differ in nothing but quantity, which is a breakdown column but not a money
  // column. That is why the two comparisons disagree about them.
  const json a = account(json::array({row("t1", "10.00", "3.00000000")}));
  const json b = account(json::array({row("t1", "10.00", "4.00000000")}));
  EXPECT_FALSE(money_differs(a, b));
  EXPECT_TRUE(statements_differ(a, b));
  EXPECT_FALSE(statements_differ(a, account(json::array({row("t1", "10", "3")}))));
}

TEST(StatementCompare, NothingToState) {
  // The figures left out, such as carried, read as zero, and "-0.00" is zero too.
  const json zeros = {{"earned", "0.00000000"}, {"recouped", "0"}, {"due", "0.00"}, {"payable", "-0.00"}};
  EXPECT_TRUE(nothing_to_state(zeros));
  EXPECT_TRUE(nothing_to_state(json(nullptr)));
  EXPECT_FALSE(nothing_to_state(account()));

  json with_rows = zeros;
  // One breakdown row is enough to make a statement worth issuing, even while all the account's
  // figures are zero.
  with_rows["breakdown"] = json::array({row("t", "0")});
  EXPECT_FALSE(nothing_to_state(with_rows));
  with_rows["breakdown"] = json{{"track", "t"}};  // not an array: no rows
  EXPECT_TRUE(nothing_to_state(with_rows));
  with_rows["breakdown"] = json::array();
  EXPECT_TRUE(nothing_to_state(with_rows));

  // The last entry of a deal decides; entries without a text deal are ignored.
  json escalations = zeros;
  // For d1 the later 0 replaces the 5, and the entry whose deal is the number 7 is skipped despite
  // its 9, so nothing is left to state. The d2 entry added below ends with 1 and changes the
  // answer.
  escalations["escalations"] = json::array({json{{"deal", "d1"}, {"value", "5.00000000"}},
                                            json{{"deal", 7}, {"value", "9"}},
                                            json{{"deal", "d1"}, {"value", "0.00000000"}}});
  EXPECT_TRUE(nothing_to_state(escalations));
  escalations["escalations"].push_back(json{{"deal", "d2"}, {"value", "1"}});
  EXPECT_FALSE(nothing_to_state(escalations));

  const auto values = escalation_values(escalations);
  // Of four entries only the one with the numeric deal is dropped. The superseded 5 of d1 is still
  // in the list, in input order; letting the last entry decide is left to nothing_to_state.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].first, "d1");
  EXPECT_EQ(values[0].second.to_string(), "5.00000000");
  EXPECT_EQ(values[2].first, "d2");
}

}  // namespace
}  // namespace tallyhand::statement_run
