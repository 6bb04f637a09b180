// The groups of stored statement runs, statements and corrections, read from groups committed
// through the real store: defaults, refusals and round trips.
#include "periods/stored_runs.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "periods_test_support.hpp"
#include "terms/tests/terms_test_support.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

// Dereferences the parse result without a check, so it takes only text known to parse as a
// decimal.
base::Decimal dec(std::string_view text) { return *base::Decimal::parse(text); }

// The month number is not range-checked here, which lets RunsNeedAPeriod build a month 13.
json month(int year, int number) { return json{{"year", year}, {"month", number}}; }
// Both ends fall in 2024: `period(1, 6)` is January to June 2024.
json period(int from_month, int to_month) { return json{{"from", month(2024, from_month)}, {"to", month(2024, to_month)}}; }

// A complete adjustment. Amounts are texts, not JSON numbers. Tests derive the unreadable variant
// by taking one member away, so this base has to stay readable by itself.
json adjustment() {
  return json{{"id", "adj1"},         {"target", {{"account", "a1"}}}, {"of_period", period(1, 6)},
              {"of_statement", "s1"}, {"of_number", "2024-007"},       {"earned", "12.50"},
              {"deficit", "0"},       {"counters", json::array({json{{"deal", "d1"}, {"value", "3"}}})}};
}

// A correction group that reads without error, from which the tests below vary one or two members
// at a time. It has no "pot_closings" and no "left_out", so that their absence can be checked, and
// its reports stand out of sorted order.
json issued_correction() {
  return json{{"run", "R1"},      {"period", period(1, 6)},        {"reason", "late report"},
              {"route", "next_statement"}, {"adjustments", json::array({adjustment()})},
              {"number", 2},      {"issued_on", json::array({2024, 9, 1})}, {"reports", json::array({"r2", "r1"})},
              {"income", json::array({"i1"})}, {"pot_adjustments", json::array()}};
}

using terms::testing::with;
using terms::testing::without;

class StoredRunsTest : public testing::PeriodsDbTest {
 protected:
  // Gives back the group as the store returns it, so the readers are tested on committed JSON and
  // not on the literal written in the test.
  json statement(const json& group) { return group_through_store("statement", "statement", group); }
  json correction(const json& group) { return group_through_store("correction", "correction", group); }
};

// A missing member and a member of the wrong JSON type are treated alike: both give the default,
// and neither makes the read fail.
TEST_F(StoredRunsTest, AStatementGroupDefaultsWhatItLacks) {
  const auto s = read_statement_group("s1", statement(json{{"account", "a1"}, {"number", "7"}}));
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.account, "a1");
  EXPECT_EQ(s.number, "7");
  EXPECT_EQ(s.version, 1u);
  EXPECT_FALSE(s.imported);
  EXPECT_FALSE(s.period.has_value());
  EXPECT_FALSE(s.due.has_value());
  EXPECT_FALSE(s.closing.has_value());
  EXPECT_FALSE(s.run.has_value());
  EXPECT_FALSE(s.issued_on.has_value());
  EXPECT_TRUE(s.adjustments.empty());
  EXPECT_EQ(s.currency, "");

  // Nearly every member here has the wrong shape: a number for a text, a text for a boolean, a
  // closing with nothing but its account. The well-formed "language" and "issued_on" are still
  // read, so one bad member does not spoil its neighbours.
  const auto odd = read_statement_group(
      "s2", statement(json{{"number", 7},
                           {"account", nullptr},
                           {"imported", "true"},
                           {"period", "2024-01"},
                           {"closing", json{{"account", "a1"}}},
                           {"adjustments", json::array({"adj1", 5, "adj2"})},
                           {"run", 3},
                           {"language", "en"},
                           {"issued_on", json::array({2024, 7, 1})}}));
  EXPECT_EQ(odd.number, "");
  EXPECT_EQ(odd.account, "");
  EXPECT_FALSE(odd.imported);
  EXPECT_FALSE(odd.period.has_value());
  EXPECT_FALSE(odd.closing.has_value());
  // The 5 between the two ids is dropped and the remaining texts keep their order.
  EXPECT_EQ(odd.adjustments, (std::vector<std::string>{"adj1", "adj2"}));
  EXPECT_FALSE(odd.run.has_value());
  EXPECT_EQ(odd.language, "en");
  // The stored array [2024, 7, 1] comes back as text, with month and day padded to two digits.
  EXPECT_EQ(odd.issued_on, "2024-07-01");
}

TEST_F(StoredRunsTest, StatementVersionsAndDueAmountsReadOnlyInTheirForm) {
  // Pairs of stored value and expected version. Both ends of the unsigned 32-bit range, 0 and
  // 4294967295, are kept; -1 and 4294967296 lie one step outside and fall back to 1. So do 2.0,
  // which is a floating-point number in JSON, the text "2" and null.
  const std::vector<std::pair<json, std::uint32_t>> versions = {
      {2, 2}, {0, 0}, {4294967295LL, 4294967295u}, {-1, 1}, {4294967296LL, 1}, {2.0, 1}, {"2", 1}, {nullptr, 1}};
  for (const auto& [value, version] : versions) {
    EXPECT_EQ(read_statement_group("s", statement(json{{"version", value}})).version, version) << value;
  }
  // A due amount is read from text, and its scale survives: "12.50" does not become "12.5".
  const auto due = read_statement_group("s", statement(json{{"due", "12.50"}})).due;
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(due->to_string(), "12.50");
  // The JSON number 12.5 is refused although its value would fit: only text counts as an amount.
  for (const json& value : {json(12.5), json("twelve"), json(nullptr)}) {
    EXPECT_FALSE(read_statement_group("s", statement(json{{"due", value}})).due.has_value()) << value;
  }
}

