// Ten accounts over 1,000,000 report lines whose rows interleave (a report sorted by store or by
// date lists one account's rows among the nine others'): each issued statement lists its
// 100,000 single rows as a few spans with their counts, so that its PDF takes at most five
// pages, while the snapshot attached to the PDF keeps every one of the rows. About ten seconds,
// under the label "large"; BM_IssueInterleaved measures the same issue.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/tests/required_tool.hpp"
#include "lines/report_lines.hpp"
#include "reports/fingerprint.hpp"
#include "royalty/tests/fixture.hpp"
#include "statement/tests/pdf_tools.hpp"
#include "statement/typesetter.hpp"
#include "statement_run/run.hpp"
#include "store/blob.hpp"
#include "store/commit.hpp"
#include "store/read.hpp"
#include "store/tests/store_test_support.hpp"
#include "store/tests/two_devices.hpp"
#include "terms/terms.hpp"

namespace tallyhand::statement_run {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using royalty::testing::DealBuilder;

// Ten reports of 100,000 lines shared by ten accounts give each account 10,000 rows per report and
// 100,000 per statement.
constexpr int kAccounts = 10;
constexpr int kReports = 10;
constexpr int kLinesPerReport = 100'000;
constexpr std::size_t kMostPages = 5;

// Pads the account to seven digits, so account 3 gives FRZ030000003, the twelve characters of an
// ISRC; the same function names the track's code and the lines' code, which is how a sale finds
// its track.
std::string isrc_of(int account) { return fmt::format("FRZ03{:07}", account); }

// Holds a fresh encrypted workspace and blob store for each test, in a temporary directory.
// `SetUp` opens both and `make` fills them, so `make` has to be called before statements are run.
class InterleavedIssueTest : public store::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Checked before any store is created, since the page count and the attached snapshot can only
    // be read with these programs.
    TALLYHAND_REQUIRE_TOOL(statement::testing::have_program("pdfdetach") && statement::testing::have_program("pdfinfo"),
                           "pdfdetach and pdfinfo (poppler-utils) are missing: run scripts/setup");
    auto db = store::create_workspace_db(dir_ / "workspace.db", store::testing::test_key(9));
    ASSERT_TRUE(db.has_value());
    db_.emplace(std::move(*db));
    auto blobs = store::open_blob_store(dir_ / "blobs", crypto::SymmetricKey::copy_of(store::testing::test_key(5)));
    ASSERT_TRUE(blobs.has_value());
    blobs_.emplace(std::move(*blobs));
  }

  // One track and one deal per account; line i of every report sells account i modulo 10.
  void make() {
    std::vector<store::RowChange> puts;
    std::vector<store::RowChange> freezes;
    // Queues a row together with the freeze that pins its content. The hash is taken from the same
    // groups that are stored, and has to be taken before they are moved into the put.
    const auto frozen = [&](const std::string& table, const std::string& id, const std::string& group, json value) {
      store::Groups groups;
      groups.emplace(group, std::move(value));
      freezes.push_back(store::RowChange::freeze(table, id, store::content_hash(groups)));
      puts.push_back(store::RowChange::put(table, id, std::move(groups)));
    };
    for (int a = 0; a < kAccounts; ++a) {
      const std::string track = fmt::format("t-{}", a);
      puts.push_back(store::RowChange::put("track", track,
                                           {{"identity", json{{"title", "Track " + std::to_string(a)}}},
                                            {"codes", json{{"isrc", isrc_of(a)}, {"upcs", json::array()}}}}));
      puts.push_back(store::RowChange::put("account", fmt::format("acc-{}", a),
                                           {{"identity", json{{"name", "Artist " + std::to_string(a)}}}}));
      // `deal_terms_to_json` returns an object that holds the terms under "terms"; only that inner
      // value becomes the group, because `frozen` adds the group name itself.
      frozen("deal_version", fmt::format("dv-{}", a), "terms",
             terms::deal_terms_to_json(DealBuilder(fmt::format("deal-{}", a), fmt::format("acc-{}", a)).tracks({track}),
                                       "EUR")
                 .at("terms"));
    }
    for (int r = 0; r < kReports; ++r) {
      std::vector<reports::Line> lines(kLinesPerReport);
      reports::TextPool pool;
      for (int i = 0; i < kLinesPerReport; ++i) {
        reports::Line& line = lines[static_cast<std::size_t>(i)];
        line.row_no = static_cast<std::uint32_t>(i + 2);
        line.sale_month = {2025, static_cast<std::uint8_t>(1 + (i / kAccounts) % 6)};
        line.isrc = pool.intern(isrc_of(i % kAccounts));
        line.channel = terms::Channel::streaming;
        line.usage = terms::Usage::subscription;
        // Quantities run from 100 to 116 and nets from 0.37 to 5.36, so neighbouring sales of one
        // account differ.
        line.quantity = base::Decimal::from_int(100 + i % 17);
        line.net = base::Decimal::from_cents(37 + i % 500);
        line.currency = pool.intern("EUR");
      }
      const auto blobs = lines::store_report_lines(*blobs_, lines);
      ASSERT_TRUE(blobs.has_value()) << blobs.error().message();
      // The hash text differs per report, r + 1 written as 64 hex digits, and the months match the
      // first and last sale months given to the lines above.
      const reports::StoredFingerprint fingerprint{"Azur", fmt::format("{:064x}", r + 1), {2025, 1}, {2025, 6}, {"EUR"},
                                                   false};
      json group{{"name", fmt::format("Report {}", r)}, {"distributor", "Azur"},
                 {"fingerprint", reports::fingerprint_to_json(fingerprint)}};
      // Adds the ids of the stored line blobs to the group, so it has to run before the group is
      // hashed and moved by `frozen`.
      blobs->name_in(group);
      frozen("report", fmt::format("r-{:02}", r), "import", std::move(group));
    }
    const store::OpAuthor author{store::OpAuthor::Kind::user, "test"};
    // The puts go in the first action and the freezes in the second, so that each row exists with
    // its content before it is frozen.
    const store::Action actions[] = {{"test.setup", puts}, {"test.freeze", freezes}};
    ASSERT_TRUE(store::commit_actions(*db_, identity_, store::Stream::authored, author, 1, actions).has_value());
  }

  // Reads the blob whose id the group holds under `key`. A failed read marks the test as failed
  // but returns empty bytes, so the caller carries on; a missing key throws from `at`.
  std::vector<std::uint8_t> blob(const json& group, const char* key) {
    auto bytes = store::read_blob(*blobs_, group.at(key).get<std::string>());
    EXPECT_TRUE(bytes.has_value()) << key;
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>();
  }

  // Optional because neither store can be opened before `SetUp` knows the temporary directory.
  std::optional<store::WorkspaceDb> db_;
  std::optional<store::BlobStore> blobs_;
  store::DeviceIdentity identity_ = store::testing::test_identity(store::testing::id16(1), 3);
};

