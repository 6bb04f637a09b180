// The account, pot and line comparison of a recomputed run with what the run issued, on a real
// workspace with stored snapshots.
#include "corrections/account_compare.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "corrections_test_support.hpp"
#include "libs/statement_run/tests/statement_run_test_support.hpp"
#include "royalty/snapshot.hpp"
#include "statement_run/stored_statements.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;
using statement_run::testing::period_json;

using testing::account;
using testing::dec;

royalty::Provenance rows(const char* report, std::uint32_t first, std::uint32_t last) {
  return {report, {{first, last}}};
}

class AccountCompareTest : public statement_run::testing::StatementRunDbTest {
 protected:
  void SetUp() override {
    StatementRunDbTest::SetUp();
    put_frozen("statement_run", "R", "run", {{"period", period_json(2024, 1, 2024, 6)}});
    put_identity("account", "A", {{"name", "Ana"}});
    issue("SA", account("A", "100"), {rows("rep", 1, 3)});
    issue("SB", account("B", "50"), {rows("rep", 4, 4)});
  }

  void issue(const char* id, royalty::StatementFigures figures, std::vector<royalty::Provenance> provenance = {}) {
    figures.provenance = std::move(provenance);
    put_statement(id, {{"run", "R"}, {"account", figures.account}, {"number", std::string("2024-06-") + id}},
                  royalty::statement_outcome_json(figures));
  }

  AccountsComparison compare(const royalty::RoyaltyOutcome& outcome, bool next_statement) {
    history_ = history();
    issued_ = issued();
    const AccountsBasis basis{outcome, history_, issued_, "R", {{2024, 1}, {2024, 6}}, {}, next_statement};
    auto compared = compare_accounts(db(), blobs(), basis);
    EXPECT_TRUE(compared.has_value()) << compared.error().message();
    return compared ? std::move(*compared) : AccountsComparison{};
  }

  periods::StatementHistory history_;
  periods::IssuedStatements issued_;
};

TEST_F(AccountCompareTest, ReissueListsTheAccountsWhoseStatementsMoved) {
  royalty::RoyaltyOutcome outcome;
  outcome.statements = {account("A", "120"), account("B", "50"), account("C", "0"), account("D", "7")};
  const AccountsComparison compared = compare(outcome, false);
  EXPECT_EQ(compared.unchanged, 2u);  // B as issued, C blank without a statement
  ASSERT_EQ(compared.accounts.size(), 2u);
  const AccountCorrection& a = compared.accounts[0];
  EXPECT_EQ(a.account, "A");
  EXPECT_EQ(a.name, "Ana");
  ASSERT_TRUE(a.issued.has_value());
  EXPECT_EQ(a.issued->id, "SA");
  EXPECT_EQ(a.before.earned, dec("100"));
  EXPECT_EQ(a.after.earned, dec("120"));
  EXPECT_TRUE(a.figures_changed);
  EXPECT_EQ(a.due_now, dec("120"));
  EXPECT_EQ(a.stated, dec("0"));
  EXPECT_FALSE(a.adjustment.has_value());
  const AccountCorrection& d = compared.accounts[1];
  EXPECT_EQ(d.account, "D");
  EXPECT_EQ(d.name, "D");
  EXPECT_FALSE(d.issued.has_value());
  EXPECT_EQ(d.before.earned, dec("0"));
}

TEST_F(AccountCompareTest, NextStatementCarriesWhatEarlierCorrectionsDidNot) {
  terms::StoredAdjustment earlier{"adj-1", terms::LedgerTarget::account("A"), {{2024, 1}, {2024, 6}},
                                  "SA", "2024-06-SA", dec("5"), dec("0"), {}};
  put_frozen("correction", "corr-R-1", "correction",
             {{"run", "R"}, {"period", period_json(2024, 1, 2024, 6)}, {"reason", "x"}, {"route", "next_statement"},
              {"number", 1}, {"adjustments", {terms::stored_adjustment_to_json(earlier)}}});
  royalty::RoyaltyOutcome outcome;
  outcome.statements = {account("A", "120"), account("B", "50")};
  const AccountsComparison compared = compare(outcome, true);
  EXPECT_EQ(compared.unchanged, 1u);
  ASSERT_EQ(compared.accounts.size(), 1u);
  EXPECT_EQ(compared.accounts[0].adjustment, dec("15"));
  EXPECT_FALSE(compared.accounts[0].due_now.has_value());

  outcome.statements = {account("A", "105")};  // everything already carried
  EXPECT_EQ(compare(outcome, true).unchanged, 1u);
}

TEST_F(AccountCompareTest, PotsMoveWhenTheirDeficitDiffersAsANumber) {
  put_identity("pot", "p1", {{"name", "Shared"}});
  royalty::RoyaltyOutcome outcome;
  royalty::PotFigures same{"p1", {}, {}, {}, dec("10.0"), {}, dec("10.0"), {}, {}};
  royalty::PotFigures moved{"p2", {}, {}, dec("2"), dec("12"), {}, dec("4"), {}, {}};
  outcome.pots = {same, moved};
  const std::vector<terms::PotClosing> closings = {{"p1", {2024, 6}, dec("10.00")}};
  auto changes = compare_pots(db(), outcome, closings, {});
  ASSERT_TRUE(changes.has_value()) << changes.error().message();
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_EQ((*changes)[0].pot, "p2");
  EXPECT_EQ((*changes)[0].name, "p2");
  EXPECT_EQ((*changes)[0].before, dec("10"));  // no closing: opening 12 less 2 adjusted
  EXPECT_EQ((*changes)[0].after, dec("4"));
}

TEST_F(AccountCompareTest, CountsTheLinesThatChangedHands) {
  royalty::RoyaltyOutcome outcome;
  outcome.statements = {account("A", "1"), account("B", "1")};
  outcome.statements[0].provenance = {rows("rep", 1, 2), rows("gone", 1, 9)};
  outcome.statements[1].provenance = {rows("rep", 3, 4)};  // row 3 moved from A to B
  outcome.left_out = {{"rep", 5, dec("1"), "EUR"}};         // row 5: left out now, not before
  issued_ = issued();
  const auto statements = statement_run::live_statements_of_run(issued_, "R");
  const std::vector<LineRef> left_out_before = {{"rep", 4}};  // row 4 was left out and in B
  auto count = count_changed_lines(blobs(), statements, left_out_before, outcome, {"rep"});
  ASSERT_TRUE(count.has_value()) << count.error().message();
  EXPECT_EQ(*count, 3u);  // rows 3, 4 and 5; the removed report "gone" does not count
}

// The lines are counted from the ranges' ends, whatever rows the ranges span: the issue gave A
// rows 1-3 and B row 4; here A holds rows 1 to 4,000,000,000 (twice over, in overlapping
// ranges) and B nothing, so rows 4 to 4,000,000,000 changed hands (one to the row before: 4 was
// B's) and rows 1-3 did not.
TEST_F(AccountCompareTest, CountsChangedLinesFromTheRangesNotRowByRow) {
  royalty::RoyaltyOutcome outcome;
  outcome.statements = {account("A", "1"), account("B", "1")};
  outcome.statements[0].provenance = {{"rep", {{2, 4'000'000'000u}, {1, 3}, {10, 20}}}};
  issued_ = issued();
  const auto statements = statement_run::live_statements_of_run(issued_, "R");
  auto count = count_changed_lines(blobs(), statements, {}, outcome, {"rep"});
  ASSERT_TRUE(count.has_value()) << count.error().message();
  EXPECT_EQ(*count, 4'000'000'000u - 3);
}

}  // namespace
}  // namespace tallyhand::corrections
