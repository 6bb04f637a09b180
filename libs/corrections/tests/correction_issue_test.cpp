// Issuing a given recomputation of a run on a real workspace: the refusals in their order and
// that they write nothing, the reissue of corrected statements with their numbers, versions and
// "replaced" events, the adjustments of the next-statement route, and an issue that fails
// inside its commit and then completes.
#include "corrections/correction_issue.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "corrections/account_compare.hpp"
#include "corrections/correction_preview.hpp"
#include "corrections_test_support.hpp"
#include "libs/statement_run/tests/statement_run_test_support.hpp"
#include "periods/correction_outcome.hpp"
#include "royalty/snapshot.hpp"
#include "store/read.hpp"

namespace tallyhand::corrections {
namespace {

using nlohmann::json;
using periods::CorrectionRefusal;
using statement_run::testing::period_json;

using testing::account;
using testing::dec;

// The typed form of the period that the rows below store as JSON; the two must name the same
// months.
const base::Period kPeriod{{2024, 1}, {2024, 6}};

// Seeds run R with one issued statement for A and an open correction. The tests build the
// recomputation by hand with computed(), take the expected digest from its preview with request(),
// and pass both to issue(), so no royalties are calculated here.
class CorrectionIssueTest : public statement_run::testing::StatementRunDbTest {
 protected:
  void SetUp() override {
    StatementRunDbTest::SetUp();
    put_frozen("statement_run", "R", "run", {{"period", period_json(2024, 1, 2024, 6)}, {"issued_on", {2024, 7, 1}}});
    put_identity("account", "A", {{"name", "Ana"}});
    // A was stated 100 under number 2024-06-004 in English. The later checks build on these
    // values: the difference to 120, the next free suffix 005, and a language that differs from
    // the request's.
    put_statement("S1",
                  {{"run", "R"}, {"account", "A"}, {"number", "2024-06-004"}, {"version", 1}, {"language", "en"},
                   {"period", period_json(2024, 1, 2024, 6)}, {"issued_on", {2024, 7, 1}}},
                  royalty::statement_outcome_json(account("A", "100")));
    put("correction", "corr-R-1", "correction",
        {{"run", "R"}, {"period", period_json(2024, 1, 2024, 6)}, {"reason", "late report"},
         {"pins", json::object()}, {"opened_on", {2024, 8, 3}}});
  }

  // The recomputation in which A earns 120 and the new account B 5.
  ComputedStatement computed(bool next_statement) {
    ComputedStatement c;
    c.run = "R";
    c.run_group = {{"issued_on", {2024, 7, 1}}};
    c.period = kPeriod;
    c.currency = "EUR";
    c.next_statement = next_statement;
    // The draft is part of the preview, so it enters the digest that request() sends back.
    c.draft = open();
    royalty::RoyaltyOutcome outcome;
    outcome.period = kPeriod;
    outcome.statements = {account("A", "120"), account("B", "5")};
    // Both are read from the workspace at each call, so the comparison starts from what is stored
    // at that moment: S1 with 100 for A, and nothing for B.
    history_ = history();
    issued_ = issued();
    auto compared = compare_accounts(db(), blobs(), {outcome, history_, issued_, "R", kPeriod, {}, next_statement});
    EXPECT_TRUE(compared.has_value());
    c.accounts = compared->accounts;
    c.unchanged = compared->unchanged;
    // The outcome is moved only now because compare_accounts above still reads it.
    c.outcome = std::move(outcome);
    return c;
  }

  periods::OpenCorrection open() {
    const auto loaded = history();
    // Throws when no correction is open, so a test that has already issued it stops here instead
    // of reading past the end. The result is a copy, as the loaded history ends with this call.
    return loaded.open_corrections.at(0);
  }

  // Takes the expected digest from the preview of the very recomputation that will be issued, so
  // the request matches it. A test that changes the recomputation must build its request again, or
  // it is refused as correction_changed.
  CorrectionIssueRequest request(const ComputedStatement& c, terms::StoredDate day = {2024, 9, 2}) {
    return {"corr-R-1", correction_preview(c).at("expected"), day, false, true, "ann", 1'800'000'000'000};
  }

  CorrectionResult<IssuedCorrectionAnswer> issue(const ComputedStatement& c, const CorrectionIssueRequest& r,
                                                 const store::RandomSource* random = nullptr) {
    // The history and the open correction are loaded afresh for each issue. A null random source
    // is the normal case; one test passes a source that fails.
    return issue_computed_correction(db(), blobs(), history(), open(), c, r, IssueCommit{identity_, random});
  }

