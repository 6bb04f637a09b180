// The steps of a period after its import hold what follows the catalogue and the report's
// distinct keys, not its lines: a 300 MB report of 2025-01 to 2025-06 in the example format is
// imported into a workspace with the example catalogue in 10 contracts, then its tracks are
// added, the overview read, the period previewed, one account's draft statement and the lines
// page read, the period issued and its overview read again, each step in a process of its own
// that opens the workspace afresh and peaks at no more than 512 MiB resident, the processes it
// runs (the issue's typesetters) counted (the whole period's lines would pass that several times
// over). The same rows imported as one report a month (two
// reports of one distributor for the same months are refused as duplicates) preview the same
// figures. BM_PeriodSteps takes the same measures at 100 MB and 1 GB. The test makes 600 MB of
// files and two workspaces of about that size each, and runs about a minute, under the label
// "large".
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.hpp"
#include "tests/support/example_report.hpp"
#include "tests/support/example_workspace.hpp"

namespace tallyhand::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kContracts = 10;
constexpr double kStepBoundMiB = 512;
// What a child may map beyond what it inherits: past it a step fails with out_of_memory rather
// than take the machine's memory.
constexpr std::uint64_t kChildAddressSpace = std::uint64_t{4} << 30;

class PeriodLargeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fmt::format("tallyhand-period-large-{}", ::getpid());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // `work` on the workspace of `folder`, opened afresh in a child process of its own; the
  // child's seconds and peak on the error stream.
  static test::ChildRun in_child(std::string_view step, const fs::path& folder,
                                 const std::function<bool(test::ExampleWorkspace&)>& work) {
    const test::ChildRun run = test::run_in_child(
        [&]() -> int {
          auto ws = test::open_example_workspace(folder);
          if (!ws) return 2;
          return work(*ws) ? 0 : 1;
        },
        kChildAddressSpace);
    std::fprintf(stderr, "%-28s %7.2f s %8.1f MB (with the %d processes it ran %.1f MB) %s\n",
                 std::string(step).c_str(), run.seconds, run.peak_mb, run.descendants, run.tree_peak_mb,
                 run.ok ? "ok" : "failed");
    return run;
  }

  // The operation `name` in a child as above; its answer, as `keep` makes it, written to
  // `answer` when one is named.
  static test::ChildRun operation(
      std::string_view step, const fs::path& folder, std::string_view name, const json& input, bool write,
      const fs::path& answer = {}, const std::function<json(json&&)>& keep = [](json&& a) { return std::move(a); }) {
    return in_child(step, folder, [&](test::ExampleWorkspace& ws) {
      auto answered = test::run_example_operation(ws, name, input, write);
      if (!answered) {
        std::fprintf(stderr, "%s: %s\n", std::string(name).c_str(), answered.error().message().c_str());
        return false;
      }
      if (answer.empty()) return true;
      std::ofstream out(answer, std::ios::binary);
      out << keep(std::move(*answered)).dump();
      return static_cast<bool>(out);
    });
  }

  static json read_answer(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    json answer = json::parse(in, nullptr, false);
    return answer.is_discarded() ? json::object() : answer;
  }

  fs::path root_;
};

