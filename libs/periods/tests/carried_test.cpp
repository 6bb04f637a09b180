// What earlier runs and corrections carry into a computation, and the checks on issued runs.
#include "periods/carried.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "periods/run_checks.hpp"

namespace tallyhand::periods {
namespace {

using nlohmann::json;

// Exercises the functions that work out what a later computation takes over from earlier runs,
// corrections and statements, such as exchange rates, pending adjustments and account totals, plus
// a few checks on periods and currency. No database is involved: small builders fill just the
// fields a test needs, and the structs go straight to the function under test. StatementHistory
// supplies runs and corrections, while IssuedStatements tells which statements took adjustments up
// and which were replaced; the adjustment selection needs both.
base::Decimal dec(const char* text) { return base::Decimal::parse(text).value(); }

StoredRun run_with(const char* id, json group) {
  StoredRun run;
  run.id = id;
  run.group = std::move(group);
  return run;
}

IssuedCorrection correction(const char* run, CorrectionRoute route, json group = json::object()) {
  IssuedCorrection c;
  c.run = run;
  c.route = route;
  c.group = std::move(group);
  return c;
}

terms::StoredAdjustment adjustment(const char* id, terms::LedgerTarget target) {
  terms::StoredAdjustment a;
  a.id = id;
  a.target = std::move(target);
  return a;
}

TEST(PreviousFxRates, TheRunsOwnRatesComeFirst) {
  StatementHistory history;
  // Only USD and JPY come through from the run: "gbp" is dropped for its lower-case code and CHF
  // because its rate is a JSON number, not text. The exponent form "1.6e2" is read as 160.
  history.runs.emplace("R", run_with("R", json{{"fx", {{"USD", "1.0850"}, {"gbp", "0.86"}, {"CHF", 0.97}, {"JPY", "1.6e2"}}}}));
  // The run already gives USD as 1.0850, so 1.10 is ignored here; CAD is missing from the run and
  // is filled in from this correction.
  history.corrections.push_back(correction("R", CorrectionRoute::reissue, json{{"fx", {{"USD", "1.10"}, {"CAD", "1.47"}}}}));
  history.corrections.push_back(correction("Q", CorrectionRoute::reissue, json{{"fx", {{"NOK", "11"}}}}));
  EXPECT_EQ(previous_fx_rates(history, "R"), (FxRates{{"CAD", dec("1.47")}, {"JPY", dec("160")}, {"USD", dec("1.085")}}));
  EXPECT_EQ(previous_fx_rates(history, "Q"), (FxRates{{"NOK", dec("11")}})) << "a run the history does not hold";
}

TEST(PendingAdjustments, TakenUpOnesAreNotPendingAnyMore) {
  StatementHistory history;
  // The run's own list marks p-run as taken up, which is enough to keep it out of the pending
  // ones.
  history.runs.emplace("R1", run_with("R1", json{{"pot_adjustments", {"p-run"}}}));
  IssuedCorrection carried = correction("R0", CorrectionRoute::next_statement);
  carried.adjustments = {adjustment("p-run", terms::LedgerTarget::pot("pot")),
                         adjustment("p-reissue", terms::LedgerTarget::pot("pot")),
                         adjustment("p-open", terms::LedgerTarget::pot("pot")),
                         adjustment("a-taken", terms::LedgerTarget::account("acc")),
                         adjustment("a-replaced", terms::LedgerTarget::account("acc"))};
  history.corrections.push_back(carried);
  IssuedCorrection reissue = correction("R1", CorrectionRoute::reissue);
  reissue.pot_adjustments = {"p-reissue"};
  // An adjustment on a reissue is not handed on to a later run, so p-never appears in neither
  // result although nothing has taken it up.
  reissue.adjustments = {adjustment("p-never", terms::LedgerTarget::pot("pot"))};
  history.corrections.push_back(reissue);

  IssuedStatements issued;
  issued.statements["s1"].adjustments = {"a-taken"};
  issued.statements["s1"].run = "R1";
  issued.statements["s1"].account = "acc";
  // s0 took a-replaced but was itself replaced by s1, whose list lacks that id. The take-up no
  // longer counts, so the adjustment is pending again.
  issued.statements["s0"].adjustments = {"a-replaced"};
  issued.replaced_by["s0"] = {"s1"};

  std::vector<std::string> pending;
  for (const auto* a : pot_adjustments_for_run(history, issued)) pending.push_back(a->id);
  EXPECT_EQ(pending, (std::vector<std::string>{"p-open", "a-replaced"}));

  std::vector<std::string> carried_by_r1;
  // Two sources are joined here: the pot ids recorded by R1's reissue, which supersede the run's
  // own p-run, and the adjustments taken by s1, R1's statement that still stands.
  const AdjustmentSelection selection = pot_adjustments_for_account(history, "R1", issued);
  for (const auto* a : selection) carried_by_r1.push_back(a->id);
  EXPECT_EQ(carried_by_r1, (std::vector<std::string>{"p-reissue", "a-taken"})) << "the reissue's ids, not the run's";
  // Only entries aimed at a pot are listed as ids, so a-taken, which targets an account, drops out
  // although it is part of the selection.
  EXPECT_EQ(pot_adjustment_ids(selection), (std::vector<std::string>{"p-reissue"}));
  EXPECT_EQ(to_run_adjustments(selection).size(), 2u);
}

TEST(RunAccountDue, SumsReplacedStatementsToo) {
  IssuedStatements issued;
  for (const auto& [id, due] : {std::pair{"s1", "10.50"}, std::pair{"s2", "2.25"}}) {
    issued.statements[id].run = "R";
    issued.statements[id].account = "acc";
    issued.statements[id].due = dec(due);
  }
  issued.statements["s3"].run = "R";
  issued.statements["s3"].account = "other";
  issued.statements["s3"].due = dec("99");
  // The replacement does not take s1 out of the sum: 10.50 + 2.25 = 12.75. The 99 of s3 stays out
  // because it belongs to another account.
  issued.replaced_by["s1"] = {"s2"};
  EXPECT_EQ(run_account_due(issued, "R", "acc"), dec("12.75"));
  EXPECT_EQ(run_account_due(issued, "R", "nobody"), dec("0"));
}

IssuedRun issued_run(const char* id, int from_year, int from_month, int to_year, int to_month) {
  IssuedRun run;
  run.id = id;
  // The casts are needed because brace initialisation rejects a narrowing conversion from int.
  run.period = {{from_year, static_cast<std::uint8_t>(from_month)}, {to_year, static_cast<std::uint8_t>(to_month)}};
  return run;
}

TEST(OverlappingRanges, PairsInListOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::vector<IssuedRun> abc{issued_run("A", 2024, 1, 2024, 6), issued_run("B", 2024, 6, 2024, 12),
                                   issued_run("C", 2025, 1, 2025, 6)};
  // Both end months belong to a range, so A and B overlap in June 2024 alone. B ends in December
  // and C starts in January, which is adjacent and not an overlap.
  EXPECT_EQ(overlapping_ranges(abc), (Pairs{{"A", "B"}}));
  const std::vector<IssuedRun> ba{abc[1], abc[0]};
  // The pair follows the position in the list, not the dates or the ids, so swapping the input
  // swaps the pair.
  EXPECT_EQ(overlapping_ranges(ba), (Pairs{{"B", "A"}}));
  const std::vector<IssuedRun> same{issued_run("1", 2024, 1, 2024, 6), issued_run("2", 2024, 1, 2024, 6),
                                    issued_run("3", 2024, 1, 2024, 6)};
  EXPECT_EQ(overlapping_ranges(same), (Pairs{{"1", "2"}, {"1", "3"}, {"2", "3"}}));
  EXPECT_TRUE(overlapping_ranges(std::vector<IssuedRun>{abc[0]}).empty());
}

TEST(CurrencyDiffers, OnlyAnotherText) {
  EXPECT_FALSE(currency_differs("EUR", json{{"currency", "EUR"}}));
  EXPECT_TRUE(currency_differs("EUR", json{{"currency", "eur"}}));
  // A currency that is not text cannot differ: the number 978, a missing member and a group that
  // is not an object all answer false. Texts are compared with case, which is why "eur" does
  // differ.
  EXPECT_FALSE(currency_differs("EUR", json{{"currency", 978}}));
  EXPECT_FALSE(currency_differs("EUR", json::object()));
  EXPECT_FALSE(currency_differs("EUR", json::array()));
}

TEST(SixMonthEnd, CrossesTheYearFromAugust) {
  // The start month counts as the first of the six, so the end lies five months on: July gives 7 +
  // 5 = 12, while August gives 13, which becomes January of the next year.
  EXPECT_EQ(six_month_end({2024, 7}), (base::YearMonthParts{2024, 12}));
  EXPECT_EQ(six_month_end({2024, 8}), (base::YearMonthParts{2025, 1}));
  EXPECT_EQ(six_month_end({2024, 12}), (base::YearMonthParts{2025, 5}));
}

}  // namespace
}  // namespace tallyhand::periods