TEST_F(StoredRunsTest, StatementsWriteBackKeepingTheMembersNotReadHere) {
  IssuedStatement s;
  s.id = "s3";
  s.run = "R1";
  s.account = "a1";
  s.number = "2024-003";
  s.version = 2;
  s.replaces = "s1";
  s.correction = "c1";
  s.period = base::Period{{2024, 1}, {2024, 6}};
  s.imported = false;
  s.currency = "EUR";
  s.due = dec("10.10");
  s.closing = terms::Closing{"a1", {2024, 6}, dec("0"), dec("1.5"), {}};
  s.chained_from = "s2";
  // Not in sorted order, so a writer or reader that sorted the ids would fail the comparison at
  // the end.
  s.adjustments = {"adj2", "adj1"};
  s.language = "fr";
  // The group brings one member the struct has no field for and a "due" that contradicts the
  // field. Writing has to keep the first and replace the second with 10.10.
  s.group = json{{"pdf", "blob-id"}, {"due", "stale"}};

  const json written = statement(statement_group(s, terms::StoredDate{2024, 7, 2}));
  EXPECT_EQ(written.at("pdf"), "blob-id");
  // Two fields differ from `s` after the round trip: the group is now the whole JSON as written,
  // and the issue date comes from the argument of `statement_group`, since `s` never had one set.
  IssuedStatement expected = s;
  expected.group = written;
  expected.issued_on = "2024-07-02";
  EXPECT_EQ(read_statement_group("s3", written), expected);
}

TEST_F(StoredRunsTest, RunsNeedAPeriod) {
  // The third argument holds further members, here "fx", which have to end up beside the period
  // and the issue date.
  put("statement_run", "R1", "run",
      run_group({{2024, 1}, {2024, 6}}, terms::StoredDate{2024, 7, 1}, json{{"fx", json::array()}}));
  const auto run = read_stored_run("R1", row("statement_run", "R1").groups);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->period, (base::Period{{2024, 1}, {2024, 6}}));
  EXPECT_EQ(run->group.at("fx"), json::array());
  EXPECT_EQ(run->group.at("issued_on"), json::array({2024, 7, 1}));

  // Three ways to lack a usable period: no member at all, a text in place of the object, and a
  // month 13 in an otherwise well-formed period.
  for (const json& group : {json{{"issued_on", json::array({2024, 7, 1})}}, json{{"period", "2024-01"}},
                            json{{"period", period(1, 13)}}}) {
    put("statement_run", "R2", "run", group);
    const auto refused = read_stored_run("R2", row("statement_run", "R2").groups);
    ASSERT_FALSE(refused.has_value()) << group;
    EXPECT_EQ(refused.error().message(), "row R2 of statement_run cannot be read");
  }
  // No groups at all, so not even a "run" group, gives the same refusal as a bad period.
  EXPECT_EQ(read_stored_run("R3", {}).error().message(), "row R3 of statement_run cannot be read");
}

TEST_F(StoredRunsTest, OpenCorrectionsKeepOnlyWholePins) {
  // Of the four pins only "a" is a whole number that is not negative. The others are left out one
  // by one, without failing the correction, and the missing reason reads as empty text.
  const auto open = read_open_correction(
      "c1", correction(json{{"run", "R1"},
                            {"period", period(1, 6)},
                            {"pins", json{{"a", 3}, {"b", -1}, {"c", "3"}, {"d", 1.5}}},
                            {"opened_on", json::array({2024, 8, 3})}}));
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->pins, (terms::Pins{{"a", 3}}));
  EXPECT_EQ(open->run, "R1");
  EXPECT_EQ(open->reason, "");

  // A period that cannot be read refuses the whole correction, whereas "pins" of the wrong type,
  // in the next check, merely leaves the pins empty. That next correction also has no "run" and is
  // still read.
  EXPECT_FALSE(read_open_correction("c2", correction(json{{"run", "R1"}, {"period", "2024-01"}})).has_value());
  EXPECT_TRUE(read_open_correction("c3", correction(json{{"period", period(1, 6)}, {"pins", 4}}))->pins.empty());

  const OpenCorrection written{"c4", "R2", "typo in a rate", {{2024, 7}, {2024, 12}}, {{"royalty", 2}}};
  const json group = correction(open_correction_group(written, terms::StoredDate{2025, 1, 5}));
  EXPECT_EQ(group.at("opened_on"), json::array({2025, 1, 5}));
  // Comparing the result with a plain value also fails when the read was refused, so no separate
  // check is needed.
  EXPECT_EQ(read_open_correction("c4", group), written);
}

