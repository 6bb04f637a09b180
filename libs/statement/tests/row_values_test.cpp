// The stored forms of statement, run and correction values, and the lookups issuing uses.
#include "statement/row_values.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "statement/tests/statement_fixture.hpp"

namespace tallyhand::statement {
namespace {

using json = nlohmann::json;
using testing::dec;

// The checks compare text, not value: "0.00" and "0" are the same number but must be stored
// differently, so the scale an amount came with survives, sign included.
TEST(RowValues, AmountsKeepTheirOwnScale) {
  EXPECT_EQ(decimal_text(dec("12.50")), "12.50");
  EXPECT_EQ(decimal_text(dec("0.00")), "0.00");
  EXPECT_EQ(decimal_text(dec("0")), "0");
  EXPECT_EQ(decimal_text(dec("-3.10")), "-3.10");
}

// Keys come out in alphabetical order at each level because nlohmann's default object is a sorted
// map, which puts "month" before "year". Arrays are not sorted: p2 stays ahead of p1, as given.
TEST(RowValues, ClosingsAndPotClosingsAreWrittenWithSortedKeys) {
  const terms::Closing closing{"a1", {2025, 6}, dec("-120.5"), dec("0.00"), {{"d1", dec("1500")}}};
  EXPECT_EQ(terms::closing_to_json(closing).dump(),
            R"({"account":"a1","carried":"0.00","counters":[{"deal":"d1","value":"1500"}],)"
            R"("through":{"month":6,"year":2025},"unrecouped":"-120.5"})");
  const std::vector<terms::PotClosing> pots = {{"p2", {2025, 6}, dec("40.00")}, {"p1", {2025, 6}, dec("0")}};
  EXPECT_EQ(terms::pot_closings_to_json(pots).dump(),
            R"([{"deficit":"40.00","pot":"p2","through":{"month":6,"year":2025}},)"
            R"({"deficit":"0","pot":"p1","through":{"month":6,"year":2025}}])");
}

// of_number and of_statement are never set here and must appear as explicit nulls instead of being
// left out. Counters, also unset, become an empty array.
TEST(RowValues, AnAccountAdjustmentWithoutAStatementStoresNulls) {
  terms::StoredAdjustment adjustment;
  adjustment.id = "adj-1";
  adjustment.target = terms::LedgerTarget{terms::LedgerTarget::Kind::account, "a1"};
  adjustment.of_period = {{2025, 1}, {2025, 6}};
  adjustment.earned = dec("4.50");
  adjustment.deficit = dec("0.00");
  const std::vector<terms::StoredAdjustment> adjustments = {adjustment};
  EXPECT_EQ(adjustments_to_json(adjustments).dump(),
            R"([{"counters":[],"deficit":"0.00","earned":"4.50","id":"adj-1","of_number":null,)"
            R"("of_period":{"from":{"month":1,"year":2025},"to":{"month":6,"year":2025}},)"
            R"("of_statement":null,"target":{"account":"a1"}}])");
}

TEST(RowValues, FiguresChangesAndLeftOutLines) {
  // The braces fill the figures by position: earned, recouped, unrecouped_close, due, carried.
  // Reordering the struct's fields would silently shift these amounts, and the sorted output keys
  // would not reveal the cause.
  EXPECT_EQ(stated_figures_json({dec("1.5"), dec("0"), dec("-2.00"), dec("10.00"), dec("0.00")}).dump(),
            R"({"carried":"0.00","due":"10.00","earned":"1.5","recouped":"0","unrecouped_close":"-2.00"})");
  // The kind of counter (units) is not written; an entry holds just the deal and the two amounts.
  const std::vector<CounterChange> counters = {{"d1", terms::StepCounter::units, dec("10"), dec("12.5")}};
  EXPECT_EQ(counter_changes_json(counters).dump(), R"([{"after":"12.5","before":"10","deal":"d1"}])");
  // The pot's name "Album pot" is likewise dropped from the stored form, which refers to the pot
  // by its identifier.
  const std::vector<PotChange> pots = {{"p1", "Album pot", dec("40.00"), dec("35.50")}};
  EXPECT_EQ(pot_changes_json(pots).dump(), R"([{"after":"35.50","before":"40.00","pot":"p1"}])");
  const std::vector<royalty::LeftOutLine> left_out = {{"r1", 7, dec("1.25000000"), "USD"}};
  EXPECT_EQ(left_out_to_json(left_out).dump(), R"([{"currency":"USD","net":"1.25000000","report":"r1","row":7}])");
}

TEST(RowValues, ExchangeRatesLoseTheirTrailingZerosOnly) {
  const std::map<std::string, base::Decimal> rates = {
      {"USD", dec("0.9200")}, {"GBP", dec("1")}, {"CHF", dec("1.0850")}, {"JPY", dec("2.00")}, {"SEK", dec("0.0000")}};
  EXPECT_EQ(text_map_to_json(fx_rates_used(rates)).dump(),
            R"({"CHF":"1.085","GBP":"1","JPY":"2","SEK":"0","USD":"0.92"})");
}

TEST(RowValues, IdListsAndOptionalTexts) {
  // A set drops the repeated r2 and sorts what is left, while the two lists below keep the order
  // they were given in.
  EXPECT_EQ(id_set_to_json(terms::TextSet{"r2", "r1", "r2"}).dump(), R"(["r1","r2"])");
  const std::vector<std::string> texts = {"b", "a"};
  EXPECT_EQ(texts_to_json(texts).dump(), R"(["b","a"])");
  const std::vector<royalty::AppliedAdjustment> applied = {{"adj-2", {}, {}}, {"adj-1", {}, {}}};
  EXPECT_EQ(ids_to_json(record_ids(std::span<const royalty::AppliedAdjustment>(applied))).dump(), R"(["adj-2","adj-1"])");
  EXPECT_EQ(optional_text_json(std::nullopt), json(nullptr));
  EXPECT_EQ(optional_text_json("s1"), json("s1"));
}

TEST(RowValues, Lookups) {
  const std::map<std::string, terms::Closing> closings = {{"a1", terms::Closing{"a1", {2025, 6}, {}, {}, {}}}};
  // The address is compared, so the lookup must return the map's own entry and not a copy. Keys
  // are case-sensitive: "A1" finds nothing.
  EXPECT_EQ(find_closing(closings, "a1"), &closings.at("a1"));
  EXPECT_EQ(find_closing(closings, "A1"), nullptr);
  const std::map<std::string, std::string> chained = {{"a1", "s-9"}};
  EXPECT_EQ(find_text(chained, "a1"), "s-9");
  EXPECT_EQ(find_text(chained, "a2"), std::nullopt);

  store::RowView row;
  // Three shapes give no date without failing: no correction group at all, a group without the
  // key, and a group that is not an object.
  EXPECT_EQ(stored_opened_on(row), std::nullopt);
  row.groups["correction"] = json{{"opened_on", "2025-03-05"}};
  EXPECT_EQ(stored_opened_on(row), json("2025-03-05"));
  row.groups["correction"] = json{{"run", "r"}};
  EXPECT_EQ(stored_opened_on(row), std::nullopt);
  row.groups["correction"] = json::array({1});
  EXPECT_EQ(stored_opened_on(row), std::nullopt);
}

TEST(RowValues, ChangeDifferenceIsExactOrRefused) {
  // The difference is after minus before, at the finer of the two scales: 12.125 - 10.50 = 1.625,
  // and 1.00 - 3 = -2.00.
  auto difference = change_difference(dec("10.50"), dec("12.125"));
  ASSERT_TRUE(difference.has_value());
  EXPECT_EQ(difference->to_string(), "1.625");
  EXPECT_EQ(change_difference(dec("3"), dec("1.00"))->to_string(), "-2.00");
  // The exact difference needs more digits than the decimal holds at this scale: refused, not
  // rounded.
  const auto huge = dec("7922816251426433759354395033.5");
  // Twice this value is 15845632502852867518708790067.0, which is 30 digits at scale 1. The whole
  // number alone would fit, but dropping the decimal is refused too.
  EXPECT_FALSE(change_difference(-huge, huge).has_value());
  EXPECT_FALSE(change_difference(-dec("79228162514264337593543950335"), dec("79228162514264337593543950335")).has_value());
}

TEST(RowValues, StatementNumbers) {
  std::map<std::string, periods::IssuedStatement> issued;
  // The identifier is copied into the statement before it is moved into the map key; swapping
  // these steps would leave s.id without its value.
  const auto add = [&](std::string id, std::string account, std::uint32_t version, std::string number,
                       std::optional<std::string> run) {
    periods::IssuedStatement s;
    s.id = id;
    s.account = std::move(account);
    s.version = version;
    s.number = std::move(number);
    s.run = std::move(run);
    issued.emplace(std::move(id), std::move(s));
  };
  add("s3", "a2", 1, "2025-06-012", "run-1");
  add("s1", "a1", 2, "2025-06-007", "run-1");
  add("s2", "a1", 1, "2025-06-001", "run-1");
  // This number has the highest ending of all, 099, but belongs to run-2, so it would show up
  // below if the run filter let it through.
  add("s4", "a0", 1, "2025-06-099", "run-2");
  add("s5", "a0", 1, "7", std::nullopt);
  const auto run = run_statements_by_account(issued, "run-1");
  ASSERT_EQ(run.size(), 3u);
  // Order is by account, then version: a1 version 1 (s2), a1 version 2 (s1), then a2 (s3). The
  // map's own order would have put s1 first.
  EXPECT_EQ(run[0]->id, "s2");
  EXPECT_EQ(run[1]->id, "s1");
  EXPECT_EQ(run[2]->id, "s3");
  // The endings are 001, 007 and 012, read as numbers, so the leading zero is harmless and the
  // result is 12. A run without statements gives no value instead of zero.
  EXPECT_EQ(highest_number_suffix(run), 12u);
  EXPECT_EQ(highest_number_suffix(run_statements_by_account(issued, "run-9")), std::nullopt);
  // A number without any hyphen is read as a whole.
  const std::vector<const periods::IssuedStatement*> whole = {&issued.at("s5")};
  EXPECT_EQ(highest_number_suffix(whole), 7u);
}

}  // namespace
}  // namespace tallyhand::statement