TEST_F(PeriodLargeTest, AThreeHundredMegabytePeriodIsIssuedWithinHalfAGigabytePerStep) {
  // The rows of 2025-01 to 2025-06 in one report, and in one report a month.
  const test::ExampleFiles files = test::write_example_report(root_ / "files", 300'000'000, 300'000'000 / 6 + 1);
  ASSERT_EQ(files.pieces.size(), 6u);
  const fs::path whole = root_ / "whole";
  const fs::path monthly = root_ / "monthly";
  ASSERT_TRUE(test::make_example_workspace(whole, kContracts));
  ASSERT_TRUE(test::make_example_workspace(monthly, kContracts));
  malloc_trim(0);

  const fs::path imported = root_ / "imported.json";
  ASSERT_TRUE(operation("import", whole, "reports.import",
                        {{"id", "rep-whole"}, {"name", "report.csv"}, {"path", files.whole.string()}}, true, imported)
                  .ok);
  EXPECT_EQ(read_answer(imported).value("lines", std::uint64_t{0}), files.rows);
  fs::remove(files.whole);
  const test::ChildRun pieces = in_child("import of the months", monthly, [&](test::ExampleWorkspace& ws) {
    for (std::size_t k = 0; k < files.pieces.size(); ++k) {
      const json input{{"id", fmt::format("rep-{:02}", k + 1)},
                       {"name", files.pieces[k].filename().string()},
                       {"path", files.pieces[k].string()}};
      auto answered = test::run_example_operation(ws, "reports.import", input, true);
      if (!answered) {
        std::fprintf(stderr, "%s: %s\n", input["name"].get<std::string>().c_str(), answered.error().message().c_str());
        return false;
      }
    }
    return true;
  });
  ASSERT_TRUE(pieces.ok);
  fs::remove_all(root_ / "files");

  // Each step after the import, its peak bounded.
  const json period{{"from", "2025-01"}, {"to", "2025-06"}, {"currency", "EUR"}};
  json issue = period;
  issue["language"] = "fr";
  issue["issued_on"] = json::array({2025, 7, 3});
  // Taken over, not copied: a copy of the answer would count in the step's peak.
  const auto figures = [](json&& answer) {
    json run = answer.contains("run") ? std::move(answer["run"]) : json::object();
    return json{{"ready", answer.value("ready", false)}, {"run", test::without_report_names(std::move(run))}};
  };
  const fs::path previewed = root_ / "previewed.json";
  const fs::path issued = root_ / "issued.json";
  struct Step {
    const char* name;
    test::ChildRun run;
  };
  const Step steps[] = {
      {"catalogue.add_tracks", operation("catalogue.add_tracks", whole, "catalogue.add_tracks",
                                         {{"isrcs", test::example_isrcs()}}, true)},
      {"statements.overview",
       operation("statements.overview", whole, "statements.overview", {{"currency", "EUR"}}, false)},
      {"statements.preview",
       operation("statements.preview", whole, "statements.preview", period, false, previewed, figures)},
      {"statements.account", operation("statements.account", whole, "statements.account",
                                       {{"account", "acc-00"}, {"currency", "EUR"}}, false)},
      {"lines.view", operation("lines.view", whole, "lines.view", json::object(), false)},
      {"statements.issue", operation("statements.issue", whole, "statements.issue", issue, true, issued)},
      // The overview of the issued period: its run summary compares the issue with a recomputation.
      {"statements.overview (issued)",
       operation("statements.overview (issued)", whole, "statements.overview", {{"currency", "EUR"}}, false)},
  };
  for (const Step& step : steps) {
    EXPECT_TRUE(step.run.ok) << "the step " << step.name << " failed";
    EXPECT_LE(step.run.peak_mb, kStepBoundMiB)
        << "the step " << step.name << " peaked at " << fmt::format("{:.1f}", step.run.peak_mb) << " MB";
    // With the processes it ran: the issue's typesetters.
    EXPECT_LE(step.run.tree_peak_mb, kStepBoundMiB)
        << "the step " << step.name << " and the processes it ran peaked at "
        << fmt::format("{:.1f}", step.run.tree_peak_mb) << " MB";
    RecordProperty(fmt::format("{}_MB", step.name), fmt::format("{:.1f}", step.run.peak_mb));
    RecordProperty(fmt::format("{}_tree_MB", step.name), fmt::format("{:.1f}", step.run.tree_peak_mb));
    RecordProperty(fmt::format("{}_s", step.name), fmt::format("{:.2f}", step.run.seconds));
  }
  const json issue_answer = read_answer(issued);
  EXPECT_EQ(issue_answer.value("issued", false), true) << issue_answer.dump();
  EXPECT_EQ(issue_answer.value("statements", json::array()).size(), static_cast<std::size_t>(kContracts));

  // The same period previewed from the reports of one month each: the same figures, account by
  // account and figure by figure.
  const fs::path previewed_monthly = root_ / "previewed-monthly.json";
  ASSERT_TRUE(operation("statements.preview (months)", monthly, "statements.preview", period, false,
                        previewed_monthly, figures)
                  .ok);
  const json from_whole = read_answer(previewed);
  const json from_months = read_answer(previewed_monthly);
  ASSERT_EQ(from_whole.value("ready", false), true);
  ASSERT_EQ(from_months.value("ready", false), true);
  const json& statements = from_whole.at("run").at("statements");
  const json& monthly_statements = from_months.at("run").at("statements");
  ASSERT_EQ(statements.size(), static_cast<std::size_t>(kContracts));
  ASSERT_EQ(monthly_statements.size(), statements.size());
  for (std::size_t k = 0; k < statements.size(); ++k) {
    const json& statement = statements[k];
    const std::string account = statement.value("account", "");
    EXPECT_EQ(monthly_statements[k].value("account", ""), account);
    EXPECT_NE(statement.value("payable", "0.00"), "0.00") << account;
    EXPECT_FALSE(statement.value("breakdown", json::array()).empty()) << account;
    for (const auto& [member, value] : statement.items()) {
      EXPECT_TRUE(monthly_statements[k].contains(member) && monthly_statements[k].at(member) == value)
          << "the account " << account << " differs in " << member;
    }
    EXPECT_EQ(monthly_statements[k].size(), statement.size()) << account;
  }
  EXPECT_TRUE(from_whole == from_months) << "the outcomes differ outside their statements";
}

}  // namespace
}  // namespace tallyhand::tools
