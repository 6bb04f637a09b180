// The report import against a real workspace: the stored row, its blobs and its two actions, the
// duplicate and replacement checks, the refusals of the reading, and what a failed freeze
// leaves for a retry.
#include "imports/report_import.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imports/tests/report_import_test_support.hpp"
#include "imports/format_checks.hpp"
#include "imports/report_reading.hpp"
#include "reports/file.hpp"
#include "reports/text_file.hpp"
#include "lines/compact_lines.hpp"
#include "lines/line_totals.hpp"
#include "lines/lines_blob.hpp"
#include "lines/report_lines.hpp"
#include "periods/label_settings.hpp"
#include "reports/builtin_template.hpp"
#include "reports/template_choice.hpp"
#include "store/blob.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;
using testing::example_report;
using testing::march_april_report;

class ImportReportRowsTest : public testing::ReportImportTest {
 protected:
  json import_group(std::string_view id) {
    const auto row = read("report", id);
    EXPECT_TRUE(row.has_value());
    return row ? row->groups.at("import") : json();
  }
  std::string blob_text(const json& id) {
    auto bytes = store::read_blob(blobs(), id.get<std::string>());
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  // The names of the actions committed, sorted: the actions of one import share one time, and
  // the history orders equal times by op id.
  std::vector<std::string> action_names() {
    auto ops = store::read_authored_ops(db(), std::nullopt, 100);
    std::vector<std::string> names;
    if (ops) {
      for (const store::HistoryEntry& op : *ops) names.push_back(op.action);
    }
    std::ranges::sort(names);
    return names;
  }
  // How many blobs this computer records, and how many of them are pinned for backups.
  std::pair<int, int> blob_counts() {
    auto statement = db().prepare("SELECT count(*), coalesce(sum(pinned != 0), 0) FROM local_blob");
    EXPECT_TRUE(statement.has_value());
    if (!statement || !statement->step().value_or(false)) return {-1, -1};
    return {static_cast<int>(statement->column_int(0)), static_cast<int>(statement->column_int(1))};
  }
};

TEST_F(ImportReportRowsTest, StoresTheFileItsLinesAndAFrozenRowInTwoActions) {
  const std::string file = march_april_report();
  auto outcome = import(request("rep-1", file));
  ASSERT_TRUE(outcome.has_value()) << failure_of(outcome);
  EXPECT_EQ(import_summary_json(*outcome, false), json::parse(R"({"distributor":"Exemple Distribution","lines":2,
      "new_tracks":1,"notices":1,"other_tables_left_out":0,"summary_rows_left_out":0,
      "template":"exemple-distribution@v1","total_rows_left_out":0,"uncertain_numbers":false,"unmatched":2})"));

  const auto row = read("report", "rep-1");
  ASSERT_TRUE(row.has_value());
  EXPECT_TRUE(row->frozen);
  const json group = row->groups.at("import");
  EXPECT_EQ(group["name"], "rep-1.csv");
  EXPECT_EQ(group["template"], "exemple-distribution@v1");
  EXPECT_EQ(group["rows"], 2);
  EXPECT_EQ(group["net_total"], json::parse(R"({"EUR":"467.81"})"));
  EXPECT_EQ(group["supplementary"], false);
  EXPECT_EQ(group["replaces"], nullptr);
  EXPECT_EQ(group["fingerprint"]["first_month"], json::parse(R"({"year":2026,"month":3})"));
  EXPECT_EQ(group["fingerprint"]["last_month"], json::parse(R"({"year":2026,"month":4})"));
  EXPECT_EQ(blob_text(group["file_blob"]), file);
  // The lines blob is byte for byte what the compact writer makes of the lines, in one blob,
  // and the workspace now requires the level that reads it.
  const std::string lines = blob_text(group["lines_blob"]);
  EXPECT_FALSE(group.contains("lines_blobs"));
  auto read_back = lines::read_line(lines);
  ASSERT_TRUE(read_back.has_value());
  ASSERT_EQ(read_back->size(), 2u);
  EXPECT_EQ((*read_back)[0].net.to_string(), "468.50");
  const auto compact = lines::write_compact_lines(read_back->lines());
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(std::string(compact->begin(), compact->end()), lines);
  // The lines' totals, which the catalogue reads in their place, are kept beside them.
  const std::string totals = blob_text(group["line_totals_blob"]);
  const auto totals_read = lines::read_line_totals(
      std::span(reinterpret_cast<const std::uint8_t*>(totals.data()), totals.size()));
  ASSERT_TRUE(totals_read.has_value()) << totals_read.error().message();
  EXPECT_EQ(*totals_read, lines::fold_line_totals(*read_back).value());
  EXPECT_EQ(periods::workspace_needs(db()).value(), lines::kCompactLinesLevel);
  EXPECT_EQ(action_names(), (std::vector<std::string>{"report.import", "report.lock"}));
}

// What a small report stores stays near the file's size: its totals are written compactly and
// only where they are smaller than the lines they sum.
TEST_F(ImportReportRowsTest, TheBytesStoredForASmallReportStayNearTheFilesSize) {
  const std::vector<std::string> platforms{"Spotify", "Deezer", "iTunes", "Qobuz", "YouTube"};
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    bool totals_kept;
  };
  std::vector<Case> cases(2);
  // 2,000 lines of 1,000 recordings over two months: no line folds into another.
  cases[0].what = "lines that never fold";
  for (int k = 0; k < 2'000; ++k) {
    cases[0].rows.push_back(fmt::format("2026-0{};FR-Z03-26-{:05};{};FR;Stream abonnement;{};{},{:02};EUR", 3 + k % 2,
                                        k / 2, platforms[static_cast<std::size_t>(k) % platforms.size()], 10 + k,
                                        k % 90, k % 100));
  }
  cases[0].totals_kept = false;
  // 2,000 lines of 40 recordings in one month, each on several platforms and countries.
  cases[1].what = "lines of a few recordings";
  for (int k = 0; k < 2'000; ++k) {
    cases[1].rows.push_back(fmt::format("2026-05;FR-Z03-26-{:05};{};{};Stream abonnement;{};{},{:02};EUR", k % 40,
                                        platforms[static_cast<std::size_t>(k / 40) % platforms.size()],
                                        k % 3 == 0 ? "FR" : "BE", 10 + k, k % 90, k % 100));
  }
  cases[1].totals_kept = true;
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = example_report(c.rows, std::nullopt);
    const std::string id = fmt::format("rep-{}", ++n);
    auto outcome = import(request(id, file));
    ASSERT_TRUE(outcome.has_value()) << c.what << ": " << failure_of(outcome);
    const json group = import_group(id);
    const std::size_t lines = blob_text(group["lines_blob"]).size();
    std::size_t stored = blob_text(group["file_blob"]).size() + lines;
    EXPECT_EQ(group.contains("line_totals_blob"), c.totals_kept) << c.what;
    if (group.contains("line_totals_blob")) {
      const std::string totals = blob_text(group["line_totals_blob"]);
      EXPECT_LT(totals.size(), lines) << c.what << ": the totals are smaller than the lines they sum";
      const auto read_back = lines::read_line_totals(
          std::span(reinterpret_cast<const std::uint8_t*>(totals.data()), totals.size()));
      ASSERT_TRUE(read_back.has_value()) << c.what;
      EXPECT_EQ(read_back->lines.size(), 40u) << c.what;
      stored += totals.size();
    }
    EXPECT_LE(stored, file.size() * 3 / 2) << c.what << ": " << stored << " bytes stored for a file of " << file.size();
  }
}

