// Imports that carry corrections: a replacement of a report that issued statements rested on,
// and the import of a suggested report. The corrections and the suggestion's decision are
// committed with the report, all or nothing.
#include "imports/import_corrections.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imports/tests/report_import_test_support.hpp"
#include "store/read.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;
using testing::example_report;
using testing::march_april_report;

// The day handed to import_report by replace_with_correction; the stored correction is expected to
// carry it as the array [2026, 5, 4].
constexpr terms::StoredDate kOpenedOn{2026, 5, 4};

// Builds a report with a single March line. The net of 470,00 appears in the line and again as the
// second argument, and the two have to be edited together.
std::string changed_report() {
  return example_report({"2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;470,00;EUR"}, "470,00");
}

// Starts each test with rep-1 already imported, so that the tests only perform the replacement and
// look at what it adds.
class ImportCorrectionsTest : public testing::ReportImportTest {
 protected:
  void SetUp() override {
    ReportImportTest::SetUp();
    file_ = march_april_report();
    // A fatal failure here keeps the test body from running, so no test goes on to replace a
    // report that was not stored.
    ASSERT_TRUE(import(request("rep-1", file_)).has_value());
  }

  // Imports the file as rep-2 in place of rep-1. The reason is passed on untrimmed, so trimming
  // and the blank check are exercised in the import itself, and the fixed id lets a retry repeat
  // the same import.
  ImportResult<ImportOutcome> replace_with_correction(const std::string& file, const std::string& reason) {
    ImportRequest replacing = request("rep-2", file);
    replacing.replaces = "rep-1";
    return import_report(workspace(), replacing, templates(), reason, kOpenedOn);
  }

  // Names the actions committed since a count taken with actions(). The list is walked from its
  // back because the newest operations come first, and the oldest `skipped` names are then
  // dropped. The read stops at 100 operations; with a longer history the skip would no longer line
  // up with the count.
  std::vector<std::string> actions_after(std::size_t skipped) {
    auto ops = store::read_authored_ops(db(), std::nullopt, 100);
    std::vector<std::string> names;
    for (auto it = ops->rbegin(); it != ops->rend(); ++it) names.push_back(it->action);
    // The clamp keeps the erase inside the vector when fewer names were read than are to be
    // skipped; then the result is empty.
    names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(skipped, names.size())));
    // The actions of one import share one time, which the history orders by op id.
    std::ranges::sort(names);
    // The names come back in alphabetical order, so an expected list must be written
    // alphabetically and says nothing about commit order.
    return names;
  }

  std::string file_;
};

// The issued run covers January to March 2026 and the replaced report has a March line, so one
// correction is opened for run-1 along with the import.
TEST_F(ImportCorrectionsTest, AReplacementInAnIssuedPeriodOpensItsCorrectionWithTheReport) {
  issue_run("run-1", 2026, 1, 2026, 3);
  // Counted after issue_run, whose own commits would otherwise show up among the import's actions.
  const std::size_t before = actions();
  auto outcome = replace_with_correction(changed_report(), "  distributor resent March  ");
  ASSERT_TRUE(outcome.has_value()) << failure_of(outcome);
  ASSERT_EQ(outcome->corrections.size(), 1u);
  EXPECT_EQ(import_summary_json(*outcome, true)["corrections"], json::array({outcome->corrections[0]}));
  EXPECT_EQ(actions_after(before), (std::vector<std::string>{"corrections.open", "report.import", "report.lock"}));
  const auto correction = read("correction", outcome->corrections[0]);
  ASSERT_TRUE(correction.has_value());
  // The correction row is left unfrozen, whereas the run it refers to was frozen by issue_run.
  EXPECT_FALSE(correction->frozen);
  const json group = correction->groups.at("correction");
  EXPECT_EQ(group["run"], "run-1");
  // The blanks around the reason are gone: it was passed with two spaces on either side.
  EXPECT_EQ(group["reason"], "distributor resent March");
  EXPECT_EQ(group["opened_on"], json::array({2026, 5, 4}));
  // The replaced report keeps its own row and gains one event that names its successor.
  EXPECT_EQ(events_of("rep-1"), (std::vector<std::string>{R"(replaced {"by":"rep-2"})"}));
}

// This run ends in December 2025, before the months of the reports, so the replacement goes
// through with the import and its lock as its two actions.
TEST_F(ImportCorrectionsTest, NoIssuedRunMeansNoCorrectionAndAnEmptyList) {
  issue_run("run-1", 2025, 7, 2025, 12);
  const std::size_t before = actions();
  auto outcome = replace_with_correction(changed_report(), "resent");
  ASSERT_TRUE(outcome.has_value()) << failure_of(outcome);
  EXPECT_EQ(outcome->corrections, std::vector<std::string>{});
  EXPECT_EQ(actions_after(before), (std::vector<std::string>{"report.import", "report.lock"}));
}

TEST_F(ImportCorrectionsTest, ABlankReasonIsRefusedBeforeTheFileIsRead) {
  issue_run("run-1", 2026, 1, 2026, 3);
  const std::size_t before = actions();
  // Three blanks count as no reason. The file is empty too, so getting reason_needed instead of a
  // refusal about the content shows that the reason is checked first.
  EXPECT_EQ(refusal_of(replace_with_correction("", "   ")), (ImportRefusal{ReportRefusal::reason_needed, std::nullopt}));
  EXPECT_EQ(actions(), before);
}

