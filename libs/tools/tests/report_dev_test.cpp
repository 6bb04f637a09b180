// Report imports through the development command, as tools/dev/README.md shows them: a report
// in the example format imported on a fresh workspace, listed, refused as a duplicate, replaced
// by a changed file of the same name, removed, and the months it covered; and paths that name no
// regular file answered "file" at once. Runs only inside scripts/with-keyring, whose private
// keyring the workspace's root key goes into.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/tools/tests/dev_command_fixture.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kHeader = "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";

class ReportDevTest : public testing::DevCommandTest {
 protected:
  ReportDevTest() : DevCommandTest("report-dev-test") {}

  json tool(const std::string& name, const json& input, const std::string& user = "") {
    std::string out = run_dev(tool_words(name, input.dump(), user));
    return json::parse(out, nullptr, false);
  }

  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = home_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
};

TEST_F(ReportDevTest, ImportsViewsReplacesRemovesAndCoversAReport) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const std::string path = write("march.csv", std::string(kHeader) +
                                                  "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;468,50;EUR\n"
                                                  "2026-04;FR-Z03-26-00001;iTunes;FR;Remboursement;-1;-0,69;EUR\n"
                                                  "Total;;;;;;467,81;\n");
  const json imported = tool("reports.import", {{"id", "rep-1"}, {"name", "march.csv"}, {"path", path}}, "ana");
  EXPECT_EQ(imported, json::parse(R"({"distributor":"Exemple Distribution","lines":2,"new_tracks":1,"notices":1,
      "other_tables_left_out":0,"summary_rows_left_out":0,"template":"exemple-distribution@v1",
      "total_rows_left_out":0,"uncertain_numbers":false,"unmatched":2})"));
  EXPECT_EQ(tool("reports.view", nullptr), json::parse(R"([{"currency":"EUR","distributor":"Exemple Distribution",
      "from":"2026-03","id":"rep-1","name":"march.csv","net":46781,"removable":true,"rows":2,"to":"2026-04"}])"));
  EXPECT_EQ(tool("reports.import", {{"id", "rep-2"}, {"name", "march.csv"}, {"path", path}}, "ana"),
            json::parse(R"({"code":"report_same_file"})"));

  write("march.csv", std::string(kHeader) + "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;120 000;470,00;EUR\n" +
                         "Total;;;;;;470,00;\n");
  const json replaced =
      tool("reports.import", {{"id", "rep-2"}, {"name", "march.csv"}, {"path", path}, {"replaces", "rep-1"}}, "ana");
  EXPECT_EQ(replaced["lines"], 1);
  const json view = tool("reports.view", json::array());
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0]["id"], "rep-2");
  EXPECT_EQ(view[0]["net"], 47000);

  EXPECT_EQ(tool("reports.coverage", {{"from", "2026-02"}, {"to", "2026-04"}}),
            json::parse(R"([{"distributor":"Exemple Distribution","missing":["2026-02","2026-04"]}])"));
  EXPECT_EQ(tool("reports.remove", {{"id", "rep-2"}}, "ana"), json::parse(R"({"removed":true})"));
  EXPECT_EQ(tool("reports.remove", {{"id", "rep-2"}}, "ana"), json::parse(R"({"problem":"not_found","removed":false})"));
  EXPECT_EQ(tool("reports.view", nullptr), json::array());
  EXPECT_EQ(tool("reports.coverage", {{"from", "2026-02"}, {"to", "2026-04"}}), json::array());
}

