// Issuing gives the same bytes: two workspaces made by the same steps, at the same clock, issue
// the same period into the same statement ids, in the same order, with byte-identical PDFs and
// snapshots, whether the statements are typeset by one typesetter or by several at once. One
// account's rows interleave with the others' over several hundred rows, so its list of reports
// and rows is long enough to flow as paragraphs.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lines/report_lines.hpp"
#include "reports/fingerprint.hpp"
#include "reports/tests/line_texts.hpp"
#include "royalty/tests/fixture.hpp"
#include "statement/typesetter.hpp"
#include "statement_run/run.hpp"
#include "issue_folder.hpp"
#include "statement_run_test_support.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/read.hpp"
#include "store/tests/store_test_support.hpp"
#include "store/tests/two_devices.hpp"

namespace tallyhand::statement_run {
namespace {

using nlohmann::json;
using royalty::testing::DealBuilder;

const base::Period kPeriod{{2025, 1}, {2025, 6}};
constexpr int kAccounts = 5;

std::string isrc_of(int account) { return fmt::format("FRZ0325{:05}", account + 1); }

// One workspace folder, made by `make` with its own clock counting from 1.
class Workspace : public testing::IssueFolder {
 public:
  using IssueFolder::IssueFolder;

  void make() {
    for (int a = 0; a < kAccounts; ++a) {
      const std::string track = fmt::format("t-{}", a);
      commit({store::RowChange::put("track", track,
                                    {{"identity", json{{"title", "Track " + std::to_string(a)}}},
                                     {"codes", json{{"isrc", isrc_of(a)}, {"upcs", json::array()}}}})});
      commit({store::RowChange::put("account", fmt::format("acc-{}", a),
                                    {{"identity", json{{"name", "Artist " + std::to_string(a)}}}})});
      put_frozen("deal_version", fmt::format("dv-{}", a),
                 terms::deal_terms_to_json(DealBuilder(fmt::format("deal-{}", a), fmt::format("acc-{}", a)).tracks({track}),
                                           "EUR")
                     .at("terms"));
    }
    for (int r = 0; r < 2; ++r) {
      // A report sorted by store: every account's rows interleave with the others'.
      std::vector<reports::Line> lines;
      for (int i = 0; i < 600; ++i) {
        reports::Line line = testing::sale(static_cast<std::uint32_t>(i + 2), "", "0.37");
        line.isrc = reports::testing::text(isrc_of(i % kAccounts));
        line.sale_month = {2025, static_cast<std::uint8_t>(1 + i % 6)};
        line.net = base::Decimal::from_cents(37 + i % 91);
        lines.push_back(line);
      }
      auto blob = lines::store_lines(*blobs_, lines);
      ASSERT_TRUE(blob) << blob.error().message();
      const reports::StoredFingerprint fingerprint{"Azur", std::string(64, static_cast<char>('a' + r)), {2025, 1},
                                                   {2025, 6}, {"EUR"}, false};
      put_frozen_group("report", fmt::format("r-{}", r), "import",
                       json{{"lines_blob", *blob}, {"name", fmt::format("Report {}", r)}, {"distributor", "Azur"},
                            {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
    }
  }

  std::expected<IssueResult, periods::PeriodsError> issue(statement::TypesetterPool& typesetters) {
    IssueRequest request;
    request.currency = "EUR";
    request.period = kPeriod;
    request.issued_on = {2025, 7, 3};
    request.now = 1'750'000'000'000;
    const Issuer issuer{*db_, *blobs_, identity_, author_, statement::shared_typesetter(), &typesetters};
    return run_statements(issuer, request);
  }

  json statement_group(const std::string& id) { return group("statement", id, "statement"); }

 private:
  void put_frozen(const std::string& table, const std::string& id, const json& terms) {
    put_frozen_group(table, id, "terms", terms);
  }
};

class IssueBytesTest : public store::testing::TempDirTest {};

TEST_F(IssueBytesTest, TwoWorkspacesMadeAlikeIssueTheSameBytesWithOneTypesetterOrSeveral) {
  Workspace first(dir_ / "first");
  Workspace second(dir_ / "second");
  first.make();
  second.make();
  statement::TypesetterPool one(statement::shared_typesetter(), 1);
  statement::Typesetter own;  // not the shared one: the pool of three starts processes of its own
  statement::TypesetterPool three(own, 3);
  auto issued_first = first.issue(one);
  auto issued_second = second.issue(three);
  ASSERT_TRUE(issued_first.has_value()) << issued_first.error().message();
  ASSERT_TRUE(issued_second.has_value()) << issued_second.error().message();
  ASSERT_FALSE(issued_first->blocked);
  ASSERT_EQ(issued_first->issued.size(), static_cast<std::size_t>(kAccounts));
  EXPECT_EQ(issued_first->issued, issued_second->issued);

  for (std::size_t i = 0; i < issued_first->issued.size(); ++i) {
    const std::string& id = issued_first->issued[i];
    const json a = first.statement_group(id);
    const json b = second.statement_group(id);
    EXPECT_EQ(a, b) << id;
    EXPECT_EQ(a.at("number"), fmt::format("2025-06-{:03}", i + 1));
    const std::vector<std::uint8_t> pdf = first.blob(a, "pdf_blob");
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(pdf, second.blob(b, "pdf_blob")) << id;
    EXPECT_EQ(first.blob(a, "snapshot_blob"), second.blob(b, "snapshot_blob")) << id;
  }
}

// Within the memory the issue may take, as many typesetters work at once as it allows: with the
// least that may be set, one typesetter of the pool of three typesets every statement, one at a
// time, and the bytes are those of any other issue.
TEST_F(IssueBytesTest, TheTypesettersAtWorkFollowTheMemoryTheIssueMayTake) {
  Workspace first(dir_ / "first");
  Workspace second(dir_ / "second");
  first.make();
  second.make();
  statement::TypesetterPool one(statement::shared_typesetter(), 1);
  auto issued_first = first.issue(one);
  ASSERT_TRUE(issued_first.has_value()) << issued_first.error().message();

  ASSERT_EQ(::setenv("TALLYHAND_TYPESETTING_MEMORY", "64", 1), 0);
  statement::Typesetter own;
  statement::TypesetterPool three(own, 3);
  auto issued_second = second.issue(three);
  ::unsetenv("TALLYHAND_TYPESETTING_MEMORY");
  ASSERT_TRUE(issued_second.has_value()) << issued_second.error().message();
  int started = 0;
  for (std::size_t i = 0; i < three.size(); ++i) started += three.at(i).starts() > 0 ? 1 : 0;
  EXPECT_EQ(started, 1);
  ASSERT_EQ(issued_first->issued, issued_second->issued);
  for (const std::string& id : issued_first->issued) {
    const json a = first.statement_group(id);
    EXPECT_EQ(a, second.statement_group(id)) << id;
    EXPECT_EQ(first.blob(a, "pdf_blob"), second.blob(a, "pdf_blob")) << id;
  }
}

}  // namespace
}  // namespace tallyhand::statement_run