  static std::string code_of(const CorrectionResult<IssuedCorrectionAnswer>& result) {
    if (result) return "ok";
    const auto* refused = result.error().refused();
    return refused ? std::string(periods::correction_refusal_code(refused->refusal)) : result.error().message();
  }

  // How many blobs the device's list records, and how many of them are pinned.
  std::pair<std::int64_t, std::int64_t> blob_counts() {
    // In SQL a sum over no rows is NULL, so coalesce turns it into 0 for an empty list; the
    // comparison makes each pinned row count as 1 whatever nonzero value it holds.
    auto statement = db().prepare("SELECT count(*), coalesce(sum(pinned != 0), 0) FROM local_blob");
    EXPECT_TRUE(statement.has_value() && statement->step().value_or(false));
    return {statement->column_int(0), statement->column_int(1)};
  }

  // How many blob files the workspace's blob folder holds (what writers left in its tmp aside).
  std::size_t blob_files() {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(blobs().dir())) {
      if (entry.is_regular_file() && entry.path().parent_path().filename() != "tmp") ++files;
    }
    return files;
  }

  // True while no correction is issued, the one is still open and S1 is the sole statement. Blobs
  // are not looked at here; blob_counts() and blob_files() cover them.
  bool nothing_issued() {
    const auto loaded = history();
    return loaded.corrections.empty() && loaded.open_corrections.size() == 1 && issued().statements.size() == 1;
  }

  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(1), 3);
  periods::StatementHistory history_;
  periods::IssuedStatements issued_;
};

TEST_F(CorrectionIssueTest, RefusesInOrderAndWritesNothing) {
  const ComputedStatement good = computed(false);
  CorrectionIssueRequest stale = request(good);
  // A digest of the right length that does not belong to this preview, as if the figures had moved
  // since the user saw them.
  stale.expected = std::string(64, '0');
  EXPECT_EQ(code_of(issue(good, stale)), "correction_changed");
  // The issue date is checked first, on both routes.
  for (bool next : {false, true}) {
    const ComputedStatement c = computed(next);
    EXPECT_EQ(code_of(issue(c, request(c, {2025, 13, 0}))), "the issue date is not a real date");
  }
  // This recomputation has three causes for refusal at once: a conflict, a stale pin and no
  // outcome. Taking them away one by one brings up the next refusal, which proves the order
  // correction_race, bad_pin, period_blocked.
  ComputedStatement raced = good;
  raced.problems = {royalty::CorrectionConflict{}};
  raced.stale_pins = {"d1"};
  raced.outcome.reset();
  EXPECT_EQ(code_of(issue(raced, request(raced))), "correction_race");
  raced.problems.clear();
  EXPECT_EQ(code_of(issue(raced, request(raced))), "bad_pin");
  raced.stale_pins.clear();
  // No problem is listed any more, yet the outcome is still absent, and that alone blocks the
  // period.
  EXPECT_EQ(code_of(issue(raced, request(raced))), "period_blocked");
  // Its message says what stops the period.
  raced.problems = {royalty::MissingRate{"USD"}, royalty::UnmatchedLine{"r-1", 3}};
  const auto blocked = issue(raced, request(raced));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(),
            "period_blocked: the period's figures cannot be rebuilt: The USD exchange rate for this period is missing; "
            "Line 3 of report \"r-1\" is matched to no track: match it to a track or leave it out");
  ComputedStatement quiet = good;
  // The outcome is present and nothing else is wrong, so the refusal comes from the empty list of
  // accounts.
  quiet.accounts.clear();
  EXPECT_EQ(code_of(issue(quiet, request(quiet))), "nothing_to_correct");
  // Checked once after all the refusals, so a write by any one of them would show up here.
  EXPECT_TRUE(nothing_issued());
}

