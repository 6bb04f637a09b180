// A period from import to issued statements, each step as a whole process: a report in the
// built-in example format made at run time, imported into a fresh workspace with the example
// catalogue in C contracts, then each step run through the operation dispatcher in a child
// process of its own that opens the workspace afresh, timed from the fork to its end, its peak
// resident size as wait4 reports it:
//
//   BM_PeriodSteps/MB/C/K  import, add its tracks (every ISRC of the report, which the catalogue
//                         holds), add one track that exists, the catalogue page's view (every
//                         track's figures), the overview (read twice in one
//                         process: the second read with nothing changed), the preview's
//                         computation alone, the preview (its answer too), one account's
//                         draft statement (twice in one process), the lines page, home (twice in
//                         one process), the year's report, the reconciliation of the period, the
//                         issue of the period; then a late report of another distributor (2,000
//                         lines of May over 200 tracks, imported with its format taught) and the
//                         correction of the issued period: opened, previewed, issued; each step's
//                         process on K cores (the first K it may run on), or on all of them with K 0
//
// Counters: "<step>_s" and "<step>_MB" for each step, "<step>_own_MB" the peak of the step's
// process alone (wait4's is the largest of it and the typesetter processes it ran), and
// "<step>_tree_MB" its peak with the peaks of every process it ran added (the issue's
// typesetters, which wait4 does not see); "overview_again_s", "draft_statement_again_s" and
// "home_again_s" the second read in the same process, nothing changed.
// Each child may map 4 GiB beyond the address space it inherits: a step that needs more answers its
// out_of_memory error (printed with the step's figures on the error stream) and the steps after
// it still run, so a run too large for the limit still shows the others' figures.
// Each MB-megabyte file is made once; the 1 GB one takes a few minutes and about 1 GB of disk.
#include <malloc.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "statement_run/run.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/example_report.hpp"
#include "tests/support/example_workspace.hpp"

namespace tallyhand {
namespace {

bench::ScratchFolder& folder() {
  static bench::ScratchFolder f("tallyhand-period-bench");
  return f;
}

const std::filesystem::path& report_file(std::int64_t megabytes) {
  static std::map<std::int64_t, std::filesystem::path> made;
  auto found = made.find(megabytes);
  if (found == made.end()) {
    const auto bytes = static_cast<std::uint64_t>(megabytes) * 1'000'000;
    // One piece: the whole report is the file measured (its rows over the months of the pieces
    // it would be cut into are those of write_example_report).
    found = made.emplace(megabytes, test::write_example_report(folder().path() / fmt::format("report-{}", megabytes),
                                                               bytes, bytes / 6 + 1)
                                        .whole)
                .first;
  }
  return found->second;
}

nlohmann::json late_choices() { return nlohmann::json::parse(test::kExampleLateChoices); }
std::filesystem::path late_report(const std::filesystem::path& file) { return test::write_example_late_report(file); }

using Opened = test::ExampleWorkspace;
constexpr auto run_op = &test::run_example_operation;

// Keeps this process to the first `cores` cores it may run on (all of them with 0).
void keep_to_cores(std::int64_t cores) {
  if (cores <= 0) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  std::int64_t taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &kept);
      ++taken;
    }
  }
  ::sched_setaffinity(0, sizeof kept, &kept);
}

