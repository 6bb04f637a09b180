/*
 * Checks how stored reports are read back for a statement run. A test stores lines as a blob,
 * writes a report row that names the blob, and usually freezes it; lifecycle events committed
 * afterwards can take the row out of force without touching it. The load is then run either whole
 * or for one period, where lines that cannot bear on the period stay unread. The lines cache
 * belongs to the process and outlives a test, so the test that asserts on it clears it before and
 * after. The helpers that count lines and collect ids are checked on values in memory.
 */
#include "statement_run/loaded_reports.hpp"

#include <gtest/gtest.h>

#include "lines/lines_cache.hpp"
#include "lines/report_lines.hpp"
#include "reports/fingerprint.hpp"
#include "statement_run/tests/statement_run_test_support.hpp"
#include "reports/tests/line_texts.hpp"

namespace tallyhand::statement_run {
namespace {

using reports::testing::text;

using json = nlohmann::json;

// Lines made here differ in their row number alone, so comparing two lists compares their rows and
// order. The month, February 2026, lies inside the January to June 2026 period that the period
// tests ask for.
reports::Line line_of(std::uint32_t row_no) {
  reports::Line line;
  line.row_no = row_no;
  line.sale_month = {2026, 2};
  line.net = *base::Decimal::parse("1.25");
  line.currency = text("EUR");
  return line;
}

class LoadReportsTest : public testing::StatementRunDbTest {
 protected:
  // A failed store is recorded without ending the test, and the empty id goes back in place of the
  // blob's.
  std::string lines_blob(std::vector<reports::Line> lines) {
    auto id = lines::store_lines(blobs(), lines);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or("");
  }

  // With `frozen` false the row is written but stays open, and the load passes over it.
  void put_report(const std::string& id, const json& import, bool frozen = true) {
    if (frozen) {
      put_frozen("report", id, "import", import);
    } else {
      put("report", id, "import", import);
    }
  }

  // The event is filed under "report:" and the id; the report row keeps its content and its frozen
  // state.
  void event(const std::string& id, const std::string& kind) {
    commit({store::RowChange::event("lifecycle_event", "report:" + id, kind, json::object())});
  }

