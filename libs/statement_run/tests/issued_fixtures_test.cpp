// The statements, PDFs and snapshots of a period of a few reports are exactly those kept in
// tests/fixtures/issued/: any change to how a period's lines are read, matched, summed or laid
// out that moves one byte of what is issued shows here. The reports mix months, channels,
// usages, territories, quantities, an album line, a line no track matches and lines in dollars
// converted at the label's rate, over four accounts of one or two tracks.
//
// TALLYHAND_WRITE_FIXTURES=1 writes the fixtures anew from what the code issues (only when what
// is issued is meant to change).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/blake3.hpp"
#include "base/encoding.hpp"
#include "lines/report_lines.hpp"
#include "lines/track_alias.hpp"
#include "reports/line_keys.hpp"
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
#include "tests/support/test_paths.hpp"

namespace tallyhand::statement_run {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using royalty::testing::DealBuilder;

const base::Period kPeriod{{2025, 1}, {2025, 6}};
constexpr int kTracks = 6;

// Track 0 gives FRZ032500001, the twelve characters of an ISRC. Tracks and report lines both take
// their codes from here, which is what makes them match.
std::string isrc_of(int track) { return fmt::format("FRZ0325{:05}", track + 1); }

fs::path fixture_dir() { return fs::path(test::source_dir()) / "libs/statement_run/tests/fixtures/issued"; }

// Reads in binary, so the comparison sees the exact bytes. A file that can't be opened gives an
// empty string, not an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Hex of the hash of a PDF's bytes, which the manifest keeps in place of the PDF itself.
std::string digest(std::span<const std::uint8_t> bytes) { return base::hex_encode(base::blake3_hash(bytes)); }

class Workspace : public testing::IssueFolder {
 public:
  using IssueFolder::IssueFolder;