TEST_F(ImportReportRowsTest, LinesOfAKnownRecordingAreMatched) {
  add_track("t-1", "Tide", "FRZ032600001");
  auto outcome = import(request("rep-1", march_april_report()));
  ASSERT_TRUE(outcome.has_value()) << failure_of(outcome);
  EXPECT_EQ(outcome->unmatched, 0u);
  EXPECT_EQ(outcome->new_tracks, 0u);
}

TEST_F(ImportReportRowsTest, TheSameFileAgainIsADuplicateUntilTheFirstIsRemoved) {
  const std::string file = march_april_report();
  ASSERT_TRUE(import(request("rep-1", file)).has_value());
  EXPECT_EQ(refusal_of(import(request("rep-2", file))), (ImportRefusal{ReportRefusal::same_file, "rep-1"}));

  // Another file of the same distributor for the same months.
  const std::string other = example_report({"2026-03;FR-Z03-26-00002;Spotify;FR;Stream abonnement;10;1,00;EUR"}, "1,00");
  EXPECT_EQ(refusal_of(import(request("rep-2", other))), (ImportRefusal{ReportRefusal::same_period, "rep-1"}));

  commit({store::RowChange::event("lifecycle_event", "report:rep-1", "removed", json{{"by", "ana"}})});
  auto again = import(request("rep-2", file));
  ASSERT_TRUE(again.has_value()) << failure_of(again);
  // Both rows name one file blob.
  EXPECT_EQ(import_group("rep-1")["file_blob"], import_group("rep-2")["file_blob"]);
}

