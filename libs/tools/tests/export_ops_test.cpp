// The yearly report and the two exports through the operation dispatcher, on a founded
// workspace seeded as issuing a period leaves it.
#include "tools/export_ops.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/tools/tests/tool_test_support.hpp"
#include "store/blob.hpp"
#include "store/read.hpp"

namespace tallyhand::tools {
namespace {

using nlohmann::json;

class ExportOpsTest : public testing::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
    std::filesystem::create_directories(path("runtime"));
    ::setenv("XDG_RUNTIME_DIR", path("runtime").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    ToolTest::TearDown();
  }

  std::string blob(std::string_view bytes) {
    auto id = store::put_blob(ws().blobs, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }

  void put_frozen(const std::string& table, const std::string& id, const std::string& group, const json& value) {
    const store::RowChange put = store::RowChange::put(table, id, {{group, value}});
    commit_direct(std::span(&put, 1));
    auto row = store::read_row(db(), table, id);
    ASSERT_TRUE(row && *row);
    const store::RowChange freeze = store::RowChange::freeze(table, id, (*row)->content);
    commit_direct(std::span(&freeze, 1));
  }

  // One issued period: its run, one statement with its PDF and snapshot.
  void issue_period() {
    const json period{{"from", {{"year", 2025}, {"month", 1}}}, {"to", {{"year", 2025}, {"month", 6}}}};
    put_frozen("statement_run", "run-2025-01-2025-06", "run", {{"period", period}, {"issued_on", {2025, 7, 3}}});
    put_frozen("statement", "st-1", "statement",
               {{"run", "run-2025-01-2025-06"}, {"account", "acc-1"}, {"number", "2025-06-001"}, {"version", 1},
                {"period", period}, {"currency", "EUR"}, {"due", "80.00"},
                {"pdf_blob", blob("%PDF-1.7 statement")},
                {"snapshot_blob", blob(R"({"statement":{"earned":"100.00000000","recouped":"20.00000000"}})")}});
  }

  std::optional<std::string> saved_;
};

TEST_F(ExportOpsTest, YearlyReportOnAnEmptyWorkspaceAnswersNoYears) {
  const json none = json::parse(R"({"years":[],"report":null})");
  EXPECT_EQ(call("yearly.report", R"({"today":"x"})").value(), none);
  // Without a year and without any, nothing else is read or checked.
  EXPECT_EQ(call("yearly.report", R"({"today":"x","currency":"usd","pdf":true,"language":"de"})").value(), none);
  // A named year is reported anyway.
  auto named = call("yearly.report", R"({"year":2025,"today":"2025-03-01"})");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->at("report").at("earned"), 0);
  EXPECT_EQ(code("yearly.report", R"({"year":2025})"), "bad_input");
  EXPECT_EQ(code("yearly.report", R"({"year":2025,"today":"x","currency":"usd"})"), "bad_input");
  EXPECT_EQ(code("yearly.report", R"({"year":2025,"today":"x","currency":"USD"})"), "currency_changed");
  EXPECT_EQ(code("yearly.report", R"({"year":2025,"today":"x","language":"de"})"), "ok");
  EXPECT_EQ(code("yearly.report", R"({"year":2025,"today":"x","language":"EN","pdf":true})"), "bad_input");
  EXPECT_EQ(code("yearly.report", R"({"year":2025,"today":"2025-02-30","pdf":true})"), "period");
  EXPECT_EQ(code("yearly.report", R"([2025, null, null, "2025-01-01"])"), "ok");
}

TEST_F(ExportOpsTest, YearlyReportOfAnIssuedPeriodWritesItsPdf) {
  issue_period();
  auto answer = call("yearly.report", R"({"today":"2025-07-04","pdf":true,"language":"en"})");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->at("years"), json::array({2025}));
  EXPECT_EQ(answer->at("report").at("earned"), 10000);
  EXPECT_EQ(answer->at("report").at("paid"), 8000);
  EXPECT_EQ(answer->at("report").at("statements"), 1);
  const std::filesystem::path pdf = answer->at("path").get<std::string>();
  EXPECT_EQ(pdf, path("runtime") / "Tallyhand" / "Year report 2025.pdf");
  EXPECT_TRUE(std::filesystem::file_size(pdf) > 1000);

  auto french = call("yearly.report", R"({"today":"2026","pdf":true})");
  ASSERT_TRUE(french.has_value());
  EXPECT_EQ(french->at("path"), (path("runtime") / "Tallyhand" / "Bilan 2025.pdf").string());
}

