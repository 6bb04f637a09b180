// The reports page: the list of the reports in force, removal, and the months the reports
// cover.
#include "imports/report_view.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imports/reports_coverage.hpp"
#include "crypto/key.hpp"
#include "imports/tests/imports_test_support.hpp"

namespace tallyhand::imports {
namespace {

using nlohmann::json;

json fingerprint(const std::string& distributor, int first_year, int first_month, int last_year, int last_month,
                 bool supplementary = false) {
  return json{{"distributor", distributor},
              {"file_hash", std::string(64, 'a')},
              {"first_month", {{"year", first_year}, {"month", first_month}}},
              {"last_month", {{"year", last_year}, {"month", last_month}}},
              {"currencies", {"EUR"}},
              {"supplementary", supplementary}};
}

class ReportViewTest : public testing::ImportsDbTest {
 protected:
  void SetUp() override {
    ImportsDbTest::SetUp();
    auto opened = store::open_blob_store(dir_ / "blobs", crypto::SymmetricKey::copy_of(store::testing::test_key(8)));
    ASSERT_TRUE(opened) << opened.error().message();
    blobs_.emplace(std::move(*opened));
  }
  void TearDown() override {
    blobs_.reset();
    ImportsDbTest::TearDown();
  }
  void report(std::string_view id, json group) { put_frozen("report", id, "import", std::move(group)); }
  void report_covering(std::string_view id, const std::string& distributor, int fy, int fm, int ly, int lm,
                       bool supplementary = false) {
    report(id, json{{"distributor", distributor}, {"fingerprint", fingerprint(distributor, fy, fm, ly, lm, supplementary)}});
  }
  void retire(std::string_view id, const char* kind) {
    commit({store::RowChange::event("lifecycle_event", "report:" + std::string(id), kind, json::object())});
  }
  json view() {
    auto answer = report_view(db(), *blobs_);
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json();
  }
  RemovalOutcome remove(std::string_view id) {
    auto outcome = remove_report(db(), *blobs_, identity_, id, author_, next_time());
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : RemovalOutcome::not_found;
  }
  std::vector<CoverageGap> gaps(base::YearMonthParts from, base::YearMonthParts to) {
    auto found = reports_coverage_view(db(), from, to);
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::vector<CoverageGap>{};
  }

