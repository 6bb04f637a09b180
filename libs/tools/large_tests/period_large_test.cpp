// The steps of a period after its import hold what follows the catalogue and the report's
// distinct keys, not its lines: a 300 MB report of 2025-01 to 2025-06 in the example format is
// imported into a workspace with the example catalogue in 10 contracts, then its tracks are
// added, the overview read, the period previewed (its answer's text, as the development command
// prints it), one account's draft statement, the lines page,
// the year's report and the reconciliation of the period read, the period issued and its
// overview read again; then a late report of another distributor (2,000 lines of May over 200
// tracks) is imported and the period corrected with it, each step in a process of its own that
// opens the workspace afresh and peaks at no more than 512 MiB resident, the processes it runs
// (the issue's typesetters) counted (the whole period's lines would pass that several times
// over). An issue and a correction that fail for want of memory leave no blob behind. The same rows imported as one report a month (two reports of one
// distributor for the same months are refused as duplicates) preview the same figures.
// BM_PeriodSteps takes the same measures at 100 MB and 1 GB. The test makes 600 MB of files and
// two workspaces of about that size each, and runs a few minutes, under the label "large".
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

#include "periods/correction_outcome.hpp"
#include "periods/history.hpp"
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
// What a child may map to fail for want of memory partway through an issue: its computation
// fits, its typesetting and storing do not.
constexpr std::uint64_t kFailingAddressSpace = std::uint64_t{448} << 20;
constexpr const char* kRun = "run-2025-01-2025-06";
const json kLateChoices = json::parse(test::kExampleLateChoices);
fs::path late_report(const fs::path& file) { return test::write_example_late_report(file); }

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

  // The blob files of the workspace of `folder` (what writers leave in its tmp aside).
  static std::size_t blob_files(const fs::path& folder) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "blobs")) {
      if (entry.is_regular_file() && entry.path().parent_path().filename() != "tmp") ++files;
    }
    return files;
  }

  // `name` in a child that may map no more than `address_space` bytes beyond what it inherits,
  // which must fail for want of memory; then the blob files are those there were before.
  static void fails_and_leaves_no_blob(std::string_view step, const fs::path& folder, std::string_view name,
                                       const json& input, std::uint64_t address_space) {
    const std::size_t before = blob_files(folder);
    const test::ChildRun run = test::run_in_child(
        [&]() -> int {
          auto ws = test::open_example_workspace(folder);
          if (!ws) return 2;
          auto answered = test::run_example_operation(*ws, name, input, true);
          if (answered) return 0;
          std::fprintf(stderr, "%s: %s\n", std::string(step).c_str(), answered.error().message().c_str());
          return 1;
        },
        address_space);
    EXPECT_FALSE(run.ok) << "the step " << step << " was to fail for want of memory";
    EXPECT_EQ(blob_files(folder), before) << "the failed step " << step << " left blobs behind";
  }

  // "corrections.issue" of the open correction with the preview's digest: first in a child
  // without the memory it needs, which leaves no blob behind, then as usual; the answer is
  // written to "corrected.json".
  test::ChildRun corrected(const fs::path& folder) const {
    const json opened = read_answer(root_ / "opened.json");
    const json preview = read_answer(root_ / "correction.json");
    const json input{{"id", opened.value("id", "")},
                     {"expected", preview.value("expected", "")},
                     {"issued_on", {2025, 8, 2}},
                     {"language", "fr"}};
    fails_and_leaves_no_blob("corrections.issue (no memory)", folder, "corrections.issue", input,
                             kFailingAddressSpace);
    return operation("corrections.issue", folder, "corrections.issue", input, true, root_ / "corrected.json");
  }

  // The operation `name` in a child as above, its answer's text (as the development command
  // prints it) written to `answer`.
  static test::ChildRun operation_text(std::string_view step, const fs::path& folder, std::string_view name,
                                       const json& input, const fs::path& answer) {
    return in_child(step, folder, [&](test::ExampleWorkspace& ws) {
      auto answered = test::run_example_operation_text(ws, name, input, false);
      if (!answered) {
        std::fprintf(stderr, "%s: %s\n", std::string(name).c_str(), answered.error().message().c_str());
        return false;
      }
      std::ofstream out(answer, std::ios::binary);
      out << *answered;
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
      {"statements.preview", operation_text("statements.preview", whole, "statements.preview", period, previewed)},
      {"statements.account", operation("statements.account", whole, "statements.account",
                                       {{"account", "acc-00"}, {"currency", "EUR"}}, false)},
      {"lines.view", operation("lines.view", whole, "lines.view", json::object(), false)},
      {"yearly.report", operation("yearly.report", whole, "yearly.report", {{"today", "2025-07-04"}}, false,
                                  root_ / "yearly.json")},
      // Before the issue: an issued period is not reconciled.
      {"reconciliation.run", operation("reconciliation.run", whole, "reconciliation.run",
                                       {{"from", "2025-01"}, {"to", "2025-06"}}, false, root_ / "reconciled.json")},
      {"statements.issue", (fails_and_leaves_no_blob("statements.issue (no memory)", whole, "statements.issue", issue,
                                                     kFailingAddressSpace),
                            operation("statements.issue", whole, "statements.issue", issue, true, issued))},
      // The overview of the issued period: its run summary compares the issue with a recomputation.
      {"statements.overview (issued)",
       operation("statements.overview (issued)", whole, "statements.overview", {{"currency", "EUR"}}, false)},
      // A late report of another distributor for May, taught as it is imported, and the
      // correction of the issued period that takes it in.
      {"reports.import_mapped (late)",
       operation("reports.import_mapped (late)", whole, "reports.import_mapped",
                 {{"id", "rep-late"}, {"path", late_report(root_ / "late.csv").string()}, {"choices", kLateChoices}},
                 true)},
      {"corrections.open", operation("corrections.open", whole, "corrections.open",
                                     {{"run", kRun}, {"reason", "late report"}, {"opened_on", {2025, 8, 1}}}, true,
                                     root_ / "opened.json")},
      {"corrections.preview", operation("corrections.preview", whole, "corrections.preview", {{"run", kRun}}, false,
                                        root_ / "correction.json", [](json&& answer) {
                                          return json{{"expected", answer.value("expected", "")}};
                                        })},
      {"corrections.issue", corrected(whole)},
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
  const json yearly = read_answer(root_ / "yearly.json");
  EXPECT_GT(yearly.value("report", json::object()).value("moneyIn", std::int64_t{0}), 0) << yearly.dump();
  const json reconciled = read_answer(root_ / "reconciled.json");
  EXPECT_EQ(reconciled.value("ready", false), true);
  EXPECT_EQ(reconciled.value("report", json::object()).value("artists", json::array()).size(),
            static_cast<std::size_t>(kContracts));
  const json corrected_answer = read_answer(root_ / "corrected.json");
  EXPECT_EQ(corrected_answer.value("route", ""), "reissue") << corrected_answer.dump();
  EXPECT_FALSE(corrected_answer.value("statements", json::array()).empty()) << corrected_answer.dump();
  // The correction's outcome passes what one blob of a report's lines may hold: it is stored in
  // several, each of them pinned.
  EXPECT_TRUE(in_child("the correction's blobs", whole, [](test::ExampleWorkspace& ws) {
                const auto history = periods::load_runs_and_corrections(ws.db);
                if (!history || history->corrections.size() != 1) return false;
                const auto ids = periods::snapshot_blob_ids(history->corrections[0].group);
                if (!ids || ids->size() < 2) return false;
                for (const std::string& id : *ids) {
                  auto pinned = ws.db.prepare("SELECT pinned FROM local_blob WHERE id = ?1");
                  if (!pinned) return false;
                  pinned->bind_text(1, id);
                  if (!pinned->step().value_or(false) || pinned->column_int(0) != 1) return false;
                }
                return true;
              }).ok);

  // The same period previewed from the reports of one month each: the same figures, account by
  // account and figure by figure.
  const fs::path previewed_monthly = root_ / "previewed-monthly.json";
  ASSERT_TRUE(operation("statements.preview (months)", monthly, "statements.preview", period, false,
                        previewed_monthly, figures)
                  .ok);
  const json from_whole = figures(read_answer(previewed));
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
