// The statements overview: the readiness of the current period, its report rows and draft
// figures, and the switch to the run summary once the period's run row is frozen.
#include "statement_run/overview.hpp"

#include <gtest/gtest.h>

#include "lines/report_lines.hpp"
#include "reports/fingerprint.hpp"
#include "reports/tests/line_texts.hpp"
#include "royalty/tests/fixture.hpp"
#include "statement_run_test_support.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using reports::testing::text;
using royalty::testing::DealBuilder;

// Defaults to euros, the currency the overview is asked for; the dollar lines below name theirs.
reports::Line sale(std::uint32_t row, int month, const char* net, const char* currency = "EUR") {
  reports::Line line;
  line.row_no = row;
  line.sale_month = {2025, static_cast<std::uint8_t>(month)};
  line.isrc = text("FRZ032500001");
  line.quantity = *base::Decimal::parse("1");
  line.net = *base::Decimal::parse(net);
  line.currency = text(currency);
  return line;
}

class OverviewTest : public testing::StatementRunDbTest {
 protected:
  // The fingerprint's months are passed apart from the lines, so a report can claim months in
  // which it has no line. The function returns nothing because `ASSERT_TRUE` leaves it with a bare
  // return.
  void put_report(const char* id, std::vector<reports::Line> lines, int first, int last) {
    auto blob = lines::store_lines(blobs(), lines);
    ASSERT_TRUE(blob) << blob.error().message();
    const reports::StoredFingerprint fingerprint{"Azur", std::string(64, 'f'), {2025, static_cast<std::uint8_t>(first)},
                                                 {2025, static_cast<std::uint8_t>(last)}, {"EUR"}, false};
    put_frozen("report", id, "import",
               json{{"lines_blob", *blob}, {"distributor", "Azur"}, {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
  }
  void put_track() {
    commit({store::RowChange::put("track", "t-a", {{"identity", json{{"title", "A"}}},
                                                   {"codes", json{{"isrc", "FRZ032500001"}, {"upcs", json::array()}}}})});
  }
  // A failure yields a null value, which is also the answer for a workspace with no current
  // period; the recorded expectation is what tells the two apart.
  json overview() {
    const RecomputeIssued unchanged =
        [](std::string_view) -> std::expected<std::optional<IssuedDifference>, periods::PeriodsError> {
      return std::nullopt;
    };
    auto answer = statements_overview(db(), blobs(), "EUR", unchanged);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
};

TEST_F(OverviewTest, NoReportAndNoRunHasNoCurrentPeriod) { EXPECT_EQ(overview(), nullptr); }

TEST_F(OverviewTest, ReportRowsSumExactlyAndRoundOnce) {
  put_track();
  // Three lines fall in January to June and the August one does not. Their net adds up to 0.015,
  // or 1.5 cents, which rounds once to 2; rounding each half cent up on its own would give 3.
  put_report("r-1", {sale(2, 2, "0.005"), sale(3, 3, "0.005", "USD"), sale(4, 4, "0.005"), sale(5, 8, "9")}, 2, 8);
  const json answer = overview();
  EXPECT_EQ(answer["period"], (json{{"from", "2025-01"}, {"to", "2025-06"}}));
  EXPECT_EQ(answer["status"], "draft");
  EXPECT_EQ(answer["reports"], json::parse(R"([{"currency":"EUR","distributor":"Azur","from":"2025-02","net":2,"rows":3,"to":"2025-08"}])"));
  EXPECT_EQ(answer["gate"][0], (json{{"level", "ok"}, {"code", "reports"}, {"count", 1}}));
  EXPECT_EQ(answer["gate"][1], (json{{"level", "blocker"}, {"code", "contracts"}, {"count", 0}})) << "no deal at all";
  EXPECT_EQ(answer["statements"], json::array());
  // The report has sales, but with no contract nothing is earned from them.
  EXPECT_EQ(answer["totals"], (json{{"due", 0}, {"earned", 0}, {"recouped", 0}}));
}

TEST_F(OverviewTest, DraftRowsFromTheDryRunUntilTheRunIsFrozen) {
  put_track();
  put_deal_version("dv-1", DealBuilder("deal-1", "acc-a").tracks({"t-a"}).rules({royalty::testing::catch_all("0.5")}));
  put_identity("account", "acc-a", json{{"name", "Ana"}});
  put_report("r-1", {sale(2, 2, "10.00")}, 2, 2);
  // The run row has the period's id and months but is left open, so the figures must still come
  // from the dry run.
  put("statement_run", "run-2025-01-2025-06", "run", json{{"period", testing::period_json(2025, 1, 2025, 6)}});
  const json answer = overview();
  EXPECT_EQ(answer["status"], "draft") << "a run row that is not frozen is not issued";
  // Half of the 10.00 sale is 500 cents, and with nothing to recoup the whole of it is due.
  EXPECT_EQ(answer["statements"], json::parse(R"([{"account":"acc-a","carried":0,"due":500,"earned":500,
      "name":"Ana","recouped":0,"unrecoupedClose":0,"unrecoupedOpen":0}])"));
  EXPECT_EQ(answer["totals"], (json{{"due", 500}, {"earned", 500}, {"recouped", 0}}));
  // January to June is six months starting on the half-year grid, hence not transitional.
  EXPECT_EQ(answer["length"], (json{{"months", 6}, {"transitional", false}}));
}

TEST_F(OverviewTest, ReportsWithoutLinesInThePeriodWarn) {
  // The fingerprint runs from February to August and so overlaps the period, but the one line is
  // of August. The warning follows the lines and not the months the report claims.
  put_report("r-1", {sale(2, 8, "1.00")}, 2, 8);
  const json answer = overview();
  EXPECT_EQ(answer["gate"][0], (json{{"level", "warning"}, {"code", "no_report"}}));
  EXPECT_EQ(answer["reports"], json::array());
}

// A report that arrived after its period was issued is listed apart from the reports the run
// took in, and its lines of the period (fees aside) are named as on no statement of it, with
// the run to correct.
TEST_F(OverviewTest, TheIssuedPeriodNamesTheReportThatArrivedAfterIt) {
  put_track();
  put_report("r-1", {sale(2, 2, "10.00")}, 2, 2);
  reports::Line fee = sale(4, 5, "-0.50");
  fee.kind = reports::LineKind::fee;
  // Two lines that belong on a statement, in two currencies, and one fee, all dated inside the
  // issued period.
  put_report("r-late", {sale(2, 5, "1.25"), sale(3, 6, "2.00", "USD"), fee}, 5, 6);
  // The run's own list names r-1 alone. That list is what makes r-late late, and freezing the row
  // is what makes the period issued.
  put_frozen("statement_run", "run-2025-01-2025-06", "run",
             json{{"period", testing::period_json(2025, 1, 2025, 6)}, {"reports", {"r-1"}}, {"income", json::array()},
                  {"pot_closings", json::array()}});
  const json answer = overview();
  ASSERT_EQ(answer["status"], "issued");
  ASSERT_EQ(answer["reports"].size(), 2u);
  EXPECT_EQ(answer["reports"][0]["late"], false);
  EXPECT_EQ(answer["reports"][1]["late"], true);
  // The late report is left out of this count although it has its own row in the list.
  EXPECT_EQ(answer["gate"][0], (json{{"level", "ok"}, {"code", "reports"}, {"count", 1}}));
  // Each currency keeps its own total: 1.25 euros is 125 and 2.00 dollars is 200. Had the fee of
  // -0.50 been counted, the euro total would be 75 and the count 3.
  EXPECT_EQ(answer["gate"].back(), json::parse(R"({"code":"closed_lines","count":2,"level":"warning",
      "run":"run-2025-01-2025-06","totals":[{"currency":"EUR","net":125},{"currency":"USD","net":200}]})"));
}

// A period is regular when it starts on a multiple of its length counted from January: quarters
// start in January, April, July and October, half-years in January and July.
TEST(Transitional, FollowsTheCalendarGridOfTheLength) {
  EXPECT_FALSE(is_transitional(3, {2025, 4}));
  EXPECT_TRUE(is_transitional(3, {2025, 2}));
  EXPECT_FALSE(is_transitional(12, {2025, 1}));
  EXPECT_FALSE(is_transitional(6, {2025, 7}));
  EXPECT_TRUE(is_transitional(6, {2025, 3}));
  // March would fit a two-month grid (January, March, May), so the true answer here shows that the
  // half-year grid is the one applied.
  EXPECT_TRUE(is_transitional(2, {2025, 3})) << "2 is tested as 6";
}

}  // namespace
}  // namespace tallyhand::statement_run
