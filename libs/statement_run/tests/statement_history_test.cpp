// The statement history: loading it from the rows, and the periods that follow from it.
#include "statement_run/statement_history.hpp"

#include <gtest/gtest.h>

#include "statement_run/loaded_reports.hpp"
#include "statement_run_test_support.hpp"

namespace tallyhand::statement_run {
namespace {

using base::Period;
using base::YearMonthParts;
using nlohmann::json;

// Checks how statement periods follow from closed months and report months, and how the history
// behind them is read from stored rows. The period tests build a StatementHistory in memory
// through the small helpers here, so they need no database. LoadHistoryTest instead commits rows
// first and then loads them, because only frozen rows count as issued. The last tests cover the
// month ranges taken from reports and the JSON text of amounts and periods.
Period months(int from_year, int from_month, int to_year, int to_month) {
  return Period{{from_year, static_cast<std::uint8_t>(from_month)}, {to_year, static_cast<std::uint8_t>(to_month)}};
}

IssuedRun run_of(std::string id, Period period) {
  IssuedRun run;
  run.id = std::move(id);
  run.period = period;
  return run;
}

// The braces fill the history by position: runs, imported closing month, length. The parameters
// take length first so that the imported month can be left out.
StatementHistory history_of(std::vector<IssuedRun> runs, std::uint32_t length,
                            std::optional<YearMonthParts> imported = std::nullopt) {
  return StatementHistory{std::move(runs), imported, length};
}

TEST(CurrentPeriod, FollowsTheClosedMonthsAndTheReports) {
  const IssuedRun first_half = run_of("run-2024-01-2024-06", months(2024, 1, 2024, 6));
  const std::vector<MonthRange> may{{{2024, 5}, {2024, 5}}};
  // This range starts inside the issued run and ends one month after it. That single month, July,
  // is enough to open the next period; to_june stops at the closed month and opens none.
  const std::vector<MonthRange> to_july{{{2024, 2}, {2024, 7}}};
  const std::vector<MonthRange> to_june{{{2024, 2}, {2024, 6}}};
  struct Case {
    const char* what;
    StatementHistory history;
    std::vector<MonthRange> spans;
    std::optional<Period> current;
  };
  // Without a report past the closed month, an issued run stays the current period, but an
  // imported closing alone gives none, as it has no run to fall back on.
  const std::vector<Case> cases{
      {"nothing at all", history_of({}, 6), {}, std::nullopt},
      {"reports only: the block of the earliest month", history_of({}, 6), may, months(2024, 1, 2024, 6)},
      {"imported through March: cut to begin in April", history_of({}, 6, YearMonthParts{2024, 3}),
       std::vector<MonthRange>{{{2024, 4}, {2024, 4}}}, months(2024, 4, 2024, 6)},
      {"a report after the issued run", history_of({first_half}, 3), to_july, months(2024, 7, 2024, 9)},
      {"no report after the issued run", history_of({first_half}, 3), to_june, months(2024, 1, 2024, 6)},
      {"December closed: January next", history_of({run_of("r", months(2024, 7, 2024, 12))}, 6),
       std::vector<MonthRange>{{{2025, 1}, {2025, 2}}}, months(2025, 1, 2025, 6)},
      {"imported only, no report after it", history_of({}, 6, YearMonthParts{2024, 3}),
       std::vector<MonthRange>{{{2024, 2}, {2024, 3}}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(current_period(c.history, c.spans), c.current) << c.what;
}

TEST(PeriodOfMonth, CutsCalendarBlocksAfterTheClosedMonth) {
  const StatementHistory issued = history_of({run_of("r", months(2025, 1, 2025, 6))}, 12);
  // A length of 12 puts July in the block January to December 2025. June is already closed, so the
  // block is cut to July to December.
  EXPECT_EQ(period_of_month(issued, {2025, 7}), months(2025, 7, 2025, 12));
  EXPECT_EQ(period_of_month(issued, {2025, 3}), months(2025, 1, 2025, 6)) << "inside a run: the run";
  // With a length of 3, August falls in July to September, which lies wholly after June and is not
  // cut.
  EXPECT_EQ(period_of_month(history_of(issued.runs, 3), {2025, 8}), months(2025, 7, 2025, 9));
  // August is itself the closed month and no run contains it, so there is no period to return.
  EXPECT_EQ(period_of_month(history_of({}, 6, YearMonthParts{2025, 8}), {2025, 8}), std::nullopt);
  EXPECT_EQ(period_of_month(history_of({}, 1), {2025, 8}), months(2025, 8, 2025, 8));
  EXPECT_EQ(period_of_month(history_of({}, 7), {2025, 8}), months(2025, 7, 2025, 12)) << "7 counts as 6";
}

class LoadHistoryTest : public testing::StatementRunDbTest {
 protected:
  void put_setting(std::string_view key, const json& value) { put("setting", key, "value", json{{"v", value}}); }
  // The period is written into extra last, so it replaces a "period" given there. The row is
  // frozen, which is what makes the run issued.
  void issue_run(std::string_view id, int from_year, int from_month, int to_year, int to_month,
                 json extra = json::object()) {
    extra["period"] = testing::period_json(from_year, from_month, to_year, to_month);
    put_frozen("statement_run", id, "run", extra);
  }
};

TEST_F(LoadHistoryTest, ReadsFrozenRunsImportedClosingsAndTheLength) {
  // The later run is stored first, yet the loaded history must list run-a before run-b.
  issue_run("run-b", 2024, 7, 2024, 12);
  // The number 7 is no report id and is dropped, and the repeated r1 collapses in the set, leaving
  // r1 and r2.
  issue_run("run-a", 2024, 1, 2024, 6, json{{"reports", {"r2", "r1", 7, "r1"}}});
  // This run is put but not frozen, so it is a draft and must not raise the count of runs above
  // two.
  put("statement_run", "run-draft", "run",
      json{{"period", {{"from", {{"year", 2025}, {"month", 1}}}, {"to", {{"year", 2025}, {"month", 6}}}}}});
  const auto closing = [](int month) {
    return json{{"account", "a1"},
                {"through", {{"year", 2025}, {"month", month}}},
                {"unrecouped", "0"},
                {"carried", "0"},
                {"counters", json::array()}};
  };
  // The latest readable closing among frozen imported statements wins, here March over February.
  // The unreadable closing is skipped without failing the load, September lacks the imported flag,
  // and November belongs to a draft.
  put_frozen("statement", "imported-1", "statement", json{{"imported", true}, {"closing", closing(2)}});
  put_frozen("statement", "imported-2", "statement", json{{"imported", true}, {"closing", closing(3)}});
  put_frozen("statement", "imported-3", "statement", json{{"imported", true}, {"closing", "unreadable"}});
  put_frozen("statement", "issued-1", "statement", json{{"closing", closing(9)}});
  put("statement", "imported-draft", "statement", json{{"imported", true}, {"closing", closing(11)}});
  put_setting("statements.period", 3);

  auto history = load_statement_history(db());
  ASSERT_TRUE(history.has_value()) << history.error().message();
  ASSERT_EQ(history->runs.size(), 2u);
  EXPECT_EQ(history->runs[0].id, "run-a");
  EXPECT_EQ(history->runs[1].id, "run-b");
  EXPECT_EQ(history->runs[0].reports, (terms::TextSet{"r1", "r2"}));
  EXPECT_EQ(history->runs[1].reports, std::nullopt) << "no array: absent";
  EXPECT_EQ(history->imported_closing, (YearMonthParts{2025, 3}));
  EXPECT_EQ(history->period_length, 3u);
  EXPECT_EQ(last_issued_month(*history), (YearMonthParts{2025, 3})) << "the imported closing is later";
}

TEST_F(LoadHistoryTest, ALengthThatIsNotOneOfTheFourReadsAsSix) {
  // The JSON type matters as well as the value: the text "3" and the floating-point 3.0 are both
  // refused, although the integer 3 is a valid length.
  for (const json& value : {json("3"), json(2), json(24), json(-3), json(3.0), json(nullptr)}) {
    put_setting("statements.period", value);
    EXPECT_EQ(load_statement_history(db()).value().period_length, 6u) << value.dump();
  }
}

TEST_F(LoadHistoryTest, AnIssuedRunWithoutAPeriodFailsTheLoad) {
  // A period that is text fails the whole load, whereas an unreadable imported closing is passed
  // over.
  put_frozen("statement_run", "run-x", "run", json{{"period", "2024"}});
  const auto history = load_statement_history(db());
  ASSERT_FALSE(history.has_value());
  EXPECT_EQ(history.error().message(), "row run-x of statement_run cannot be read");
}

TEST_F(LoadHistoryTest, TheLabelCurrencyIsThreeCapitalsOrEuro) {
  put_setting("label.currency", 978);
  EXPECT_EQ(label_currency(db()).value(), "EUR") << "another JSON type reads as EUR";
  // A text of the wrong form is an error, unlike a value of another type, which falls back to EUR.
  put_setting("label.currency", "usd");
  const auto lower = label_currency(db());
  ASSERT_FALSE(lower.has_value());
  EXPECT_EQ(lower.error().message(), "row label.currency of setting cannot be read");
}

TEST(ReportMonthRanges, TakesReportsWithBothMonths) {
  std::vector<LoadedReport> reports(3);
  reports[0].first_month = YearMonthParts{2024, 2};
  reports[0].last_month = YearMonthParts{2024, 5};
  // This report has no last month, so it gives no range. The other two keep the order of the
  // reports and are neither sorted nor merged.
  reports[1].first_month = YearMonthParts{2024, 1};
  reports[2].first_month = YearMonthParts{2023, 11};
  reports[2].last_month = YearMonthParts{2024, 1};
  EXPECT_EQ(report_month_ranges(reports),
            (std::vector<MonthRange>{{{2024, 2}, {2024, 5}}, {{2023, 11}, {2024, 1}}}));
}

TEST(FiguresCentsJson, RoundsHalfToEvenOnce) {
  const auto d = [](const char* text) { return base::Decimal::parse(text).value(); };
  // 1.005 is 100.5 cents and goes to the even 100, while 2.015 is 201.5 cents and goes to 202.
  // 1e20 is more cents than 64 bits hold and is written as 0.
  EXPECT_EQ(figures_cents_json({d("1.005"), d("2.015"), d("0"), d("-3.333"), d("1e20")}).dump(),
            R"({"carried":0,"due":-333,"earned":100,"recouped":202,"unrecoupedClose":0})");
  EXPECT_EQ(period_text_json(months(2024, 3, 2024, 8)).dump(), R"({"from":"2024-03","to":"2024-08"})");
}

}  // namespace
}  // namespace tallyhand::statement_run
