// The overview kept while the workspace stays as it was: a second read with nothing changed is
// the kept answer (it reads no line: the lines' blob may be gone), and any row written gives the
// next read a fresh computation.
#include "statement_run/overview_cache.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "lines/lines_cache.hpp"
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

// The ISRC is the one `make` gives to track t-a, so these lines find their contract. The month is
// cast because braces refuse to narrow an `int`.
reports::Line sale(std::uint32_t row, int month, const char* net) {
  reports::Line line;
  line.row_no = row;
  line.sale_month = {2025, static_cast<std::uint8_t>(month)};
  line.isrc = text("FRZ032500001");
  line.quantity = *base::Decimal::parse("1");
  line.net = *base::Decimal::parse(net);
  line.currency = text("EUR");
  return line;
}

class OverviewCacheTest : public testing::StatementRunDbTest {
 protected:
  // The third character of the id fills the fingerprint's 64 characters, "1" for r-1 and "2" for
  // r-2, so the two reports do not share a fingerprint. An id therefore needs at least three
  // characters.
  std::string put_report(const char* id, std::vector<reports::Line> lines) {
    auto blob = lines::store_lines(blobs(), lines);
    EXPECT_TRUE(blob) << blob.error().message();
    const reports::StoredFingerprint fingerprint{"Azur", std::string(64, id[2]), {2025, 2}, {2025, 2}, {"EUR"}, false};
    put_frozen("report", id, "import",
               json{{"lines_blob", *blob}, {"distributor", "Azur"}, {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
    return blob.value_or("");
  }
  // One track, one contract that pays half of everything on it, and the name of the account:
  // enough for a sale to become an amount due.
  void make() {
    commit({store::RowChange::put("track", "t-a", {{"identity", json{{"title", "A"}}},
                                                   {"codes", json{{"isrc", "FRZ032500001"}, {"upcs", json::array()}}}})});
    put_deal_version("dv-1", DealBuilder("deal-1", "acc-a").tracks({"t-a"}).rules({royalty::testing::catch_all("0.5")}));
    put_identity("account", "acc-a", json{{"name", "Ana"}});
  }
  // Hands back the error instead of unwrapping it, since one test expects the failure. The
  // callback answers that no issued run has changed.
  std::expected<json, lines::LinesError> overview() {
    const RecomputeIssued unchanged =
        [](std::string_view) -> std::expected<std::optional<IssuedDifference>, periods::PeriodsError> {
      return std::nullopt;
    };
    return kept_overview(db(), blobs(), "EUR", unchanged, cache_);
  }
  // The test framework builds a new fixture for each test, so the hit and miss counts start from
  // zero.
  OverviewCache cache_{OverviewCache::kDefaultEntries};
};

TEST_F(OverviewCacheTest, ASecondReadWithNothingChangedIsTheKeptAnswer) {
  make();
  const std::string blob = put_report("r-1", {sale(2, 2, "10.00")});
  auto first = overview();
  ASSERT_TRUE(first) << first.error().message();
  // Amounts are in cents: half of 10.00 is 5.00, shown as 500.
  EXPECT_EQ((*first)["totals"], (json{{"due", 500}, {"earned", 500}, {"recouped", 0}}));
  EXPECT_EQ(cache_.misses(), 1u);

  // Nothing is read again: with the lines' blob gone, the kept answer still comes.
  std::filesystem::remove(store::blob_path(blobs(), blob));
  // With the file gone and the lines in memory dropped as well, a fresh computation would have to
  // fail, so a good answer can come from the kept one alone.
  lines::LinesCache::process().clear();
  auto second = overview();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(cache_.hits(), 1u);
}

TEST_F(OverviewCacheTest, ARowWrittenGivesTheNextReadAFreshComputation) {
  make();
  put_report("r-1", {sale(2, 2, "10.00")});
  auto first = overview();
  ASSERT_TRUE(first) << first.error().message();
  put_report("r-2", {sale(2, 2, "4.00")});
  auto second = overview();
  ASSERT_TRUE(second) << second.error().message();
  // Both reports count now: half of 10.00 + 4.00 is 7.00, shown as 700.
  EXPECT_EQ((*second)["totals"], (json{{"due", 700}, {"earned", 700}, {"recouped", 0}}));
  EXPECT_EQ(cache_.misses(), 2u);
  EXPECT_EQ(cache_.hits(), 0u);
  // And that answer is the one kept next.
  auto third = overview();
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, *second);
  EXPECT_EQ(cache_.hits(), 1u);
}

TEST_F(OverviewCacheTest, AFailedOverviewIsNeverKept) {
  make();
  const std::string blob = put_report("r-1", {sale(2, 2, "10.00")});
  std::filesystem::remove(store::blob_path(blobs(), blob));
  // Keeps lines held in memory from standing in for the deleted file.
  lines::LinesCache::process().clear();
  EXPECT_FALSE(overview().has_value());
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_FALSE(overview().has_value());
  // The second read missed too: the failure was worked out again and not replayed.
  EXPECT_EQ(cache_.misses(), 2u);
}

}  // namespace
}  // namespace tallyhand::statement_run