  // Fills the workspace in a fixed order. Each commit takes the next tick of the folder's clock
  // and seeds its random bytes from it, so a commit added or moved here shifts the times and seeds
  // of those after it.
  void make() {
    for (int t = 0; t < kTracks; ++t) {
      commit({store::RowChange::put("track", fmt::format("t-{}", t),
                                    {{"identity", json{{"title", fmt::format("Track {}", t)}}},
                                     {"codes", json{{"isrc", isrc_of(t)}, {"upcs", json::array({"3760000000017"})}}}})});
    }
    // Accounts 0 to 2 take one track each, account 3 the three others.
    for (int a = 0; a < 4; ++a) {
      commit({store::RowChange::put("account", fmt::format("acc-{}", a),
                                    {{"identity", json{{"name", fmt::format("Artist {}", a)}}}})});
      std::vector<std::string> tracks;
      if (a < 3) {
        tracks.push_back(fmt::format("t-{}", a));
      } else {
        for (int t = 3; t < kTracks; ++t) tracks.push_back(fmt::format("t-{}", t));
      }
      // Stores the terms, then freezes the row, which takes two commits. The tracks named here
      // must be ids committed in the loop above.
      put_frozen_group("deal_version", fmt::format("dv-{}", a), "terms",
                       terms::deal_terms_to_json(DealBuilder(fmt::format("deal-{}", a), fmt::format("acc-{}", a))
                                                     .tracks(tracks),
                                                 "EUR")
                           .at("terms"));
    }
    // Read together with kUsages at the same index: i % 4 == 3 gives streaming with ad_supported,
    // while 0 gives streaming with subscription. Keep both arrays the same length and in step.
    constexpr terms::Channel kChannels[] = {terms::Channel::streaming, terms::Channel::download,
                                            terms::Channel::physical, terms::Channel::streaming};
    constexpr terms::Usage kUsages[] = {terms::Usage::subscription, terms::Usage::download, terms::Usage::physical,
                                        terms::Usage::ad_supported};
    for (int r = 0; r < 3; ++r) {
      // Only the third report is in dollars. The flag sets the currency of its lines and of its
      // fingerprint, and its lines need the rate put at the end.
      const bool dollars = r == 2;
      std::vector<reports::Line> lines;
      for (int i = 0; i < 240; ++i) {
        reports::Line line = testing::sale(static_cast<std::uint32_t>(i + 2), "", "0");
        line.isrc = reports::testing::text(isrc_of((i * 7 + r) % kTracks));
        line.sale_month = {2025, static_cast<std::uint8_t>(1 + (i + r) % 6)};
        line.channel = kChannels[i % 4];
        line.usage = kUsages[i % 4];
        line.territory = i % 3 == 0 ? terms::Territory::export_ : terms::Territory::home;
        // Whole quantities from 1 to 17, given in hundredths: i = 20 leaves 3, so 400 hundredths,
        // or 4.
        line.quantity = base::Decimal::from_cents(100 * (1 + i % 17));
        // Spreads the amounts between 0.13 and 45.12 without any randomness. For i = 1 in report
        // 0, 7919 % 4500 is 3419, and 13 more gives 34.32.
        line.net = base::Decimal::from_cents(13 + (i * 7919 + r * 31) % 4500);
        if (i % 29 == 5) line.net = base::Decimal::from_cents(-(17 + i));  // a return
        if (dollars) line.currency = reports::testing::text("USD");
        lines.push_back(line);
      }
      if (r == 0) {
        reports::Line stray = testing::sale(300, "FRZ0399999999", "4.20");  // no track has it
        lines.push_back(stray);
        reports::Line album = testing::sale(301, "", "12.00");
        // Without an ISRC the line is known only by its UPC, which differs from the one the six
        // tracks carry.
        album.isrc = std::nullopt;
        album.upc = reports::testing::text("3760000000024");
        album.product_level = reports::ProductLevel::release;
        lines.push_back(album);
        // The album line goes to the three tracks of account 3; the stray line is left out.
        for (const auto& [decided, decision] :
             {std::pair{album, periods::LineDecision::to_tracks({"t-3", "t-4", "t-5"})},
              std::pair{stray, periods::LineDecision::leave_out()}}) {
          // The key is derived from the finished line, so a field that enters it must be set
          // before this point. The name Azur has to stay the distributor this first report is
          // given below.
          const std::string key = reports::line_identity_key(decided);
          commit({store::RowChange::put(
              "track_alias", lines::track_alias_id("Azur", key, std::nullopt),
              {{"target", lines::build_track_alias("Azur", key, decision, std::nullopt, {}, nullptr)}})});
        }
      }
      // Stored only once the stray and album lines are in, because the report row names the blob
      // by the id returned here.
      auto blob = lines::store_lines(*blobs_, lines);
      ASSERT_TRUE(blob) << blob.error().message();
      const char* distributor = r == 1 ? "Nord" : "Azur";
      // The repeated letter differs by report (a, b, c), so no two reports share a fingerprint.
      // Its period covers the same six months as the sale months above.
      const reports::StoredFingerprint fingerprint{distributor, std::string(64, static_cast<char>('a' + r)), {2025, 1},
                                                   {2025, 6}, {dollars ? "USD" : "EUR"}, false};
      put_frozen_group("report", fmt::format("r-{}", r), "import",
                       json{{"lines_blob", *blob}, {"name", fmt::format("Report {}", r)}, {"distributor", distributor},
                            {"fingerprint", reports::fingerprint_to_json(fingerprint)}});
    }
    // One rate spans January to June, so the dollar lines of the third report find it whatever
    // their month.
    commit({store::RowChange::put("fx_rate", "fx-2025-01-USD",
                                  {{"rate", json{{"currency", "USD"}, {"rate", "0.9125"}, {"period_from", "2025-01"},
                                                 {"period_to", "2025-06"}, {"to", "EUR"}}}})});
  }

