// The statements by period on a real workspace: the entries and their order, the route, the
// open and issued corrections with their counts, and the replaced-statement question.
#include "corrections/periods_view.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/statement_run/tests/statement_run_test_support.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;
using statement_run::testing::period_json;

// Adds nothing to the shared database fixture but a suite name. In the tests below put_frozen
// stores a record that counts as issued, while put stores one that is still open.
class PeriodsViewTest : public statement_run::testing::StatementRunDbTest {};

TEST_F(PeriodsViewTest, AnEmptyWorkspaceHasNoPeriods) {
  auto view = periods_view(db());
  ASSERT_TRUE(view.has_value()) << view.error().message();
  // No runs is a success with an empty array, neither an error nor null.
  EXPECT_EQ(*view, json::array());
}

TEST_F(PeriodsViewTest, ListsEveryIssuedRunNewestFirst) {
  const json h1 = period_json(2024, 1, 2024, 6), h2 = period_json(2024, 7, 2024, 12);
  put_frozen("statement_run", "R1", "run", {{"period", h1}, {"issued_on", {2024, 7, 1}}});
  // R2a has no issued_on, yet it must be listed with a null issuedOn: being frozen makes a run
  // count, not its date. R2a and R2b share a period, so the expected order also fixes the tie, R2b
  // first.
  put_frozen("statement_run", "R2a", "run", {{"period", h2}});
  put_frozen("statement_run", "R2b", "run", {{"period", h2}, {"issued_on", {2025, 1, 5}}});
  put("statement_run", "R3", "run", {{"period", period_json(2025, 1, 2025, 6)}});  // not issued
  put_statement("S1", {{"run", "R1"}, {"account", "a"}});
  put_statement("S2", {{"run", "R1"}, {"account", "b"}});
  // S1v2 takes the place of S1 for account a, while S3 gives account c its first statement. Both
  // name corr-R1-1, hence that correction's count of 2.
  put_statement("S1v2", {{"run", "R1"}, {"account", "a"}, {"replaces", "S1"}, {"correction", "corr-R1-1"}});
  put_statement("S3", {{"run", "R1"}, {"account", "c"}, {"correction", "corr-R1-1"}});
  put("statement", "S4", "statement", {{"run", "R1"}, {"account", "d"}});  // not frozen
  put_frozen("correction", "corr-R1-1", "correction",
             {{"run", "R1"}, {"period", h1}, {"reason", "late report"}, {"route", "reissue"}, {"number", 1},
              {"issued_on", {2024, 8, 9}}});
  // Two corrections of R1 are open at once; openCorrection holds a single one, and corr-R1-2 is
  // expected.
  put("correction", "corr-R1-2", "correction", {{"run", "R1"}, {"period", h1}, {"reason", "cost"}});
  put("correction", "corr-R1-3", "correction", {{"run", "R1"}, {"period", h1}, {"reason", "later"}});

  auto view = periods_view(db());
  ASSERT_TRUE(view.has_value()) << view.error().message();
  // R1 has four frozen statements but counts 3, as S1 and S1v2 stand for one account. Its route is
  // next_statement because runs for the following half-year are issued; those runs keep reissue,
  // since the later R3 is not frozen. The issue of corr-R1-1 under payable shows the run's date,
  // 2024-07-01, and not the correction's 2024-08-09: S1v2 and S3 are put here without a date of
  // their own.
  const json expected = json::array({
      {{"corrections", json::array()},
       {"issuedOn", "2025-01-05"},
       {"openCorrection", nullptr},
       {"period", {{"from", "2024-07"}, {"to", "2024-12"}}},
       {"payable", {{"total", 0}, {"issues", json::array()}, {"accounts", json::object()}}},
       {"route", "reissue"},
       {"run", "R2b"},
       {"statements", 0}},
      {{"corrections", json::array()},
       {"issuedOn", nullptr},
       {"openCorrection", nullptr},
       {"period", {{"from", "2024-07"}, {"to", "2024-12"}}},
       {"payable", {{"total", 0}, {"issues", json::array()}, {"accounts", json::object()}}},
       {"route", "reissue"},
       {"run", "R2a"},
       {"statements", 0}},
      {{"corrections",
        {{{"id", "corr-R1-1"},
          {"issuedOn", "2024-08-09"},
          {"number", 1},
          {"reason", "late report"},
          {"route", "reissue"},
          {"statements", 2}}}},
       {"issuedOn", "2024-07-01"},
       {"openCorrection", {{"id", "corr-R1-2"}, {"reason", "cost"}}},
       {"period", {{"from", "2024-01"}, {"to", "2024-06"}}},
       {"payable",
        {{"total", 0},
         {"issues",
          {{{"correction", nullptr}, {"issuedOn", "2024-07-01"}, {"due", 0}},
           {{"correction", "corr-R1-1"}, {"issuedOn", "2024-07-01"}, {"due", 0}}}},
         {"accounts", {{"a", 0}, {"b", 0}, {"c", 0}}}}},
       {"route", "next_statement"},
       {"run", "R1"},
       {"statements", 3}},
  });
  EXPECT_EQ(*view, expected);

  // True is expected for S1, which S1v2 names in replaces, and false for S1v2, which nothing
  // replaces. An id without a statement gives false too.
  EXPECT_EQ(statement_for_mail(db(), "S1"), true);
  EXPECT_EQ(statement_for_mail(db(), "S1v2"), false);
  EXPECT_EQ(statement_for_mail(db(), "unknown"), false);
}

