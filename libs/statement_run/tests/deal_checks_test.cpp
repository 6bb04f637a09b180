// The check items of a refused period, on a real workspace whose account and pot rows name the
// accounts: order, merging, counts and names; and every item code from deal versions and run
// inputs built to raise its problem.
#include "statement_run/deal_checks.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "royalty/engine.hpp"
#include "royalty/tests/fixture.hpp"
#include "statement_run_test_support.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using royalty::RoyaltyProblem;
using royalty::testing::catch_all;
using royalty::testing::DealBuilder;
using royalty::testing::dec;
using royalty::testing::escalation;
using royalty::testing::line;
using royalty::testing::rule;
using royalty::testing::ym;

// The members must match the produced item exactly, as the tests compare whole JSON objects. An
// account item therefore has "account" and "name" even when they are empty, while direct and
// counted items have neither.
json account_item(const char* code, const char* account, const char* name) {
  return {{"level", "blocker"}, {"code", code}, {"account", account}, {"name", name}};
}
json direct_item(const char* code) { return {{"level", "blocker"}, {"code", code}}; }
json counted(const char* code, int count) { return {{"level", "blocker"}, {"code", code}, {"count", count}}; }

// The rows cover the ways a name can be found: a text, an empty text, which is kept, and a number,
// which is not used. P1 and P4 have no row at all, so tests that use them show where the name
// comes from without one.
class DealChecksTest : public testing::StatementRunDbTest {
 protected:
  // The base set-up comes first because the rows below are written through the fixture it
  // prepares.
  void SetUp() override {
    StatementRunDbTest::SetUp();
    put_identity("account", "A", json{{"name", "Alice"}});
    put_identity("account", "B", json{{"name", ""}});
    put_identity("account", "C", json{{"name", 7}});  // no text name: the id stands
    put_identity("pot", "P2", json{{"name", "Second pot"}});
    put_identity("pot", "P3", json{{"name", ""}});
  }

  // Runs the problems against the shared deals. A store failure is recorded as a test failure and
  // an empty list is returned, so the caller's comparison still runs; a fatal assertion cannot be
  // used in a function that returns a value.
  std::vector<json> codes(const std::vector<RoyaltyProblem>& problems) {
    auto items = problem_codes(db(), deals_, problems);
    EXPECT_TRUE(items.has_value()) << (items ? "" : items.error().message());
    return items ? std::move(*items) : std::vector<json>{};
  }

  // The order and the accounts matter to the tests: d1 and d2 share account A, so their items can
  // merge, and s1 stands before s2 on pot P1, so that pot leads to account C and not to A.
  const std::vector<terms::Deal> deals_ = {DealBuilder("d1", "A"), DealBuilder("d2", "A"), DealBuilder("d3", "B"),
                                           DealBuilder("s1", "C").profit_split("P1", "0.5"),
                                           DealBuilder("s2", "A").profit_split("P1", "0.5")};
};

// The list has a fixed frame: the unmatched count first, then direct items, then account items,
// then the count of money in other currencies, and the remaining problems last. Lines of different
// reports share one count, here two of "r" and one of "s" giving 3.
TEST_F(DealChecksTest, CountedItemsFrameTheDirectAndAccountItems) {
  EXPECT_TRUE(codes({}).empty());

  EXPECT_EQ(codes({royalty::UnmatchedLine{"r", 1}, royalty::UnmatchedLine{"r", 2}, royalty::UnmatchedLine{"s", 1},
                   royalty::MissingRate{"USD"}}),
            (std::vector<json>{counted("unmatched", 3),
                               {{"level", "blocker"}, {"code", "missing_rate"}, {"currency", "USD"}}}));

  // Nine problems become five items. The backwards period and the three adjustment problems make
  // up "other" with 4, and the two currency problems make one item with 2. The overlap of issued
  // periods is given after the missing catch-all rule but comes out before it, because direct
  // items precede account items.
  EXPECT_EQ(codes({royalty::BackwardsPeriod{}, royalty::AdjustmentUnknownDeal{"d1"}, royalty::AdjustmentWithoutDeal{"A"},
                   royalty::AdjustmentUnknownPot{"P9"}, royalty::MoneyInOtherCurrency{"ledger_entry l1"},
                   royalty::MoneyInOtherCurrency{"statement S1"}, royalty::NoCatchAllRule{"d3"},
                   royalty::IssuedPeriodsOverlap{}, royalty::UnmatchedLine{"r", 1}}),
            (std::vector<json>{counted("unmatched", 1), direct_item("issued_periods_overlap"),
                               account_item("no_catch_all", "B", ""), counted("other_currency", 2),
                               counted("other", 4)}));
}