// Reads the count from the "Pages:" line that pdfinfo prints. A failed run or an output without
// that line gives 0, which the test's lower bound of one page turns into a failure.
std::size_t pages_of(const fs::path& pdf) {
  const statement::testing::Ran info = statement::testing::run_program({"pdfinfo", pdf.string()});
  std::smatch found;
  const std::regex pages(R"(Pages:\s+(\d+))");
  if (info.status != 0 || !std::regex_search(info.output, found, pages)) return 0;
  return std::stoul(found[1]);
}

// Issues the half-year for all accounts in one run, then checks each statement from two sides: the
// PDF has to stay short, and the snapshot attached to it has to name exactly the rows of its
// account.
TEST_F(InterleavedIssueTest, EachStatementTakesAFewPagesAndItsSnapshotListsEveryRow) {
  make();
  IssueRequest request;
  request.currency = "EUR";
  request.period = {{2025, 1}, {2025, 6}};
  request.issued_on = {2025, 7, 3};
  request.now = 1'750'000'000'000;
  const Issuer issuer{*db_, *blobs_, identity_, {store::OpAuthor::Kind::user, "ana"}};
  auto issued = run_statements(issuer, request);
  ASSERT_TRUE(issued.has_value()) << issued.error().message();
  ASSERT_FALSE(issued->blocked);
  ASSERT_EQ(issued->issued.size(), static_cast<std::size_t>(kAccounts));

  for (const std::string& id : issued->issued) {
    SCOPED_TRACE(id);
    const json group = store::read_row(*db_, "statement", id).value()->groups.at("statement");
    const fs::path pdf = dir_ / (id + ".pdf");
    statement::testing::write_bytes(pdf, blob(group, "pdf_blob"));
    const std::size_t pages = pages_of(pdf);
    EXPECT_GE(pages, 1u);
    EXPECT_LE(pages, kMostPages);
    RecordProperty("pages_" + id, std::to_string(pages));

    // The snapshot attached to the PDF is the stored one, and lists every row of the account.
    const fs::path attached = dir_ / (id + ".snapshot.json");
    // pdfdetach picks the attachment by its name, so this also fails if the PDF carries no
    // "snapshot.json".
    ASSERT_EQ(statement::testing::run_program({"pdfdetach", "-savefile", "snapshot.json", "-o", attached.string(),
                                               pdf.string()})
                  .status,
              0);
    const std::vector<std::uint8_t> stored = blob(group, "snapshot_blob");
    EXPECT_EQ(statement::testing::read_text(attached), std::string(stored.begin(), stored.end()));
    const json snapshot = json::parse(statement::testing::read_text(attached));
    const json& provenance = snapshot.at("statement").at("provenance");
    ASSERT_EQ(provenance.size(), static_cast<std::size_t>(kReports));
    // Drops the four characters of "acc-", leaving the account's number, which decides the rows
    // expected below.
    const int account = std::stoi(snapshot.at("statement").at("account").get<std::string>().substr(4));
    for (const json& report : provenance) {
      // A set, so a row listed by two ranges counts once and the size check below is about
      // distinct rows; it also yields them in ascending order, which the comparison needs.
      std::set<std::uint32_t> rows;
      for (const json& range : report.at("rows")) {
        // Both ends of a range belong to it: [5, 5] is the single row 5.
        for (std::uint32_t row = range.at(0); row <= range.at(1).get<std::uint32_t>(); ++row) rows.insert(row);
      }
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(kLinesPerReport / kAccounts)) << report.at("report");
      std::uint32_t expected = static_cast<std::uint32_t>(account) + 2;
      for (const std::uint32_t row : rows) {
        ASSERT_EQ(row, expected);
        expected += kAccounts;
      }
    }
  }
}

}  // namespace
}  // namespace tallyhand::statement_run
