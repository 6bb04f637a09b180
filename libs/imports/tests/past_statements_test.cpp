/*
 * Tests bringing in statements issued before the workspace existed, from a CSV file.
 * history_preview reads the columns from the header or from a mapping, matches each row to an
 * account and a period, and sorts rows into accepted statements and problems with a row number.
 * import_history takes the same file, stores the accepted rows as frozen statements and returns
 * the preview with them. Which periods are accepted depends on the current month, on issued runs
 * and on open reports, so the tests fix today's month and store runs and reports before calling.
 */
#include "imports/past_statements.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "imports/tests/imports_test_support.hpp"
#include "periods/history.hpp"

namespace tallyhand::imports {
namespace {

using json = nlohmann::json;

// Fixes the current month at June 2024: a statement may end in May 2024 at the latest, and one
// ending in June is not past.
const base::YearMonthParts kToday{2024, 6};

class PastStatementsTest : public testing::ImportsDbTest {
 protected:
  // Two accounts the rows can name. Tests rely on both the names and the ids, since the artist
  // cell may hold either.
  void SetUp() override {
    ImportsDbTest::SetUp();
    add_account("acc-lea", "Lea Marie Dupont");
    add_account("acc-sam", "Sam");
  }

  // A failed call fails the test and gives an empty preview, so the checks that follow can still
  // run.
  HistoryPreview preview(std::string_view csv, std::optional<reports::FigureColumns> mapping = std::nullopt) {
    auto answer = history_preview(db(), bytes(csv), mapping, kToday);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : HistoryPreview{};
  }

  // Hands back the result unchecked, because some tests expect a failure. The columns come from
  // the header, and each call takes a new time.
  std::expected<ImportedHistory, periods::PeriodsError> import(std::string_view csv, std::string_view currency = "EUR") {
    const periods::Writer writer{db(), identity_, author_, next_time()};
    return import_history(writer, bytes(csv), std::nullopt, kToday, currency);
  }