// Account items with the same code, account and name become one; direct items are repeated as
// often as their problem occurs.
TEST_F(DealChecksTest, AccountItemsMergeAndDirectItemsDoNot) {
  // d1 and d2 are different deals of account A, so the user of the list sees one item for the
  // account.
  EXPECT_EQ(codes({royalty::NoCatchAllRule{"d1"}, royalty::NoCatchAllRule{"d2"}}),
            (std::vector<json>{account_item("no_catch_all", "A", "Alice")}));
  // Account items keep the order in which they first occur, B before A here, and a second code for
  // the same account is an item of its own.
  EXPECT_EQ(codes({royalty::NoCatchAllRule{"d3"}, royalty::NoCatchAllRule{"d1"}, royalty::SharesNotOne{"d2"}}),
            (std::vector<json>{account_item("no_catch_all", "B", ""), account_item("no_catch_all", "A", "Alice"),
                               account_item("shares_not_one", "A", "Alice")}));

  const RoyaltyProblem overlap = royalty::OverlappingDeals{"A", "T", {"d1", "d2"}};
  EXPECT_EQ(codes({overlap, overlap}), (std::vector<json>{direct_item("overlapping"), direct_item("overlapping")}));
  // The second race is not folded into the first, and the conflict keeps its place between them.
  EXPECT_EQ(codes({royalty::CorrectionRace{}, royalty::CorrectionConflict{}, royalty::CorrectionRace{}}),
            (std::vector<json>{direct_item("correction_race"), direct_item("correction_conflict"),
                               direct_item("correction_race")}));
}

// Problems that name a deal go through the deal list to its account. A pot goes through its first
// profit-split deal: P1 reaches C by way of s1. No deal splits P2, P3 or P4, so their account is
// empty and the name is the pot's own: "Second pot", an empty text, and the id P4 for want of a
// row.
TEST_F(DealChecksTest, DealsAndPotsLeadToTheirAccounts) {
  // A deal id no deal carries stands as the account, named by its id when no row names it.
  EXPECT_EQ(codes({royalty::BadPaidFrom{"ghost"}}), (std::vector<json>{account_item("bad_paid_from", "ghost", "ghost")}));
  // Of the two deals in the first problem, the paid one, d3, gives the account B; the source deal
  // d1 of account A does not appear. Account C has a number for a name, so it is shown by its id.
  EXPECT_EQ(codes({royalty::PaidFromExceedsSource{"d3", "d1"}, royalty::TooManyEscalations{"s1"},
                   royalty::RatesTie{"d2"}}),
            (std::vector<json>{account_item("points_exceed", "B", ""), account_item("too_many_escalations", "C", "C"),
                               account_item("rates_tie", "A", "Alice")}));
  // This problem carries an account id directly, so no deal is looked up; Z has no row and is
  // named by its id.
  EXPECT_EQ(codes({royalty::BeneficiariesDiffer{"A"}, royalty::BeneficiariesDiffer{"Z"}}),
            (std::vector<json>{account_item("beneficiaries_differ", "A", "Alice"),
                               account_item("beneficiaries_differ", "Z", "Z")}));

  // The first profit-split deal of the pot gives its account; a pot without one its own name.
  EXPECT_EQ(codes({royalty::PotOverShared{"P1"}, royalty::PotScopesDiffer{"P2"}, royalty::PotScopesDiffer{"P3"},
                   royalty::PotOverShared{"P4"}}),
            (std::vector<json>{account_item("pot_over_shared", "C", "C"), account_item("pot_scopes_differ", "", "Second pot"),
                               account_item("pot_scopes_differ", "", ""), account_item("pot_over_shared", "", "P4")}));
}