  // A failed load is recorded and comes back as an empty list, so callers assert the size before
  // they index into it.
  std::vector<LoadedReport> loaded() {
    auto reports = load_reports(db(), blobs());
    EXPECT_TRUE(reports) << reports.error().message();
    return reports ? std::move(*reports) : std::vector<LoadedReport>{};
  }
};

TEST_F(LoadReportsTest, LoadsTheFrozenReportsInForceInRowIdOrder) {
  const std::string blob = lines_blob({line_of(2), line_of(3)});
  // The fingerprint spans January to March while the lines are all of February, so the months
  // checked below can come from the fingerprint alone.
  const reports::StoredFingerprint fingerprint{"Azur", std::string(64, 'f'), {2026, 1}, {2026, 3}, {"EUR"}, false};
  // Written before r-1, so finding it second shows that the order comes from the row id and not
  // from the order of writing.
  put_report("r-2", json{{"lines_blob", blob}, {"name", "Mars"}, {"distributor", "Azur"}, {"supplementary", true},
                         {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
  // Fields of the wrong type do not fail the load: the name 7 gives way to the row id, "yes"
  // counts as not supplementary, and with no fingerprint there is no first month.
  put_report("r-1", json{{"lines_blob", blob}, {"name", 7}, {"supplementary", "yes"}});
  put_report("r-3", json{{"lines_blob", blob}}, false);
  put_report("r-4", json{{"lines_blob", blob}});
  event("r-4", "replaced");
  put_report("r-5", json{{"lines_blob", blob}});
  // Event kinds are matched in full and by case: neither of these two takes r-5 out, while
  // "replaced" does take out r-4.
  event("r-5", "removed_later");
  event("r-5", "Removed");

  const auto reports = loaded();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].id, "r-1");
  EXPECT_EQ(reports[0].name, "r-1");
  EXPECT_EQ(reports[0].distributor, "");
  EXPECT_FALSE(reports[0].supplementary);
  EXPECT_FALSE(reports[0].first_month);
  EXPECT_EQ(reports[1].id, "r-2");
  EXPECT_EQ(reports[1].name, "Mars");
  EXPECT_EQ(reports[1].distributor, "Azur");
  EXPECT_TRUE(reports[1].supplementary);
  EXPECT_EQ(reports[1].first_month, (base::YearMonthParts{2026, 1}));
  EXPECT_EQ(reports[1].last_month, (base::YearMonthParts{2026, 3}));
  EXPECT_EQ(reports[1].lines, (lines::LineList{line_of(2), line_of(3)}));
  EXPECT_EQ(reports[2].id, "r-5");
}

TEST_F(LoadReportsTest, OneBrokenReportStopsTheLoad) {
  const std::string blob = lines_blob({line_of(2)});
  std::string upper = blob;
  // The cast matters because `std::toupper` is undefined for a negative `char` value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // This blob exists in the store, so its case gets as far as the content and fails there, not on
  // the form or absence of the id.
  const std::string not_lines = put_bytes("[{}]");
  struct Case {
    const char* what;
    json import;
  };
  const std::vector<Case> cases{
      {"63 characters", json{{"lines_blob", blob.substr(1)}}},
      {"capital letters", json{{"lines_blob", upper}}},
      {"no lines blob", json{{"name", "x"}}},
      {"a blob that is not lines", json{{"lines_blob", not_lines}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "r-bad-" + std::to_string(++n);
    put_report(id, c.import);
    const auto reports = load_reports(db(), blobs());
    ASSERT_FALSE(reports) << c.what;
    EXPECT_EQ(reports.error().message(), "row " + id + " of report cannot be read") << c.what;
    // Takes the broken report out of force before the next case. Otherwise r-bad-1 would still
    // stop the load, and the message would name it instead of the row under test.
    commit({store::RowChange::event("lifecycle_event", "report:" + id, "removed", json::object())});
  }

  // A well-formed id with no blob behind it is a store error and keeps its own kind, so a caller
  // can tell it from a row that cannot be read.
  put_report("r-missing", json{{"lines_blob", std::string(64, '0')}});
  const auto missing = load_reports(db(), blobs());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), periods::PeriodsError::Kind::store);
  EXPECT_EQ(missing.error().store_error()->kind(), store::StoreError::Kind::blob_missing);
}

TEST(PeriodReports, CountsIdsAndTexts) {
  // Five lines, one left as a sale in the period. The fee drops out by its kind and the fifth line
  // by its month, July, which leaves 5 - 2 = 3.
  std::vector<reports::Line> lines{line_of(1), line_of(2), line_of(3), line_of(4), line_of(5)};
  lines[1].kind = reports::LineKind::return_;
  lines[2].kind = reports::LineKind::fee;
  lines[3].kind = reports::LineKind::payout;
  lines[4].sale_month = {2026, 7};
  EXPECT_EQ(count_period_lines(lines, {{2026, 1}, {2026, 6}}), 3u) << "sale, return and payout; not the fee";

  std::vector<LoadedReport> reports(3);
  reports[0].id = "r-2";
  reports[1].id = "r-1";
  reports[2].id = "r-2";
  EXPECT_EQ(report_id_set(reports), (terms::TextSet{"r-1", "r-2"}));

  // A value counts if it is an object whose "by" is text: the number 3 and the bare "ana" add
  // nothing, and the repeated "ana" collapses in the set.
  const std::vector<json> values{json{{"by", "ana"}}, json{{"by", 3}}, json("ana"), json{{"by", "ana"}},
                                 json{{"by", "bo"}}};
  EXPECT_EQ(by_texts(values), (terms::TextSet{"ana", "bo"}));

  // The sources of a run are gathered over all its corrections: R gets r-1 from the first and r-2
  // and i-1 from the third, while r-9 stays with Q.
  std::vector<periods::IssuedCorrection> corrections(3);
  corrections[0].run = "R";
  corrections[0].reports = {"r-1"};
  corrections[1].run = "Q";
  corrections[1].reports = {"r-9"};
  corrections[2].run = "R";
  corrections[2].reports = {"r-2"};
  corrections[2].income = {"i-1"};
  EXPECT_EQ(run_source_ids(corrections, "R"),
            (std::pair<terms::TextSet, terms::TextSet>{{"r-1", "r-2"}, {"i-1"}}));
}

TEST_F(LoadReportsTest, APeriodsLoadReadsOnlyTheLinesThatCanBearOnIt) {
  const auto fingerprint = [](base::YearMonthParts from, base::YearMonthParts to) {
    return reports::fingerprint_to_json(
        reports::StoredFingerprint{"Azur", std::string(64, 'f'), from, to, {"EUR"}, false});
  };
  const std::string blob = lines_blob({line_of(2), line_of(3)});
  // A blob id of the right form that no file holds: reading it would fail the load.
  const std::string absent(64, '0');
  put_report("r-1", json{{"lines_blob", absent}, {"name", "Older"}, {"fingerprint", fingerprint({2025, 7}, {2025, 12})}});
  // Starts before the period but reaches February 2026, and an overlap is enough for its lines to
  // be read.
  put_report("r-2", json{{"lines_blob", blob}, {"fingerprint", fingerprint({2025, 12}, {2026, 2})}});
  put_report("r-3", json{{"lines_blob", absent}, {"fingerprint", fingerprint({2026, 7}, {2026, 9})}});
  // Its months are exactly the period's, yet its lines stay unread because it is supplementary.
  put_report("r-4", json{{"lines_blob", absent}, {"supplementary", true}, {"fingerprint", fingerprint({2026, 1}, {2026, 6})}});
  put_report("r-5", json{{"lines_blob", blob}});  // no fingerprint: read

  const base::Period period{{2026, 1}, {2026, 6}};
  auto reports = load_period_reports(db(), blobs(), period);
  ASSERT_TRUE(reports) << reports.error().message();
  ASSERT_EQ(reports->size(), 5u);
  // In row id order, r-1 to r-5. An unread report is still listed, with its name, months and flags
  // filled in and its lines empty.
  const std::vector<bool> read{false, true, false, false, true};
  for (std::size_t i = 0; i < read.size(); ++i) {
    const LoadedReport& report = (*reports)[i];
    EXPECT_EQ(report.lines_read, read[i]) << report.id;
    EXPECT_EQ(report.lines.size(), read[i] ? 2u : 0u) << report.id;
  }
  EXPECT_EQ((*reports)[0].name, "Older");
  EXPECT_EQ((*reports)[0].last_month, (base::YearMonthParts{2025, 12}));
  EXPECT_TRUE((*reports)[3].supplementary);

  // The whole load reads every blob, and the absent one fails it.
  EXPECT_FALSE(load_reports(db(), blobs()));
  // A blob id of the wrong form fails a period's load too, without a blob being read.
  put_report("r-6", json{{"lines_blob", "A" + absent.substr(1)}, {"fingerprint", fingerprint({2020, 1}, {2020, 1})}});
  const auto bad = load_period_reports(db(), blobs(), period);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "row r-6 of report cannot be read");
}

// A computation of a period lets its reports' lines go once it made its run lines of them: a
// period's load (and a load that says so) does not leave them in the lines cache, the views'
// load does, and a period's load then shares the kept list.
TEST_F(LoadReportsTest, APeriodsLoadLeavesNoLinesKept) {
  const std::string blob = lines_blob({line_of(2), line_of(3)});
  put_report("r-1", json{{"lines_blob", blob}});
  const base::Period period{{2026, 1}, {2026, 6}};
  lines::LinesCache::process().clear();

  auto for_period = load_period_reports(db(), blobs(), period);
  ASSERT_TRUE(for_period) << for_period.error().message();
  ASSERT_EQ(for_period->size(), 1u);
  EXPECT_EQ((*for_period)[0].lines.size(), 2u);
  EXPECT_FALSE(lines::LinesCache::process().find(blobs(), blob));
  // The report is the sole owner of its lines, so they are freed with it.
  EXPECT_EQ((*for_period)[0].lines.shared().use_count(), 1);
  auto unkept = load_reports(db(), blobs(), KeepLines::no);
  ASSERT_TRUE(unkept) << unkept.error().message();
  EXPECT_EQ((*unkept)[0].lines, (*for_period)[0].lines);
  EXPECT_FALSE(lines::LinesCache::process().find(blobs(), blob));

  // Held to the end of the test, so the equal addresses below mean one shared list and not memory
  // used again.
  const std::vector<LoadedReport> kept = loaded();
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(lines::LinesCache::process().find(blobs(), blob));
  auto shared = load_period_reports(db(), blobs(), period);
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ((*shared)[0].lines.shared().get(), kept[0].lines.shared().get());
  lines::LinesCache::process().clear();
}

}  // namespace
}  // namespace tallyhand::statement_run
