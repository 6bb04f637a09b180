// The statement computation around the statement run's recomputation (given here by the test):
// the refusals, the route and draft, the notes on reports, the race rule, and that two calls on
// an unchanged workspace agree.
#include "corrections/compute_statement.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "corrections/correction_preview.hpp"
#include "corrections_test_support.hpp"
#include "libs/statement_run/tests/statement_run_test_support.hpp"
#include "royalty/snapshot.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;
using statement_run::testing::period_json;

using testing::account;
using testing::dec;

class ComputeStatementTest : public statement_run::testing::StatementRunDbTest {
 protected:
  void SetUp() override {
    StatementRunDbTest::SetUp();
    put_frozen("statement_run", "R", "run",
               {{"period", period_json(2024, 1, 2024, 6)}, {"reports", {"rep-old"}}, {"income", json::array()}});
    put_statement("S1", {{"run", "R"}, {"account", "A"}, {"number", "2024-06-001"}},
                  royalty::statement_outcome_json(account("A", "100")));
    // The run's report was replaced by "rep-new" since.
    commit({store::RowChange::event("lifecycle_event", "report:rep-old", "replaced", {{"by", "rep-new"}})});
  }

  // Answers A earning `earned`, and records what it was asked.
  RecomputeRun recompute(const char* earned) {
    return [this, earned](const RecomputeRequest& request) -> std::expected<RunRecomputation, periods::PeriodsError> {
      asked_ = request.reissue;
      mending_ = request.mending_race;
      RunRecomputation out;
      royalty::RoyaltyOutcome outcome;
      outcome.period = request.period;
      outcome.statements = {account("A", earned)};
      out.outcome = outcome;
      out.line_reports = {"rep-new"};
      return out;
    };
  }

  CorrectionResult<ComputedStatement> compute(std::string_view run, const char* earned = "120") {
    return compute_statement(db(), blobs(), run, recompute(earned));
  }

  std::optional<bool> asked_;  // the reissue flag it was asked with
  bool mending_ = false;
};

TEST_F(ComputeStatementTest, RefusesWhatIsNoIssuedRun) {
  put_frozen("statement", "S-imp", "statement", {{"imported", true}});
  const std::pair<const char*, periods::CorrectionRefusal> cases[] = {
      {"nope", periods::CorrectionRefusal::not_issued},
      {"imported-9", periods::CorrectionRefusal::imported_not_correctable},
      {"S-imp", periods::CorrectionRefusal::imported_not_correctable},
  };
  for (const auto& [run, refusal] : cases) {
    auto computed = compute(run);
    ASSERT_FALSE(computed.has_value()) << run;
    ASSERT_NE(computed.error().refused(), nullptr);
    EXPECT_EQ(computed.error().refused()->refusal, refusal);
  }
}

TEST_F(ComputeStatementTest, ComparesTheRecomputedRunWithTheIssuedOne) {
  put("correction", "corr-R-1", "correction",
      {{"run", "R"}, {"period", period_json(2024, 1, 2024, 6)}, {"reason", "x"}, {"pins", {{"d9", 0}}}});
  auto computed = compute("R");
  ASSERT_TRUE(computed.has_value()) << computed.error().message();
  EXPECT_FALSE(computed->next_statement);
  ASSERT_TRUE(computed->draft.has_value());
  EXPECT_EQ(computed->draft->id, "corr-R-1");
  ASSERT_TRUE(asked_.has_value());
  EXPECT_EQ(asked_, true);
  EXPECT_EQ(computed->currency, "EUR");
  ASSERT_EQ(computed->accounts.size(), 1u);
  EXPECT_EQ(computed->accounts[0].after.earned, dec("120"));
  ASSERT_FALSE(computed->changes.empty());
  EXPECT_EQ(computed->changes[0], (json{{"by", "rep-new"}, {"byName", "rep-new"}, {"kind", "report_replaced"},
                                         {"name", "rep-old"}, {"report", "rep-old"}}));
  EXPECT_EQ(computed->reports, terms::TextSet{"rep-new"});
  EXPECT_TRUE(computed->gate.empty());
  // Two calls on an unchanged workspace give the same preview, byte for byte.
  auto again = compute("R");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(correction_preview(*again).dump(), correction_preview(*computed).dump());

  put_frozen("statement_run", "R2", "run", {{"period", period_json(2024, 7, 2024, 12)}});
  auto routed = compute("R");
  ASSERT_TRUE(routed.has_value());
  EXPECT_TRUE(routed->next_statement);
  EXPECT_EQ(asked_, false);
  EXPECT_EQ(routed->accounts[0].adjustment, dec("20"));
}

TEST_F(ComputeStatementTest, ARaceBlocksEveryRunButTheOneThatMendsIt) {
  // S1 replaced by S1b; S2 of the later run R2 was issued from the old S1.
  put_frozen("statement_run", "R2", "run", {{"period", period_json(2024, 7, 2024, 12)}});
  put_statement("S1b", {{"run", "R"}, {"account", "A"}, {"version", 2}, {"replaces", "S1"}},
                royalty::statement_outcome_json(account("A", "100")));
  put_statement("S2", {{"run", "R2"}, {"account", "A"}, {"chained_from", "S1"},
                       {"period", period_json(2024, 7, 2024, 12)}},
                royalty::statement_outcome_json(account("A", "7")));
  auto blocked = compute("R");
  ASSERT_TRUE(blocked.has_value()) << blocked.error().message();
  EXPECT_FALSE(mending_);
  EXPECT_EQ(blocked->gate, (std::vector<json>{json{{"code", "correction_race"}, {"level", "blocker"}}}));

  // R2 holds the racing statement: its recomputation is not blocked, and the statement is issued
  // again even with figures that did not move.
  auto mending = compute("R2", "7");
  ASSERT_TRUE(mending.has_value()) << mending.error().message();
  EXPECT_TRUE(mending_);
  EXPECT_TRUE(mending->gate.empty());
  ASSERT_EQ(mending->accounts.size(), 1u);
  EXPECT_EQ(mending->accounts[0].issued->id, "S2");
}

}  // namespace
}  // namespace tallyhand::corrections
