// The statement run on a real workspace: what issuing writes and freezes, the checks that refuse
// a period, a blocked period, and a run whose freeze failed, completed by the next run.
#include "statement_run/run.hpp"

#include <algorithm>
#include <map>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "lines/report_lines.hpp"
#include "periods/history.hpp"
#include "reports/fingerprint.hpp"
#include "reports/tests/line_texts.hpp"
#include "royalty/tests/fixture.hpp"
#include "statement_run/statement_history.hpp"
#include "statement_run_test_support.hpp"
#include "store/statement.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using periods::PeriodsError;
using royalty::testing::DealBuilder;
using testing::sale;

// The February report that put_report() stores makes this the current period, so a plain request()
// is issuable. The run's row id comes from both ends of it: 2025-01 and 2025-06 give
// "run-2025-01-2025-06", which the tests below look up by text.
const base::Period kPeriod{{2025, 1}, {2025, 6}};

class RunStatementsTest : public testing::StatementRunDbTest {
 protected:
  // The base fixture must be set up first, since the tracks are written through its helpers. Their
  // codes are the ones the sale() lines carry; a line with a code that no track has blocks the
  // whole run.
  void SetUp() override {
    StatementRunDbTest::SetUp();
    put_track("t-a", "FRZ032500001");
    put_track("t-b", "FRZ032500002");
  }

  // The lines are stored first because the report row names their blob by id. That blob gets a
  // file in the store but no row in local_blob, so the counts below start at zero. A failed
  // ASSERT_TRUE here leaves only this helper: the calling test goes on without its report.
  void put_report(const char* id, std::vector<reports::Line> lines) {
    auto blob = lines::store_lines(blobs(), lines);
    ASSERT_TRUE(blob) << blob.error().message();
    // Both months are February 2025, inside kPeriod, and EUR is the currency that request() asks
    // for unless told otherwise.
    const reports::StoredFingerprint fingerprint{"Azur", std::string(64, 'f'), {2025, 2}, {2025, 2}, {"EUR"}, false};
    put_frozen("report", id, "import",
               json{{"lines_blob", *blob}, {"name", "Février"}, {"distributor", "Azur"},
                    {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
  }

  // Each deal covers one track and each track has one sale, so a run over kPeriod gives exactly
  // two statements. The later counts rest on this: two statements with a PDF and a snapshot each
  // make four pinned blobs.
  void two_accounts() {
    // Deal ids and accounts in opposite orders: numbers follow the account ids.
    put_deal_version("dv-1", DealBuilder("deal-1", "acc-b").tracks({"t-b"}));
    put_deal_version("dv-2", DealBuilder("deal-2", "acc-a").tracks({"t-a"}));
    put_report("r-1", {sale(2, "FRZ032500001", "100.00"), sale(3, "FRZ032500002", "50.00")});
  }

  // Issue date and clock are fixed values, so two calls give equal requests. When a test issues
  // again after a failure, whatever differs in the outcome comes from the stored state and not
  // from the request.
  IssueRequest request(base::Period period = kPeriod, std::string currency = "EUR") {
    IssueRequest r;
    r.currency = std::move(currency);
    r.period = period;
    r.issued_on = {2025, 7, 3};
    r.now = 1'750'000'000'000;
    return r;
  }

  // The Issuer is built anew for each call, over the same database, blob store and identity. What
  // a second run knows of the first is therefore what the first left stored.
  std::expected<IssueResult, PeriodsError> issue(const IssueRequest& r) {
    const Issuer issuer{db(), blobs(), identity_, author_};
    return run_statements(issuer, r);
  }

  // Gives nullopt when local_blob has no row for the blob, and 0 when the row is there but
  // unpinned; the retirement test depends on that difference. The helpers use EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  std::optional<std::int64_t> pinned(std::string_view blob) {
    auto statement = db().prepare("SELECT pinned FROM local_blob WHERE id = ?1");
    EXPECT_TRUE(statement.has_value());
    statement->bind_text(1, blob);
    auto stepped = statement->step();
    if (!stepped || !*stepped) return std::nullopt;
    return statement->column_int(0);
  }

  // A count(*) query yields one row even over an empty table, so a step without a row can only be
  // a failure; value_or(false) turns an error into a failed expectation as well.
  std::size_t pinned_blobs() {
    auto statement = db().prepare("SELECT count(*) FROM local_blob WHERE pinned != 0");
    EXPECT_TRUE(statement.has_value() && statement->step().value_or(false));
    return static_cast<std::size_t>(statement->column_int(0));
  }

  // Counts rows and not files. A blob file that was written but never recorded does not show here,
  // which is why the failed-issue test counts the files on disk too.
  std::size_t registered_blobs() {
    auto statement = db().prepare("SELECT count(*) FROM local_blob");
    EXPECT_TRUE(statement.has_value() && statement->step().value_or(false));
    return static_cast<std::size_t>(statement->column_int(0));
  }

 private:
  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(1), 3);
  store::OpAuthor author_{store::OpAuthor::Kind::user, "ana"};
};

TEST_F(RunStatementsTest, IssuesEveryAccountAndFreezesTheRows) {
  two_accounts();
  auto result = issue(request());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // A blocked run comes back as a value and not as an error, so has_value() alone does not prove
  // that anything was issued.
  ASSERT_FALSE(result->blocked);
  ASSERT_EQ(result->issued.size(), 2u);

  const store::RowView run = row("statement_run", "run-2025-01-2025-06");
  EXPECT_TRUE(run.frozen);
  const json& group = run.groups.at("run");
  // The run lists the ids in the order in which the result gives them, so both can be compared
  // without sorting.
  EXPECT_EQ(group["statements"], json(result->issued));
  EXPECT_EQ(group["issued_on"], json::parse("[2025,7,3]"));
  EXPECT_EQ(group["reports"], json::parse(R"(["r-1"])"));
  EXPECT_EQ(group["engine_version"], "0.7.0");
  EXPECT_EQ(group["fx"], json::object());

  std::vector<std::string> numbers;
  for (const std::string& id : result->issued) {
    const store::RowView statement = row("statement", id);
    EXPECT_TRUE(statement.frozen) << id;
    const json& s = statement.groups.at("statement");
    numbers.push_back(s["account"].get<std::string>() + " " + s["number"].get<std::string>());
    // The key is present with a null value, while adjustments is left out altogether. The const
    // operator[] used here needs the key to exist.
    EXPECT_EQ(s["chained_from"], nullptr);
    EXPECT_FALSE(s.contains("adjustments"));
    EXPECT_EQ(s["run"], "run-2025-01-2025-06");
    // The id is derived from the account, the run and the snapshot's hash. Equal content therefore
    // gets the same id on a retry, and changed content gets another; both retry tests below build
    // on this.
    EXPECT_EQ(id, statement_row_id(s["account"].get<std::string>(), "run-2025-01-2025-06", s["snapshot_hash"].get<std::string>()));
    const auto snapshot = store::read_blob(blobs(), s["snapshot_blob"].get<std::string>());
    ASSERT_TRUE(snapshot.has_value());
    // The hash is taken over the stored bytes of the snapshot, so any change in how it is
    // serialised changes the hash and with it the row id.
    EXPECT_EQ(base::hex_encode(base::blake3_hash(*snapshot)), s["snapshot_hash"]);
    EXPECT_EQ(pinned(s["snapshot_blob"].get<std::string>()), 1);
    EXPECT_EQ(pinned(s["pdf_blob"].get<std::string>()), 1);
  }
  // The numbers were collected in the order of result->issued, so this checks that order too.
  // acc-a comes first and gets 001 although its deal is deal-2; the prefix is the last month of
  // the period.
  EXPECT_EQ(numbers, (std::vector<std::string>{"acc-a 2025-06-001", "acc-b 2025-06-002"}));

  // The rows are frozen by now, so an equal request is refused. After a failed freeze the same
  // call succeeds instead.
  const auto again = issue(request());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), PeriodsError::Kind::period_issued);
}

