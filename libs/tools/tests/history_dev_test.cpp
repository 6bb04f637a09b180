// Past statements through the development command, as tools/dev/README.md shows it: a file of
// past statements previewed and imported (a second import stores nothing), a report stood in
// for by `lines-put`, `rows.put` and `rows.freeze`, then the reconciliation of the label's own
// statements of the next half year against it: an artist matching to the cent, one whose gaps
// have their causes (another rate, and the balance the imported history carried), one unknown;
// the report's PDF, and its recording. Runs only inside scripts/with-keyring, whose private
// keyring the workspace's root key goes into.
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

using testing::fixture;

class HistoryDevTest : public testing::DevCommandTest {
 protected:
  HistoryDevTest() : DevCommandTest("history-dev-test") {}

  void SetUp() override {
    DevCommandTest::SetUp();
    // The typesetter's and the output folder's temporary files stay in the test's home.
    extra_environment_ = "TMPDIR=" + testing::shell_quoted(home_.string()) + " XDG_RUNTIME_DIR=";
  }

  // The subcommand's standard output without its final line feed.
  std::string run(const std::vector<std::string>& words) {
    std::string out = run_dev(words);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  json tool(const std::string& name, const json& input, const std::string& user = "") {
    return json::parse(run(tool_words(name, input.dump(), user)), nullptr, false);
  }

  static std::vector<std::string> causes(const json& artist) {
    std::vector<std::string> kinds;
    for (const json& cause : artist["causes"]) kinds.push_back(cause["kind"]);
    return kinds;
  }
};

TEST_F(HistoryDevTest, ImportsPastStatementsThenReconcilesTheNextHalfYear) {
  ASSERT_FALSE(run({"ws-init", folder_}).empty());
  const json tracks = json::parse(R"({"act":"track.add","changes":[
      {"table":"track","row":"t-1","groups":{"identity":{"title":"Tide"},"codes":{"isrc":"FRZ032400001"}}},
      {"table":"track","row":"t-2","groups":{"identity":{"title":"Dune"},"codes":{"isrc":"FRZ032400002"}}}]})");
  ASSERT_TRUE(tool("rows.put", tracks, "ana").contains("op"));
  const json ana = tool("contracts.add", json::parse(R"({"artist":"Ana Lys","rate":1500,"tracks":["t-1"],
                                                         "payees":[["Ana Lys",10000]]})"), "ana");
  const json bo = tool("contracts.add", json::parse(R"({"artist":"Bo Karr","rate":2000,"tracks":["t-2"],
                                                        "payees":[["Bo Karr",10000]]})"), "ana");
  ASSERT_EQ(bo["added"], true);

  const json history_input = {{"path", fixture("history.csv")}, {"today", "2024-07-01"}};
  const json preview = tool("history.preview", history_input);
  EXPECT_EQ(preview["problems"], json::parse(R"([{"code":"unknown_artist","row":4}])"));
  EXPECT_EQ(preview["closes"], json::parse(R"({"through":"2023-12","first":{"from":"2024-01","to":"2024-06"}})"));
  ASSERT_EQ(preview["statements"].size(), 2u);
  EXPECT_EQ(preview["statements"][1]["unrecouped"], 2000);
  const json imported = tool("history.import", history_input, "ana");
  EXPECT_EQ(imported["imported"].size(), 2u);
  const json again = tool("history.import", history_input, "ana");
  EXPECT_EQ(again["imported"], json::array());
  EXPECT_EQ(again["problems"][0], json::parse(R"({"code":"already_there","row":2})"));
  const json statement = tool("rows.get", {{"table", "statement"}, {"row", imported["imported"][1]}});
  EXPECT_EQ(statement["frozen"], true);
  EXPECT_EQ(statement["groups"]["statement"]["number"], "2023-12-imp");

  const json stored = json::parse(run({"lines-put", folder_, fixture("lines_2024_h1.json")}), nullptr, false);
  ASSERT_EQ(stored["lines"], 3);
  const json import = {{"lines_blob", stored["blob"]}, {"distributor", "Azur"}, {"name", "Azur H1 2024"}};
  ASSERT_TRUE(tool("rows.put",
                   {{"act", "report.import"},
                    {"changes", {{{"table", "report"}, {"row", "r-1"}, {"groups", {{"import", import}}}}}}},
                   "ana")
                  .contains("op"));
  const json row = tool("rows.get", {{"table", "report"}, {"row", "r-1"}});
  ASSERT_TRUE(tool("rows.freeze",
                   {{"act", "report.freeze"}, {"table", "report"}, {"row", "r-1"}, {"content", row["content"]}}, "ana")
                  .contains("op"));

  const json input = {{"from", "2024-01"}, {"to", "2024-06"}, {"path", fixture("statements_2024_h1.csv")}};
  const json run_answer = tool("reconciliation.run", input);
  ASSERT_EQ(run_answer["ready"], true) << run_answer.dump();
  const json& report = run_answer["report"];
  EXPECT_EQ(report["summary"], json::parse(R"({"matching":1,"explained":1,"unexplained":0,"unknown":1,
                                               "missingTheirs":0,"totalGap":0,"listed":3})"));
  ASSERT_EQ(report["artists"].size(), 3u);
  EXPECT_EQ(report["artists"][0]["account"], ana["account"]);
  EXPECT_EQ(report["artists"][0]["matches"], true);
  // The 2,000 the contract's rate earns more recoups the balance the history carried in: that
  // follows from the rate, and is no cost of its own.
  EXPECT_EQ(causes(report["artists"][1]), (std::vector<std::string>{"rate_differs"}));
  EXPECT_EQ(report["artists"][2]["account"], nullptr);

  json pdf_input = input;
  pdf_input["language"] = "en";
  pdf_input["made_on"] = {2024, 7, 2};
  const json pdf = tool("reconciliation.pdf", pdf_input);
  EXPECT_EQ(pdf["file"], "Reconciliation 2024-01-2024-06.pdf");
  std::ifstream written(pdf["path"].get<std::string>(), std::ios::binary);
  std::string head(4, '\0');
  written.read(head.data(), 4);
  EXPECT_EQ(head, "%PDF");
  EXPECT_EQ(tool("reconciliation.pdf", pdf_input)["path"], pdf["path"]);  // the second replaces the first

  const json recorded = tool("reconciliation.record", input, "ana");
  EXPECT_EQ(recorded["recorded"], true);
  EXPECT_EQ(recorded["report"], report);
  const json result = tool("rows.get", {{"table", "reconciliation"}, {"row", "run-2024-01-2024-06"}});
  EXPECT_EQ(result["groups"]["result"]["total_gap"], "0.00");
  EXPECT_EQ(result["groups"]["result"]["artists"], 3);
}

