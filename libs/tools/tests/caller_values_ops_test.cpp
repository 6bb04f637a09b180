// What operations take from their caller and keep: the id of a new report is refused outside the
// characters the program's own ids are written with, and the export cleans every part of a file
// name, also of a row kept before ids were checked; amounts, and sums of amounts, past the range
// every figure stays exact in are refused where they come in, never kept to be shown as 0.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/tools/tests/tool_test_support.hpp"
#include "reports/builtin_template.hpp"
#include "store/read.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kHeader = "Mois de vente;ISRC;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";

class CallerValuesOpsTest : public testing::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
    fs::create_directories(path("runtime"));
    ::setenv("XDG_RUNTIME_DIR", path("runtime").c_str(), 1);
    know_builtin_formats();
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    ToolTest::TearDown();
  }

  // Runs `name` with `input`, approved by `user` (ana unless said).
  std::expected<json, ToolError> run(std::string_view name, const json& input, std::optional<std::string> user = "ana") {
    return call(name, input.dump(), std::move(user));
  }
  std::string run_code(std::string_view name, const json& input) {
    auto answer = run(name, input);
    return answer ? std::string("ok") : std::string(tool_error_code(answer.error()));
  }

  // A report file of the built-in example format with one line per net amount.
  std::string report_file(const std::string& name, const std::vector<std::string>& nets,
                          const std::string& month = "2026-03") {
    std::string text = kHeader;
    for (std::size_t i = 0; i < nets.size(); ++i) {
      text += month + ";FR-Z03-26-0000" + std::to_string(i + 1) + ";Spotify;FR;Stream;1;" + nets[i] + ";EUR\n";
    }
    const fs::path file = path(name);
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }
  json import(const std::string& id, const std::string& name, const std::vector<std::string>& nets,
              const std::string& month = "2026-03") {
    auto answer = run("reports.import", {{"id", id}, {"name", name}, {"path", report_file(name, nets, month)}});
    return answer ? *answer : json{{"code", tool_error_code(answer.error())}};
  }
  std::size_t reports() {
    auto ids = store::list_row_ids(db(), "report");
    return ids ? ids->size() : 0;
  }

  std::optional<std::string> saved_;
};

TEST_F(CallerValuesOpsTest, ANewReportsIdOutsideTheProgramsAlphabetIsRefused) {
  const std::vector<std::string> refused = {"../../x/evil", "rep/1", "rep 1", "Rep-1", "", "rep-\xC3\xA9", "rep.1",
                                            std::string(129, 'a')};
  for (const std::string& id : refused) {
    EXPECT_EQ(import(id, "march.csv", {"1,00"}).value("code", ""), "bad_input") << id;
    EXPECT_EQ(run_code("reports.import_mapped", {{"id", id}, {"name", "march.csv"}, {"path", report_file("m.csv", {"1,00"})},
                                                 {"choices", json::object()}}),
              "bad_input")
        << id;
  }
  EXPECT_EQ(reports(), 0u);
  EXPECT_EQ(import("report-mj3x1k2a-0123456789abcdef", "march.csv", {"1,00"}).value("lines", 0), 1);
  // The longest id reads (the same months again are refused for what they are).
  EXPECT_EQ(import(std::string(128, 'a'), "april.csv", {"2,00"}).value("code", "ok"), "report_same_period");
}

TEST_F(CallerValuesOpsTest, TheExportCleansEveryPartOfAReportsFileName) {
  ASSERT_EQ(import("rep-1", "small.csv", {"1,00"}).value("lines", 0), 1);
  // A row kept by a program that took any id, with the report's own import.
  auto kept = store::read_row(db(), "report", "rep-1");
  ASSERT_TRUE(kept && *kept);
  const store::RowChange put = store::RowChange::put("report", "../../x/evil", (*kept)->groups);
  commit_direct(std::span(&put, 1));

  const fs::path out = path("out");
  auto all = run("export.all", {{"on", {2026, 3, 5}}, {"folder", out.string()}});
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(all->at("reports"), 2);
  const fs::path folder = out / "Tallyhand export 2026-03-05" / "reports";
  EXPECT_TRUE(fs::exists(folder / "small.csv (..-..-x-).csv"));
  EXPECT_TRUE(fs::exists(folder / "small.csv (rep-1).csv"));
  EXPECT_FALSE(fs::exists(out / "Tallyhand export 2026-03-05" / "x"));
  EXPECT_FALSE(fs::exists(out / "x"));
}