// What a period's statements made payable: each statement's "due", replaced ones included (a
// corrected statement states only what it adds), by issue; the same total the archive and the
// statements page show, which is no payment.
TEST_F(PeriodsViewTest, WhatEachIssueOfAPeriodMadePayable) {
  const json h1 = period_json(2026, 1, 2026, 6);
  put_frozen("statement_run", "R1", "run", {{"period", h1}, {"issued_on", {2026, 7, 1}}});
  put_statement("S1", {{"run", "R1"}, {"account", "gary"}, {"due", "315.00"}});
  put_statement("S2", {{"run", "R1"}, {"account", "max"}, {"due", "0.45"}});
  put_statement("S3", {{"run", "R1"}, {"account", "ana"}, {"due", "0.00"}});
  put_statement("S1v2", {{"run", "R1"}, {"account", "gary"}, {"replaces", "S1"}, {"correction", "corr-1"},
                         {"due", "50.00"}, {"issued_on", {2026, 8, 3}}});
  put_frozen("correction", "corr-1", "correction",
             {{"run", "R1"}, {"period", h1}, {"reason", "late report"}, {"route", "reissue"}, {"number", 1},
              {"issued_on", {2026, 8, 3}}});
  auto view = periods_view(db());
  ASSERT_TRUE(view.has_value()) << view.error().message();
  // Amounts come back as whole hundredths: 315.00 + 0.45 + 0.00 gives 31545 for the first issue
  // and 50.00 gives 5000 for the correction, 36545 together. Gary's 36500 adds S1 and S1v2, and
  // ana stays listed with 0.
  EXPECT_EQ(view->at(0).at("payable"), json::parse(R"({"total":36545,"issues":[
      {"correction":null,"issuedOn":"2026-07-01","due":31545},
      {"correction":"corr-1","issuedOn":"2026-08-03","due":5000}],
      "accounts":{"ana":0,"gary":36500,"max":45}})"));
}

TEST(LaterPeriodIssued, CountsOnlyRunsBeginningAfterTheEnd) {
  std::map<std::string, periods::StoredRun> runs;
  const base::Period first{{2024, 1}, {2024, 6}};
  // The map grows from step to step, so each answer covers all runs added so far. Here the only
  // run has the asked period itself, which does not count as later.
  runs["R1"] = periods::StoredRun{"R1", json::object(), first};
  EXPECT_FALSE(later_period_issued(runs, first));
  runs["R0"] = periods::StoredRun{"R0", json::object(), {{2023, 7}, {2024, 12}}};  // began earlier
  runs["Rx"] = periods::StoredRun{"Rx", json::object(), {{2024, 6}, {2024, 8}}};   // in the last month
  EXPECT_FALSE(later_period_issued(runs, first));
  // R2 begins in 2024-07, the month right after the end in 2024-06, and it alone turns the answer
  // to true.
  runs["R2"] = periods::StoredRun{"R2", json::object(), {{2024, 7}, {2024, 7}}};
  EXPECT_TRUE(later_period_issued(runs, first));
}

}  // namespace
}  // namespace tallyhand::corrections