TEST_F(RunStatementsTest, RefusesAPeriodThatMayNotBeIssuedNow) {
  two_accounts();
  // Turns each outcome into one text: the code for a refusal by the settings, the plain message
  // for another error, and "issued" for a success, so that a wrong outcome is readable in the
  // failure output.
  const auto refusal = [&](const IssueRequest& r) -> std::string {
    auto result = issue(r);
    if (result) return "issued";
    const auto reason = result.error().settings_refusal();
    return reason ? std::string(periods::settings_refusal_code(*reason)) : result.error().message();
  };
  EXPECT_EQ(refusal(request({{2025, 7}, {2025, 12}})), "not_the_current_period");
  // This period ends in the right month but starts one month late; both ends have to match the
  // current period.
  EXPECT_EQ(refusal(request({{2025, 2}, {2025, 6}})), "not_the_current_period");
  EXPECT_EQ(refusal(request(kPeriod, "USD")), "currency_changed");
  // Added only now, so that the refusals above are judged without an earlier run. This one ends in
  // 2025-01, the first month of kPeriod, and that single month is enough for an overlap.
  put_frozen("statement_run", "run-2024-07-2025-01", "run", json{{"period", testing::period_json(2024, 7, 2025, 1)}});
  EXPECT_EQ(refusal(request()), "period_overlaps_issued") << "one month shared";
  EXPECT_EQ(registered_blobs(), 0u) << "refused before anything is stored";
}