// A replacement of a report in an issued period opens its correction, dated on the day of the
// operation when the input gives no day.
TEST_F(ReportDevTest, AReplacementInAnIssuedPeriodOpensItsCorrectionToday) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const std::string path = write("march.csv", std::string(kHeader) +
                                                  "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;10;4,00;EUR\n"
                                                  "Total;;;;;;4,00;\n");
  ASSERT_EQ(tool("reports.import", {{"id", "rep-1"}, {"name", "march.csv"}, {"path", path}}, "ana")["lines"], 1);
  const json period{{"from", {{"year", 2026}, {"month", 1}}}, {"to", {{"year", 2026}, {"month", 3}}}};
  const json rows = json::array(
      {{{"table", "statement_run"}, {"row", "run-1"}, {"groups", {{"run", {{"period", period}, {"issued_on", {2026, 4, 1}}, {"pot_closings", json::array()}}}}}}});
  ASSERT_EQ(json::parse(run_dev({"issued-put", folder_, rows.dump()}), nullptr, false)["ops"].size(), 2u);

  write("march.csv", std::string(kHeader) + "2026-03;FR-Z03-26-00001;Spotify;FR;Stream abonnement;10;5,00;EUR\n" +
                         "Total;;;;;;5,00;\n");
  const json replacing{{"id", "rep-2"}, {"name", "march.csv"}, {"path", path}, {"replaces", "rep-1"}};
  EXPECT_EQ(tool("reports.import", replacing, "ana"), json::parse(R"({"code":"report_replaces_issued"})"));
  json with_correction = replacing;
  with_correction["correction"] = "the distributor resent March";
  const json imported = tool("reports.import", with_correction, "ana");
  ASSERT_EQ(imported["corrections"].size(), 1u) << imported.dump();
  const json correction = tool("rows.get", {{"table", "correction"}, {"row", imported["corrections"][0]}});
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  ::gmtime_r(&now, &today);
  EXPECT_EQ(correction["groups"]["correction"]["opened_on"],
            json::array({today.tm_year + 1900, today.tm_mon + 1, today.tm_mday}));
}

// A path the page hands over is looked at before a byte is read: a FIFO without a writer, an
// endless device and a folder each answer "file" (reading any of them would block or never end,
// which the test's own time limit shows).
TEST_F(ReportDevTest, PathsThatNameNoRegularFileAnswerFileAtOnce) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const fs::path fifo = home_ / "report.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero"), home_.string()}) {
    EXPECT_EQ(tool("reports.import", {{"id", "rep-1"}, {"name", "x.csv"}, {"path", path}}, "ana"),
              json::parse(R"({"code":"file"})"))
        << path;
  }
  EXPECT_EQ(tool("reports.import", {{"id", "rep-1"}, {"name", "x.csv"}, {"path", (home_ / "none.csv").string()}}, "ana"),
            json::parse(R"({"code":"file"})"));
  // A bad month is refused before the path is looked at.
  EXPECT_EQ(tool("reports.import",
                 {{"id", "rep-1"}, {"name", "x.csv"}, {"path", "/dev/zero"}, {"sale_month", "2026-13"}}, "ana"),
            json::parse(R"({"code":"bad_input"})"));
}

// Each refusal of a path keeps its code and says why on standard error, for inspection and
// import alike; an empty file is "file" when inspected (it gives no table) and "report_empty"
// when imported, both saying that the file is empty.
TEST_F(ReportDevTest, EachRefusedPathSaysWhy) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  const std::string missing = (home_ / "none.csv").string();
  const std::string empty = write("empty.csv", "");
  struct Case {
    std::string path;
    std::string inspect_code;
    std::string import_code;
    std::string cause;
  };
  const Case cases[] = {
      {missing, "file", "file", "no file at \"" + missing + "\""},
      {home_.string(), "file", "file", "\"" + home_.string() + "\" is a folder"},
      {"none.csv", "file", "file", "the path must be absolute: \"none.csv\""},
      {"/dev/zero", "file", "file", "\"/dev/zero\" is not a regular file"},
      {empty, "file", "report_empty", "the file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const json inspect{{"path", c.path}};
    const json importing{{"id", "rep-1"}, {"name", "x.csv"}, {"path", c.path}};
    EXPECT_EQ(tool("reports.inspect", inspect), (json{{"code", c.inspect_code}}));
    EXPECT_EQ(run_dev_errors(tool_words("reports.inspect", inspect.dump(), "")), c.inspect_code + ": " + c.cause + "\n");
    EXPECT_EQ(tool("reports.import", importing, "ana"), (json{{"code", c.import_code}}));
    EXPECT_EQ(run_dev_errors(tool_words("reports.import", importing.dump(), "ana")), c.import_code + ": " + c.cause + "\n");
  }
}

}  // namespace
}  // namespace tallyhand::tools