TEST_F(ImportReportRowsTest, AReplacementRetiresTheEarlierReport) {
  ASSERT_TRUE(import(request("rep-1", march_april_report())).has_value());
  const std::string changed = example_report({"2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;470,00;EUR",
                                              "2026-04;FR-Z03-26-00001;iTunes;FR;Remboursement;-1;-0,69;EUR"},
                                             "469,31");
  ImportRequest replacing = request("rep-2", changed);
  replacing.replaces = "rep-1";
  auto outcome = import(replacing);
  ASSERT_TRUE(outcome.has_value()) << failure_of(outcome);
  EXPECT_EQ(events_of("rep-1"), (std::vector<std::string>{R"(replaced {"by":"rep-2"})"}));
  EXPECT_EQ(import_group("rep-2")["replaces"], "rep-1");
  EXPECT_TRUE(read("report", "rep-1")->frozen);  // the earlier row itself is untouched

  // The replacement's own months overlap an issued run: replacing it again needs a correction.
  issue_run("run-1", 2026, 1, 2026, 3);
  ImportRequest again = request("rep-3", march_april_report());
  again.replaces = "rep-2";
  EXPECT_EQ(refusal_of(import(again)), (ImportRefusal{ReportRefusal::replaces_issued, std::nullopt}));
}

// A failure between the put and the freeze must leave nothing that a retry trips over.
TEST_F(ImportReportRowsTest, AFailedFreezeLeavesNothingAndTheRetryCompletes) {
  const std::string file = march_april_report();
  {
    store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      if (action == "report.lock") return store::StoreError::database("disk I/O error", 10);
      return std::nullopt;
    });
    auto failed = import(request("rep-1", file));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failure_of(failed), "database error: disk I/O error");
  }
  EXPECT_FALSE(read("report", "rep-1").has_value());
  // The file, its lines and their totals were stored; no row names them, so none is pinned for
  // backups.
  EXPECT_EQ(blob_counts(), std::make_pair(3, 0));
  auto retried = import(request("rep-1", file));
  ASSERT_TRUE(retried.has_value()) << failure_of(retried);
  EXPECT_EQ(blob_counts(), std::make_pair(3, 3)) << "pinned once committed";
  auto ids = store::list_row_ids(db(), "report");
  EXPECT_EQ(ids.value(), std::vector<std::string>{"rep-1"});
  EXPECT_TRUE(read("report", "rep-1")->frozen);
}

// A report row put and never frozen (left by an earlier program that committed the two actions
// one after the other) does not block the import of the same file under its id.
TEST_F(ImportReportRowsTest, AnUnfinishedImportOfTheSameReportIsCompleted) {
  const std::string file = march_april_report();
  ASSERT_TRUE(import(request("rep-1", file)).has_value());
  const json group = import_group("rep-1");
  put("report", "rep-2", "import", group);  // the same content, put and not frozen
  auto retried = import(request("rep-2", file));
  EXPECT_EQ(refusal_of(retried), (ImportRefusal{ReportRefusal::same_file, "rep-1"}));

  commit({store::RowChange::event("lifecycle_event", "report:rep-1", "removed", json{{"by", "ana"}})});
  auto completed = import(request("rep-2", file));
  ASSERT_TRUE(completed.has_value()) << failure_of(completed);
  EXPECT_TRUE(read("report", "rep-2")->frozen);
}

// The blob files in the store's folder.
std::size_t blob_files(const store::BlobStore& blobs) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(blobs.dir())) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() != "tmp") ++count;
  }
  return count;
}

