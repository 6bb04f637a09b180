// Readers and writers of large reports beside their peers, each step a whole process (a child
// under a 4 GiB address-space limit that opens the workspace afresh), timed from the fork to its
// end, its peak resident size as wait4 reports it:
//
//   BM_ExportMegabytes/MB      a report of MB megabytes in the example format imported, then the
//                              whole-workspace export ("export.all"), which writes its lines CSV
//                              and its file as received a piece at a time: the export's seconds
//                              and peak beside the import's, in the same run
//   BM_ZippedReport/MB/zipped  "reports.inspect" and "reports.import" of the same report, as a
//                              file on disk (/zipped:0) and zipped into a ZIP archive (/zipped:1),
//                              whose one text member is read as it streams: the zipped figures
//                              beside the unzipped ones
//
// Counters: "<step>_s" and "<step>_MB" per step, "file_MB" (the file read: the ZIP's own size
// for /zipped:1) and, for the export, "lines_csv_MB" (the lines CSV it wrote).
// Each file is made once in the scratch folder.
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "bench_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/example_report.hpp"
#include "tests/support/example_workspace.hpp"

namespace tallyhand {
namespace {

bench::ScratchFolder& folder() {
  static bench::ScratchFolder f("tallyhand-bounded-bench");
  return f;
}

// The report of `megabytes` MB in the example format, and the same zipped (deflated) as
// "Ventes/report.csv".
const std::pair<std::filesystem::path, std::filesystem::path>& report_files(std::int64_t megabytes) {
  static std::map<std::int64_t, std::pair<std::filesystem::path, std::filesystem::path>> made;
  auto found = made.find(megabytes);
  if (found != made.end()) return found->second;
  const auto bytes = static_cast<std::uint64_t>(megabytes) * 1'000'000;
  const std::filesystem::path dir = folder().path() / fmt::format("report-{}", megabytes);
  const std::filesystem::path whole = test::write_example_report(dir, bytes, bytes).whole;
  const std::filesystem::path zipped = dir / "report.zip";
  int error = 0;
  if (zip_t* archive = zip_open(zipped.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error)) {
    zip_source_t* source = zip_source_file(archive, whole.c_str(), 0, -1);
    if (source != nullptr && zip_file_add(archive, "Ventes/report.csv", source, ZIP_FL_OVERWRITE) >= 0) {
      zip_close(archive);
    } else {
      if (source != nullptr) zip_source_free(source);
      zip_discard(archive);
    }
  }
  return made.emplace(megabytes, std::make_pair(whole, zipped)).first->second;
}

// One step in a child: the operation `name` on the workspace of `dir`; its figures as counters
// and on the error stream. False when it failed.
bool step(benchmark::State& state, const std::filesystem::path& dir, const char* counter, const char* name,
          const nlohmann::json& input, bool write) {
  const test::ChildRun child = test::run_in_child([&]() -> int {
    auto ws = test::open_example_workspace(dir);
    if (!ws) return 2;
    auto answer = test::run_example_operation(*ws, name, input, write);
    if (!answer) std::fprintf(stderr, "%s: %s\n", name, answer.error().message().c_str());
    return answer ? 0 : 1;
  });
  state.counters[fmt::format("{}_s", counter)] = child.seconds;
  state.counters[fmt::format("{}_MB", counter)] = child.peak_mb;
  std::fprintf(stderr, "%s: %.3f s, %.1f MB, %s\n", counter, child.seconds, child.peak_mb, child.ok ? "ok" : "failed");
  if (!child.ok) state.SkipWithError(fmt::format("the step {} failed", counter).c_str());
  return child.ok;
}

void BM_ExportMegabytes(benchmark::State& state) {
  const std::filesystem::path& file = report_files(state.range(0)).first;
  int run = 0;
  for (auto _ : state) {
    const std::filesystem::path dir = folder().path() / fmt::format("export-{}-{}", state.range(0), ++run);
    std::filesystem::remove_all(dir);
    if (!test::make_example_workspace(dir, 10)) {
      state.SkipWithError("the workspace could not be made");
      return;
    }
    malloc_trim(0);
    const std::filesystem::path out = dir / "out";
    const bool ok =
        step(state, dir, "import", "reports.import", {{"id", "rep-1"}, {"name", "report.csv"}, {"path", file.string()}},
             true) &&
        step(state, dir, "export", "export.all", {{"on", {2026, 3, 5}}, {"folder", out.string()}}, true);
    if (ok) {
      const auto csv = out / "Tallyhand export 2026-03-05" / "reports" / "report.csv (rep-1).csv";
      std::error_code error;
      state.counters["lines_csv_MB"] = static_cast<double>(std::filesystem::file_size(csv, error)) / 1e6;
    }
    state.SetIterationTime(1);
    std::filesystem::remove_all(dir);
    if (!ok) return;
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}
BENCHMARK(BM_ExportMegabytes)->Arg(100)->Arg(400)->ArgName("MB")->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

void BM_ZippedReport(benchmark::State& state) {
  const auto& [whole, zipped] = report_files(state.range(0));
  const std::filesystem::path& file = state.range(1) == 1 ? zipped : whole;
  int run = 0;
  for (auto _ : state) {
    const std::filesystem::path dir =
        folder().path() / fmt::format("zipped-{}-{}-{}", state.range(0), state.range(1), ++run);
    std::filesystem::remove_all(dir);
    if (!test::make_example_workspace(dir, 10)) {
      state.SkipWithError("the workspace could not be made");
      return;
    }
    malloc_trim(0);
    const bool ok =
        step(state, dir, "inspect", "reports.inspect", {{"path", file.string()}}, false) &&
        step(state, dir, "import", "reports.import",
             {{"id", "rep-1"}, {"name", file.filename().string()}, {"path", file.string()}}, true);
    state.SetIterationTime(1);
    std::filesystem::remove_all(dir);
    if (!ok) return;
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}
BENCHMARK(BM_ZippedReport)
    ->ArgsProduct({{100, 300}, {0, 1}})
    ->ArgNames({"MB", "zipped"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace
}  // namespace tallyhand
