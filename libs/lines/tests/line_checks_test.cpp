/*
 * Exercises the checks shown beside a statement period: which distributors have not reported, how
 * much falls into issued or later months, and which lines a run left out. The issued runs are the
 * shared yardstick, each with its period and, where known, the sets of reports and income entries
 * it took in. The first test passes the fixture's reports to `line_checks`. The second builds run
 * inputs by hand and supplies a loader for a run whose sets are absent. The last works on a
 * statement history held in memory.
 */
#include "lines/line_checks.hpp"

#include <gtest/gtest.h>

#include "lines/tests/grouping_test_support.hpp"

namespace tallyhand::lines {
namespace {

using json = nlohmann::json;
using testing::with_month;

// The net must be a valid decimal literal, since the parse result is dereferenced unchecked. The
// currency is fixed to EUR, so these lines add up in one total, apart from the USD of `income`.
royalty::RunLine run_line(std::string report, base::YearMonthParts month, std::string_view net,
                          royalty::RunMatch match = royalty::RunMatch::single()) {
  royalty::RunLine line;
  line.report = std::move(report);
  line.currency = "EUR";
  line.match = std::move(match);
  line.sale_month = month;
  line.net = *base::Decimal::parse(net);
  return line;
}

terms::IncomeEntry income(std::string id, base::YearMonthParts month, std::string_view amount) {
  return terms::IncomeEntry{std::move(id), "payer", month, "t-1", terms::Channel::other, terms::Territory::home,
                            *base::Decimal::parse(amount), *terms::currency_code_from_str("USD")};
}

class LineChecksTest : public testing::GroupingDbTest {};

// A distributor is missing when it has a line in the run ending the month before the period, here
// December 2025 before January 2026, and none inside the period. Sud has only a March 2026 line,
// so nothing was expected of it.
TEST_F(LineChecksTest, MissingReportsAreThoseOfThePreviousPeriodWithNoLineInThisOne) {
  const base::Period period{{2026, 1}, {2026, 6}};
  const std::vector<IssuedRunInclusions> runs{{"run-0", {{2025, 1}, {2025, 6}}, {}, {}},
                                              {"run-1", {{2025, 7}, {2025, 12}}, {}, {}}};
  // With no reports at all the answer is the single `no_report` warning, even though run-1
  // directly precedes the period.
  EXPECT_EQ(line_checks({}, runs, period, 0), (std::vector<json>{{{"level", "warning"}, {"code", "no_report"}}}));

  const reports::Line autumn = with_month(testing::sale_line(), 2025, 9);
  const reports::Line spring = with_month(testing::sale_line(), 2026, 3);
  add_report("r-1", "Azur", {autumn});
  add_report("r-2", "Azur", {spring});         // Azur reports again: not missing
  add_report("r-3", "  ", {autumn});           // labelled by its name
  add_report("r-4", "Nord", {autumn});
  add_report("r-5", "Nord", {spring}, true);   // a supplementary report does not count
  add_report("r-6", "Sud", {spring});
  // Nord comes before "Report r-3" although r-3 was added first, so the order of the warnings does
  // not follow the order of the reports.
  EXPECT_EQ(line_checks(scope_.reports, runs, period, 3),
            (std::vector<json>{{{"level", "warning"}, {"code", "missing_report"}, {"distributor", "Nord"}},
                               {{"level", "warning"}, {"code", "missing_report"}, {"distributor", "Report r-3"}}}));
  // Without a run ending just before the period there is nothing to compare with.
  EXPECT_EQ(line_checks(scope_.reports, std::span(runs).first(1), period, 3), std::vector<json>{});
}

TEST_F(LineChecksTest, CountsClosedAndLaterItemsAgainstWhatEachRunTookIn) {
  const base::Period period{{2026, 1}, {2026, 6}};
  // run-a carries its sets, and its empty income set means it took in no income, which leaves
  // inc-2 closed. run-b has neither set, so what it took in must be read from its statements.
  const std::vector<IssuedRunInclusions> runs{
      {"run-a", {{2025, 1}, {2025, 6}}, std::set<std::string, std::less<>>{"r-1"}, std::set<std::string, std::less<>>{}},
      {"run-b", {{2025, 7}, {2025, 12}}, std::nullopt, std::nullopt}};
  int snapshot_reads = 0;
  // Fails if run-a is asked for. The stray numbers and the "odd" statement that is no object must
  // be passed over without losing r-2 or inc-1.
  const RunSnapshotsLoader snapshots = [&](std::string_view run) -> std::expected<std::vector<json>, periods::PeriodsError> {
    ++snapshot_reads;
    EXPECT_EQ(run, "run-b");
    return std::vector<json>{json{{"provenance", {{{"report", "r-2"}}, 7}}, {"income", {"inc-1", 3}}}, json("odd")};
  };
  royalty::RunInputs inputs;
  inputs.lines = {run_line("r-1", {2025, 3}, "9"),                                // taken in by run-a
                  run_line("r-2", {2025, 3}, "0.10"),                             // closed under run-a
                  run_line("r-2", {2025, 8}, "9"),                                // taken in by run-b's statements
                  run_line("r-3", {2025, 9}, "0.20"),                             // closed under run-b
                  run_line("r-3", {2024, 5}, "0.30"),                             // before the first run
                  run_line("r-3", {2024, 5}, "5", royalty::RunMatch::left_out()),  // left out: never counted
                  run_line("r-3", {2026, 3}, "5"),                                // inside the period
                  run_line("r-3", {2026, 7}, "5")};                               // later
  inputs.income_entries = {income("inc-1", {2025, 8}, "4"), income("inc-2", {2025, 2}, "1.5"),
                           income("inc-3", {2027, 1}, "1")};
  auto counted = closed_and_later_lines(db(), runs, inputs, period, snapshots);
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(counted->later, 2u);
  // The line of May 2024 lies in no run's period: before the first one, it is counted apart
  // (no correction can take it in), not among the issued periods' closed lines.
  EXPECT_EQ(counted->closed, 3u);
  // Two of the three closed items fall under run-a, yet the later run-b is the one named.
  EXPECT_EQ(counted->run, "run-b");
  // This is 0.10 of r-2 plus 0.20 of r-3; the equal 0.30 from May 2024 is a separate sum, expected
  // in `before_first_totals`.
  EXPECT_EQ(counted->totals.at("EUR"), *base::Decimal::parse("0.30"));
  EXPECT_EQ(counted->totals.at("USD"), *base::Decimal::parse("1.5"));
  EXPECT_EQ(counted->before_first, 1u);
  EXPECT_EQ(counted->before_first_totals, (CurrencyTotals{{"EUR", *base::Decimal::parse("0.30")}}));
  // One read serves both the lines and the income entries of run-b.
  EXPECT_EQ(snapshot_reads, 1);
  // Amounts leave as whole cents, so 0.30 becomes 30 and 1.5 becomes 150.
  EXPECT_EQ(currency_totals_items(counted->totals).value(),
            json::parse(R"([{"currency":"EUR","net":30},{"currency":"USD","net":150}])"));
}

TEST_F(LineChecksTest, ARunsLeftOutLinesComeFromItsLastReissueElseFromTheRun) {
  periods::StatementHistory history;
  history.runs["run-1"] = periods::StoredRun{"run-1", json{{"left_out", {1, "x"}}}, {{2025, 1}, {2025, 6}}};
  // A `left_out` that is not an array reads as an empty list, as does an unknown run.
  history.runs["run-2"] = periods::StoredRun{"run-2", json{{"left_out", "none"}}, {{2025, 7}, {2025, 12}}};
  EXPECT_EQ(run_left_out(history, "run-1"), (std::vector<json>{1, "x"}));
  EXPECT_EQ(run_left_out(history, "run-2"), std::vector<json>{});
  EXPECT_EQ(run_left_out(history, "run-none"), std::vector<json>{});

  periods::IssuedCorrection reissue;
  reissue.id = "cor-1";
  reissue.run = "run-1";
  reissue.left_out = std::vector<json>{json{{"row", 4}}};
  // The copy names run-1 too and stands later in the list, but goes by the next statement. Were it
  // chosen, its empty list would hide row 4.
  periods::IssuedCorrection next = reissue;
  next.id = "cor-2";
  next.route = periods::CorrectionRoute::next_statement;
  next.left_out = std::vector<json>{};
  history.corrections = {reissue, next};
  EXPECT_EQ(run_left_out(history, "run-1"), (std::vector<json>{json{{"row", 4}}}));

  periods::OpenCorrection open;
  open.id = "cor-9";
  open.reason = "late lines";
  EXPECT_EQ(correction_item(open), (json{{"id", "cor-9"}, {"reason", "late lines"}}));
  terms::StoredAdjustment adjustment{};
  adjustment.id = "adj-1";
  EXPECT_EQ(adjustment_ids(std::vector<terms::StoredAdjustment>{adjustment}), std::vector<std::string>{"adj-1"});
}

}  // namespace
}  // namespace tallyhand::lines