TEST_F(CorrectionIssueTest, ReissueWritesNewVersionsAndFreezesTheCorrection) {
  const ComputedStatement c = computed(false);
  auto issued_now = issue(c, request(c));
  ASSERT_TRUE(issued_now.has_value()) << issued_now.error().message();
  ASSERT_EQ(issued_now->statements.size(), 2u);
  EXPECT_EQ(issued_now->to_json().at("route"), "reissue");
  EXPECT_EQ(issued_now->adjustments, 0u);

  // Copied into a local because the references below point into it; taken straight from the
  // temporary that issued() returns, they would dangle.
  const auto statements = issued().statements;
  const periods::IssuedStatement& a = statements.at(issued_now->statements[0]);
  // A replacement keeps the number readers already know and raises the version from 1 to 2.
  EXPECT_EQ(a.number, "2024-06-004");
  EXPECT_EQ(a.version, 2u);
  EXPECT_EQ(a.replaces, "S1");
  EXPECT_EQ(a.correction, "corr-R-1");
  EXPECT_EQ(a.language, "en");  // kept from the replaced statement
  const periods::IssuedStatement& b = statements.at(issued_now->statements[1]);
  EXPECT_EQ(b.number, "2024-06-005");  // after the run's highest suffix
  EXPECT_EQ(b.version, 1u);
  EXPECT_EQ(b.language, "fr");  // the request's
  // The id is derived from the version, the account, the run, the fingerprint of A's figures and
  // the correction. The same recomputation therefore yields the same id on a retry or on another
  // computer.
  EXPECT_EQ(issued_now->statements[0],
            corrected_statement_id(2, "A", "R", *royalty::statement_fingerprint(*c.outcome, "A"), "corr-R-1"));

  // The old statement's own row stays as it was issued; that it has been replaced is told by an
  // event filed under it, which names the new statement and the correction.
  auto events = store::read_events(db(), "lifecycle_event", "statement:S1");
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].value, (json{{"by", issued_now->statements[0]}, {"correction", "corr-R-1"}}));

  const auto after = history();
  // The same correction moves from the open list to the issued one, and it keeps its opening day
  // while gaining the route and the accounts.
  EXPECT_TRUE(after.open_corrections.empty());
  ASSERT_EQ(after.corrections.size(), 1u);
  EXPECT_EQ(after.corrections[0].route, periods::CorrectionRoute::reissue);
  EXPECT_EQ(after.corrections[0].number, 1u);
  EXPECT_EQ(after.corrections[0].group.at("opened_on"), json::array({2024, 8, 3}));
  EXPECT_EQ(after.corrections[0].group.at("accounts").size(), 2u);
}

TEST_F(CorrectionIssueTest, NextStatementStoresAdjustmentsAndNoStatement) {
  const ComputedStatement c = computed(true);
  auto issued_now = issue(c, request(c));
  ASSERT_TRUE(issued_now.has_value()) << issued_now.error().message();
  EXPECT_TRUE(issued_now->statements.empty());
  EXPECT_EQ(issued_now->adjustments, 2u);
  // S1 is still the sole statement: on this route the differences wait as adjustments.
  EXPECT_EQ(issued().statements.size(), 1u);
  const auto after = history();
  ASSERT_EQ(after.corrections.size(), 1u);
  const periods::IssuedCorrection& issued_correction = after.corrections[0];
  EXPECT_EQ(issued_correction.route, periods::CorrectionRoute::next_statement);
  ASSERT_EQ(issued_correction.adjustments.size(), 2u);
  EXPECT_EQ(issued_correction.adjustments[0].id, "adj-corr-R-1-A");
  // An adjustment holds the difference and not the new total: 120 recomputed less 100 stated is
  // 20. Its id joins the correction's id and the account.
  EXPECT_EQ(issued_correction.adjustments[0].earned, dec("20"));
  EXPECT_EQ(issued_correction.adjustments[0].of_statement, "S1");
  EXPECT_EQ(issued_correction.adjustments[1].of_statement, std::nullopt);  // B had no statement
  EXPECT_FALSE(issued_correction.group.contains("pot_closings"));
}

TEST_F(CorrectionIssueTest, AnIssueThatFailsInItsCommitLeavesNothingAndThenCompletes) {
  const ComputedStatement c = computed(false);
  // Refuses each request for random bytes. The message expected below is the one of this crypto
  // error, so the issue must pass it through unchanged.
  const store::RandomSource failing = [](std::span<std::uint8_t>) -> std::expected<void, crypto::CryptoError> {
    return std::unexpected(crypto::CryptoError(crypto::CryptoError::Kind::random_failed));
  };
  // Taken before the first attempt, as the fixture's own statement may already have stored blobs;
  // the checks below compare against these counts and not against zero.
  const auto [registered_before, pinned_before] = blob_counts();
  const std::size_t files_before = blob_files();
  EXPECT_EQ(code_of(issue(c, request(c), &failing)), "the system could not provide random bytes");
  EXPECT_TRUE(nothing_issued());
  // Two statements (a PDF and a snapshot each) and the outcome were stored; no row names them, so
  // none is recorded and their files are gone again.
  EXPECT_EQ(blob_counts(), std::make_pair(registered_before, pinned_before));
  EXPECT_EQ(blob_files(), files_before);

  // Another computer's first action arrived without its second: the event is already there.
  const std::string a_id =
      corrected_statement_id(2, "A", "R", *royalty::statement_fingerprint(*c.outcome, "A"), "corr-R-1");
  commit({store::RowChange::event("lifecycle_event", "statement:S1", "replaced",
                                  {{"by", a_id}, {"correction", "corr-R-1"}})});
  // The retry has to accept the event that is already there. It equals the one the issue would
  // write, and the last check finds it once, not twice.
  auto retried = issue(c, request(c));
  ASSERT_TRUE(retried.has_value()) << retried.error().message();
  EXPECT_EQ(retried->statements.at(0), a_id);
  // Five blobs: a PDF and a snapshot for each of the two statements make four, and the outcome is
  // the fifth.
  EXPECT_EQ(blob_counts(), std::make_pair(registered_before + 5, pinned_before + 5)) << "pinned once committed";
  EXPECT_EQ(blob_files(), files_before + 5);
  // S1 stays beside its version 2 for A and the first statement for B.
  EXPECT_EQ(issued().statements.size(), 3u);
  EXPECT_EQ(store::read_events(db(), "lifecycle_event", "statement:S1")->size(), 1u);
}

