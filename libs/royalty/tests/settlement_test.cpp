#include "royalty/settlement.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace tallyhand::royalty {
namespace {

using namespace testing;

// Settles account "A" of `inputs` with the given gross earnings and amount paid to others.
StatementFigures settle(const RunInputs& inputs, std::string_view gross, std::string_view paid_to_others = "0",
                        const Period& period = half_year()) {
  AccountState state;
  state.gross_earned = dec(gross);
  state.paid_to_others = dec(paid_to_others);
  Exact exact;
  StatementFigures figures = settle_accounts(inputs, period, InputsByTarget(inputs), "A", std::move(state), exact);
  EXPECT_FALSE(exact.overflowed());
  return figures;
}

RunInputs worked_example() {
  RunInputs inputs;
  inputs.closings.push_back({"A", ym(2024, 12), dec("1000.00"), dec("12.40"), {}});
  inputs.ledger_entries.push_back(ledger(terms::LedgerTarget::account("A"), "300.00", "0.5", ym(2025, 3)));
  inputs.deals.push_back(DealBuilder("d1", "A").min_payout("50"));
  inputs.deals.push_back(DealBuilder("d2", "A").min_payout("200"));
  return inputs;
}

TEST(Settlement, WorkedExampleHoldsExactly) {
  const StatementFigures s = settle(worked_example(), "1400.123456", "100.00");
  EXPECT_EQ(s.brought_forward, dec("1000.00"));
  EXPECT_EQ(s.booked, dec("150.00"));
  EXPECT_EQ(s.unrecouped_open, dec("1150.00"));
  EXPECT_EQ(s.earned.to_string(), "1300.123456");
  EXPECT_EQ(s.recouped, dec("1150.00"));
  EXPECT_EQ(s.unrecouped_close, dec("0"));
  EXPECT_EQ(s.payable.to_string(), "150.12");
  EXPECT_EQ(s.carried_open, dec("12.40"));
  EXPECT_EQ(s.due.to_string(), "162.52");
  EXPECT_EQ(s.carried, dec("0"));
  EXPECT_FALSE(s.settlement);
  EXPECT_EQ(s.payouts.size(), 1u);
  EXPECT_EQ(s.payouts[0].due.to_string(), "162.52");
}

TEST(Settlement, ReissuedAgainstAHigherStatedAmountJoinsTheBalance) {
  RunInputs inputs = worked_example();
  inputs.amounts_stated["A"] = dec("170.00");
  const StatementFigures s = settle(inputs, "1400.123456", "100.00");
  ASSERT_TRUE(s.settlement);
  EXPECT_EQ(s.settlement->stated, dec("170.00"));
  EXPECT_EQ(s.settlement->due_now, dec("0"));
  EXPECT_EQ(s.settlement->over_stated, dec("7.48"));
  EXPECT_EQ(s.settlement->carried, dec("0"));
  EXPECT_EQ(s.settlement->unrecouped_close, dec("7.48"));
  // The record's own figures stay, and nothing is paid out.
  EXPECT_EQ(s.due, dec("162.52"));
  EXPECT_EQ(s.unrecouped_close, dec("0"));
  EXPECT_EQ(s.payouts[0].due, dec("0"));
}

TEST(Settlement, ReissueBelowTheMinimumCarriesTheDifference) {
  RunInputs inputs;
  inputs.deals.push_back(DealBuilder("d1", "A").min_payout("50"));
  inputs.amounts_stated["A"] = dec("100.00");
  StatementFigures s = settle(inputs, "130.00");
  ASSERT_TRUE(s.settlement);
  EXPECT_EQ(s.settlement->carried, dec("30.00"));
  EXPECT_EQ(s.settlement->due_now, dec("0"));
  EXPECT_EQ(s.due, dec("130.00"));

  inputs.amounts_stated["A"] = dec("130.00");
  s = settle(inputs, "130.00");
  EXPECT_EQ(s.settlement->due_now, dec("0"));
  EXPECT_EQ(s.settlement->over_stated, dec("0"));
  EXPECT_EQ(s.settlement->carried, dec("0"));
  EXPECT_EQ(s.settlement->unrecouped_close, s.unrecouped_close);

  inputs.amounts_stated["A"] = dec("60.00");
  s = settle(inputs, "130.00");
  EXPECT_EQ(s.settlement->due_now, dec("70.00"));
  EXPECT_EQ(s.payouts[0].due, dec("70.00"));
}

TEST(Settlement, BooksOnlyTheEntriesSinceTheLastClosingUpToThePeriodsEnd) {
  const terms::LedgerTarget a = terms::LedgerTarget::account("A");
  RunInputs inputs;
  inputs.deals.push_back(DealBuilder("d1", "A"));
  inputs.closings.push_back({"A", ym(2024, 12), dec("0"), dec("0"), {}});
  inputs.ledger_entries = {
      ledger(a, "1", "1", ym(2024, 12)),                    // the closing's month: already counted
      ledger(a, "10", "1", ym(2025, 6)),                    // the period's last month
      ledger(a, "100", "1", ym(2025, 7)),                   // after the period
      ledger(a, "300.00", "0.5", ym(2025, 2)),              // half recoups
      ledger(a, "1000", "0", ym(2025, 2)),                  // none recoups
      ledger(terms::LedgerTarget::pot("A"), "5000", "1", ym(2025, 2)),  // a pot of the same id
  };
  EXPECT_EQ(settle(inputs, "0").booked, dec("160.00"));

  inputs.closings.clear();  // without a closing there is no lower bound
  inputs.ledger_entries.push_back(ledger(a, "20000", "1", ym(2019, 1)));
  EXPECT_EQ(settle(inputs, "0").booked, dec("20161.00"));
}

TEST(Settlement, RecoupmentPayableAndMinimumPayout) {
  struct Case {
    const char* name;
    const char* gross;
    const char* unrecouped;  // brought forward by the closing
    const char* carried_open;
    const char* min_payout;
    const char* recouped;
    const char* unrecouped_close;
    const char* payable;
    const char* due;
    const char* carried;
  };
  const Case cases[] = {
      {"nothing to recoup", "10.005", "0", "0", "0", "0", "0", "10.00", "10.00", "0"},
      {"ties go to the even cent", "10.015", "0", "0", "0", "0", "0", "10.02", "10.02", "0"},
      {"below half a cent", "10.0049", "0", "0", "0", "0", "0", "10.00", "10.00", "0"},
      {"earnings equal to the balance", "100", "100", "0", "0", "100", "0", "0", "0", "0"},
      {"a negative period adds to the balance", "-40.00", "100.00", "5.00", "0", "0", "140.00", "0", "5.00", "0"},
      {"a credit is paid out", "10", "-5", "0", "0", "-5", "0", "15.00", "15.00", "0"},
      {"the total equal to the minimum is due", "50.00", "0", "0", "50", "0", "0", "50.00", "50.00", "0"},
      {"a cent below the minimum is carried", "49.99", "0", "0", "50", "0", "0", "49.99", "0", "49.99"},
      {"the carry joins the total", "40.00", "0", "10.00", "50", "0", "0", "40.00", "50.00", "0"},
      {"a negative total is carried at minimum 0", "0", "0", "-3.00", "0", "0", "0", "0", "0", "-3.00"},
  };
  for (const Case& c : cases) {
    RunInputs inputs;
    inputs.deals.push_back(DealBuilder("d1", "A").min_payout(c.min_payout));
    inputs.closings.push_back({"A", ym(2024, 12), dec(c.unrecouped), dec(c.carried_open), {}});
    const StatementFigures s = settle(inputs, c.gross);
    EXPECT_EQ(s.recouped, dec(c.recouped)) << c.name;
    EXPECT_EQ(s.unrecouped_close, dec(c.unrecouped_close)) << c.name;
    EXPECT_EQ(s.payable, dec(c.payable)) << c.name;
    EXPECT_EQ(s.due, dec(c.due)) << c.name;
    EXPECT_EQ(s.carried, dec(c.carried)) << c.name;
  }
}

TEST(Settlement, TheSmallestMinimumOfTheAccountsDealsApplies) {
  RunInputs inputs;
  inputs.deals.push_back(DealBuilder("d1", "A").min_payout("50"));
  inputs.deals.push_back(DealBuilder("d2", "A").min_payout("20"));
  inputs.deals.push_back(DealBuilder("d3", "B").min_payout("1"));
  EXPECT_EQ(settle(inputs, "25").due, dec("25.00"));
  EXPECT_EQ(settle(inputs, "19.99").carried, dec("19.99"));
}

TEST(Settlement, AdjustmentsOfTheAccountAreAppliedInOrder) {
  RunInputs inputs;
  inputs.deals.push_back(DealBuilder("d1", "A"));
  terms::StoredAdjustment first;
  first.target = terms::LedgerTarget::account("A");
  first.id = "adj-2";
  first.of_period = {ym(2024, 1), ym(2024, 6)};
  first.earned = dec("-2.50");
  terms::StoredAdjustment second = first;
  second.id = "adj-1";
  second.earned = dec("4");
  terms::StoredAdjustment pot = first;
  pot.target = terms::LedgerTarget::pot("A");
  pot.earned = dec("1000");
  inputs.adjustments = {first, pot, second};
  const StatementFigures s = settle(inputs, "10");
  ASSERT_EQ(s.adjustments.size(), 2u);
  EXPECT_EQ(s.adjustments[0].id, "adj-2");
  EXPECT_EQ(s.adjustments[1].id, "adj-1");
  EXPECT_EQ(s.adjusted, dec("1.50"));
  EXPECT_EQ(s.earned, dec("11.50"));
}

TEST(Settlement, AnAccountWithNothingIsSettledAtZero) {
  const StatementFigures s = settle(RunInputs{}, "0");
  for (const Money& figure : {s.brought_forward, s.booked, s.unrecouped_open, s.recouped, s.unrecouped_close,
                              s.payable, s.carried_open, s.due, s.carried}) {
    EXPECT_TRUE(figure.is_zero());
  }
  EXPECT_TRUE(s.payouts.empty());
}

}  // namespace
}  // namespace tallyhand::royalty
