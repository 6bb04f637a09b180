// The statement run through the development command, as tools/dev/README.md shows it: a report
// stored with `lines-put` and a frozen report row, a track and an artist contract, the preview of
// the current period, its issue, the frozen statement row, and its PDF read back with
// `ws-blob-get`, whose attached "snapshot.json" is the stored snapshot byte for byte. Runs only
// inside scripts/with-keyring, whose private keyring the workspace's root key goes into.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/catalogue.hpp"
#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kLines =
    R"([{"row_no":2,"kind":"sale","sale_month":{"year":2026,"month":3},"isrc":"FRZ032600001",)"
    R"("track_title":"Nuit Blanche","track_artist":"Zoé","territory":"home","channel":"streaming",)"
    R"("usage":"subscription","product_level":"track","quantity":"120000","net":"468.50","currency":"EUR"}])";

class StatementsDevTest : public testing::DevCommandTest {
 protected:
  StatementsDevTest() : DevCommandTest("statements-dev-test") {}

  std::string run(const std::vector<std::string>& words, int* status = nullptr) {
    std::string out = run_dev(words, status);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  json tool(const std::string& name, const json& input, const std::string& user = "") {
    return json::parse(run(tool_words(name, input.dump(), user)), nullptr, false);
  }

  std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A report of March 2026 in the example distributor's format, stored as the import stores one.
  void import_report() {
    const fs::path lines_file = home_ / "lines.json";
    std::ofstream(lines_file) << kLines;
    const json stored = json::parse(run({"lines-put", folder_, lines_file.string()}), nullptr, false);
    ASSERT_TRUE(stored.is_object());
    const json fingerprint{{"distributor", "Exemple Distribution"}, {"file_hash", std::string(64, 'a')},
                           {"first_month", {{"year", 2026}, {"month", 3}}}, {"last_month", {{"year", 2026}, {"month", 3}}},
                           {"currencies", {"EUR"}}, {"supplementary", false}};
    const json import = {{"lines_blob", stored["blob"]}, {"distributor", "Exemple Distribution"},
                         {"name", "Mars 2026"}, {"fingerprint", fingerprint}};
    ASSERT_TRUE(tool("rows.put", {{"act", "report.import"},
                                  {"changes", {{{"table", "report"}, {"row", "r-1"}, {"groups", {{"import", import}}}}}}},
                     "ana")
                    .contains("op"));
    const json row = tool("rows.get", {{"table", "report"}, {"row", "r-1"}});
    ASSERT_TRUE(tool("rows.freeze", {{"act", "report.freeze"}, {"table", "report"}, {"row", "r-1"}, {"content", row["content"]}},
                     "ana")
                    .contains("op"));
  }
};

TEST_F(StatementsDevTest, PreviewsAndIssuesTheCurrentPeriod) {
  ASSERT_FALSE(run({"ws-init", folder_}).empty());
  import_report();
  ASSERT_EQ(tool("catalogue.add_tracks", {{"isrcs", {"FRZ032600001"}}}, "ana"), (json{{"added", 1}}));
  const std::string track = desk::track_id_of_isrc("FRZ032600001");
  const json contract = tool("contracts.add", {{"artist", "Zoé"}, {"rate", 1500}, {"tracks", {track}},
                                               {"payees", json::array({json::array({"Zoé", 10000})})}},
                             "ana");
  ASSERT_EQ(contract["added"], true) << contract.dump();

  const json preview = tool("statements.preview", {{"from", "2026-01"}, {"to", "2026-06"}});
  ASSERT_EQ(preview["ready"], true) << preview.dump();
  ASSERT_EQ(preview["run"]["statements"].size(), 1u);
  EXPECT_EQ(tool("statements.preview", {{"from", "2026-01"}, {"to", "2026-06"}, {"currency", "USD"}}),
            (json{{"code", "currency_changed"}}));

  const json issue_input = {{"from", "2026-01"}, {"to", "2026-06"}, {"language", "fr"}, {"issued_on", {2026, 7, 3}}};
  EXPECT_EQ(tool("statements.issue", {{"from", "2026-07"}, {"to", "2026-12"}, {"language", "fr"}, {"issued_on", {2026, 7, 3}}},
                 "ana"),
            (json{{"code", "not_the_current_period"}}));
  const json issued = tool("statements.issue", issue_input, "ana");
  ASSERT_EQ(issued["issued"], true) << issued.dump();
  ASSERT_EQ(issued["statements"].size(), 1u);
  const std::string id = issued["statements"][0];
  EXPECT_EQ(tool("statements.issue", issue_input, "ana"), (json{{"code", "already_issued"}}));

  const json row = tool("rows.get", {{"table", "statement"}, {"row", id}});
  EXPECT_EQ(row["frozen"], true);
  const json& statement = row["groups"]["statement"];
  EXPECT_EQ(statement["number"], "2026-06-001");
  const fs::path pdf = home_ / "statement.pdf";
  int status = 0;
  std::ofstream(pdf, std::ios::binary) << run_dev({"ws-blob-get", folder_, statement["pdf_blob"]}, &status);
  ASSERT_EQ(status, 0);
  const std::string snapshot = run_dev({"ws-blob-get", folder_, statement["snapshot_blob"]}, &status);
  ASSERT_EQ(status, 0);
  const fs::path attached = home_ / "snapshot.json";
  const std::string detach = "pdfdetach -savefile snapshot.json -o " + testing::shell_quoted(attached.string()) + " " +
                             testing::shell_quoted(pdf.string()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(detach.c_str()), 0);
  EXPECT_EQ(file_text(attached), snapshot);

  const json overview = tool("statements.overview", json::object());
  EXPECT_EQ(overview["status"], "issued") << overview.dump();
  EXPECT_EQ(overview["run"], "run-2026-01-2026-06");
  ASSERT_EQ(overview["statements"].size(), 1u);
}

}  // namespace
}  // namespace tallyhand::tools