TEST_F(CorrectionIssueTest, AnOutcomeLargerThanOneBlobMayHoldIsStoredInSeveral) {
  // Pieces of 200 bytes stand for the blobs of a large period's outcome, several times what one
  // blob may hold.
  const ComputedStatement c = computed(false);
  const std::string text = royalty::run_outcome_json(*c.outcome);
  // More than 600 bytes gives at least four pieces of 200, so the test cannot pass with a text
  // that fits one blob.
  ASSERT_GT(text.size(), 600u);
  auto issued_now = issue_computed_correction(db(), blobs(), history(), open(), c, request(c),
                                              IssueCommit{identity_, nullptr, 200});
  ASSERT_TRUE(issued_now.has_value()) << issued_now.error().message();
  const auto after = history();
  ASSERT_EQ(after.corrections.size(), 1u);
  const json& group = after.corrections[0].group;
  EXPECT_FALSE(group.contains("snapshot_blob")) << "a program that knows only one blob finds no outcome";
  ASSERT_TRUE(group.contains("snapshot_blobs"));
  const auto ids = periods::snapshot_blob_ids(group);
  ASSERT_TRUE(ids.has_value());
  // Division rounded up: 601 bytes give 800 / 200 = 4 pieces, while 600 bytes give 799 / 200 = 3
  // and leave no empty piece at the end.
  EXPECT_EQ(ids->size(), (text.size() + 199) / 200);
  std::string stored;
  // The pieces carry no position of their own; joining them in the order of the list must give
  // back the exact text.
  for (const std::string& id : *ids) {
    auto bytes = store::read_blob(blobs(), id);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_LE(bytes->size(), 200u);
    stored.append(bytes->begin(), bytes->end());
  }
  EXPECT_EQ(stored, text);
  // The hash covers the whole outcome and not its pieces, so it does not depend on the size of a
  // blob.
  EXPECT_EQ(group.at("snapshot_hash"), royalty::outcome_fingerprint(*c.outcome));
  const auto [registered, pinned] = blob_counts();
  EXPECT_EQ(registered, pinned) << "every blob the issue stored is pinned";
}

TEST_F(CorrectionIssueTest, AnOutcomeOfOneBlobIsNamedAsBefore) {
  const ComputedStatement c = computed(false);
  ASSERT_TRUE(issue(c, request(c)).has_value());
  // issue() leaves the blob limit at its default, which this small outcome fits, so the group
  // names a single id and no list.
  const json group = history().corrections.at(0).group;
  ASSERT_TRUE(group.contains("snapshot_blob"));
  EXPECT_FALSE(group.contains("snapshot_blobs"));
  auto bytes = store::read_blob(blobs(), group.at("snapshot_blob").get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), royalty::run_outcome_json(*c.outcome));
}