// The refusal of a period that is not the current one says which period is, so that a person
// reading it knows what to issue instead.
TEST_F(RunStatementsTest, TheRefusalOfAnotherPeriodNamesTheCurrentOne) {
  const auto message = [&](const IssueRequest& r) {
    auto result = issue(r);
    return result ? std::string("issued") : result.error().message();
  };
  // Asked before two_accounts() on purpose: with no report stored there is no current period to
  // name. The same request is repeated after it, when the February report has set one.
  EXPECT_EQ(message(request({{2025, 7}, {2025, 12}})),
            "refused by the label's settings: not_the_current_period: there is no current period until a report is "
            "imported, so not 2025-07 to 2025-12");
  two_accounts();
  EXPECT_EQ(message(request({{2025, 7}, {2025, 12}})),
            "refused by the label's settings: not_the_current_period: the current period is 2025-01 to 2025-06, not "
            "2025-07 to 2025-12");
}

TEST_F(RunStatementsTest, EngineProblemsStoreNothing) {
  put_deal_version("dv-1", DealBuilder("deal-1", "acc-a").tracks({"t-a"}));
  // The code in row 3 belongs to no track. Row 2 matches and could be stated by itself, but one
  // problem holds back the run as a whole, acc-a's statement included.
  put_report("r-1", {sale(2, "FRZ032500001", "100.00"), sale(3, "FRZ0325UNKNOWN", "1.00")});
  auto result = issue(request());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_TRUE(result->blocked);
  EXPECT_EQ(royalty::problem_texts(result->blocked->problems()),
            (std::vector<std::string>{R"(UnmatchedLine { report: ReportId("r-1"), row_no: 3 })"}));
  EXPECT_TRUE(result->issued.empty());
  EXPECT_EQ(registered_blobs(), 0u);
  EXPECT_FALSE(store::read_row(db(), "statement_run", "run-2025-01-2025-06").value().has_value());
}

TEST_F(RunStatementsTest, APeriodWithoutStatementsStoresOnlyTheRun) {
  // The line matches t-a, so it is no problem for the engine. No deal covers the track, however,
  // so there is no account to state.
  put_report("r-1", {sale(2, "FRZ032500001", "100.00")});
  auto result = issue(request());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->issued.empty());
  const store::RowView run = row("statement_run", "run-2025-01-2025-06");
  EXPECT_TRUE(run.frozen);
  // An empty array, not a missing key: a run without statements still records and freezes its
  // period.
  EXPECT_EQ(run.groups.at("run")["statements"], json::array());
}

TEST_F(RunStatementsTest, BlobsOfAFailedIssueAreNotPinned) {
  // Counts the files the store keeps, skipping those directly inside a "tmp" directory, which are
  // not stored blobs.
  const auto blob_files = [&] {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(blobs().dir())) {
      if (entry.is_regular_file() && entry.path().parent_path().filename() != "tmp") ++files;
    }
    return files;
  };
  two_accounts();
  const std::size_t files_before = blob_files();  // the report's lines
  {
    // Fails only the commit named "statements.issue", the one that writes the rows; other commits
    // pass. The enclosing braces end the fault, so the issue() further down runs undisturbed.
    store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      if (action != "statements.issue") return std::nullopt;
      return store::StoreError::database("disk I/O error", 10);
    });
    ASSERT_FALSE(issue(request()).has_value());
  }
  // Two snapshots and two PDFs were stored; no row names them, so none is recorded and their
  // files are gone again.
  EXPECT_EQ(registered_blobs(), 0u);
  EXPECT_EQ(pinned_blobs(), 0u);
  EXPECT_EQ(blob_files(), files_before);
  EXPECT_FALSE(store::read_row(db(), "statement_run", "run-2025-01-2025-06").value().has_value());
  ASSERT_TRUE(issue(request()).has_value());
  EXPECT_EQ(pinned_blobs(), 4u);
  // Four more files, two for each statement; the run row adds none of its own.
  EXPECT_EQ(blob_files(), files_before + 4);
}

TEST_F(RunStatementsTest, ARunWhoseFreezeFailedIsCompletedByTheNext) {
  two_accounts();
  {
    // Here the commit of the rows passes and the later "statements.freeze" fails. That is the
    // state between the two steps: rows written but not yet frozen.
    store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      if (action != "statements.freeze") return std::nullopt;
      return store::StoreError::database("disk I/O error", 10);
    });
    const auto failed = issue(request());
    ASSERT_FALSE(failed.has_value());
  }
  // The rows are there, unfrozen, and nothing reads them as issued.
  const auto written = store::read_row(db(), "statement_run", "run-2025-01-2025-06").value();
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(written->frozen);
  EXPECT_TRUE(periods::load_issued_statements(db()).value().statements.empty());
  EXPECT_TRUE(load_statement_history(db()).value().runs.empty());
  const json first_ids = written->groups.at("run")["statements"];

  auto retried = issue(request());
  ASSERT_TRUE(retried.has_value()) << retried.error().message();
  // Nothing changed between the attempts, so the snapshots hash alike and the derived ids come out
  // equal.
  EXPECT_EQ(json(retried->issued), first_ids) << "the same rows, written again";
  const periods::IssuedStatements issued = periods::load_issued_statements(db()).value();
  EXPECT_EQ(issued.statements.size(), 2u) << "exactly one set of statements";
  EXPECT_EQ(load_statement_history(db()).value().runs.size(), 1u);
}