TEST_F(CallerValuesOpsTest, AmountsAndSumsPastTheExactRangeAreRefusedByTheImport) {
  // Two lines of the largest cents 64 bits hold: each line is past the range.
  EXPECT_EQ(import("rep-1", "huge.csv", {"92233720368547758,07", "92233720368547758,07"}).value("code", ""),
            "report_amounts_too_large");
  // A line past it, even when the sum is within.
  EXPECT_EQ(import("rep-1", "one.csv", {"90071992547409,92", "-90071992547409,92"}).value("code", ""),
            "report_amounts_too_large");
  // Two lines within it whose sum is not: the sum is refused in its own words.
  EXPECT_EQ(import("rep-2", "sum.csv", {"45035996273704,96", "45035996273704,96"}).value("code", ""),
            "report_amounts_too_large");
  EXPECT_EQ(reports(), 0u);
  // At the top of the range, every figure is shown exactly.
  ASSERT_EQ(import("rep-3", "top.csv", {"45035996273704,95", "45035996273704,96"}).value("lines", 0), 2);
  auto listed = run("reports.view", nullptr, std::nullopt);
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_EQ((*listed)[0]["net"], 9007199254740991);
}

// Each report within the range, their sum past it: every view of the period adds them up (the
// month's money in, the year's report, the statements), so the report that would take the sum
// past it is refused as a report past it is, and what is shown stays exact.
TEST_F(CallerValuesOpsTest, ASumOfReportsPastTheExactRangeIsRefusedByTheImport) {
  ASSERT_EQ(import("rep-1", "march.csv", {"90071992547409,86"}, "2026-03").value("lines", 0), 1);
  EXPECT_EQ(import("rep-2", "april.csv", {"90071992547409,86"}, "2026-04").value("code", ""), "report_amounts_too_large");
  // Amounts that take the sum away from the edge count by their size: a refund does not make room.
  EXPECT_EQ(import("rep-2", "april.csv", {"-90071992547409,86"}, "2026-04").value("code", ""), "report_amounts_too_large");
  EXPECT_EQ(reports(), 1u);
  // Up to the top of the range, together.
  ASSERT_EQ(import("rep-3", "april.csv", {"0,05"}, "2026-04").value("lines", 0), 1);
  EXPECT_EQ(import("rep-4", "may.csv", {"0,01"}, "2026-05").value("code", ""), "report_amounts_too_large");
  // The reports were filed in the month the clock of these tests reads.
  auto month = run("month.view", {{"today", "2025-06-20"}, {"currency", "EUR"}}, std::nullopt);
  ASSERT_TRUE(month.has_value()) << month.error().message();
  EXPECT_EQ((*month)["moneyIn"], 9007199254740991);
}

// A preview of a taught format never shows 0 for a figure it cannot show exactly: a file total
// past 64 bits, past the exact range, and a line past it answer the import's refusal.
TEST_F(CallerValuesOpsTest, APreviewOfFiguresPastTheExactRangeAnswersTheImportsRefusal) {
  const json choices = {{"distributor", "Disques Azur"},
                        {"table", 0},
                        {"header_row", 0},
                        {"columns", {{"sale_period", 0}, {"isrc", 1}, {"net", 2}}},
                        {"date_format", "year_month"},
                        {"currency", "EUR"},
                        {"net_of_distributor_fee", true},
                        {"after_distributor_splits", false},
                        {"refunds", json::array()}};
  const auto preview = [&](const std::string& rows) {
    const fs::path file = path("azur.csv");
    std::ofstream(file, std::ios::binary) << "Sales Month;ISRC;Net Revenue\n" << rows;
    auto answer = run("reports.mapping_preview", {{"path", file.string()}, {"choices", choices}}, std::nullopt);
    return answer ? *answer : json{{"code", tool_error_code(answer.error())}};
  };
  const json refused = {{"ok", false}, {"problem", "report_amounts_too_large"}};
  EXPECT_EQ(preview("2026-03;FRZ032600001;12,50\nTotal;;99999999999999999999,00\n"), refused);
  EXPECT_EQ(preview("2026-03;FRZ032600001;12,50\nTotal;;90071992547409,92\n"), refused);
  EXPECT_EQ(preview("2026-03;FRZ032600001;90071992547409,92\n2026-03;FRZ032600002;-90071992547409,92\n"), refused);
  // The format check of a known format answers the same refusal, a figure it cannot hold as null.
  auto inspected = run("reports.inspect", {{"path", report_file("one.csv", {"90071992547409,92", "-90071992547409,92"})}},
                       std::nullopt);
  ASSERT_TRUE(inspected.has_value()) << inspected.error().message();
  EXPECT_EQ(inspected->value("problem", ""), "report_amounts_too_large") << inspected->dump();
  EXPECT_EQ(inspected->at("totals"), json::parse(R"([{"currency":"EUR","net":0}])"));
  const json within = preview("2026-03;FRZ032600001;12,50\nTotal;;12,50\n");
  ASSERT_TRUE(within.contains("ok") && within.at("ok") == true) << within.dump();
  EXPECT_EQ(within.at("file_total"), 1250);
}