// The problem describes its target as one text. What follows "pot " is treated as a pot, so P1
// leads to account C. Otherwise the part up to the first space is dropped and the rest is the
// account: "Pot B" with a capital gives account B, and "account with space" gives "with space". A
// text without a space, such as "Zed", is the account itself.
TEST_F(DealChecksTest, DuplicatePriorNamesAPotOrAnAccount) {
  EXPECT_EQ(codes({royalty::DuplicatePrior{"pot P2"}, royalty::DuplicatePrior{"account A"},
                   royalty::DuplicatePrior{"pot P1"}, royalty::DuplicatePrior{"Zed"},
                   royalty::DuplicatePrior{"Pot B"}, royalty::DuplicatePrior{"account with space"}}),
            (std::vector<json>{account_item("duplicate_prior", "", "Second pot"),
                               account_item("duplicate_prior", "A", "Alice"), account_item("duplicate_prior", "C", "C"),
                               account_item("duplicate_prior", "Zed", "Zed"), account_item("duplicate_prior", "B", ""),
                               account_item("duplicate_prior", "with space", "with space")}));
}

// The item gives the month and not the account or pot. The year is padded to four digits, so year
// 812 prints as "0812-11".
TEST_F(DealChecksTest, AGapNamesTheExpectedMonth) {
  EXPECT_EQ(codes({royalty::GapBeforePeriod{"account A", ym(2024, 3)}, royalty::GapBeforePeriod{"pot P1", ym(812, 11)}}),
            (std::vector<json>{{{"level", "blocker"}, {"code", "gap"}, {"from", "2024-03"}},
                               {{"level", "blocker"}, {"code", "gap"}, {"from", "0812-11"}}}));
}

// The two lookups return an account and name pair directly, without a problem. The pot without a
// deal has an empty account beside its own name.
TEST_F(DealChecksTest, NamesComeFromTheRowsWhatever) {
  auto named = deal_account_name(deals_, db(), "d2");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(*named, (std::pair<std::string, std::string>{"A", "Alice"}));
  auto pot = pot_account_name(deals_, db(), "P2");
  ASSERT_TRUE(pot.has_value());
  EXPECT_EQ(*pot, (std::pair<std::string, std::string>{"", "Second pot"}));

  // The name is part of what makes two items equal: the repeated "Alice" is dropped, while
  // "Alicia" for the same account is added, which leaves two.
  std::vector<json> items;
  push_deal_problem(items, "no_catch_all", "A", "Alice");
  push_deal_problem(items, "no_catch_all", "A", "Alice");
  push_deal_problem(items, "no_catch_all", "A", "Alicia");
  EXPECT_EQ(items.size(), 2u);
}

TEST_F(DealChecksTest, AStoreFailureEndsTheCallWithNoPartialList) {
  // Renaming the table makes the row reads fail while the connection itself keeps working.
  ASSERT_TRUE(db().execute("ALTER TABLE ws_row RENAME TO ws_row_away").has_value());
  // Counted and direct problems read no row.
  EXPECT_EQ(codes({royalty::UnmatchedLine{"r", 1}, royalty::MissingRate{"USD"}}).size(), 2u);
  // One problem for each way to a name: through a deal, through a pot, and through the text of a
  // duplicate prior.
  for (const RoyaltyProblem& problem : std::vector<RoyaltyProblem>{royalty::NoCatchAllRule{"d1"}, royalty::PotOverShared{"P2"},
                                                                   royalty::DuplicatePrior{"pot P9"}}) {
    // The missing rate comes first and needs no row, so an item could already be made when the
    // second problem fails. The caller must still get the error alone.
    auto items = problem_codes(db(), deals_, std::vector<RoyaltyProblem>{royalty::MissingRate{"USD"}, problem});
    ASSERT_FALSE(items.has_value());
    EXPECT_EQ(items.error().kind(), store::StoreError::Kind::database);
  }
  // The table gets its name back, so anything later on the same database finds it.
  ASSERT_TRUE(db().execute("ALTER TABLE ws_row_away RENAME TO ws_row").has_value());
}