// A text report is read as it streams, its lines written into their blobs as they come and its
// file once the reading is through: a report refused after that leaves none of the files it
// wrote, and a blob that was there before with the same bytes is left as it was.
TEST_F(ImportReportRowsTest, ARefusedImportLeavesNoBlobItWrote) {
  ASSERT_TRUE(import(request("rep-1", march_april_report())).has_value());
  const std::size_t files = blob_files(blobs());
  const auto recorded = blob_counts();
  const std::string line = "2026-03;FR-Z03-26-00002;Spotify;FR;Stream abonnement;10;1,00;EUR";
  const std::string other_months = example_report({"2026-05;FR-Z03-26-00002;Spotify;FR;Stream abonnement;10;1,00;EUR"},
                                                  std::nullopt);
  // Refused once every row was read: the control total differs, then (its file stored too) the
  // months were already reported.
  EXPECT_EQ(refusal_of(import(request("rep-2", example_report({line}, "9,99")))),
            (ImportRefusal{ReportRefusal::total_differs, std::nullopt}));
  const std::string same_months = example_report({line}, "1,00");
  EXPECT_EQ(refusal_of(import(request("rep-2", same_months))), (ImportRefusal{ReportRefusal::same_period, "rep-1"}));
  EXPECT_EQ(blob_files(blobs()), files);
  EXPECT_EQ(blob_counts(), recorded);

  // The same bytes already stored for something else (an attachment, say) stay.
  const auto* data = reinterpret_cast<const std::uint8_t*>(same_months.data());
  auto kept = store::put_blob(blobs(), std::span(data, same_months.size()));
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(import(request("rep-2", same_months)).has_value());
  EXPECT_TRUE(store::read_blob(blobs(), *kept).has_value());
  EXPECT_EQ(blob_files(blobs()), files + 1);
  ASSERT_TRUE(import(request("rep-3", other_months)).has_value());
}

// The check before an import of a text report read as it streams answers as the check of the
// file held whole, and refuses what it refuses alike.
TEST_F(ImportReportRowsTest, TheCheckOfAReportAsItStreamsIsTheCheckOfTheFileHeldWhole) {
  ASSERT_TRUE(import(request("rep-1", march_april_report())).has_value());
  const std::string line = "2026-05;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1;1,00;EUR";
  const std::vector<std::string> files{
      march_april_report(),                                      // the same file again
      example_report({"2026-03;FR-Z03-26-00002;Spotify;FR;Stream abonnement;10;1,00;EUR"}, "1,00"),  // its months
      example_report({line}, "9,99"),                            // a total that differs
      example_report({line, "2026-05;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1;n/a;EUR"}, std::nullopt),
      "Title;Artist;Year\nA;B;2020\nC;D;2021\n",                   // no known format
      "\n \n",                                                   // no rows
      "",                                                        // empty
  };
  for (const std::string& file : files) {
    const std::span<const std::uint8_t> bytes = this->bytes(file);
    const auto whole = check_report_format(db(), bytes, templates(), std::nullopt);
    const reports::HeldBytes source(bytes, 7);
    const auto form = reports::text_form_of(source);
    ASSERT_TRUE(form && *form);
    const auto streamed = check_streamed_report_format(db(), source, **form, templates(), std::nullopt);
    if (whole) {
      ASSERT_TRUE(streamed.has_value()) << file;
      EXPECT_EQ(*streamed, *whole) << file;
    } else {
      ASSERT_FALSE(streamed.has_value()) << file;
      const auto tables = reports::open_table_file(bytes);
      ASSERT_FALSE(tables.has_value());
      EXPECT_EQ(std::get<reports::ReportError>(streamed.error()), tables.error()) << file;
    }
  }
}

TEST_F(ImportReportRowsTest, RefusesWhatTheReadingRefuses) {
  struct Case {
    const char* what;
    std::string file;
    std::string expected;
  };
  const std::string line = "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1;1,00;EUR";
  const std::vector<Case> cases{
      {"empty", "", "the file is empty"},
      {"unknown format", "Title;Artist;Year\nA;B;2020\nC;D;2021\n", "report_not_recognised"},
      {"total differs", example_report({line}, "9,99"), "report_total_differs"},
      {"no lines", example_report({}, "0,00"), "report_no_lines"},
      {"a cell without its currency",
       example_report({"2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1;1,00;"}, std::nullopt),
       "1 cell(s) cannot be read"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(import(request("rep-x", c.file))), c.expected) << c.what;
  }
  EXPECT_FALSE(read("report", "rep-x").has_value());
  EXPECT_EQ(actions(), 0u);
}