TEST_F(RunStatementsTest, ARetryAfterAnAmendmentRetiresTheStatementsItDoesNotWriteAgain) {
  two_accounts();
  {
    store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      if (action != "statements.freeze") return std::nullopt;
      return store::StoreError::database("disk I/O error", 10);
    });
    ASSERT_FALSE(issue(request()).has_value());
  }
  const json first_ids = row("statement_run", "run-2025-01-2025-06").groups.at("run")["statements"];
  ASSERT_EQ(first_ids.size(), 2u);
  // Blob ids by statement id, noted before the retry, because one of these statements is retired
  // by it and its blobs are checked afterwards.
  std::map<std::string, std::vector<std::string>> first_blobs;
  for (const json& id : first_ids) {
    const json s = row("statement", id.get<std::string>()).groups.at("statement");
    first_blobs[id.get<std::string>()] = {s["pdf_blob"].get<std::string>(), s["snapshot_blob"].get<std::string>()};
  }

  // acc-b's contract is amended to 20 %: its statement comes out different, under another id.
  put_deal_version("dv-1-2", DealBuilder("deal-1", "acc-b").version(2).tracks({"t-b"}).rules(
                                 {royalty::testing::catch_all("0.20")}));
  auto retried = issue(request());
  ASSERT_TRUE(retried.has_value()) << retried.error().message();
  ASSERT_EQ(retried->issued.size(), 2u);
  // Collects the ids of the first attempt that the retry did not write again.
  std::vector<std::string> gone;
  for (const json& id : first_ids) {
    const std::string text = id.get<std::string>();
    if (std::ranges::find(retried->issued, text) == retried->issued.end()) gone.push_back(text);
  }
  ASSERT_EQ(gone.size(), 1u) << "acc-a's statement is the same, acc-b's is new";

  // The listing leaves out deleted rows and is in id order, whereas issued follows the account
  // order; min and max put the two ids in id order.
  EXPECT_EQ(store::list_row_ids(db(), "statement").value(),
            (std::vector<std::string>{std::min(retried->issued[0], retried->issued[1]),
                                      std::max(retried->issued[0], retried->issued[1])}))
      << "the earlier attempt's statement of acc-b is retired";
  // Retiring marks the row as deleted and does not remove it, so it can still be read by its id.
  EXPECT_TRUE(store::read_row(db(), "statement", gone[0]).value()->deleted);
  // The expected 0 also shows that the local_blob row remains: a missing row would give nullopt.
  // Only the pin is taken away.
  for (const std::string& blob : first_blobs[gone[0]]) EXPECT_EQ(pinned(blob), 0) << "backups no longer carry it";
  EXPECT_EQ(pinned_blobs(), 4u) << "the two statements in force, each a PDF and a snapshot";
  EXPECT_EQ(periods::load_issued_statements(db()).value().statements.size(), 2u);
}

TEST(StatementRunNames, RunIdsNumbersAndFileNames) {
  EXPECT_EQ(run_id({{2024, 3}, {2024, 8}}), "run-2024-03-2024-08");
  std::vector<royalty::StatementFigures> statements(3);
  statements[0].account = "b";
  statements[1].account = "a";
  statements[2].account = "c";
  // The order goes by account id and not by position in the input: b, a, c becomes a, b, c, which
  // puts "b" second and gives it 002.
  const auto order = statement_order(statements);
  EXPECT_EQ(statement_number({2024, 8}, order, "b"), "2024-08-002");
  EXPECT_EQ(statement_number({2024, 8}, order, "zz"), "2024-08-001") << "not among them: position 1";
  // Each refused character becomes one dash, while the space stays. The NUL case below passes the
  // length 14 explicitly, since a view made from the bare literal would stop after "Night".
  EXPECT_EQ(safe_file_name(R"(a"b*c/d:e<f>g?h\i|j k)"), "a-b-c-d-e-f-g-h-i-j k");
  // A NUL in an account name would end the path early when the file is written.
  EXPECT_EQ(safe_file_name(std::string_view("Night\0Owls.pdf", 14)), "Night-Owls.pdf");
}

}  // namespace
}  // namespace tallyhand::statement_run