// The import stores what the preview showed: the preview's digest of the file comes back with the
// import, and a file changed in between is refused with nothing stored; the file as previewed
// imports, and the answer says what was stored.
TEST_F(HistoryDevTest, ImportRefusesAFileChangedSincePreview) {
  ASSERT_FALSE(run({"ws-init", folder_}).empty());
  const json track = json::parse(R"({"act":"track.add","changes":[
      {"table":"track","row":"t-1","groups":{"identity":{"title":"Tide"},"codes":{"isrc":"FRZ032400001"}}}]})");
  ASSERT_TRUE(tool("rows.put", track, "ana").contains("op"));
  ASSERT_EQ(tool("contracts.add", json::parse(R"({"artist":"Ana Lys","rate":1500,"tracks":["t-1"],
                                                  "payees":[["Ana Lys",10000]]})"), "ana")["added"],
            true);
  const fs::path file = home_ / "past.csv";
  const auto write = [&](const std::string& text) { std::ofstream(file, std::ios::binary | std::ios::trunc) << text; };
  write("Artist,Period,Balance carried\nAna Lys,H2 2023,10.00\n");
  const json preview = tool("history.preview", {{"path", file.string()}, {"today", "2024-07-01"}});
  ASSERT_EQ(preview["statements"].size(), 1u);
  const std::string digest = preview["digest"];
  EXPECT_EQ(digest.size(), 64u);

  write("Artist,Period,Balance carried\nAna Lys,H2 2023,10.00\nAna Lys,H1 2023,99999.00\n");
  const json input = {{"path", file.string()}, {"today", "2024-07-01"}, {"digest", digest}};
  EXPECT_EQ(tool("history.import", input, "ana"), json::parse(R"({"code":"content_changed"})"));
  EXPECT_EQ(tool("statements.archive", json::object()), json::array());

  write("Artist,Period,Balance carried\nAna Lys,H2 2023,10.00\n");
  const json imported = tool("history.import", input, "ana");
  EXPECT_EQ(imported["digest"], digest);
  EXPECT_EQ(imported["imported"].size(), 1u);
  EXPECT_EQ(tool("statements.archive", json::object()).size(), 1u);
}

}  // namespace
}  // namespace tallyhand::tools
