// Advances and costs on a real workspace store (the ledger entries they book, the month they
// count from after issued statements, their descriptions), and the deal-terms requirement of
// generic deal writes.
#include <gtest/gtest.h>

#include "base/record_id.hpp"
#include "contracts/advances.hpp"
#include "contracts/costs.hpp"
#include "contracts/deal_versions.hpp"
#include "contracts/tests/contracts_test_support.hpp"
#include "store/read.hpp"

namespace tallyhand::contracts {
namespace {

using nlohmann::json;

// SetUp gives Ana the track "t1" and leaves "t2" free, so a test that needs a second contract can
// add one on "t2" beside hers.
class LedgerTest : public testing::ContractsTest {
 protected:
  void SetUp() override {
    ContractsTest::SetUp();
    put_tracks({"t1", "t2"});
    ana_ = must_add(artist("Ana", {"t1"}));
  }

  // Dereferences the row without a check and throws when the group is missing, so pass only the id
  // of an entry that a booking has just returned.
  json entry(const std::string& id) { return row("ledger_entry", id)->groups.at("entry"); }
  // The events hang on the ledger row through the key "ledger_entry:" plus its id; a failed read
  // throws in value() and fails the test.
  std::vector<store::Event> events(const std::string& id) {
    return store::read_events(db(), "lifecycle_event", "ledger_entry:" + id).value();
  }