  // Writes the problems as codes joined by blanks, with "@row" where the problem has a row; a
  // problem of the whole file stands as a bare code. One string then checks codes, rows and their
  // order together.
  static std::string problems_text(const HistoryPreview& p) {
    std::string out;
    for (const HistoryProblem& problem : p.problems) {
      if (!out.empty()) out += " ";
      out += history_problem_code(problem.code);
      if (problem.row) out += "@" + std::to_string(*problem.row);
    }
    return out;
  }
};

TEST_F(PastStatementsTest, PreviewAnswersTheAcceptedStatementsAndTheFirstPeriodToIssue) {
  // The artist matches acc-lea despite the accent, the hyphen, the capitals and the double blank,
  // and the second row names its account by id. "S2 2023" is July to December.
  const HistoryPreview p = preview(
      "Artiste;Période;Recettes;Redevances;Récupéré;Solde reporté;Montant versé\n"
      "Léa-Marie  DUPONT;S2 2023;1 000,50;150,07;20;;130,07\n"
      "acc-sam;2024-01 / 2024-03;;12;;40,00;0\n");
  EXPECT_EQ(problems_text(p), "");
  // Amounts are in cents: 1 000,50 becomes 100050. An empty gross or recouped cell stays null,
  // while an empty balance becomes 0. The latest accepted month is 2024-03, so the first period to
  // issue starts in 2024-04.
  EXPECT_EQ(history_preview_json(p), json::parse(R"({
    "statements": [
      {"artist": "Léa-Marie  DUPONT", "account": "acc-lea", "period": {"from": "2023-07", "to": "2023-12"},
       "gross": 100050, "royalty": 15007, "recouped": 2000, "paid": 13007, "unrecouped": 0},
      {"artist": "acc-sam", "account": "acc-sam", "period": {"from": "2024-01", "to": "2024-03"},
       "gross": null, "royalty": 1200, "recouped": null, "paid": 0, "unrecouped": 4000}],
    "problems": [],
    "mapping": [{"column": "artist", "index": 0}, {"column": "period", "index": 1}, {"column": "gross", "index": 2},
                {"column": "royalty", "index": 3}, {"column": "advance_recouped", "index": 4},
                {"column": "balance_carried", "index": 5}, {"column": "amount_paid", "index": 6}],
    "closes": {"through": "2024-03", "first": {"from": "2024-04", "to": "2024-06"}}})"));
}

TEST_F(PastStatementsTest, FileProblemsStandAlone) {
  struct Case {
    std::string csv;
    std::string problems;
    json mapping;
  };
  // An empty file is unreadable, but a header without rows is no problem. Without an artist column
  // the mapping comes back empty even though Period is there; without a period column the columns
  // found are kept.
  const Case cases[] = {
      {"", "unreadable", json::array()},
      {"Artist,Period,Paid\n", "", json::parse(R"([{"column":"artist","index":0},{"column":"period","index":1},
                                                  {"column":"amount_paid","index":2}])")},
      {"Who,Period\nSam,2023\n", "no_artist_column", json::array()},
      {"Artist,When,Paid\nSam,2023,1\n", "no_period_column",
       json::parse(R"([{"column":"artist","index":0},{"column":"amount_paid","index":2}])")},
  };
  for (const Case& c : cases) {
    const HistoryPreview p = preview(c.csv);
    EXPECT_EQ(problems_text(p), c.problems) << c.csv;
    EXPECT_TRUE(p.statements.empty()) << c.csv;
    EXPECT_EQ(history_preview_json(p)["mapping"], c.mapping) << c.csv;
    EXPECT_EQ(history_preview_json(p)["closes"], nullptr) << c.csv;
  }
}

// The headers A, B and C mean nothing by themselves, so the results come from the mapping passed
// in.
TEST_F(PastStatementsTest, TheCallersMappingReplacesTheHeader) {
  const std::string csv = "A,B,C\nSam,2023,7\n";
  EXPECT_EQ(problems_text(preview(csv)), "no_artist_column");
  const HistoryPreview without_period = preview(csv, reports::FigureColumns{{reports::FigureKind::artist, 0}});
  EXPECT_EQ(problems_text(without_period), "no_period_column");
  EXPECT_EQ(history_preview_json(without_period)["mapping"], json::parse(R"([{"column":"artist","index":0}])"));
  // The rate points at column 7 of a file with three columns; that does not stop the row from
  // being accepted.
  const HistoryPreview mapped = preview(
      csv, reports::FigureColumns{{reports::FigureKind::artist, 0}, {reports::FigureKind::period, 1},
                                  {reports::FigureKind::amount_paid, 2}, {reports::FigureKind::rate, 7}});
  ASSERT_EQ(mapped.statements.size(), 1u);
  EXPECT_EQ(mapped.statements[0].paid, base::Decimal::from_int(7));
}

TEST_F(PastStatementsTest, EveryRowGetsItsFirstFailingCheck) {
  // Row numbers count from 1 with the header as row 1, and a blank row keeps its number, as it
  // would in a spreadsheet.
  const HistoryPreview p = preview(
      "Artist,Period,Gross,Paid\n"
      "Sam,2023 H1,10,5\n"           // 2 accepted
      ",,,\n"                        // 3 blank: passed over, still counted
      "Sam,June 2023,1,1\n"          // 4 bad_period
      ",2023,1,1\n"                  // 5 no_artist
      "Nobody,Q2 2024,1,1\n"         // 6 not_past wins over unknown_artist
      "Sam,2024-05,1,1\n"            // 7 ends last month: accepted (L = 6: 2023-12 to 2024-05)
      "Nobody,Q1 2022,1,1\n"         // 8 unknown_artist
      "Sam,2022,ten,1\n"             // 9 bad_number
      "sam,S1 2023,1,1\n"            // 10 duplicate (same artist in normal form, same end month)
      "acc-sam,Q2 2023,1,1\n"        // 11 overlaps row 2 through the account's id
      "Sam,Q3 2023,1,1\n");          // 12 accepted
  // Row 10 ends in June 2023 like row 2, so it is a duplicate. Row 11 ends there too but names the
  // account by id, and is reported as an overlap.
  EXPECT_EQ(problems_text(p), "bad_period@4 no_artist@5 not_past@6 unknown_artist@8 bad_number@9 duplicate@10 "
                              "overlaps@11");
  ASSERT_EQ(p.statements.size(), 3u);
  EXPECT_EQ(p.statements[1].period, (base::Period{{2023, 12}, {2024, 5}}));
  // July to September 2023 lies between the first half of 2023 and the statement that starts in
  // December, so it touches neither.
  EXPECT_EQ(p.statements[2].period.to, (base::YearMonthParts{2023, 9}));
}

// Accounting exports write a negative with its minus after the figure and spreadsheets write
// large figures with an exponent; a cell that reads two ways is the row's problem.
TEST_F(PastStatementsTest, TrailingMinusesAndExponentsAreReadAsWritten) {
  // Row 2 reads as 1250 and -1250.00. In row 3 "12-34" could be two figures, and in row 4 "-5-"
  // has a minus at both ends, so both rows are refused whole, although 1E+05 by itself is
  // readable.
  const std::string csv =
      "Artist,Period,Gross,Royalties,Balance,Paid\n"
      "Sam,2023 S2,1.25E+03,187.50,\"1,250.00-\",0\n"
      "Lea Marie Dupont,2023 S2,1E+05,12-34,0,0\n"
      "Lea Marie Dupont,2023 S1,-5-,1,0,0\n";
  const HistoryPreview p = preview(csv);
  EXPECT_EQ(problems_text(p), "bad_number@3 bad_number@4");
  ASSERT_EQ(p.statements.size(), 1u);
  EXPECT_EQ(p.statements[0].gross, base::Decimal::from_int(1250));
  // The decimals written in the file are kept: the balance has two places, while the gross from
  // the exponent form has none.
  EXPECT_EQ(p.statements[0].unrecouped.to_string(), "-1250.00");

  auto imported = import(csv);
  ASSERT_TRUE(imported) << imported.error().message();
  // Bad rows do not hold up the good one: the import stores the accepted row and leaves out the
  // other two.
  ASSERT_EQ(imported->imported.size(), 1u);
  const auto row = read("statement", imported->imported[0]);
  ASSERT_TRUE(row);
  const json& statement = row->groups.at("statement");
  // The balance is stored twice, at the statement's top level and inside its closing, and the two
  // must agree.
  EXPECT_EQ(statement.at("unrecouped_close"), "-1250.00");
  EXPECT_EQ(statement.at("closing").at("unrecouped"), "-1250.00");
  EXPECT_EQ(statement.at("figures").at("gross"), "1250");
}

TEST_F(PastStatementsTest, IssuedRunsAndOpenReportsBoundThePast) {
  issue_run("run-2023-07-2023-12", 2023, 7, 2023, 12);
  // The report runs from October 2023 to March 2024, across the end of the issued run, so only its
  // months after December count as still open.
  put_frozen("report", "r1", "import",
             json{{"fingerprint",
                   {{"distributor", "Believe"}, {"file_hash", std::string(64, 'a')},
                    {"first_month", {{"year", 2023}, {"month", 10}}}, {"last_month", {{"year", 2024}, {"month", 3}}},
                    {"currencies", {"EUR"}}, {"supplementary", false}}}});
  // The first issued month is July 2023. Row 2 ends in December and is refused; row 3 ends in
  // June, the month just before, and is accepted.
  const HistoryPreview p = preview(
      "Artist,Period\n"
      "Sam,2023-07 2023-12\n"  // after_tallyhand: ends after the first issued month
      "Lea Marie Dupont,2023-06\n"
      "Sam,2022 S2\n");
  // W is 2023-12: the report contributes 2024-01, after every row here.
  EXPECT_EQ(problems_text(p), "after_tallyhand@2");
  EXPECT_EQ(p.statements.size(), 2u);
  EXPECT_FALSE(p.closes);  // the latest accepted month is not after what is already closed
}

TEST_F(PastStatementsTest, ReportsOpenAfterNothingClosedStopTheRowsThatReachThem) {
  // With no issued run, the whole report is open, from April 2023 on.
  put_frozen("report", "r1", "import",
             json{{"fingerprint",
                   {{"distributor", "Believe"}, {"file_hash", std::string(64, 'a')},
                    {"first_month", {{"year", 2023}, {"month", 4}}}, {"last_month", {{"year", 2023}, {"month", 6}}},
                    {"currencies", {"EUR"}}, {"supplementary", false}}}});
  // A single month stands for the six months ending there: October 2022 to March 2023 and April to
  // September 2022. They adjoin without overlapping, and the later one stops just short of the
  // report.
  const HistoryPreview p = preview("Artist,Period\nSam,2023-03\nSam,2022-09\n");
  EXPECT_EQ(problems_text(p), "");
  // This quarter covers the same April to June as the report, so it is refused.
  const HistoryPreview q = preview("Artist,Period\nSam,Q2 2023\n");
  EXPECT_EQ(problems_text(q), "after_reports@2");
}

// Two accounts whose names read alike: the row names neither, so the label chooses the account
// instead of the history landing, frozen, on whichever was added last.
TEST_F(PastStatementsTest, ANameTwoAccountsShareNamesNoAccount) {
  add_account("acc-lea-2", "Léa Marie Dupont");
  // Without its accent the new name is equal to the first one, so the name fits two accounts and
  // is refused as unknown. The id in the second row still names exactly one.
  const HistoryPreview p = preview("Artist,Period\nLea Marie Dupont,2023\nacc-lea-2,2022\n");
  EXPECT_EQ(problems_text(p), "unknown_artist@2");
  ASSERT_EQ(p.statements.size(), 1u);
  EXPECT_EQ(p.statements[0].account, "acc-lea-2");
}

TEST_F(PastStatementsTest, ImportStoresFrozenStatementsOnceAndTheirClosings) {
  // Leaves cells empty on purpose: Sam's balance and the other artist's gross and paid amount.
  const std::string csv = "Artist,Period,Gross,Balance,Paid\nSam,2023 S2,100.5,,12.345\nLea Marie Dupont,2023,,250,\n";
  auto first = import(csv);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->imported.size(), 2u);
  // The id follows from the account and the last month of the period, so a test can work it out
  // without the import's answer.
  EXPECT_EQ(first->imported[0], imported_statement_id("acc-sam", {2023, 12}));
  EXPECT_EQ(first->imported[0].size(), 32u);
  EXPECT_NE(first->imported[0], first->imported[1]);