void BM_PeriodSteps(benchmark::State& state) {
  const std::filesystem::path& file = report_file(state.range(0));
  const int contracts = static_cast<int>(state.range(1));
  const std::int64_t cores = state.range(2);
  const nlohmann::json period{{"from", "2025-01"}, {"to", "2025-06"}, {"currency", "EUR"}};
  nlohmann::json issue = period;
  issue["language"] = "fr";
  issue["issued_on"] = nlohmann::json::array({2025, 7, 3});
  const nlohmann::json isrcs = test::example_isrcs();
  int run = 0;
  for (auto _ : state) {
    const std::filesystem::path dir = folder().path() / fmt::format("ws-{}-{}-{}", state.range(0), contracts, ++run);
    std::filesystem::create_directories(dir);
    if (!test::make_example_workspace(dir, contracts)) {
      state.SkipWithError("the workspace could not be made");
      return;
    }
    malloc_trim(0);
    double again = 0;
    const auto step = [&](const char* name, auto body) {
      const test::ChildRun child = test::run_in_child([&]() -> int {
        keep_to_cores(cores);
        auto ws = test::open_example_workspace(dir);
        const int done = ws ? body(*ws) : 2;
        std::ofstream(dir / "own") << static_cast<double>(test::peak_memory()) / (1024.0 * 1024.0);
        return done;
      });
      // wait4's peak is the largest of the step's process and the processes it ran and waited
      // for (the typesetter's); "own" is the step's process alone.
      double own = 0;
      std::ifstream(dir / "own") >> own;
      state.counters[fmt::format("{}_s", name)] = child.seconds;
      state.counters[fmt::format("{}_MB", name)] = child.peak_mb;
      state.counters[fmt::format("{}_own_MB", name)] = own;
      state.counters[fmt::format("{}_tree_MB", name)] = child.tree_peak_mb;
      // Also on the error stream: a run that stops at a failed step reports no counters.
      std::fprintf(stderr, "%s/%d/%d %s: %.3f s, %.1f MB (its own process %.1f MB, with the %d it ran %.1f MB), %s\n",
                   std::to_string(state.range(0)).c_str(), contracts, static_cast<int>(cores), name, child.seconds,
                   child.peak_mb, own, child.descendants, child.tree_peak_mb, child.ok ? "ok" : "failed");
      if (!child.ok) state.SkipWithError(fmt::format("the step {} failed", name).c_str());
      return child.ok;
    };
    const auto answered = [](const std::expected<nlohmann::json, tools::ToolError>& answer) {
      if (!answer) std::fprintf(stderr, "%s\n", answer.error().message().c_str());
      return answer ? 0 : 1;
    };
    // After the import, every step runs whether or not one before it failed (each reads what
    // the import left; the issue last), so that a run shows each step's figures.
    bool ok = step("import", [&](Opened& ws) {
      return answered(
          run_op(ws, "reports.import", {{"id", "rep-1"}, {"name", "report.csv"}, {"path", file.string()}}, true));
    });
    if (ok) {
      // An operation read twice in one process, the second read's seconds written to `again`.
      const auto twice = [&](const char* name, nlohmann::json input, const char* again) {
        return [&dir, name, input = std::move(input), again, &answered](Opened& ws) {
          if (answered(run_op(ws, name, input, false)) != 0) return 1;
          const auto start = std::chrono::steady_clock::now();
          const int second = answered(run_op(ws, name, input, false));
          const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          std::ofstream(dir / again) << seconds;
          return second;
        };
      };
      const auto overview_twice = twice("statements.overview", {{"currency", "EUR"}}, "again");
      // `step(...) && ok`: the step runs first, whatever came before.
      ok = step("add_tracks", [&](Opened& ws) { return answered(run_op(ws, "catalogue.add_tracks", {{"isrcs", isrcs}}, true)); }) && ok;
      ok = step("add_existing_track",
                [&](Opened& ws) { return answered(run_op(ws, "catalogue.add_tracks", {{"isrcs", {isrcs[0]}}}, true)); }) &&
           ok;
      ok = step("catalogue_view",
                [&](Opened& ws) { return answered(run_op(ws, "catalogue.view", nlohmann::json::object(), false)); }) &&
           ok;
      ok = step("overview", overview_twice) && ok;
      // The preview's computation alone: its answer is the whole outcome as a JSON value, which
      // holds every range of rows (one a line when the accounts' rows interleave), about 94
      // bytes each.
      ok = step("preview_computation",
                [&](Opened& ws) {
                  const auto computed = statement_run::shared_preview(ws.db, ws.blobs, {{2025, 1}, {2025, 6}}, "EUR");
                  return computed && **computed ? 0 : 1;
                }) &&
           ok;
      ok = step("preview", [&](Opened& ws) { return answered(run_op(ws, "statements.preview", period, false)); }) && ok;
      // The window's other reads of the period: one account's draft statement, the lines page and
      // home.
      ok = step("draft_statement",
                twice("statements.account", {{"account", "acc-00"}, {"currency", "EUR"}}, "draft_again")) &&
           ok;
      ok = step("lines_view", [&](Opened& ws) { return answered(run_op(ws, "lines.view", nlohmann::json::object(), false)); }) &&
           ok;
      ok = step("home", twice("month.view", {{"today", "2025-07-10"}, {"currency", "EUR"}}, "home_again")) && ok;
      // The year's report, and the reconciliation of the period (before its issue: an issued
      // period is not reconciled).
      ok = step("yearly_report", [&](Opened& ws) {
             return answered(run_op(ws, "yearly.report", {{"today", "2025-07-04"}}, false));
           }) && ok;
      ok = step("reconciliation", [&](Opened& ws) {
             return answered(run_op(ws, "reconciliation.run", {{"from", "2025-01"}, {"to", "2025-06"}}, false));
           }) && ok;
      ok = step("issue", [&](Opened& ws) { return answered(run_op(ws, "statements.issue", issue, true)); }) && ok;
      // A late report of another distributor (2,000 lines of May over 200 tracks, taught as it is
      // imported), then the correction of the issued period that takes it in: opened, previewed
      // and issued with the preview's digest.
      ok = step("late_import", [&](Opened& ws) {
             return answered(run_op(ws, "reports.import_mapped",
                                    {{"id", "rep-late"}, {"path", late_report(dir / "late.csv").string()},
                                     {"choices", late_choices()}},
                                    true));
           }) && ok;
      ok = step("correction_open", [&](Opened& ws) {
             auto opened = run_op(ws, "corrections.open",
                                  {{"run", "run-2025-01-2025-06"}, {"reason", "late report"}, {"opened_on", {2025, 8, 1}}},
                                  true);
             if (opened) std::ofstream(dir / "correction") << opened->value("id", "");
             return answered(opened);
           }) && ok;
      ok = step("correction_preview", [&](Opened& ws) {
             auto preview = run_op(ws, "corrections.preview", {{"run", "run-2025-01-2025-06"}}, false);
             if (preview) std::ofstream(dir / "expected") << preview->value("expected", "");
             return answered(preview);
           }) && ok;
      ok = step("correction_issue", [&](Opened& ws) {
             std::string id;
             std::string expected;
             std::ifstream(dir / "correction") >> id;
             std::ifstream(dir / "expected") >> expected;
             return answered(run_op(ws, "corrections.issue",
                                    {{"id", id}, {"expected", expected}, {"issued_on", {2025, 8, 2}}, {"language", "fr"}},
                                    true));
           }) && ok;
    }
    if (ok) std::ifstream(dir / "again") >> again;
    state.counters["overview_again_s"] = again;
    for (const auto& [file_name, counter] : {std::pair{"draft_again", "draft_statement_again_s"},
                                            std::pair{"home_again", "home_again_s"}}) {
      double seconds = 0;
      if (ok) std::ifstream(dir / file_name) >> seconds;
      state.counters[counter] = seconds;
    }
    state.SetIterationTime(1);
    std::filesystem::remove_all(dir);
    if (!ok) return;
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}
BENCHMARK(BM_PeriodSteps)
    ->ArgsProduct({{100, 1000}, {10, 1000}, {2, 0}})
    ->ArgNames({"MB", "contracts", "cores"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace
}  // namespace tallyhand