// Two taught formats with header words that both claim a file disagree; a format without header
// words (the built-in one) never takes part in that test.
TEST_F(ImportReportRowsTest, FormatsWithHeaderWordsThatBothClaimAFileDisagree) {
  const std::vector<std::string> header{"Mois de vente", "ISRC",        "Plateforme", "Pays",
                                        "Type de vente", "Quantité", "Revenu net", "Devise"};
  reports::Template first = templates().front();
  first.id = "label-a";
  first.header = header;
  reports::Template second = first;
  second.id = "label-b";
  const std::string file = march_april_report();
  const std::vector<reports::Template> taught{first, second};
  EXPECT_EQ(refusal_of(import_with_known_format(workspace(), request("rep-1", file), taught)),
            (ImportRefusal{ReportRefusal::formats_disagree, std::nullopt}));
  const std::vector<reports::Template> with_builtin{templates().front(), first};
  auto imported = import_with_known_format(workspace(), request("rep-1", file), with_builtin);
  ASSERT_TRUE(imported.has_value()) << failure_of(imported);
}

// A distributor that writes its amounts with 27 places: the file imports whole, and the stored
// total keeps the places that fit.
TEST_F(ImportReportRowsTest, ImportsAmountsOf27Places) {
  std::vector<std::string> rows;
  for (int i = 0; i < 12; ++i) {
    rows.push_back("2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;1;7,277035171090836330532140554;EUR");
  }
  const std::string file = example_report(rows, std::nullopt);
  auto outcome = import(request("rep-1", file));
  ASSERT_TRUE(outcome.has_value()) << failure_of(outcome);
  EXPECT_EQ(outcome->lines, 12u);
  EXPECT_EQ(import_group("rep-1")["net_total"], json::parse(R"({"EUR":"87.32442205309003596638568665"})"));
  const auto lines = lines::read_line(blob_text(import_group("rep-1")["lines_blob"]));
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ((*lines)[11].net.to_string(), "7.277035171090836330532140554");
}

TEST(ImportSummaryJson, CountsTheFirstNoteOfEachKind) {
  using reports::ReadingNote;
  ImportOutcome outcome;
  outcome.notices = {ReadingNote::of(ReadingNote::Kind::other_tables, 2), ReadingNote::of(ReadingNote::Kind::other_tables, 5),
                     ReadingNote::of(ReadingNote::Kind::total_rows_matched, 1),
                     ReadingNote::non_sale_rows({{"EUR", base::Decimal(), 4}, {std::nullopt, base::Decimal(), 6}}),
                     ReadingNote::of(ReadingNote::Kind::decimals_unclear)};
  outcome.corrections = {"c-1"};
  const json answer = import_summary_json(outcome, true);
  EXPECT_EQ(answer["other_tables_left_out"], 2);
  EXPECT_EQ(answer["total_rows_left_out"], 1);
  EXPECT_EQ(answer["summary_rows_left_out"], 2);
  EXPECT_EQ(answer["uncertain_numbers"], true);
  EXPECT_EQ(answer["notices"], 5);
  EXPECT_EQ(answer["corrections"], json::array({"c-1"}));
  EXPECT_FALSE(import_summary_json(outcome, false).contains("corrections"));
}

// A reading refused by a size limit keeps the limit's own words: never "could not be parsed".
TEST(ReportFileFailure, ASizeLimitIsWordedAsTheLimit) {
  const reports::ReportError refused = reports::ReportError::too_large("row 1 holds more than 16384 cells");
  const periods::ReportFileError failure = report_file_failure(refused);
  EXPECT_EQ(failure.kind(), periods::ReportFileError::Kind::too_large);
  EXPECT_EQ(failure.message(), refused.message());
  EXPECT_EQ(failure.message().find("could not be parsed"), std::string::npos) << failure.message();
}

}  // namespace
}  // namespace tallyhand::imports