TEST_F(ExportOpsTest, YearlyReportRefusesTotalsBeyondWhatItCanShowInTheAnswerAndThePdf) {
  // Two past statements at the largest amount of whole cents that 64 bits hold.
  const json period{{"from", {{"year", 2025}, {"month", 1}}}, {"to", {{"year", 2025}, {"month", 6}}}};
  for (const std::string id : {"st-1", "st-2"}) {
    put_frozen("statement", id, "statement",
               {{"account", "acc-1"}, {"period", period}, {"imported", true}, {"due", "92233720368547758.07"},
                {"figures", {{"royalty", "92233720368547758.07"}, {"recouped", "0"}}}});
  }
  for (const bool pdf : {false, true}) {
    auto answer = call("yearly.report", json{{"year", 2025}, {"today", "2025-07-04"}, {"pdf", pdf}}.dump());
    ASSERT_FALSE(answer.has_value()) << answer->dump();
    EXPECT_EQ(tool_error_code(answer.error()), "period");
    EXPECT_NE(answer.error().message().find("row st-2 of statement cannot be read"), std::string::npos)
        << answer.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(path("runtime") / "Tallyhand" / "Bilan 2025.pdf"));
}

TEST_F(ExportOpsTest, ExportsRunOnAWorkspaceThatNeedsANewerProgram) {
  issue_period();
  put_setting("workspace.needs.9", "later");
  EXPECT_EQ(code("rows.put", R"({"act":"x","changes":[]})", "ana"), "update_required");

  const std::string folder = path("out").string();
  auto pack = call("export.audit_pack", json{{"statement", "st-1"}, {"folder", folder}}.dump(), "ana");
  ASSERT_TRUE(pack.has_value()) << pack.error().message();
  EXPECT_EQ(pack->at("path"), folder + "/Audit pack 2025-06-001 acc-1.zip");
  EXPECT_EQ(code("export.audit_pack", json{{"statement", "st-none"}, {"folder", folder}}.dump(), "ana"), "not_found");

  auto all = call("export.all", json{{"on", {2026, 3, 5}}, {"folder", folder}}.dump(), "ana");
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(all->at("folder"), folder + "/Tallyhand export 2026-03-05");
  EXPECT_EQ(all->at("tables"), 31);
  EXPECT_EQ(all->at("statements"), 1);
  EXPECT_EQ(all->at("reports"), 0);
  EXPECT_EQ(all->at("documents"), 0);
  EXPECT_GE(all->at("history").get<int>(), 5);
  EXPECT_TRUE(std::filesystem::exists(folder + "/Tallyhand export 2026-03-05/statements/2025-06-001 acc-1.pdf"));

  EXPECT_EQ(code("export.all", json{{"on", {2026, 3}}, {"folder", folder}}.dump(), "ana"), "bad_input");
  EXPECT_EQ(code("export.all", json{{"on", {2026, 3, 5}}, {"folder", folder}}.dump()), "needs_approval");
}

// The current folder for one scope.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
  ~InFolder() { std::filesystem::current_path(saved_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path saved_ = std::filesystem::current_path();
};

TEST_F(ExportOpsTest, ExportsRefuseAFolderThatIsNotAnAbsolutePath) {
  issue_period();
  // A relative folder would land in the current folder: make that one the test's own.
  std::filesystem::create_directories(path("cwd"));
  const InFolder in_cwd(path("cwd"));
  struct Case {
    std::string folder;
    std::string_view says;
  };
  for (const Case& bad : {Case{"", "no folder is given"}, Case{"out", "must be absolute"},
                          Case{"./out", "must be absolute"}, Case{"~/Desktop", "must be absolute"}}) {
    SCOPED_TRACE(bad.folder);
    auto all = call("export.all", json{{"on", {2026, 3, 5}}, {"folder", bad.folder}}.dump(), "ana");
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(tool_error_code(all.error()), "bad_input");
    EXPECT_NE(all.error().text().find(bad.says), std::string::npos) << all.error().text();
    EXPECT_TRUE(all.error().text().starts_with("folder: ")) << all.error().text();
    auto pack = call("export.audit_pack", json{{"statement", "st-1"}, {"folder", bad.folder}}.dump(), "ana");
    ASSERT_FALSE(pack.has_value());
    EXPECT_EQ(tool_error_code(pack.error()), "bad_input");
  }
  // Nothing was written beside the program (nor at the root: the refusal comes before any write).
  EXPECT_TRUE(std::filesystem::is_empty(path("cwd")));
}

}  // namespace
}  // namespace tallyhand::tools