// Opening the corrections fails: nothing of the import remains, and the same import done again
// stores the report and opens its correction.
TEST_F(ImportCorrectionsTest, AFailureOpeningTheCorrectionsLeavesNothingAndTheRetryCompletes) {
  issue_run("run-1", 2026, 1, 2026, 3);
  const std::string changed = changed_report();
  const std::size_t before = actions();
  {
    // The callback is asked with the name of an action and fails just the opening of corrections;
    // nullopt lets the others pass. The block ends before the retry, so the fault no longer
    // applies there.
    store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      if (action == "corrections.open") return store::StoreError::database("disk I/O error", 10);
      return std::nullopt;
    });
    EXPECT_FALSE(replace_with_correction(changed, "resent").has_value());
  }
  // The history, the new report's row and the events of the replaced report are checked
  // separately, since a partial commit could leave a trace in one of them alone.
  EXPECT_EQ(actions(), before);
  EXPECT_FALSE(read("report", "rep-2").has_value());
  EXPECT_EQ(events_of("rep-1"), std::vector<std::string>{});
  // Repeating with the same id rep-2 works because the failed attempt left no row under it.
  auto retried = replace_with_correction(changed, "resent");
  ASSERT_TRUE(retried.has_value()) << failure_of(retried);
  EXPECT_EQ(retried->corrections.size(), 1u);
}

class SuggestedImportTest : public testing::ReportImportTest {
 protected:
  // 64 characters whose halves differ. The report id is built from the first 16, so here it is
  // "report-" followed by sixteen letters a.
  const std::string hash_ = std::string(32, 'a') + std::string(32, 'b');

  // Accepts suggestion sug-1 in the name of "ana", the name the stored decision is expected to
  // carry. The refusal tests depend on `input`, whose default value leaves `checked` unset.
  ImportResult<ImportOutcome> accept(const SuggestedImport& input) {
    return import_suggested_report(workspace(), "sug-1", templates(), input, "ana", next_time());
  }
};

// Walks one suggestion through its states: not there yet, waiting for a check, accepted, and
// accepted a second time.
TEST_F(SuggestedImportTest, ImportsTheAttachmentOnceTheLabelCheckedItsLeftOutRows) {
  const std::string file = example_report({"2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;468,50;EUR",
                                           "TVA;;;;;;93,70;EUR"},
                                          "468,50");
  // No suggestion is stored yet at this point, and the refusal is no_lines without a report id.
  EXPECT_EQ(refusal_of(accept({})), (ImportRefusal{ReportRefusal::no_lines, std::nullopt}));
  suggest_attachment("sug-1", hash_, "mars.csv", file);
  const std::size_t before = actions();
  // The TVA row is not read as a sales line, so the import stops until someone has confirmed the
  // omission, and commits nothing meanwhile.
  EXPECT_EQ(refusal_of(accept({})), (ImportRefusal{ReportRefusal::needs_check, std::nullopt}));
  EXPECT_EQ(actions(), before);

  SuggestedImport checked;
  checked.checked = true;
  auto outcome = accept(checked);
  ASSERT_TRUE(outcome.has_value()) << failure_of(outcome);
  // The single row left out is the TVA one; the summary goes on reporting it after the check.
  EXPECT_EQ(import_summary_json(*outcome, false)["summary_rows_left_out"], 1);
  const std::string report_id = "report-" + hash_.substr(0, 16);
  const auto report = read("report", report_id);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->frozen);
  EXPECT_EQ(report->groups.at("import")["name"], "mars.csv");
  EXPECT_EQ(read("suggestion", "sug-1")->groups.at("decision"), json::parse(R"({"by":"ana","status":"accepted"})"));
  auto events = store::read_events(db(), "lifecycle_event", "suggestion:sug-1");
  ASSERT_EQ(events.value().size(), 1u);
  EXPECT_EQ(events.value()[0].kind, "accepted");

  // The attachment is already stored, so a second acceptance is refused with the id of the report
  // that holds it instead of storing a copy.
  EXPECT_EQ(refusal_of(accept(checked)), (ImportRefusal{ReportRefusal::same_file, report_id}));
}

// This attachment needs no check, so a default input is enough to get as far as the decision.
TEST_F(SuggestedImportTest, AFailedDecisionLeavesNothingAndTheRetryCompletes) {
  suggest_attachment("sug-1", hash_, "mars.csv", march_april_report());
  {
    store::ScopedCommitFault fault([](std::string_view action) -> std::optional<store::StoreError> {
      if (action == "suggestion.decide") return store::StoreError::database("disk I/O error", 10);
      return std::nullopt;
    });
    EXPECT_FALSE(accept({}).has_value());
  }
  // Zero, not just an unchanged count: storing the suggestion adds nothing to the authored
  // history, and the failed acceptance must not either.
  EXPECT_EQ(actions(), 0u);
  auto retried = accept({});
  ASSERT_TRUE(retried.has_value()) << failure_of(retried);
  EXPECT_TRUE(read("suggestion", "sug-1")->groups.contains("decision"));
}

}  // namespace
}  // namespace tallyhand::imports