  AddedContract ana_;
};

// The description is used in two forms: the entry id hashes the text as given, spaces included,
// while the "described" event holds it trimmed to "Tour".
TEST_F(LedgerTest, AnAdvanceIsBookedWithItsDescription) {
  auto booked = record_advance(writer(), AdvanceRequest{ana_.account, "  Tour ", 50000, {2024, 6}});
  ASSERT_TRUE(booked.has_value()) << describe(booked);
  // now() is read after the booking and must still give the time the booking used, otherwise the
  // two hashes would differ.
  const std::string id =
      "led-" + base::short_hash_id("advance/v1\n" + ana_.account + "\n  Tour \n" + std::to_string(now()));
  EXPECT_EQ(*booked, (BookedEntry{id, {2024, 6}, false}));
  // The request's 50000 cents are stored as the text "500.00". An advance has the share "1",
  // without the four decimal places a cost gets.
  EXPECT_EQ(entry(id), (json{{"target", {{"account", ana_.account}}}, {"kind", "advance"}, {"amount", "500.00"},
                             {"booked", {{"year", 2024}, {"month", 6}}}, {"recoupable", "1"}, {"currency", "EUR"}}));
  const auto described = events(id);
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(described[0].kind, "described");
  EXPECT_EQ(described[0].value, json::parse(R"({"what":"Tour","dated":"2024-06"})"));
}

// The unchanged operation count shows that a refused request leaves nothing behind in the store.
TEST_F(LedgerTest, AdvancesRefuseAnAccountWithoutDealAndAnAmountBelowOneCent) {
  const std::int64_t ops = op_count();
  EXPECT_EQ(code_of(record_advance(writer(), AdvanceRequest{"a-nobody", "x", 100, {2024, 1}})), "no_contract");
  // Both the account and the amount are wrong here; the answer "no_contract" fixes that the
  // account is checked before the amount.
  EXPECT_EQ(code_of(record_advance(writer(), AdvanceRequest{"a-nobody", "x", 0, {2024, 1}})), "no_contract");
  EXPECT_EQ(code_of(record_advance(writer(), AdvanceRequest{ana_.account, "x", 0, {2024, 1}})), "bad_amount");
  EXPECT_EQ(code_of(record_advance(writer(), AdvanceRequest{ana_.account, "x", -5, {2024, 1}})), "bad_amount");
  EXPECT_EQ(op_count(), ops);
}

// An entry dated in or before the latest closed month counts from the month after it. With
// statements closed to 2024-06, an entry dated 2024-03 counts from 2024-07, while one dated
// 2024-08 keeps its month.
TEST_F(LedgerTest, EntriesDatedInIssuedMonthsCountFromTheMonthAfter) {
  issue_statement("s-1", ana_.account, {2024, 6});
  // Issued second but for an earlier month, so the expected 2024-07 holds only if the latest
  // closed month decides, not the statement added last.
  issue_statement("s-0", ana_.account, {2023, 12});
  struct Case {
    base::YearMonthParts dated;
    base::YearMonthParts counts_from;
    bool moved;
  };
  for (const Case c : {Case{{2024, 3}, {2024, 7}, true}, Case{{2024, 6}, {2024, 7}, true},
                       Case{{2024, 8}, {2024, 8}, false}}) {
    SCOPED_TRACE(c.dated.to_text());
    auto advance = record_advance(writer(), AdvanceRequest{ana_.account, "a", 100, c.dated});
    ASSERT_TRUE(advance.has_value()) << describe(advance);
    EXPECT_EQ(advance->counts_from, c.counts_from);
    EXPECT_EQ(advance->moved, c.moved);
    // The event keeps the month the user gave, even where the booking moved to a later one.
    EXPECT_EQ(events(advance->row)[0].value["dated"], c.dated.to_text());
    auto cost = add_cost(writer(), CostRequest{ana_.account, "c", 100, c.dated, 10000});
    ASSERT_TRUE(cost.has_value()) << describe(cost);
    EXPECT_EQ(cost->counts_from, c.counts_from);
    EXPECT_EQ(cost->moved, c.moved);
  }
  // December rolls over into January; a replaced statement no longer counts, its replacement does.
  const AddedContract bo = must_add(artist("Bo", {"t2"}));
  issue_statement("s-bo-1", bo.account, {2025, 12});
  // The replacement closes at 2025-06, six months before the statement it replaces. The cost dated
  // 2025-11 therefore keeps its month; if "s-bo-1" still counted, it would move to 2026-01.
  put_frozen("statement", "s-bo-2", "statement",
             json{{"account", bo.account}, {"replaces", "s-bo-1"},
                  {"closing", terms::closing_to_json({bo.account, {2025, 6}, {}, {}, {}})}});
  auto cost = add_cost(writer(), CostRequest{bo.account, "c", 100, {2025, 11}, 0});
  ASSERT_TRUE(cost.has_value());
  EXPECT_EQ(cost->counts_from, (base::YearMonthParts{2025, 11}));
  // Closes December 2025 again, this time by a statement that nothing replaces, so the same
  // November cost now has to move across the year's end.
  issue_statement("s-bo-3", bo.account, {2025, 12});
  cost = add_cost(writer(), CostRequest{bo.account, "c", 100, {2025, 11}, 0});
  ASSERT_TRUE(cost.has_value());
  EXPECT_EQ(cost->counts_from, (base::YearMonthParts{2026, 1}));
}

// The share is given in ten-thousandths: 10000 is stored as "1.0000" and 2500 as "0.2500". The
// amount is in cents, so 15000 becomes "150.00".
TEST_F(LedgerTest, ACostIsStoredWithTwoAndFourPlaces) {
  auto cost = add_cost(writer(), CostRequest{ana_.account, "Mastering", 15000, {2026, 3}, 10000});
  ASSERT_TRUE(cost.has_value()) << describe(cost);
  EXPECT_EQ(cost->row, "led-" + base::short_hash_id("cost/v1\n" + ana_.account + "\nMastering\n" + std::to_string(now())));
  // Comparing the dumped text also fixes that amount and share are stored as strings, not as
  // numbers.
  EXPECT_EQ(entry(cost->row).dump(),
            R"({"amount":"150.00","booked":{"month":3,"year":2026},"currency":"EUR","kind":"cost",)"
            R"("recoupable":"1.0000","target":{"account":")" + ana_.account + R"("}})");
  auto part = add_cost(writer(), CostRequest{ana_.account, "Mastering", 100, {2026, 3}, 2500});
  ASSERT_TRUE(part.has_value());
  EXPECT_NE(part->row, cost->row);  // another millisecond, another entry
  EXPECT_EQ(entry(part->row)["recoupable"], "0.2500");
  EXPECT_EQ(events(part->row)[0].value, json::parse(R"({"what":"Mastering","dated":"2026-03"})"));
}

TEST_F(LedgerTest, CostsRefuseAMissingAccountThenAnAmountOrShareOutOfRange) {
  const std::int64_t ops = op_count();
  // Account, amount and share are all wrong, and the missing account is what gets reported.
  EXPECT_EQ(code_of(add_cost(writer(), CostRequest{"a-nobody", "x", 0, {2026, 1}, 20000})), "no_artist");
  EXPECT_EQ(code_of(add_cost(writer(), CostRequest{ana_.account, "x", 0, {2026, 1}, 0})), "bad_amount");
  EXPECT_EQ(code_of(add_cost(writer(), CostRequest{ana_.account, "x", -500, {2026, 1}, 0})), "bad_amount");
  // One step above the full share of 10000 is refused; the accepted call further down uses exactly
  // 10000, so the upper bound is inclusive.
  EXPECT_EQ(code_of(add_cost(writer(), CostRequest{ana_.account, "x", 1, {2026, 1}, 10001})), "bad_rate");
  EXPECT_EQ(op_count(), ops);
  // This call writes an entry, so the comparison of operation counts has to stand before it.
  EXPECT_EQ(code_of(add_cost(writer(), CostRequest{ana_.account, "x", 1, {2026, 1}, 10000})), "ok");
  // An account row without a deal still takes costs; a deleted one too.
  commit({store::RowChange::put("account", "a-bare", {{"identity", json::object()}})});
  // Unlike "a-nobody", this account once had a row, and that is enough for the cost to be accepted
  // after the removal. The share of 0 is the lower bound and is accepted too.
  commit({store::RowChange::remove("account", "a-bare")});
  EXPECT_EQ(code_of(add_cost(writer(), CostRequest{"a-bare", "x", 1, {2026, 1}, 0})), "ok");
}

// The target changes from the account to the pot named after the deal's hash part, but the entry
// id is still hashed from the account.
TEST_F(LedgerTest, ACostOfAProfitSplitGoesToItsPot) {
  ContractRequest split = artist("Duo", {"t2"}, 5000);
  split.kind = ContractKind::profit_split;
  const AddedContract duo = must_add(split);
  auto cost = add_cost(writer(), CostRequest{duo.account, "Van", 1000, {2026, 1}, 10000});
  ASSERT_TRUE(cost.has_value());
  EXPECT_EQ(entry(cost->row)["target"], (json{{"pot", "pot-" + std::string(deal_hash_part(duo.deal))}}));
  EXPECT_EQ(cost->row, "led-" + base::short_hash_id("cost/v1\n" + duo.account + "\nVan\n" + std::to_string(now())));
}

TEST_F(LedgerTest, DealTermsNeedAsksForLevelFourOnlyForNewerTermsOrASharedAccount) {
  const terms::Deal plain = load_deal_versions(db()).value().front();
  const auto terms_of = [](const terms::Deal& deal) { return terms::deal_terms_to_json(deal, "EUR").at("terms"); };
  const auto need = [&](const json& value) { return deal_terms_need(db(), value).value(); };

  // Values that are no object, or that hold only an id, give no need and no error; value() would
  // throw on an error.
  EXPECT_FALSE(need(json("terms")).has_value());
  EXPECT_FALSE(need(json::parse(R"({"id":"d"})")).has_value());
  EXPECT_FALSE(need(terms_of(plain)).has_value());  // the same deal on its own account

  terms::Deal minimum = plain;
  // Only the minimum payout differs from the stored deal, so it alone causes the need.
  minimum.min_payout = base::Decimal::from_int(10);
  const auto raise = need(terms_of(minimum));
  ASSERT_TRUE(raise.has_value());
  EXPECT_EQ(raise->table, "setting");
  EXPECT_EQ(raise->row_id, "workspace.needs.4");
  EXPECT_EQ(raise->groups.at("value"), json::parse(R"({"v":"deal_terms"})"));

  terms::Deal sibling = plain;
  // The new id makes these terms a second deal on Ana's account, whereas the unchanged id above
  // was recognised as the stored deal itself.
  sibling.id = "d-sibling";
  EXPECT_TRUE(need(terms_of(sibling)).has_value());

  // Committing the returned row meets the need. This has to come last, because the recorded level
  // would hide the needs checked above.
  commit({*raise});
  EXPECT_FALSE(need(terms_of(minimum)).has_value());  // already recorded
}

}  // namespace
}  // namespace tallyhand::contracts
