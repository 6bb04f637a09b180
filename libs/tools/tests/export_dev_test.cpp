// The yearly report and the exports through the development command, as tools/dev/README.md
// shows them: a period issued with `ws-blob-put` and `issued-put`, the yearly report's PDF, the
// statement's audit pack (listed with zipinfo) and the whole-workspace export, and the export of
// an empty workspace. Runs only inside scripts/with-keyring, whose private keyring the
// workspace's root key goes into.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/tests/required_tool.hpp"
#include "libs/statement/tests/pdf_tools.hpp"
#include "libs/tools/tests/dev_command_fixture.hpp"
#include "store/registry.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ExportDevTest : public testing::DevCommandTest {
 protected:
  ExportDevTest() : DevCommandTest("export-dev-test") {}

  void SetUp() override {
    DevCommandTest::SetUp();
    if (IsSkipped()) return;
    // The private output folder of generated documents, inside this test's home.
    if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
    fs::create_directories(home_ / "runtime");
    ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    DevCommandTest::TearDown();
  }

  json run_json(const std::vector<std::string>& words) { return json::parse(run_dev(words), nullptr, false); }

  json tool(const std::string& name, const json& input, const std::string& user = "") {
    return run_json(tool_words(name, input.dump(), user));
  }

  std::string blob(const std::string& file, const std::string& content) {
    std::ofstream(home_ / file, std::ios::binary) << content;
    const json stored = run_json({"ws-blob-put", folder_, (home_ / file).string()});
    EXPECT_TRUE(stored.contains("blob")) << stored.dump();
    return stored.value("blob", "");
  }

  void issue_period() {
    const json period{{"from", {{"year", 2025}, {"month", 1}}}, {"to", {{"year", 2025}, {"month", 6}}}};
    const json rows = json::array(
        {{{"table", "statement_run"}, {"row", "run-2025-01-2025-06"}, {"groups", {{"run", {{"period", period}, {"pot_closings", json::array()}}}}}},
         {{"table", "statement"},
          {"row", "st-1"},
          {"groups",
           {{"statement",
             {{"run", "run-2025-01-2025-06"}, {"account", "acc-1"}, {"number", "2025-06-001"}, {"version", 1},
              {"period", period}, {"currency", "EUR"}, {"due", "80.00"},
              {"pdf_blob", blob("statement.pdf", "%PDF-1.7 a statement")},
              {"snapshot_blob", blob("snapshot.json", R"({"statement":{"earned":"100.00000000","recouped":"20.00000000"}})")}}}}}}});
    const json issued = run_json({"issued-put", folder_, rows.dump()});
    ASSERT_EQ(issued["ops"].size(), 2u) << issued.dump();
  }

  std::optional<std::string> saved_;
};

TEST_F(ExportDevTest, AnIssuedPeriodGivesTheYearlyPdfTheAuditPackAndTheExport) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  issue_period();

  const json yearly = tool("yearly.report", {{"today", "2025-07-04"}, {"pdf", true}, {"language", "en"}});
  ASSERT_TRUE(yearly.contains("path")) << yearly.dump();
  EXPECT_EQ(yearly["report"]["earned"], 10000);
  EXPECT_EQ(fs::path(yearly["path"].get<std::string>()), home_ / "runtime" / "Tallyhand" / "Year report 2025.pdf");
  EXPECT_TRUE(fs::exists(yearly["path"].get<std::string>()));

  const std::string out = (home_ / "out").string();
  const json pack = tool("export.audit_pack", {{"statement", "st-1"}, {"folder", out}}, "ana");
  ASSERT_TRUE(pack.contains("path")) << pack.dump();
  EXPECT_EQ(pack["path"], out + "/Audit pack 2025-06-001 acc-1.zip");
  TALLYHAND_REQUIRE_TOOL(statement::testing::have_program("zipinfo"),
                         "zipinfo is not installed (scripts/setup installs it)");
  {
    const auto listing = statement::testing::run_program({"zipinfo", pack["path"].get<std::string>()});
    std::vector<std::string> entries;
    for (const std::string& line : testing::output_lines(listing.output)) {
      if (!line.starts_with("-")) continue;
      EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
      EXPECT_NE(line.find(" defN 80-Jan-01 00:00 "), std::string::npos) << line;
      entries.push_back(line.substr(line.find("00:00 ") + 6));
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"1 statement/2025-06-001 acc-1.pdf", "1 statement/snapshot.json",
                                                 "1 statement/statement.json", "3 contract/terms.json",
                                                 "4 costs/costs.json", "5 history/account.csv",
                                                 "5 history/statement.csv"}));
  }

  const json all = tool("export.all", {{"on", {2026, 3, 5}}, {"folder", out}}, "ana");
  ASSERT_TRUE(all.contains("folder")) << all.dump();
  EXPECT_EQ(all["tables"], 31);
  EXPECT_EQ(all["statements"], 1);
  EXPECT_EQ(all["history"], 2);
  const fs::path exported = all["folder"].get<std::string>();
  EXPECT_TRUE(fs::exists(exported / "statements" / "2025-06-001 acc-1.pdf"));
  EXPECT_TRUE(fs::exists(exported / "history.csv"));
}

TEST_F(ExportDevTest, AnEmptyWorkspaceExportsOneHeaderOnlyFilePerTable) {
  ASSERT_FALSE(run_dev({"ws-init", folder_}).empty());
  EXPECT_EQ(tool("yearly.report", {{"today", "2025-07-04"}}), json::parse(R"({"years":[],"report":null})"));
  const json all = tool("export.all", {{"on", {2026, 3, 5}}, {"folder", (home_ / "out").string()}}, "ana");
  ASSERT_TRUE(all.contains("folder")) << all.dump();
  EXPECT_EQ(all, (json{{"folder", (home_ / "out" / "Tallyhand export 2026-03-05").string()},
                       {"tables", 31}, {"statements", 0}, {"reports", 0}, {"documents", 0}, {"history", 0}}));
  std::size_t files = 0;
  for (const auto& file : fs::directory_iterator(fs::path(all["folder"].get<std::string>()) / "tables")) {
    std::ifstream in(file.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "row,group,frozen,deleted,columns\n") << file.path();
    ++files;
  }
  EXPECT_EQ(files, 31u);
}

}  // namespace
}  // namespace tallyhand::tools