TEST(SnapshotBlobIds, ReadOneBlobOrSeveralAndNothingElse) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  // An id counts when it is 64 characters of lowercase hex. One bad id voids the whole list, and
  // an empty list gives no value rather than no ids, so a caller cannot take it for an empty
  // outcome.
  const struct {
    json group;
    std::optional<std::vector<std::string>> ids;
  } cases[] = {
      {{{"snapshot_blob", a}}, std::vector<std::string>{a}},
      {{{"snapshot_blobs", {a, b}}}, std::vector<std::string>{a, b}},
      {{{"snapshot_blob", b}, {"snapshot_blobs", {a}}}, std::vector<std::string>{a}},  // the list holds
      {{{"snapshot_blobs", json::array()}}, std::nullopt},
      {{{"snapshot_blobs", {a, "A"}}}, std::nullopt},
      {{{"snapshot_blobs", a}}, std::nullopt},
      {{{"snapshot_blob", std::string(64, 'A')}}, std::nullopt},
      {{{"snapshot_blob", 7}}, std::nullopt},
      {json::object(), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(periods::snapshot_blob_ids(c.group), c.ids) << c.group.dump();
  // Writing is the reverse of reading: one id goes under the single name, several under the list,
  // and the other name is left out.
  json named = json::object();
  periods::name_snapshot_blobs(std::vector<std::string>{a}, named);
  EXPECT_EQ(named, (json{{"snapshot_blob", a}}));
  named = json::object();
  periods::name_snapshot_blobs(std::vector<std::string>{a, b}, named);
  EXPECT_EQ(named, (json{{"snapshot_blobs", {a, b}}}));
}

TEST_F(CorrectionIssueTest, AnIssueThatFindsTheCorrectionIssuedMeanwhileAnswersNotOpen) {
  // Two issues of one correction at once: both loaded it open and computed it; one commits first.
  const ComputedStatement c = computed(false);
  // Loaded before the first issue and handed to the second as they were. The request's digest
  // still matches too, so the refusal can come only from what the store holds by then.
  const periods::StatementHistory loaded = history();
  const periods::OpenCorrection seen = open();
  ASSERT_TRUE(issue(c, request(c)).has_value());
  const auto late = issue_computed_correction(db(), blobs(), loaded, seen, c, request(c), IssueCommit{identity_});
  EXPECT_EQ(code_of(late), "correction_not_open");
  EXPECT_EQ(history().corrections.size(), 1u);
}

TEST_F(CorrectionIssueTest, PreviewThenIssueThroughTheRecomputation) {
  // Answers with the period it was asked for and 120 for A alone. The result is the same at each
  // call, which the repeated preview and the issue below depend on.
  const RecomputeRun recompute = [](const RecomputeRequest& asked) -> std::expected<RunRecomputation, periods::PeriodsError> {
    RunRecomputation out;
    royalty::RoyaltyOutcome outcome;
    outcome.period = asked.period;
    outcome.statements = {account("A", "120")};
    out.outcome = std::move(outcome);
    return out;
  };
  auto preview = preview_correction(db(), blobs(), "R", recompute);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->at("draft").at("id"), "corr-R-1");
  // Two previews of unchanged data must agree byte for byte, otherwise the digest a user confirms
  // could not match at the issue.
  EXPECT_EQ(preview_correction(db(), blobs(), "R", recompute)->dump(), preview->dump());
  // The request carries only the digest, not the figures: the issue runs the recomputation again
  // and must arrive at the same preview.
  CorrectionIssueRequest asked{"corr-R-1", preview->at("expected"), {2024, 9, 2}, true, false, "ann", 1};
  auto issued_now = issue_correction(db(), blobs(), asked, recompute, IssueCommit{identity_});
  ASSERT_TRUE(issued_now.has_value()) << issued_now.error().message();
  EXPECT_EQ(issued_now->statements.size(), 1u);
  // Sending the same request twice does not issue twice, as the correction is no longer open.
  auto again = issue_correction(db(), blobs(), asked, recompute, IssueCommit{identity_});
  EXPECT_EQ(code_of(again), "correction_not_open");
  auto unknown = preview_correction(db(), blobs(), "nope", recompute);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().refused()->refusal, CorrectionRefusal::not_issued);
}

TEST(IssueDate, MustBeARealCalendarDay) {
  // Month 13, 29 February in a year that is not a leap year, 31 April, month 0 and a year of five
  // digits. Checking ranges alone would let the second and third through.
  for (const terms::StoredDate day : {terms::StoredDate{2025, 13, 0}, terms::StoredDate{2025, 2, 29},
                                      terms::StoredDate{2025, 4, 31}, terms::StoredDate{2025, 0, 1},
                                      terms::StoredDate{10000, 1, 1}}) {
    auto checked = check_issue_date(day);
    ASSERT_FALSE(checked.has_value()) << day.year << "-" << int(day.month) << "-" << int(day.day);
    EXPECT_EQ(checked.error().message(), "the issue date is not a real date");
  }
  auto leap = check_issue_date({2024, 2, 29});
  ASSERT_TRUE(leap.has_value());
  EXPECT_EQ(leap->to_text(), "2024-02-29");
}

}  // namespace
}  // namespace tallyhand::corrections