// Run inputs over January to June 2025, made to raise one problem, and the item it must give.
struct RaisedCase {
  const char* what;
  // Fills empty inputs, and may also replace the period, which is passed by reference for that
  // purpose.
  std::function<void(royalty::RunInputs&, base::Period&)> build;
  json item;
};

// Here the engine itself raises the problems, so the test covers the path from run inputs through
// compute_royalties to the item. Each case must give exactly one item, so its inputs have to avoid
// raising a second kind of problem.
TEST_F(DealChecksTest, EveryCodeFromInputsBuiltToRaiseIt) {
  using royalty::RunInputs;
  const std::vector<RaisedCase> cases = {
      {"a royalty deal without a catch-all rule",
       [](RunInputs& in, base::Period&) {
         // The sole rule is for the sync channel, so sales in other channels would have no rule.
         in.deals = {DealBuilder("d", "A").rules({rule(std::vector{terms::Channel::sync}, {}, {}, "0.2")})};
       },
       account_item("no_catch_all", "A", "Alice")},
      {"payees' shares adding up to 99 %",
       [](RunInputs& in, base::Period&) { in.deals = {DealBuilder("d", "A").beneficiaries({{"x", "0.5"}, {"y", "0.49"}})}; },
       account_item("shares_not_one", "A", "Alice")},
      {"two deals of one account paying other payees",
       [](RunInputs& in, base::Period&) {
         in.deals = {DealBuilder("d1", "B"), DealBuilder("d2", "B").tracks({"T"}).beneficiaries({{"y", "1"}})};
       },
       account_item("beneficiaries_differ", "B", "")},
      {"a pot shared over more than 100 %",
       [](RunInputs& in, base::Period&) {
         // 0.6 and 0.5 add up to 1.1. The item names A because s1 is the pot's first deal.
         in.deals = {DealBuilder("s1", "A").profit_split("P2", "0.6"), DealBuilder("s2", "B").profit_split("P2", "0.5")};
       },
       account_item("pot_over_shared", "A", "Alice")},
      {"a pot's deals over different tracks",
       [](RunInputs& in, base::Period&) {
         // The shares add up to exactly 1, so the pot is not over-shared and the different tracks
         // are the one thing wrong.
         in.deals = {DealBuilder("s1", "C").profit_split("P2", "0.5").tracks({"T"}),
                     DealBuilder("s2", "B").profit_split("P2", "0.5").tracks({"U"})};
       },
       account_item("pot_scopes_differ", "C", "C")},
      {"two prior closings of one account",
       [](RunInputs& in, base::Period&) {
         in.deals = {DealBuilder("d", "A")};
         // Both closings are for December 2024, the month right before the period, so the
         // duplicate is raised without a gap beside it.
         in.closings = {{"A", ym(2024, 12), dec("0"), dec("0"), {}}, {"A", ym(2024, 12), dec("0"), dec("0"), {}}};
       },
       account_item("duplicate_prior", "A", "Alice")},
      {"a gap in the account's months before the period",
       [](RunInputs& in, base::Period&) {
         in.deals = {DealBuilder("d", "A")};
         // The account is closed up to October 2024 and the period starts in January 2025, so the
         // first month expected is November.
         in.closings = {{"A", ym(2024, 10), dec("0"), dec("0"), {}}};
       },
       json{{"level", "blocker"}, {"code", "gap"}, {"from", "2024-11"}}},
      {"a deal paid from a deal that does not exist",
       [](RunInputs& in, base::Period&) { in.deals = {DealBuilder("d", "A").paid_from("nobody")}; },
       account_item("bad_paid_from", "A", "Alice")},
      {"two escalations",
       [](RunInputs& in, base::Period&) {
         in.deals = {DealBuilder("d", "A").escalations({escalation(terms::StepCounter::units, "1", "0.2"),
                                                        escalation(terms::StepCounter::units, "2", "0.3")})};
       },
       account_item("too_many_escalations", "A", "Alice")},
      {"a producer's points above the artist's rate",
       [](RunInputs& in, base::Period&) {
         // The producer is paid from the artist's deal on the same track, and 0.12 is more than
         // the 0.10 it would come out of.
         in.lines = {line("r", 1, "T", "10")};
         in.deals = {DealBuilder("artist", "A").tracks({"T"}).rules({catch_all("0.10")}),
                     DealBuilder("producer", "B").tracks({"T"}).rules({catch_all("0.12")}).paid_from("artist")};
       },
       account_item("points_exceed", "B", "")},
      {"two catalogue deals of one account on a sold track",
       [](RunInputs& in, base::Period&) {
         // The sale on T is what brings the two deals into conflict, since neither is limited to
         // certain tracks.
         in.lines = {line("r", 1, "T", "1")};
         in.deals = {DealBuilder("d1", "A"), DealBuilder("d2", "A")};
       },
       direct_item("overlapping")},
      {"a line matched to no track",
       [](RunInputs& in, base::Period&) {
         // An empty track means the line is unmatched; two such lines give one item with count 2.
         in.lines = {line("r", 1, "", "1"), line("r", 2, "", "1")};
         in.deals = {DealBuilder("d", "A")};
       },
       counted("unmatched", 2)},
      {"a line in dollars without a rate",
       [](RunInputs& in, base::Period&) {
         // The run is computed in EUR and the inputs hold no rate, so the currency of this line
         // cannot be converted.
         royalty::RunLine usd = line("r", 1, "T", "1");
         usd.currency = "USD";
         in.lines = {usd};
         in.deals = {DealBuilder("d", "A")};
       },
       json{{"level", "blocker"}, {"code", "missing_rate"}, {"currency", "USD"}}},
      {"a period that ends before it starts",
       [](RunInputs& in, base::Period& period) {
         in.deals = {DealBuilder("d", "A")};
         // January to June is turned round to June to January. This is the one case that changes
         // the period, and its problem has no code of its own, so it is counted under "other".
         period = {ym(2025, 6), ym(2025, 1)};
       },
       counted("other", 1)},
      {"an adjustment for a pot no deal shares",
       [](RunInputs& in, base::Period&) {
         in.deals = {DealBuilder("d", "A")};
         terms::StoredAdjustment adjustment;
         adjustment.id = "adj";
         // The single deal is not a profit split, so nothing in the inputs leads to pot P9.
         adjustment.target = terms::LedgerTarget::pot("P9");
         adjustment.of_period = {ym(2024, 7), ym(2024, 12)};
         in.adjustments = {adjustment};
       },
       counted("other", 1)},
  };
  for (const RaisedCase& c : cases) {
    SCOPED_TRACE(c.what);
    royalty::RunInputs inputs;
    // Inputs and period are made anew for each case, so what one build function sets does not
    // reach the next.
    base::Period period = royalty::testing::half_year();
    c.build(inputs, period);
    auto outcome = royalty::compute_royalties(period, "EUR", inputs);
    ASSERT_FALSE(outcome.has_value());
    // The kind is checked before problems() is read, so another sort of engine error stops the
    // test here.
    ASSERT_EQ(outcome.error().kind(), royalty::RoyaltyError::Kind::problems);
    // The deals of the case are passed, not the fixture's: ids such as "d" or "producer" lead to
    // an account only through them.
    auto items = problem_codes(db(), inputs.deals, outcome.error().problems());
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(*items, (std::vector<json>{c.item})) << json(*items).dump();
  }
}

}  // namespace
}  // namespace tallyhand::statement_run
