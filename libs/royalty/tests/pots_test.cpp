#include "royalty/pots.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "royalty/snapshot.hpp"

namespace tallyhand::royalty {
namespace {

using namespace testing;

// Pot P with deals D1 (account A, 0.6) and D2 (account B, 0.4), a cost of 300.00 and a prior
// deficit of 200.00; `receipts` arrives through one line of track T.
RunInputs pot_example(std::string_view receipts) {
  RunInputs inputs;
  inputs.lines = {line("r", 1, "T", receipts)};
  inputs.deals.push_back(DealBuilder("D1", "A").profit_split("P", "0.6"));
  inputs.deals.push_back(DealBuilder("D2", "B").profit_split("P", "0.4"));
  inputs.ledger_entries.push_back(ledger(terms::LedgerTarget::pot("P"), "300.00", "1", ym(2025, 2)));
  inputs.pot_closings.push_back({"P", ym(2024, 12), dec("200.00")});
  return inputs;
}

TEST(Pots, APositiveResultIsSharedAmongTheDeals) {
  const RoyaltyOutcome outcome = compute(pot_example("1000.00"));
  ASSERT_EQ(outcome.pots.size(), 1u);
  const PotFigures& p = outcome.pots[0];
  EXPECT_EQ(p.receipts, dec("1000.00"));
  EXPECT_EQ(p.costs, dec("300.00"));
  EXPECT_EQ(p.deficit_open, dec("200.00"));
  EXPECT_EQ(p.net, dec("500.00"));
  EXPECT_EQ(p.deficit_close, dec("0"));
  const StatementFigures& a = statement_of(outcome, "A");
  EXPECT_EQ(a.gross_earned, dec("300.00"));
  ASSERT_EQ(a.profit_shares.size(), 1u);
  EXPECT_EQ(a.profit_shares[0].pot, "P");
  EXPECT_EQ(a.profit_shares[0].share, dec("0.6"));
  EXPECT_EQ(statement_of(outcome, "B").gross_earned, dec("200.00"));
  EXPECT_TRUE(a.breakdown.empty());
}

TEST(Pots, ANegativeResultBecomesTheDeficitAndSharesNothing) {
  const RoyaltyOutcome outcome = compute(pot_example("400.00"));
  const PotFigures& p = outcome.pots[0];
  EXPECT_EQ(p.net, dec("-100.00"));
  EXPECT_EQ(p.deficit_close, dec("100.00"));
  EXPECT_EQ(statement_of(outcome, "A").profit_shares[0].amount, dec("0"));
  EXPECT_EQ(statement_of(outcome, "B").profit_shares[0].amount, dec("0"));
  EXPECT_EQ(outcome_pot_closings(outcome), (std::vector<terms::PotClosing>{{"P", ym(2025, 6), dec("100.00")}}));
}

TEST(Pots, APotWithoutReceiptsStillHasFiguresAndARowPerDeal) {
  RunInputs inputs;
  inputs.deals.push_back(DealBuilder("D1", "A").profit_split("P", "0.5"));
  inputs.deals.push_back(DealBuilder("D2", "A").profit_split("P", "0.5"));
  terms::StoredAdjustment adjustment;
  adjustment.target = terms::LedgerTarget::pot("P");
  adjustment.id = "adj";
  adjustment.of_period = {ym(2024, 7), ym(2024, 12)};
  adjustment.deficit = dec("50.00");
  inputs.adjustments = {adjustment};
  inputs.pot_closings.push_back({"P", ym(2024, 12), dec("200.00")});
  const RoyaltyOutcome outcome = compute(inputs);
  const PotFigures& p = outcome.pots[0];
  EXPECT_EQ(p.adjusted, dec("50.00"));
  EXPECT_EQ(p.deficit_open, dec("250.00"));
  EXPECT_EQ(p.deficit_close, dec("250.00"));
  const StatementFigures& a = statement_of(outcome, "A");
  EXPECT_EQ(a.profit_shares.size(), 2u);
  EXPECT_EQ(a.deals, (std::vector<DealVersion>{{"D1", 1}, {"D2", 1}}));
}

std::vector<std::string> dues(const std::vector<Payout>& payouts) {
  std::vector<std::string> out;
  for (const Payout& p : payouts) out.push_back(decimal_text(p.due, 2));
  return out;
}

std::vector<Payout> pay(std::string_view amount, const terms::Deal& deal) {
  Exact exact;
  return share_payouts(dec(amount), deal, exact);
}

// A pot's receipts by track and currency, converted at the period's rate, and its costs one by
// one with the label's text; the snapshot of a statement sharing in it carries both.
TEST(Pots, ThePotListsItsReceiptsByTrackAndCurrencyAndItsCostsByName) {
  RunInputs inputs = pot_example("700.00");
  RunLine dollars = line("r", 2, "T", "200.00");
  dollars.currency = "USD";
  inputs.lines.push_back(dollars);
  inputs.lines.push_back(line("r", 3, "U", "10.00"));
  inputs.fx_rates.emplace("USD", dec("0.9"));
  inputs.ledger_notes = {{"led-clip", "Clip"}};
  const RoyaltyOutcome outcome = compute(inputs);
  ASSERT_EQ(outcome.pots.size(), 1u);
  const PotFigures& p = outcome.pots[0];
  EXPECT_EQ(p.receipts, dec("890.00"));
  EXPECT_EQ(p.receipt_lines, (std::vector<PotReceipt>{{"T", "EUR", dec("700.00"), dec("1"), dec("700.00")},
                                                      {"T", "USD", dec("200.00"), dec("0.9"), dec("180.00")},
                                                      {"U", "EUR", dec("10.00"), dec("1"), dec("10.00")}}));
  ASSERT_EQ(p.cost_entries.size(), 1u);
  EXPECT_EQ(p.cost_entries[0], (Booking{"led-clip", "Clip", terms::LedgerKind::cost, ym(2025, 2), dec("300.00"),
                                        dec("1"), dec("300.00")}));
  const std::string snapshot = *statement_json(outcome, "A");
  EXPECT_NE(snapshot.find(R"("pots":[{"adjusted":"0.00000000","cost_entries":[{"amount":"300.00000000",)"
                          R"("booked":"300.00000000","id":"led-clip","kind":"cost","month":"2025-02",)"
                          R"("recoupable":"1.00000000","what":"Clip"}],"costs":"300.00000000",)"
                          R"("deficit_close":"0.00000000","deficit_open":"200.00000000","net":"390.00000000",)"
                          R"("pot":"P","receipt_lines":[{"amount":"700.00000000","converted":"700.00000000",)"
                          R"("currency":"EUR","rate":"1.00000000","track":"T"},{"amount":"200.00000000",)"
                          R"("converted":"180.00000000","currency":"USD","rate":"0.90000000","track":"T"},)"),
            std::string::npos)
      << snapshot;
  // The run's outcome keeps its form: the pots' lines are the statements' snapshots' only.
  EXPECT_EQ(run_outcome_json(outcome).find("receipt_lines"), std::string::npos);
}

// An account's advances and costs of the period, one by one, by month: the amount, the recoupable
// share and the part booked; only the snapshot of a statement that has some lists them.
TEST(Bookings, TheStatementListsEachAdvanceAndCostOfThePeriod) {
  RunInputs inputs;
  inputs.lines = {line("r", 1, "T", "10.00")};
  inputs.deals.push_back(DealBuilder("D1", "A").rules({catch_all("0.5")}).tracks({"T"}));
  inputs.deals.push_back(DealBuilder("D2", "B").rules({catch_all("0.5")}).tracks({"T"}));
  terms::LedgerEntry advance = ledger(terms::LedgerTarget::account("A"), "30.00", "1", ym(2025, 1));
  advance.kind = terms::LedgerKind::advance;
  inputs.ledger_entries = {ledger(terms::LedgerTarget::account("A"), "10.00", "0.5", ym(2025, 3)), advance,
                           ledger(terms::LedgerTarget::account("A"), "99.00", "1", ym(2025, 9))};
  inputs.ledger_notes = {{"led-video", "Video"}, {"led-adv", ""}};
  const RoyaltyOutcome outcome = compute(inputs);
  const StatementFigures& a = statement_of(outcome, "A");
  EXPECT_EQ(a.booked, dec("35.00"));
  EXPECT_EQ(a.bookings, (std::vector<Booking>{
                            {"led-adv", "", terms::LedgerKind::advance, ym(2025, 1), dec("30.00"), dec("1"), dec("30.00")},
                            {"led-video", "Video", terms::LedgerKind::cost, ym(2025, 3), dec("10.00"), dec("0.5"), dec("5.00")},
                        }));
  const std::string snapshot = *statement_json(outcome, "A");
  EXPECT_NE(snapshot.find(R"("booked":"35.00000000","bookings":[{"amount":"30.00000000","booked":"30.00000000",)"
                          R"("id":"led-adv","kind":"advance","month":"2025-01","recoupable":"1.00000000","what":""},)"),
            std::string::npos)
      << snapshot;
  // Nothing booked: the snapshot is written as it was before bookings were listed.
  const std::string other = *statement_json(outcome, "B");
  EXPECT_EQ(other.find("bookings"), std::string::npos);
  EXPECT_EQ(other.find("pots"), std::string::npos);
}

TEST(Payouts, LeftoverCentsGoToTheLargestRemainders) {
  const terms::Deal quarters = DealBuilder("d", "A").beneficiaries({{"x", "0.5"}, {"y", "0.25"}, {"z", "0.25"}});
  EXPECT_EQ(dues(pay("10.01", quarters)), (std::vector<std::string>{"5.01", "2.50", "2.50"}));
  EXPECT_EQ(dues(pay("0", quarters)), (std::vector<std::string>{"0.00", "0.00", "0.00"}));
  EXPECT_EQ(dues(pay("-10.01", quarters)), (std::vector<std::string>{"-5.00", "-2.50", "-2.50"}));

  // Ties of remainder go to the payee id that sorts first.
  const terms::Deal thirds = DealBuilder("d", "A").beneficiaries({{"b", "0.34"}, {"a", "0.33"}, {"c", "0.33"}});
  EXPECT_EQ(dues(pay("0.02", thirds)), (std::vector<std::string>{"0.01", "0.01", "0.00"}));
}

TEST(Payouts, SharesBelowOneLeaveTheRestUnassigned) {
  const terms::Deal short_shares = DealBuilder("d", "A").beneficiaries({{"x", "0.3"}, {"y", "0.3"}});
  EXPECT_EQ(dues(pay("10.00", short_shares)), (std::vector<std::string>{"3.01", "3.01"}));
  EXPECT_TRUE(pay("10.00", DealBuilder("d", "A").beneficiaries({})).empty());
}

TEST(Payouts, APayeeListedTwiceShowsItsLastShare) {
  const terms::Deal twice = DealBuilder("d", "A").beneficiaries({{"x", "0.25"}, {"y", "0.5"}, {"x", "0.25"}});
  const std::vector<Payout> payouts = pay("1.00", twice);
  ASSERT_EQ(payouts.size(), 3u);
  EXPECT_EQ(payouts[0].payee, "x");
  EXPECT_EQ(payouts[0].share, dec("0.25"));
  EXPECT_EQ(dues(payouts), (std::vector<std::string>{"0.25", "0.50", "0.25"}));
}

TEST(Payouts, TheFirstDealOfTheAccountPaysItsBeneficiaries) {
  RunInputs inputs;
  inputs.lines = {line("r", 1, "T", "100.10")};
  inputs.deals.push_back(DealBuilder("d1", "A").tracks({"T"}).rules({catch_all("1")}).beneficiaries(
      {{"b", "0.5"}, {"a", "0.5"}}));
  const StatementFigures a = statement_of(compute(inputs), "A");
  ASSERT_EQ(a.payouts.size(), 2u);
  EXPECT_EQ(a.payouts[0].payee, "b");
  EXPECT_EQ(dues(a.payouts), (std::vector<std::string>{"50.05", "50.05"}));
}

}  // namespace
}  // namespace tallyhand::royalty