TEST_F(CallerValuesOpsTest, TheImportsPreviewSaysAmountsPastTheExactRangeBeforeTheImportIsAsked) {
  const auto problem = [&](const std::string& name, const std::vector<std::string>& nets) {
    auto answer = run("reports.inspect", {{"path", report_file(name, nets)}}, std::nullopt);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? answer->value("problem", "") : std::string("failed");
  };
  EXPECT_EQ(problem("huge.csv", {"92233720368547758,07", "92233720368547758,07"}), "report_amounts_too_large");
  EXPECT_EQ(problem("one.csv", {"90071992547409,92", "-90071992547409,92"}), "report_amounts_too_large");
  EXPECT_EQ(problem("sum.csv", {"45035996273704,96", "45035996273704,96"}), "report_amounts_too_large");
  EXPECT_EQ(problem("top.csv", {"45035996273704,95", "45035996273704,96"}), "");
}

TEST_F(CallerValuesOpsTest, ContractAmountsPastTheExactRangeAreRefused) {
  for (const std::int64_t cents : {std::int64_t{9223372036854775807}, std::int64_t{9007199254740992}}) {
    EXPECT_EQ(run_code("costs.add", {{"account", "acc-1"}, {"what", "Mastering"}, {"amount_cents", cents},
                                     {"month", "2026-03"}, {"recoupable", 10000}}),
              "bad_input")
        << cents;
    EXPECT_EQ(run_code("contracts.advance", {{"account", "acc-1"}, {"amount_cents", cents}, {"month", nullptr}, {"what", nullptr}}),
              "bad_input")
        << cents;
  }
  // At the top of the range the input reads (this account does not exist).
  EXPECT_NE(run_code("costs.add", {{"account", "acc-1"}, {"what", "Mastering"}, {"amount_cents", 9007199254740991},
                                   {"month", "2026-03"}, {"recoupable", 10000}}),
            "bad_input");
}

// Each amount within the range, but not their sum: the entry that would take the account's
// ledger past it is refused, and the contract's figures stay exact.
TEST_F(CallerValuesOpsTest, AContractsLedgerStaysWithinTheExactRange) {
  const store::RowChange track = store::RowChange::put("track", "t1", {{"identity", {{"title", "t1"}}}});
  commit_direct(std::span(&track, 1));
  auto added = run("contracts.add", {{"artist", "Ana"}, {"rate", 1500}, {"tracks", {"t1"}}, {"advance_cents", 9007199254740000}, {"advance_month", "2026-01"}});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const std::string account = added->value("account", "");
  ASSERT_FALSE(account.empty()) << added->dump().substr(0, 300);
  const json cost = {{"account", account}, {"what", "Mastering"}, {"amount_cents", 991}, {"month", "2026-03"},
                     {"recoupable", 10000}};
  EXPECT_EQ(run("costs.add", cost).value_or(json()).value("added", false), true);
  json more = cost;
  more["amount_cents"] = 1;
  EXPECT_EQ(run("costs.add", more).value_or(json()), json::parse(R"({"added":false,"problem":"bad_amount"})"));
  EXPECT_EQ(run("contracts.advance", {{"account", account}, {"amount_cents", 1}, {"month", "2026-03"}}).value_or(json()),
            json::parse(R"({"added":false,"problem":"bad_amount"})"));
  auto view = run("contracts.view", nullptr, std::nullopt);
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_EQ((*view)[0]["unrecouped"], 9007199254740991) << view->dump().substr(0, 400);
}

}  // namespace
}  // namespace tallyhand::tools