  const auto row = read("statement", first->imported[0]);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->frozen);
  // The amounts keep the file's digits: 12.345 is not rounded to cents and 100.5 gets no extra
  // zero. The empty balance is stored as "0", while figures with no column, the royalty and the
  // recouped amount, are null.
  EXPECT_EQ(row->groups.at("statement"), json::parse(R"({
    "run": null, "imported": true, "account": "acc-sam", "number": "2023-12-imp",
    "period": {"from": {"year": 2023, "month": 7}, "to": {"year": 2023, "month": 12}},
    "currency": "EUR", "due": "12.345", "unrecouped_close": "0",
    "figures": {"gross": "100.5", "royalty": null, "recouped": null},
    "closing": {"account": "acc-sam", "through": {"year": 2023, "month": 12}, "unrecouped": "0", "carried": "0",
                "counters": []}})"));
  const std::size_t before = actions();

  // Repeating the import succeeds with nothing to store: each row is reported as already there,
  // and no operation is added.
  auto second = import(csv);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->imported.empty());
  EXPECT_EQ(problems_text(second->preview), "already_there@2 already_there@3");
  EXPECT_EQ(actions(), before);

  // Imported statements come out of the same loader as issued ones and are told apart by their
  // flag.
  auto issued = periods::load_issued_statements(db());
  ASSERT_TRUE(issued);
  EXPECT_TRUE(issued->statements.at(first->imported[1]).imported);
}

