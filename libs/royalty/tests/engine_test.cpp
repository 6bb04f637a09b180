// The engine end to end: empty periods, determinism, input order, overflow and the hand-over of
// closings to the next period.
#include "royalty/engine.hpp"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "royalty/snapshot.hpp"

namespace tallyhand::royalty {
namespace {

using namespace testing;

// Both ends of the period in the expected text come from `compute`'s default, `half_year()`.
TEST(Engine, AnEmptyPeriodGivesAnEmptyOutcome) {
  const RoyaltyOutcome outcome = compute(RunInputs{});
  EXPECT_TRUE(outcome.statements.empty());
  EXPECT_TRUE(outcome.pots.empty());
  EXPECT_TRUE(outcome.counts.empty());
  EXPECT_TRUE(outcome.left_out.empty());
  // The whole text is compared, so a new member, another member order or another engine version
  // needs this literal changed too. `counts` is checked on the struct above because it has no
  // member in this JSON.
  EXPECT_EQ(run_outcome_json(outcome),
            R"({"engine_version":"0.7.0","left_out":[],"period":{"from":"2025-01","to":"2025-06"},"pots":[],"statements":[]})");
}

TEST(Engine, EveryAccountWithADealOrAnAdjustmentGetsAStatementInIdOrder) {
  RunInputs inputs;
  // The deal ids and the accounts sort differently on purpose: by deal id the accounts would come
  // out as B, b, a, while the expected order is B, a, b.
  inputs.deals = {DealBuilder("d2", "b"), DealBuilder("d1", "B"), DealBuilder("d3", "a")};
  const RoyaltyOutcome outcome = compute(inputs);
  ASSERT_EQ(outcome.statements.size(), 3u);
  EXPECT_EQ(outcome.statements[0].account, "B");  // bytes: upper case first
  EXPECT_EQ(outcome.statements[1].account, "a");
  EXPECT_EQ(outcome.statements[2].account, "b");
  // The deal d1 exists, but with no sales or income in the period the statement lists no deal,
  // while the statement itself is still made.
  EXPECT_TRUE(outcome.statements[0].deals.empty());
  const std::string json = *statement_json(outcome, "a");
  EXPECT_NE(json.find(R"("income":[])"), std::string::npos);
  EXPECT_NE(json.find(R"("albums":[])"), std::string::npos);
  EXPECT_NE(json.find(R"("settlement":null)"), std::string::npos);
}

TEST(Engine, TheLoadersProblemsAreNotItsOwn) {
  RunInputs inputs;
  inputs.problems = {IssuedPeriodsOverlap{}};
  // The call goes straight to `compute_royalties`, with a loader's problem in the inputs, and
  // still expects a result. A caller that wants such problems to stop the period has to look at
  // `inputs.problems` itself.
  EXPECT_TRUE(compute_royalties(half_year(), "EUR", inputs));
}

// A period of several accounts with every kind of line: single, album, split, left out,
// foreign, income, profit split and paid-from deals, ledger entries and closings.
RunInputs a_busy_period() {
  RunInputs inputs;
  // Under artist-1 only U is abated, so a line that holds both U and T cannot be treated as one
  // piece for that deal.
  terms::Abattement only_u = abattement("u only", "0.5");
  only_u.tracks = std::vector<std::string>{"U"};
  // The deals overlap: T is covered by artist-1, artist-2 and producer, and the producer is paid
  // from artist-1. artist-2 keeps the default scope, the whole catalogue, so it is the only deal
  // that covers X and Y. The two splits share one pot and W, at 0.5 each.
  inputs.deals = {
      DealBuilder("artist-1", "acc-1").tracks({"T", "U", "V"}).abattements({only_u}).escalations(
          {escalation(terms::StepCounter::net_revenue, "50", "0.15")}),
      DealBuilder("artist-2", "acc-2").rules({catch_all("0.12"), rule(std::vector{Channel::download}, {}, {}, "0.2")}),
      DealBuilder("producer", "acc-3").tracks({"T"}).rules({catch_all("0.02")}).paid_from("artist-1").beneficiaries(
          {{"x", "0.5"}, {"y", "0.3"}, {"z", "0.2"}}),
      DealBuilder("split-1", "acc-4").tracks({"W"}).profit_split("pot", "0.5"),
      DealBuilder("split-2", "acc-5").tracks({"W"}).profit_split("pot", "0.5"),
  };
  inputs.fx_rates["USD"] = dec("0.91");
  // One counter runs through all the months, so no two lines share a row number even where a
  // report name returns, as rep-1 does in months 1 and 4.
  std::uint32_t row = 0;
  for (int month = 1; month <= 6; ++month) {
    for (const char* track : {"T", "U", "V", "W", "X"}) {
      // Each month takes eight rows: five single tracks, two albums and one left out. W therefore
      // has rows 4, 12, 20 and so on, and is the track sold in USD every month. Downloads wander
      // instead: rows 5, 10, 20, 25, 35 and 45 are X, U, W, T, V and X. Row 20 is both.
      RunLine l = line("rep-" + std::to_string(month % 3), ++row, track, std::to_string(month * 3) + ".17",
                       std::to_string(month + 1));
      l.sale_month = ym(2025, month);
      if (row % 4 == 0) l.currency = "USD";
      if (row % 5 == 0) l.channel = Channel::download;
      inputs.lines.push_back(l);
    }
    inputs.lines.push_back(album_line("rep-a", ++row, {"U", "T"}, "7.01", "3"));
    // `album_line` dates its line January 2025, so the month has to be set after the line is in
    // the list.
    inputs.lines.back().sale_month = ym(2025, month);
    inputs.lines.push_back(album_line("rep-a", ++row, {"Y", "X"}, "5", "1"));
    inputs.lines.back().sale_month = ym(2025, month);
    RunLine left_out = line("rep-l", ++row, "T", "2.5");
    left_out.match = RunMatch::left_out();
    inputs.lines.push_back(left_out);
    inputs.income_entries.push_back(income("inc-" + std::to_string(month), "V", "1.11", ym(2025, month)));
  }
  inputs.ledger_entries = {ledger(terms::LedgerTarget::account("acc-1"), "40", "1", ym(2025, 2)),
                           ledger(terms::LedgerTarget::pot("pot"), "3", "1", ym(2025, 2))};
  // The closing ends in December 2024, the month just before `half_year()` starts. A closing that
  // leaves a gap before the period is a problem, and `compute` would then fail the test.
  inputs.closings = {{"acc-2", ym(2024, 12), dec("5"), dec("0.40"), {}}};
  return inputs;
}

TEST(Engine, TheSameInputsGiveTheSameBytesWhateverTheLineOrder) {
  const RunInputs inputs = a_busy_period();
  const RoyaltyOutcome first = compute(inputs);
  ASSERT_FALSE(first.statements.empty());
  const std::string text = run_outcome_json(first);
  EXPECT_EQ(run_outcome_json(compute(inputs)), text);
  EXPECT_EQ(outcome_fingerprint(compute(inputs)), outcome_fingerprint(first));

  // The fixed seed makes a failing round repeat on the next run. Only lines and income entries are
  // shuffled; deals, ledger entries and closings keep their order, so this test says nothing about
  // theirs.
  std::mt19937 random(20250101);
  for (int round = 0; round < 5; ++round) {
    RunInputs shuffled = inputs;
    std::shuffle(shuffled.lines.begin(), shuffled.lines.end(), random);
    std::shuffle(shuffled.income_entries.begin(), shuffled.income_entries.end(), random);
    EXPECT_EQ(run_outcome_json(compute(shuffled)), text) << "round " << round;
  }
  // These guard the data as well as the engine: no amount may print as a negative zero, and the
  // busy period must really produce both an album taken whole and an album divided into shares, or
  // the comparisons above would cover less than they seem to.
  EXPECT_EQ(text.find("-0.00"), std::string::npos);
  EXPECT_NE(text.find(R"("part":"album_share")"), std::string::npos);
  EXPECT_NE(text.find(R"("part":"album")"), std::string::npos);
}

TEST(Engine, ClosingsOpenTheNextPeriod) {
  RunInputs inputs = a_busy_period();
  const RoyaltyOutcome first = compute(inputs);
  // The next period gets the deals and the closings but no lines, income or ledger entries, so any
  // opening figure can come only from the first outcome.
  RunInputs next;
  next.deals = inputs.deals;
  next.closings = outcome_closings(first);
  next.pot_closings = outcome_pot_closings(first);
  const RoyaltyOutcome second = compute(next, {ym(2025, 7), ym(2025, 12)});
  for (const StatementFigures& s : second.statements) {
    const StatementFigures& before = statement_of(first, s.account);
    EXPECT_EQ(s.brought_forward, before.unrecouped_close) << s.account;
    EXPECT_EQ(s.carried_open, before.carried) << s.account;
  }
  const StatementFigures& artist = statement_of(second, "acc-1");
  // The size is asserted before the index is used. With no new sales the escalation's counter must
  // stand exactly where the first period left it.
  ASSERT_EQ(artist.escalations.size(), 1u);
  EXPECT_EQ(artist.escalations[0].value, statement_of(first, "acc-1").escalations[0].value);
  // The same closings are a gap for a period that does not follow.
  EXPECT_FALSE(problems_of(next, {ym(2025, 8), ym(2025, 12)}).empty());
}

TEST(Engine, AnOverflowFailsTheWholeComputation) {
  RunInputs inputs;
  inputs.deals = {DealBuilder("d", "A").rules({catch_all("1")})};
  // Each net fits a decimal alone, as `dec` would otherwise report it, but the sum of the two does
  // not. The rate of 1 keeps the royalty as large as the net.
  inputs.lines = {line("r", 1, "T", "50000000000000000000000000000"), line("r", 2, "T", "50000000000000000000000000000")};
  auto outcome = compute_royalties(half_year(), "EUR", inputs);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), RoyaltyError::Kind::overflow);
  // An overflow is its own kind of error: it has a message but an empty problem list, so code that
  // reads only `problems()` would see nothing wrong.
  EXPECT_TRUE(outcome.error().problems().empty());
  EXPECT_FALSE(outcome.error().message().empty());

  // One line is left, which fits by itself. At a USD rate of 2 its converted amount is as large as
  // the sum that overflowed above, so now the conversion has to fail.
  inputs.lines.pop_back();
  inputs.lines[0].currency = "USD";
  inputs.fx_rates["USD"] = dec("2");
  outcome = compute_royalties(half_year(), "EUR", inputs);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), RoyaltyError::Kind::overflow);

  // A split share that cannot hold 8 places.
  inputs = RunInputs{};
  // B is abated and A is not, so the deal has to divide the line between them instead of taking it
  // whole. The inputs were reset first, so neither the old lines nor the USD rate plays a part.
  terms::Abattement only_b = abattement("b", "0.5");
  only_b.tracks = std::vector<std::string>{"B"};
  inputs.deals = {DealBuilder("d", "A").abattements({only_b})};
  inputs.lines = {album_line("r", 1, {"A", "B"}, "70000000000000000000000000000")};
  outcome = compute_royalties(half_year(), "EUR", inputs);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), RoyaltyError::Kind::overflow);
}

}  // namespace
}  // namespace tallyhand::royalty
