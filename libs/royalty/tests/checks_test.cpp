// The input checks, through the engine: every problem found is reported once, in the problem
// order, and no figure is computed.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "royalty/deals.hpp"

namespace tallyhand::royalty {
namespace {

using namespace testing;

// Leaves the lines empty, so a problem found through this helper comes from the deals alone and
// not from what they would earn.
RunInputs with_deals(std::vector<terms::Deal> deals) {
  RunInputs inputs;
  inputs.deals = std::move(deals);
  return inputs;
}

// The shares must add up to exactly 1: 0.5 + 0.25 + 0.25 passes, 0.5 + 0.49 = 0.99 does not, and
// an empty list adds up to 0 and fails the same way.
TEST(Checks, BeneficiaryShares) {
  EXPECT_TRUE(compute_royalties(half_year(), "EUR",
                                with_deals({DealBuilder("d", "A").beneficiaries(
                                    {{"x", "0.5"}, {"y", "0.25"}, {"z", "0.25"}})})));
  EXPECT_EQ(problems_of(with_deals({DealBuilder("d", "A").beneficiaries({{"x", "0.5"}, {"y", "0.49"}})})),
            (std::vector<RoyaltyProblem>{SharesNotOne{"d"}}));
  EXPECT_EQ(problems_of(with_deals({DealBuilder("d", "A").beneficiaries({})})),
            (std::vector<RoyaltyProblem>{SharesNotOne{"d"}}));
  // The same payees in another order differ.
  EXPECT_EQ(problems_of(with_deals({DealBuilder("d1", "A").beneficiaries({{"x", "0.5"}, {"y", "0.5"}}),
                                    DealBuilder("d2", "A").beneficiaries({{"y", "0.5"}, {"x", "0.50"}})})),
            (std::vector<RoyaltyProblem>{BeneficiariesDiffer{"A"}}));
  // Shares are compared by value, so 0.50 and 0.5 agree between the account's two deals once the
  // payees stand in the same order.
  EXPECT_TRUE(compute_royalties(half_year(), "EUR",
                                with_deals({DealBuilder("d1", "A").beneficiaries({{"x", "0.5"}, {"y", "0.5"}}),
                                            DealBuilder("d2", "A").beneficiaries({{"x", "0.50"}, {"y", "0.5"}})})));
}

TEST(Checks, Pots) {
  EXPECT_EQ(problems_of(with_deals({DealBuilder("a", "A").profit_split("P", "0.5"),
                                    DealBuilder("b", "B").profit_split("P", "0.5"),
                                    DealBuilder("c", "C").profit_split("P", "0.1")})),
            (std::vector<RoyaltyProblem>{PotOverShared{"P"}}));
  EXPECT_TRUE(compute_royalties(half_year(), "EUR",
                                with_deals({DealBuilder("a", "A").profit_split("P", "0.5"),
                                            DealBuilder("b", "B").profit_split("P", "0.5")})));
  // The shares add up to 1 here, so the scopes are the only fault. Track lists are compared as
  // written: T, U and U, T count as different scopes although they cover the same tracks.
  EXPECT_EQ(problems_of(with_deals({DealBuilder("a", "A").profit_split("P", "0.5").tracks({"T", "U"}),
                                    DealBuilder("b", "B").profit_split("P", "0.5").tracks({"U", "T"})})),
            (std::vector<RoyaltyProblem>{PotScopesDiffer{"P"}}));
}

TEST(Checks, RulesAndEscalations) {
  EXPECT_EQ(problems_of(with_deals({DealBuilder("d", "A").rules({rule(std::vector{Channel::streaming}, {}, {}, "0.2")})})),
            (std::vector<RoyaltyProblem>{NoCatchAllRule{"d"}}));
  // A list that is present but empty matches no channel, so this rule cannot stand in for the
  // catch-all; only a rule with its lists absent can.
  EXPECT_EQ(problems_of(with_deals({DealBuilder("d", "A").rules({rule(std::vector<Channel>{}, {}, {}, "0.2")})})),
            (std::vector<RoyaltyProblem>{NoCatchAllRule{"d"}}));
  const std::vector<terms::Escalation> two_escalations = {escalation(terms::StepCounter::units, "1", "0.2"),
                                                          escalation(terms::StepCounter::units, "2", "0.3")};
  // One escalation per deal is the limit, even when both use the same counter and their thresholds
  // rise from 1 to 2.
  EXPECT_EQ(problems_of(with_deals({DealBuilder("d", "A").escalations(two_escalations)})),
            (std::vector<RoyaltyProblem>{TooManyEscalations{"d"}}));
}

TEST(Checks, PaidFromSources) {
  const terms::Deal source = DealBuilder("src", "S");
  // In order: a deal paid from itself, a source that is a profit share, a source that is itself
  // paid from another deal, an id no deal has, and a profit share that asks to be paid from a
  // deal. Sources are therefore one level deep and royalty deals at both ends.
  const std::vector<std::vector<terms::Deal>> bad = {
      {DealBuilder("d", "A").paid_from("d")},
      {DealBuilder("pot", "P").profit_split("pot", "1"), DealBuilder("d", "A").paid_from("pot")},
      {source, DealBuilder("mid", "M").paid_from("src"), DealBuilder("d", "A").paid_from("mid")},
      {DealBuilder("d", "A").paid_from("nobody")},
      {source, DealBuilder("d", "A").profit_split("pot", "1").paid_from("src")},
  };
  for (const auto& deals : bad) {
    const std::vector<RoyaltyProblem> problems = problems_of(with_deals(deals));
    // Looks for the one problem instead of comparing the whole list, so a case may raise others as
    // well without failing here.
    EXPECT_NE(std::find(problems.begin(), problems.end(), RoyaltyProblem{BadPaidFrom{"d"}}), problems.end());
  }
  EXPECT_TRUE(compute_royalties(half_year(), "EUR", with_deals({source, DealBuilder("d", "A").paid_from("src")})));
}

// The comparison is made for each line with the rates that apply to it, not once per deal pair.
// The artist's download rule is more specific than the catch-all, so 0.02 is the ceiling for the
// download line although streaming would allow 0.10.
TEST(Checks, PaidFromDealsMayNotEarnAboveTheirSource) {
  RunInputs inputs;
  RunLine download = line("r", 1, "T", "10");
  download.channel = Channel::download;
  inputs.lines = {line("r", 2, "T", "10"), download, line("r", 3, "U", "10")};
  inputs.deals = {
      DealBuilder("artist", "A").tracks({"T", "U"}).rules({catch_all("0.10"),
                                                           rule(std::vector{Channel::download}, {}, {}, "0.02")}),
      DealBuilder("producer", "P").tracks({"T"}).rules({catch_all("0.03")}).paid_from("artist"),
  };
  // Streaming: 0.03 <= 0.10 passes; download: 0.03 > 0.02 fails.
  EXPECT_EQ(problems_of(inputs), (std::vector<RoyaltyProblem>{PaidFromExceedsSource{"producer", "artist"}}));

  // A source that does not take the track: the producer's deal covers U, the artist's does not.
  inputs.lines = {line("r", 3, "U", "10")};
  inputs.deals[0] = DealBuilder("artist", "A").tracks({"T"});
  inputs.deals[1] = DealBuilder("producer", "P").tracks({"U"}).rules({catch_all("0.01")}).paid_from("artist");
  // The producer's 0.01 is low, but the artist earns nothing on U from which it could be paid. A
  // source that does not take the track is reported as the same problem as a rate that is too
  // high.
  EXPECT_EQ(problems_of(inputs), (std::vector<RoyaltyProblem>{PaidFromExceedsSource{"producer", "artist"}}));
}

TEST(Checks, PriorClosings) {
  RunInputs inputs;
  inputs.deals = {DealBuilder("d", "A")};
  // The period starts in January 2025, so a closing through December 2024 joins it without a gap.
  inputs.closings = {{"A", ym(2024, 12), dec("0"), dec("0"), {}}};
  inputs.pot_closings = {{"A", ym(2024, 12), dec("0")}};  // a pot of the same id does not collide
  EXPECT_TRUE(compute_royalties(half_year(), "EUR", inputs));

  // The second closing breaks two rules at once and both are reported. The month in
  // GapBeforePeriod is the one after the offending closing: through November 2024 gives December
  // 2024.
  inputs.closings.push_back({"A", ym(2024, 11), dec("0"), dec("0"), {}});
  EXPECT_EQ(problems_of(inputs), (std::vector<RoyaltyProblem>{DuplicatePrior{"account A"},
                                                              GapBeforePeriod{"account A", ym(2024, 12)}}));
  inputs.closings.pop_back();
  // A closing that reaches into the period is reported under the same kind as one that ends too
  // early: through March 2025 gives April 2025, again the month after it.
  inputs.pot_closings.push_back({"A", ym(2025, 3), dec("0")});
  EXPECT_EQ(problems_of(inputs),
            (std::vector<RoyaltyProblem>{DuplicatePrior{"pot A"}, GapBeforePeriod{"pot A", ym(2025, 4)}}));
}

TEST(Checks, OverlappingDeals) {
  RunInputs inputs;
  inputs.lines = {line("r", 1, "T", "1")};
  // A deal listing the track beats the account's catalogue deal: no overlap.
  inputs.deals = {DealBuilder("cat", "A"), DealBuilder("list", "A").tracks({"T"})};
  const RoyaltyOutcome outcome = compute(inputs);
  // Only the deal that took the line is named; the catalogue deal it displaced leaves no entry in
  // the statement.
  EXPECT_EQ(statement_of(outcome, "A").deals, (std::vector<DealVersion>{{"list", 1}}));

  inputs.deals = {DealBuilder("cat2", "A"), DealBuilder("cat1", "A"), DealBuilder("other", "B")};
  // Two catalogue deals of one account are equally specific, so neither wins. The ids keep the
  // order of the deals, cat2 before cat1, and are not sorted. B's deal also covers T but belongs
  // to another account, so it is no part of the overlap.
  EXPECT_EQ(problems_of(inputs), (std::vector<RoyaltyProblem>{OverlappingDeals{"A", "T", {"cat2", "cat1"}}}));
}

TEST(Checks, LinesNeedATrackAndARate) {
  RunInputs inputs;
  inputs.deals = {DealBuilder("d", "A")};
  RunLine usd = line("r", 2, "T", "1");
  usd.currency = "USD";
  RunLine eur = line("r", 3, "T", "1");
  // The repeated entries check that a row is reported once and a currency once, however many lines
  // raise it. An album line with an empty track list counts as unmatched just like a line with an
  // empty track.
  inputs.lines = {line("r", 9, "", "1"), line("r", 9, "", "1"), usd, usd, eur, album_line("s", 1, {}, "1")};
  // No rate at all is needed for the label's own currency.
  EXPECT_EQ(problems_of(inputs), (std::vector<RoyaltyProblem>{UnmatchedLine{"r", 9}, UnmatchedLine{"s", 1},
                                                              MissingRate{"USD"}}));
  inputs.fx_rates["USD"] = dec("0.9");
  // Takes off the two trackless lines at the front, and the next statement the album line at the
  // back. The two USD lines and the EUR line remain, which the new rate is enough to make valid.
  inputs.lines.erase(inputs.lines.begin(), inputs.lines.begin() + 2);
  inputs.lines.pop_back();
  EXPECT_TRUE(compute_royalties(half_year(), "EUR", inputs));
}

// An adjustment's target must have a deal in the run, and the counters of an account adjustment
// must name deals of that same account. Problems are grouped by kind, so the pot's problem comes
// before the two unknown deals although its adjustment is last.
TEST(Checks, Adjustments) {
  RunInputs inputs;
  inputs.deals = {DealBuilder("d", "A"), DealBuilder("e", "B")};
  auto adjustment = [](terms::LedgerTarget target, std::vector<terms::DealCounter> counters) {
    terms::StoredAdjustment a;
    a.target = std::move(target);
    a.id = "adj";
    a.of_period = {ym(2024, 1), ym(2024, 6)};
    a.counters = std::move(counters);
    return a;
  };
  inputs.adjustments = {
      adjustment(terms::LedgerTarget::account("C"), {{"d", dec("1")}}),  // no deal, and d is not C's
      adjustment(terms::LedgerTarget::account("A"), {{"e", dec("1")}}),  // e is B's
      adjustment(terms::LedgerTarget::pot("P"), {{"zzz", dec("1")}}),    // a pot's counters are not checked
  };
  EXPECT_EQ(problems_of(inputs), (std::vector<RoyaltyProblem>{AdjustmentWithoutDeal{"C"}, AdjustmentUnknownPot{"P"},
                                                              AdjustmentUnknownDeal{"d"}, AdjustmentUnknownDeal{"e"}}));
}

// One deal breaks two rules and the period a third, and none of them hides the others. The
// trackless line would be an UnmatchedLine inside the period; since lines outside it are not
// checked for a track, it must be missing from the list.
TEST(Checks, EveryProblemIsReportedInTheProblemOrder) {
  RunInputs inputs;
  inputs.deals = {DealBuilder("d", "A").beneficiaries({}).rules({})};
  inputs.lines = {line("r", 1, "", "1")};
  const Period backwards{ym(2025, 6), ym(2025, 1)};
  // A backwards period contains no month, so the line is merely counted.
  EXPECT_EQ(problems_of(inputs, backwards),
            (std::vector<RoyaltyProblem>{BackwardsPeriod{}, NoCatchAllRule{"d"}, SharesNotOne{"d"}}));
}

TEST(Problems, SortingIsStableByKindThenFieldsWithoutDuplicates) {
  std::vector<RoyaltyProblem> problems = {RatesTie{"d"},     UnmatchedLine{"r", 10}, IssuedPeriodsOverlap{},
                                          UnmatchedLine{"r", 9}, UnmatchedLine{"r", 10}, BackwardsPeriod{},
                                          MissingRate{"USD"},    UnmatchedLine{"q", 99}};
  // Sorts in place and drops equal entries, so eight problems become seven. Kind is compared
  // first, then the fields: report q comes before r, and row 9 before row 10 because rows compare
  // as numbers, not as text.
  sort_problems(problems);
  EXPECT_EQ(problems, (std::vector<RoyaltyProblem>{BackwardsPeriod{}, UnmatchedLine{"q", 99}, UnmatchedLine{"r", 9},
                                                   UnmatchedLine{"r", 10}, MissingRate{"USD"}, IssuedPeriodsOverlap{},
                                                   RatesTie{"d"}}));
  EXPECT_EQ(problem_kind_name(problems.back()), "RatesTie");
  // Where one value is the beginning of another, the shorter comes first, for text fields and for
  // lists of deal ids alike.
  EXPECT_LT(RoyaltyProblem(DuplicatePrior{"a"}), RoyaltyProblem(DuplicatePrior{"ab"}));
  EXPECT_LT(RoyaltyProblem(OverlappingDeals{"a", "t", {"d"}}), RoyaltyProblem(OverlappingDeals{"a", "t", {"d", "e"}}));
}

// deals_covering_track gathers, per account, every deal that applies to the track, in deal order;
// deals_for_track then keeps one per account. A listing deal beats a catalogue deal wherever it
// stands, and within a kind the last wins: l2 over l1, and c2 over c1. It picks a winner even
// among equals, so reporting overlaps is left to the checks.
TEST(Deals, TheListingDealTakesTheTrackAndTheLastOfAKindWins) {
  const std::vector<terms::Deal> deals = {DealBuilder("c1", "B"), DealBuilder("c2", "B"),
                                            DealBuilder("l1", "A").tracks({"T"}), DealBuilder("c3", "A"),
                                            DealBuilder("l2", "A").tracks({"T", "T"})};
  const auto covering = deals_covering_track(deals, "T");
  ASSERT_EQ(covering.size(), 2u);
  // l1, c3 and l2: the deal that lists T twice is still gathered once.
  EXPECT_EQ(covering.at("A").size(), 3u);
  EXPECT_EQ(covering.at("A")[1]->id, "c3");
  const std::vector<DealTaker> takers = deals_for_track(deals, "T");
  ASSERT_EQ(takers.size(), 2u);
  EXPECT_EQ(takers[0].account, "A");
  EXPECT_EQ(takers[0].deal->id, "l2");
  EXPECT_EQ(takers[1].deal->id, "c2");
  // With no listing deal for U, the catalogue deals c3 for A and c2 for B take it.
  EXPECT_EQ(deals_for_track(deals, "U").size(), 2u);  // only the catalogue deals
}

}  // namespace
}  // namespace tallyhand::royalty