  std::optional<store::BlobStore> blobs_;
};

TEST_F(ReportViewTest, ListsTheReportsInForceWithTheirFirstTotal) {
  report("rep-1", json{{"name", "march.csv"}, {"distributor", "Azur"}, {"rows", 3},
                       {"net_total", {{"GBP", "10.005"}, {"EUR", "3"}}},
                       {"fingerprint", fingerprint("Azur", 2024, 3, 2024, 5)}});
  report("rep-2", json{{"rows", -1}, {"fingerprint", "unreadable"}});
  report("rep-3", json{{"name", "gone.csv"}});
  retire("rep-3", "replaced");
  issue_run("run-1", 2024, 5, 2024, 6, std::vector<std::string>{"rep-1"});
  EXPECT_EQ(view(), json::parse(R"([
      {"currency":"EUR","distributor":"Azur","from":"2024-03","id":"rep-1","name":"march.csv","net":300,
       "removable":false,"rows":3,"to":"2024-05"},
      {"currency":"EUR","distributor":"","from":null,"id":"rep-2","name":"rep-2","net":0,"removable":true,
       "rows":0,"to":null}])"));
}

TEST_F(ReportViewTest, RemovesAReportOnceAndNeverOneAnIssuedRunUsed) {
  report_covering("rep-1", "Azur", 2024, 3, 2024, 5);
  report_covering("rep-2", "Azur", 2024, 7, 2024, 7);
  issue_run("run-1", 2024, 5, 2024, 6, std::vector<std::string>{"rep-1"});
  EXPECT_EQ(remove("rep-1"), RemovalOutcome::already_issued);
  EXPECT_EQ(remove("rep-2"), RemovalOutcome::removed);
  EXPECT_EQ(remove("rep-2"), RemovalOutcome::not_found);
  EXPECT_EQ(remove("no-such"), RemovalOutcome::not_found);
  auto events = store::read_events(db(), "lifecycle_event", "report:rep-2");
  ASSERT_EQ(events.value().size(), 1u);
  EXPECT_EQ(events.value()[0].value, json::parse(R"({"by":"ana"})"));
  ASSERT_EQ(view().size(), 1u);
}

// A report that arrived after its months were issued is used by no statement until a correction
// takes it in; a report that replaced one an issued statement used stands in for it. A run that
// recorded no list of its reports is read from its statements, and without any it took none in.
TEST_F(ReportViewTest, OnlyAReportAnIssuedStatementUsesIsKept) {
  report_covering("rep-old", "Azur", 2017, 7, 2017, 8);
  report_covering("rep-late", "Orchard", 2017, 9, 2017, 9);
  report_covering("rep-fixed", "Azur", 2017, 7, 2017, 8);
  report_covering("rep-taken", "Sonar", 2017, 9, 2017, 9);
  commit({store::RowChange::event("lifecycle_event", "report:rep-old", "replaced", json{{"by", "rep-fixed"}})});
  issue_run("run-2017-07-2017-09", 2017, 7, 2017, 9, std::vector<std::string>{"rep-old"});
  put_frozen("correction", "c-1", "correction",
             json{{"period", {{"from", {{"year", 2017}, {"month", 7}}}, {"to", {{"year", 2017}, {"month", 9}}}}},
                  {"run", "run-2017-07-2017-09"}, {"reason", "Sonar"}, {"reports", {"rep-taken"}}, {"income", json::array()},
                  {"number", 1}, {"route", "reissue"}, {"adjustments", json::array()}});
  std::map<std::string, bool> removable;
  for (const json& row : view()) removable[row["id"]] = row["removable"];
  EXPECT_EQ(removable, (std::map<std::string, bool>{{"rep-fixed", false}, {"rep-late", true}, {"rep-taken", false}}));
  EXPECT_EQ(remove("rep-fixed"), RemovalOutcome::already_issued);
  EXPECT_EQ(remove("rep-taken"), RemovalOutcome::already_issued);
  EXPECT_EQ(remove("rep-late"), RemovalOutcome::removed);

  issue_run("run-2017-10-2017-12", 2017, 10, 2017, 12);
  report_covering("rep-q4", "Azur", 2017, 11, 2017, 11);
  EXPECT_EQ(remove("rep-q4"), RemovalOutcome::removed);
}

TEST_F(ReportViewTest, CoverageListsTheMonthsEachDistributorMisses) {
  EXPECT_EQ(gaps({2025, 1}, {2025, 6}), std::vector<CoverageGap>{});
  report_covering("rep-1", "alpha", 2025, 1, 2025, 3);
  report_covering("rep-2", "alpha", 2025, 5, 2025, 6);
  report_covering("rep-3", "alpha", 2025, 2, 2025, 3);  // overlaps rep-1
  report_covering("rep-4", "Alpha", 2024, 1, 2026, 12);  // covers the whole window: not listed
  report_covering("rep-5", "beta", 2025, 4, 2025, 4, true);  // supplementary: covers nothing
  report_covering("rep-6", "gamma", 2025, 4, 2025, 2);  // backwards: an entry, nothing covered
  report_covering("rep-7", "delta", 2025, 1, 2025, 6);
  retire("rep-7", "removed");
  put("report", "rep-8", "import", json{{"fingerprint", fingerprint("epsilon", 2025, 1, 2025, 6)}});  // not frozen
  const std::vector<base::YearMonthParts> all{{2025, 1}, {2025, 2}, {2025, 3}, {2025, 4}, {2025, 5}, {2025, 6}};
  EXPECT_EQ(gaps({2025, 1}, {2025, 6}),
            (std::vector<CoverageGap>{{"alpha", {{2025, 4}}}, {"gamma", all}}));
  EXPECT_EQ(gaps({2025, 6}, {2025, 1}), std::vector<CoverageGap>{});
}

TEST(CoverageGaps, ReachesAcrossTheYear) {
  const Coverage coverage{{"a", {{2024, 12}, {2025, 2}}}};
  EXPECT_EQ(coverage_gaps(coverage, {2024, 11}, {2025, 2}),
            (std::vector<CoverageGap>{{"a", {{2024, 11}, {2025, 1}}}}));
}

}  // namespace
}  // namespace tallyhand::imports