  // The issue date and the time are constants because the result is compared with kept files,
  // where today's date would differ on each run. The pool is a local that the issuer only points
  // to, so it must outlive the call to run_statements.
  std::expected<IssueResult, periods::PeriodsError> issue() {
    IssueRequest request;
    request.currency = "EUR";
    request.period = kPeriod;
    request.issued_on = {2025, 7, 3};
    request.now = 1'750'000'000'000;
    statement::TypesetterPool one(statement::shared_typesetter(), 1);
    const Issuer issuer{*db_, *blobs_, identity_, author_, statement::shared_typesetter(), &one};
    return run_statements(issuer, request);
  }

};

class IssuedFixturesTest : public store::testing::TempDirTest {};

TEST_F(IssuedFixturesTest, APeriodOfAFewReportsIssuesTheStatementsPdfsAndSnapshotsKept) {
  Workspace ws(dir_ / "ws");
  ws.make();
  auto issued = ws.issue();
  ASSERT_TRUE(issued.has_value()) << issued.error().message();
  // A blocked period comes back as a value, not as an error, so the check above passes. Each
  // problem is listed before the assertion below ends the test, to show what blocked it.
  if (issued->blocked) {
    for (const royalty::RoyaltyProblem& problem : issued->blocked->problems()) ADD_FAILURE() << royalty::problem_text(problem);
  }
  ASSERT_FALSE(issued->blocked);
  // One statement for each of the four accounts.
  ASSERT_EQ(issued->issued.size(), 4u);

  // What was issued: the run row, and per statement its row, its snapshot and its PDF's digest.
  json manifest{{"run", ws.group("statement_run", run_id(kPeriod), "run")}, {"statements", json::array()}};
  std::vector<std::pair<std::string, std::string>> snapshots;
  // Statements enter the manifest in the order they were issued, so a change of order alone makes
  // the comparison fail.
  for (const std::string& id : issued->issued) {
    const json statement = ws.group("statement", id, "statement");
    const std::vector<std::uint8_t> pdf = ws.blob(statement, "pdf_blob");
    const std::vector<std::uint8_t> snapshot = ws.blob(statement, "snapshot_blob");
    manifest["statements"].push_back(
        json{{"id", id}, {"statement", statement}, {"pdf_blake3", digest(pdf)}, {"pdf_size", pdf.size()}});
    // Keyed by account, which becomes the file name. This relies on each account having one
    // statement, or the second would overwrite the first when written.
    snapshots.emplace_back(statement.at("account").get<std::string>(), std::string(snapshot.begin(), snapshot.end()));
  }
  // Objects keep their keys sorted, so the same content gives the same text. The indent of one
  // space and the final newline are part of the bytes compared.
  const std::string manifest_text = manifest.dump(1) + "\n";

  const fs::path dir = fixture_dir();
  // Setting the variable to any value turns writing on, as only its presence is tested. The checks
  // below still run and then read back what was just written, so a writing run doesn't compare
  // with the earlier fixtures.
  if (std::getenv("TALLYHAND_WRITE_FIXTURES") != nullptr) {
    fs::create_directories(dir);
    write_text(dir / "manifest.json", manifest_text);
    for (const auto& [account, bytes] : snapshots) write_text(dir / (account + ".snapshot.json"), bytes);
  }
  // Stops here when no fixtures have been written, instead of comparing against the empty strings
  // that missing files give.
  ASSERT_TRUE(fs::exists(dir / "manifest.json")) << dir;
  for (const auto& [account, bytes] : snapshots) {
    EXPECT_EQ(bytes, read_text(dir / (account + ".snapshot.json"))) << account;
  }
  // Covers the run row, the statement rows and the PDFs. A changed PDF shows only as another
  // digest or size, while the snapshots above are compared in full.
  EXPECT_EQ(manifest_text, read_text(dir / "manifest.json"));
}

}  // namespace
}  // namespace tallyhand::statement_run