TEST_F(StoredRunsTest, IssuedCorrectionsReadTheirMembers) {
  // The result has two layers: the outer one carries the error of an unreadable row, the inner one
  // is empty when the period cannot be read, as for c4 below. Both must be checked before
  // `**read`.
  const auto read = read_issued_correction("c1", correction(issued_correction()));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_TRUE(read->has_value());
  const IssuedCorrection& c = **read;
  EXPECT_EQ(c.route, CorrectionRoute::next_statement);
  EXPECT_EQ(c.number, 2u);
  ASSERT_EQ(c.adjustments.size(), 1u);
  EXPECT_EQ(c.adjustments[0].id, "adj1");
  EXPECT_EQ(c.issued_on, (terms::StoredDate{2024, 9, 1}));
  EXPECT_EQ(c.reports, (terms::TextSet{"r1", "r2"}));
  EXPECT_EQ(c.income, (terms::TextSet{"i1"}));
  EXPECT_FALSE(c.pot_closings.has_value());
  EXPECT_FALSE(c.left_out.has_value());

  // Missing adjustments read as an empty list and a missing number as 1. An empty "pot_closings"
  // list is present but empty, which differs from the absent one of c1.
  const auto bare = read_issued_correction(
      "c2", correction(with(without(without(issued_correction(), "adjustments"), "number"), "pot_closings", json::array())));
  ASSERT_TRUE(bare.has_value() && bare->has_value());
  EXPECT_TRUE((*bare)->adjustments.empty());
  EXPECT_EQ((*bare)->number, 1u);
  ASSERT_TRUE((*bare)->pot_closings.has_value());
  EXPECT_TRUE((*bare)->pot_closings->empty());

  // An object where the list of pot closings belongs reads as absent and does not refuse the row.
  // The elements of "left_out" are taken as they are, whatever their JSON type.
  const auto unreadable_closings =
      read_issued_correction("c3", correction(with(with(issued_correction(), "pot_closings", json{{"pot", "p"}}),
                                                   "left_out", json::array({1, "x"}))));
  ASSERT_TRUE(unreadable_closings.has_value() && unreadable_closings->has_value());
  EXPECT_FALSE((*unreadable_closings)->pot_closings.has_value());
  EXPECT_EQ((*unreadable_closings)->left_out, (std::vector<json>{1, "x"}));

  // `value()` throws on an error, so this line shows that a bad period is an empty result and not
  // an unreadable row.
  EXPECT_EQ(read_issued_correction("c4", correction(with(issued_correction(), "period", 7))).value(), std::nullopt);
}

TEST_F(StoredRunsTest, AnIssuedCorrectionWithAnUnknownRouteOrUnreadableAdjustmentsIsAnUnreadableRow) {
  // Routes match by their exact text, so neither a capital letter nor a shortened form passes. One
  // adjustment without "earned" spoils the whole list, even next to a good one. Null adjustments
  // are refused, although missing ones read as empty in the test above.
  const std::vector<json> cases = {
      with(issued_correction(), "route", "Reissue"),
      with(issued_correction(), "route", "next"),
      with(issued_correction(), "route", 1),
      without(issued_correction(), "route"),
      with(issued_correction(), "adjustments", json::array({adjustment(), without(adjustment(), "earned")})),
      with(issued_correction(), "adjustments", json{{"adj1", adjustment()}}),
      with(issued_correction(), "adjustments", nullptr),
  };
  for (const auto& group : cases) {
    const auto read = read_issued_correction("c-7", correction(group));
    ASSERT_FALSE(read.has_value()) << group;
    EXPECT_EQ(read.error().kind(), PeriodsError::Kind::unreadable_row);
    EXPECT_EQ(read.error().message(), "row c-7 of correction cannot be read") << group;
  }
}

TEST_F(StoredRunsTest, IssuedCorrectionsWriteBack) {
  // "pins" has no field in the checks here; it travels in the correction's group and must come out
  // again when written.
  auto read = read_issued_correction("c1", correction(with(issued_correction(), "pins", json{{"x", 1}})));
  IssuedCorrection c = std::move(**read);
  c.route = CorrectionRoute::reissue;
  c.pot_closings = std::vector<terms::PotClosing>{{"p1", {2024, 6}, dec("3.00")}};
  c.left_out = std::vector<json>{json{{"line", 4}}};
  // The group read above still holds the stored date of 2024-09-01, so clearing the field has to
  // take "issued_on" out of the written JSON and not leave the old date behind.
  c.issued_on = std::nullopt;
  // The period is passed separately; without it the written group would read back as an empty
  // result.
  const json written = correction(issued_correction_group(c, {{2024, 1}, {2024, 6}}));
  EXPECT_EQ(written.at("pins"), (json{{"x", 1}}));
  EXPECT_FALSE(written.contains("issued_on"));
  IssuedCorrection expected = c;
  expected.group = written;
  EXPECT_EQ(read_issued_correction("c1", written).value(), expected);
}

}  // namespace
}  // namespace tallyhand::periods
