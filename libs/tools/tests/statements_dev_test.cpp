// The statement run through the development command, as tools/dev/README.md shows it: a report
// file in the example format imported with `reports.import`, a track and an artist contract, the
// preview of the current period, its issue, the frozen statement row, and its PDF read back with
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

// A report of March 2026 in the example distributor's format, with its stated total.
constexpr const char* kReport =
    "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
    "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;468,50;EUR\n"
    "Total;;;;;;468,50;\n";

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

  // Runs the subcommand with its standard output written to `out` (binary safe); its exit status.
  int run_into(const std::vector<std::string>& words, const fs::path& out) const {
    std::string command = "env HOME=" + testing::shell_quoted(home_.string()) + " " + extra_environment_ +
                          " XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= " + testing::shell_quoted(dev_.string());
    for (const std::string& word : words) command += " " + testing::shell_quoted(word);
    command += " >" + testing::shell_quoted(out.string()) + " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(StatementsDevTest, PreviewsAndIssuesTheCurrentPeriod) {
  ASSERT_FALSE(run({"ws-init", folder_}).empty());
  const json imported = import_report_file("rep-1", "march.csv", kReport);
  ASSERT_EQ(imported["distributor"], "Exemple Distribution") << imported.dump();
  ASSERT_EQ(imported["lines"], 1);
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
  EXPECT_EQ(run_dev_errors(tool_words("statements.issue",
                                      json{{"from", "2026-07"}, {"to", "2026-12"}, {"language", "fr"}, {"issued_on", {2026, 7, 3}}}.dump(),
                                      "ana")),
            "not_the_current_period: the current period is 2026-01 to 2026-06, not 2026-07 to 2026-12\n");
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
  const fs::path snapshot_file = home_ / "stored.json";
  ASSERT_EQ(run_into({"ws-blob-get", folder_, statement["pdf_blob"]}, pdf), 0);
  ASSERT_EQ(run_into({"ws-blob-get", folder_, statement["snapshot_blob"]}, snapshot_file), 0);
  const std::string snapshot = file_text(snapshot_file);
  EXPECT_TRUE(file_text(pdf).starts_with("%PDF-"));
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

// A line that no track takes blocks the period: "blockers" keeps the one-line text of each
// problem, and "problems" says the same for a person, with the code the page words it by.
TEST_F(StatementsDevTest, ABlockedPeriodAnswersEachProblemReadably) {
  ASSERT_FALSE(run({"ws-init", folder_}).empty());
  ASSERT_EQ(import_report_file("rep-2", "march.csv", kReport)["lines"], 1);
  const json expected_problems = json::parse(R"([{
      "code": "unmatched", "kind": "UnmatchedLine", "fields": {"report": "rep-2", "row_no": 2},
      "text": "UnmatchedLine { report: ReportId(\"rep-2\"), row_no: 2 }",
      "message": "Line 2 of report \"rep-2\" is matched to no track: match it to a track or leave it out"}])");
  const json preview = tool("statements.preview", {{"from", "2026-01"}, {"to", "2026-06"}});
  EXPECT_EQ(preview["ready"], false) << preview.dump();
  EXPECT_EQ(preview["blockers"], json::array({R"(UnmatchedLine { report: ReportId("rep-2"), row_no: 2 })"}));
  EXPECT_EQ(preview["problems"], expected_problems);
  const json issued = tool("statements.issue",
                           {{"from", "2026-01"}, {"to", "2026-06"}, {"language", "en"}, {"issued_on", {2026, 7, 3}}}, "ana");
  EXPECT_EQ(issued["issued"], false) << issued.dump();
  EXPECT_EQ(issued["blockers"], preview["blockers"]);
  EXPECT_EQ(issued["problems"], expected_problems);
}

}  // namespace
}  // namespace tallyhand::tools