TEST_F(PastStatementsTest, AnotherCurrencyIsRefusedBeforeAnythingIsRead) {
  const std::size_t before = actions();
  // EUR is accepted by the other imports here with no currency setting stored; USD is refused as a
  // change of the settings, and the row, which is fine in itself, is not stored.
  auto refused = import("Artist,Period\nSam,2023\n", "USD");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().settings_refusal(), periods::SettingsRefusal::currency_changed);
  EXPECT_EQ(actions(), before);
}

TEST_F(PastStatementsTest, AFailedFreezeLeavesNothingAndTheRetryImportsEverything) {
  const std::string csv = "Artist,Period\nSam,2023\n";
  {
    // Fails the freeze and lets the other actions pass, so a statement written but not frozen
    // would remain if the two were not committed together.
    store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      if (action == "history.freeze") return store::StoreError::blob_missing();
      return std::nullopt;
    });
    auto failed = import(csv);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), periods::PeriodsError::Kind::store);
  }
  // The failed import returns no ids, so the row is looked up by its computed id.
  EXPECT_FALSE(read("statement", imported_statement_id("acc-sam", {2023, 12})));
  auto retried = import(csv);
  ASSERT_TRUE(retried);
  ASSERT_EQ(retried->imported.size(), 1u);
  // The retry must end with a frozen row, which shows that the step that failed before was carried
  // out this time.
  EXPECT_TRUE(read("statement", retried->imported[0])->frozen);
}

}  // namespace
}  // namespace tallyhand::imports
